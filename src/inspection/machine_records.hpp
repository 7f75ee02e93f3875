#pragma once
// The machine record and the raw hardware probe records it carries.
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::inspection {

// The producer written in every scan's `source` (19 characters).
inline constexpr std::string_view kMachineScanSource = "korvanta-desktop-v2";

using core::JsonValue;

struct GpuDevice {
    std::string name;
    std::optional<std::uint64_t> vram_mib;
    std::optional<std::string> driver_version;

    bool operator==(const GpuDevice&) const = default;
};

struct GpuProbe {
    std::optional<std::string> name;
    std::optional<std::string> vendor;
    std::optional<std::string> category;
    std::optional<std::uint32_t> vram_gb;
    std::string vram_confidence = "unknown";
    std::string source = "not_detected";
    std::optional<std::string> driver_version;
    std::optional<std::string> driver_date;
    std::optional<std::string> driver_provider;
    std::optional<std::string> pnp_device_id;
    std::optional<std::string> cuda_version;
    std::optional<std::string> rocm_version;
    std::optional<std::string> vulkan_version;
    std::optional<std::string> kernel_driver;
    std::optional<std::uint32_t> memory_used_mb;
    std::optional<std::string> performance_state;
    std::optional<std::string> rebar_status;
    std::optional<double> temperature_c;
    std::optional<double> utilization_percent;
    std::optional<double> power_draw_w;
    std::optional<double> power_limit_w;
    std::optional<std::uint32_t> pcie_link_width_current;
    std::optional<std::uint32_t> pcie_link_width_max;
    std::optional<std::uint32_t> pcie_link_gen_current;
    std::optional<std::uint32_t> pcie_link_gen_max;
    std::vector<GpuDevice> devices;

    bool operator==(const GpuProbe&) const = default;
};

struct MemoryModule {
    std::optional<std::uint32_t> size_gb;
    std::optional<std::string> memory_type;
    std::optional<std::uint32_t> configured_clock_mhz;
    std::optional<std::uint32_t> speed_mhz;
    std::optional<std::string> manufacturer;
    std::optional<std::string> part_number;
    std::optional<std::string> slot;

    bool operator==(const MemoryModule&) const = default;
};

// `source` when only the system-information total is known.
inline constexpr std::string_view kMemoryProbeSystemSource = "system_information_total";

struct MemoryProbe {
    std::optional<std::uint32_t> total_gb;
    std::optional<std::uint32_t> module_count;
    std::optional<std::string> memory_type;
    std::optional<std::uint32_t> configured_clock_mhz;
    std::optional<std::uint32_t> speed_mhz;
    std::string channel_mode = "unknown";
    std::string confidence = "capacity_only";
    std::string source = std::string(kMemoryProbeSystemSource);
    std::vector<MemoryModule> modules;

    bool operator==(const MemoryProbe&) const = default;
};

struct MotherboardProbe {
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> bios_version;
    std::optional<std::uint32_t> max_memory_gb;
    std::optional<std::uint32_t> memory_slots;
    std::string source = "not_detected";

    bool operator==(const MotherboardProbe&) const = default;
};

// Untyped objects (keys in byte order); every member written, absent ones
// and non-finite floats as null.
nlohmann::json to_json(const GpuDevice& device);
nlohmann::json to_json(const GpuProbe& probe);
nlohmann::json to_json(const MemoryModule& module);
nlohmann::json to_json(const MemoryProbe& probe);
nlohmann::json to_json(const MotherboardProbe& probe);

struct MachineScan {
    std::string name;
    std::string machine_key;
    std::string source;
    std::optional<std::string> os_name;
    std::optional<std::string> os_version;
    std::optional<std::string> cpu_name;
    std::optional<std::uint32_t> cpu_cores;
    std::optional<std::uint32_t> ram_gb;
    std::optional<std::string> gpu_name;
    std::optional<std::string> gpu_vendor;
    std::optional<std::string> gpu_category;
    std::optional<std::uint32_t> vram_gb;
    bool unified_memory = false;
    std::optional<std::uint32_t> storage_free_gb;
    JsonValue runtimes;
    std::vector<model_runtime::InstalledModel> installed_models;
    JsonValue raw_scan;

    bool operator==(const MachineScan&) const = default;
};

// The 17 members in declared order (the compact and indented text forms are
// this value dumped).
nlohmann::ordered_json to_json(const MachineScan& scan);
// Compact text (indent < 0) or indented text.
std::string write_machine_scan(const MachineScan& scan, int indent = -1);
// The same members as an untyped object (keys in byte order).
nlohmann::json machine_scan_to_value(const MachineScan& scan);

// From JSON text: an object or the 17-element array; duplicate keys refused.
std::expected<MachineScan, std::string> read_machine_scan_map(std::string_view text);
// From an untyped value: an object, or an array handed to the seq reader.
std::expected<MachineScan, std::string> read_machine_scan_value(const nlohmann::json& value);
std::expected<MachineScan, std::string> read_machine_scan_seq(const nlohmann::json& array);
// The member index (0..16) of an exact key, nothing for an ignored key.
std::optional<std::size_t> read_machine_scan_field(std::string_view key);

MachineScan clone_machine_scan(const MachineScan& scan);

}  // namespace korvanta::inspection
