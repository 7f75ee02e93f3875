#pragma once
// The configuration folder and the machine report: two Markdown notes that
// sum up one machine from its record, the compatibility object (the verdict's
// inner object) and, for the report, the page's last benchmark. Pure; they
// never fail.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "inspection/machine_records.hpp"

namespace korvanta::measurements {

std::string configuration_folder_note(const nlohmann::json& c, const inspection::MachineScan& scan);
std::string machine_report_note(const inspection::MachineScan& scan, const nlohmann::json& c,
                                const std::optional<nlohmann::json>& benchmark);

}  // namespace korvanta::measurements
