#pragma once
// The memory file: a Markdown note about the machine, its compatibility
// verdict, its configuration folder and its installed models, for a notes
// vault or a local assistant; its figures are written as the page writes
// them. Pure; it never fails.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "inspection/machine_records.hpp"

namespace korvanta::measurements {

// How many of a verdict's upgrades a note lists.
inline constexpr std::size_t kListedUpgrades = 8;

// The first kListedUpgrades upgrades of a verdict's list as note lines: "- "
// and the text for a text, upgrade_suggestion_lines(upgrade, "-") for anything
// else; none when `upgrades` is not a list.
std::vector<std::string> first_upgrade_lines(const nlohmann::json& upgrades);

// `compatibility` is the verdict as the page holds it (read through its
// `compatibility` member).
std::string generate_recallsmith(const inspection::MachineScan& scan,
                                 const std::optional<nlohmann::json>& compatibility);

}  // namespace korvanta::measurements
