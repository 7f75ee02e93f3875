#pragma once
// Windows display adapters (Win32_VideoController rows): eligibility, score,
// primary adapter, vendor, category, VRAM confidence and the ROCm version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/machine_records.hpp"

namespace korvanta::inspection {

inline constexpr std::string_view kVideoControllerQuery =
    "Get-CimInstance Win32_VideoController | ForEach-Object { $d = if ($_.DriverDate) { "
    "$_.DriverDate.ToUniversalTime().ToString('yyyy-MM-dd') } else { '' }; "
    "\"$($_.Name)|$($_.AdapterRAM)|$($_.DriverVersion)|$d|$($_.PNPDeviceID)|$($_.AdapterCompatibility)\" }";

struct AdapterVram {
    std::optional<std::uint32_t> vram_gb;
    std::string confidence;
};
// AdapterRAM in bytes: believed below 4,000,000,000, "unknown" up to the
// 32-bit cap, "nonstandard" beyond it.
AdapterVram estimate_adapter_vram(std::string_view adapter_ram);

bool is_excluded_adapter(std::string_view name);
// 0 to 102 from the name alone.
std::uint8_t score_gpu_adapter(std::string_view name);
// "high-end", "performance", "entry-local-ai", "unified-memory" or "unknown".
std::string gpu_category_for_name(std::string_view name);
// "NVIDIA", "AMD", "Apple", "Intel" or "Unknown".
std::string gpu_vendor_for_name(std::string_view name);

struct AdapterRow {
    std::string name;
    std::optional<std::string> driver_version;
    std::optional<std::string> driver_date;
    std::optional<std::string> pnp_device_id;
    std::optional<std::string> adapter_compatibility;
    AdapterVram vram;
    unsigned score = 0;  // name score plus the GiB estimate capped at 32
};
// One output line as an eligible row; nothing for a blank or excluded name.
std::optional<AdapterRow> parse_adapter_row(std::string_view line);
// Later eligible rows replace the choice when they score at least as much.
AdapterRow pick_primary_adapter(AdapterRow first, const std::vector<std::string_view>& remaining_lines);

// The record of the primary adapter of the query output, without the ROCm
// version; nothing when no row is eligible.
std::optional<GpuProbe> gpu_probe_from_adapter_output(std::string_view output);
// First version-looking token on a line that mentions "rocm" or "driver".
std::optional<std::string> parse_rocm_version(std::string_view text);

// PowerShell's adapter list, classified; for AMD the ROCm tools give the
// ROCm version. Nothing when PowerShell gives nothing or no row is eligible.
std::optional<GpuProbe> classify_gpu_adapters();

}  // namespace korvanta::inspection
