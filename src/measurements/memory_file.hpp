#pragma once
// The memory file: a Markdown note about the machine, its compatibility
// verdict, its configuration folder and its installed models, for a notes
// vault or a local assistant. Pure; it never fails.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "inspection/machine_records.hpp"

namespace korvanta::measurements {

// `compatibility` is the verdict as the page holds it (read through its
// `compatibility` member).
std::string generate_recallsmith(const inspection::MachineScan& scan,
                                 const std::optional<nlohmann::json>& compatibility);

}  // namespace korvanta::measurements
