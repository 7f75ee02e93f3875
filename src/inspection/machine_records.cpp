#include "inspection/machine_records.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"

namespace korvanta::inspection {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <class T>
json opt(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

json opt_float(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

template <class T>
ordered_json ordered_opt(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

constexpr std::array<std::string_view, 17> kScanKeys = {
    "name",     "machine_key",  "source",          "os_name",         "os_version", "cpu_name",
    "cpu_cores", "ram_gb",      "gpu_name",        "gpu_vendor",      "gpu_category", "vram_gb",
    "unified_memory", "storage_free_gb", "runtimes", "installed_models", "raw_scan"};

// Members whose key must be present.
constexpr std::array<std::size_t, 7> kRequired = {0, 1, 2, 12, 14, 15, 16};

std::expected<std::optional<std::uint32_t>, std::string> read_count(const json& v) {
    if (v.is_null()) {
        return std::optional<std::uint32_t>{};
    }
    if (v.is_number_unsigned() || v.is_number_integer()) {
        bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
        if (negative || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected("invalid value: " + core::describe_json_value_type(v) + ", expected u32");
        }
        return std::optional<std::uint32_t>{static_cast<std::uint32_t>(v.get<std::uint64_t>())};
    }
    return std::unexpected(core::invalid_type_text(v, "u32"));
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json& v) {
    if (v.is_null()) {
        return std::optional<std::string>{};
    }
    auto s = core::json_as_string(v);
    if (!s) {
        return std::unexpected(s.error());
    }
    return std::optional<std::string>{std::move(*s)};
}

// Reads member i of the record from v; an error text on refusal.
std::optional<std::string> read_member(MachineScan& scan, std::size_t i, const json& v) {
    auto text = [&](std::string& out) -> std::optional<std::string> {
        auto s = core::json_as_string(v);
        if (!s) return s.error();
        out = std::move(*s);
        return std::nullopt;
    };
    auto opt_text = [&](std::optional<std::string>& out) -> std::optional<std::string> {
        auto s = read_opt_text(v);
        if (!s) return s.error();
        out = std::move(*s);
        return std::nullopt;
    };
    auto count = [&](std::optional<std::uint32_t>& out) -> std::optional<std::string> {
        auto c = read_count(v);
        if (!c) return c.error();
        out = *c;
        return std::nullopt;
    };
    switch (i) {
        case 0: return text(scan.name);
        case 1: return text(scan.machine_key);
        case 2: return text(scan.source);
        case 3: return opt_text(scan.os_name);
        case 4: return opt_text(scan.os_version);
        case 5: return opt_text(scan.cpu_name);
        case 6: return count(scan.cpu_cores);
        case 7: return count(scan.ram_gb);
        case 8: return opt_text(scan.gpu_name);
        case 9: return opt_text(scan.gpu_vendor);
        case 10: return opt_text(scan.gpu_category);
        case 11: return count(scan.vram_gb);
        case 12: {
            auto b = core::json_as_bool(v);
            if (!b) return b.error();
            scan.unified_memory = *b;
            return std::nullopt;
        }
        case 13: return count(scan.storage_free_gb);
        case 14: scan.runtimes = JsonValue(v); return std::nullopt;
        case 15: {
            if (!v.is_array()) return core::invalid_type_text(v, "a sequence");
            std::vector<model_runtime::InstalledModel> models;
            for (const auto& item : v) {
                auto m = model_runtime::read_installed_model(item);
                if (!m) return m.error();
                models.push_back(std::move(*m));
            }
            scan.installed_models = std::move(models);
            return std::nullopt;
        }
        case 16: scan.raw_scan = JsonValue(v); return std::nullopt;
        default: return std::nullopt;
    }
}

std::expected<MachineScan, std::string> read_object(const json& obj) {
    MachineScan scan;
    std::array<bool, 17> set{};
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        auto index = read_machine_scan_field(it.key());
        if (!index) {
            continue;
        }
        if (set[*index]) {
            return std::unexpected("duplicate field `" + it.key() + "`");
        }
        if (auto error = read_member(scan, *index, it.value())) {
            return std::unexpected(std::move(*error));
        }
        set[*index] = true;
    }
    for (std::size_t i : kRequired) {
        if (!set[i]) {
            return std::unexpected(core::missing_field_text(kScanKeys[i]));
        }
    }
    return scan;
}

}  // namespace

JsonValue::JsonValue() : value_(std::make_unique<json>()) {}
JsonValue::JsonValue(const json& value) : value_(std::make_unique<json>(value)) {}
JsonValue::JsonValue(json&& value) : value_(std::make_unique<json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<json>(*other.value_)) {}
JsonValue::JsonValue(JsonValue&& other) noexcept : value_(std::make_unique<json>()) {
    value_.swap(other.value_);
}
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        *value_ = *other.value_;
    }
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    value_->swap(*other.value_);
    return *this;
}
JsonValue::~JsonValue() = default;
bool JsonValue::operator==(const JsonValue& other) const { return *value_ == *other.value_; }

json to_json(const GpuDevice& device) {
    return json{{"name", device.name}, {"vram_mib", opt(device.vram_mib)},
                {"driver_version", opt(device.driver_version)}};
}

json to_json(const GpuProbe& p) {
    json devices = json::array();
    for (const auto& d : p.devices) {
        devices.push_back(to_json(d));
    }
    return json{{"name", opt(p.name)},
                {"vendor", opt(p.vendor)},
                {"category", opt(p.category)},
                {"vram_gb", opt(p.vram_gb)},
                {"vram_confidence", p.vram_confidence},
                {"source", p.source},
                {"driver_version", opt(p.driver_version)},
                {"driver_date", opt(p.driver_date)},
                {"driver_provider", opt(p.driver_provider)},
                {"pnp_device_id", opt(p.pnp_device_id)},
                {"cuda_version", opt(p.cuda_version)},
                {"rocm_version", opt(p.rocm_version)},
                {"vulkan_version", opt(p.vulkan_version)},
                {"kernel_driver", opt(p.kernel_driver)},
                {"memory_used_mb", opt(p.memory_used_mb)},
                {"performance_state", opt(p.performance_state)},
                {"rebar_status", opt(p.rebar_status)},
                {"temperature_c", opt_float(p.temperature_c)},
                {"utilization_percent", opt_float(p.utilization_percent)},
                {"power_draw_w", opt_float(p.power_draw_w)},
                {"power_limit_w", opt_float(p.power_limit_w)},
                {"pcie_link_width_current", opt(p.pcie_link_width_current)},
                {"pcie_link_width_max", opt(p.pcie_link_width_max)},
                {"pcie_link_gen_current", opt(p.pcie_link_gen_current)},
                {"pcie_link_gen_max", opt(p.pcie_link_gen_max)},
                {"devices", std::move(devices)}};
}

json to_json(const MemoryModule& m) {
    return json{{"size_gb", opt(m.size_gb)},
                {"memory_type", opt(m.memory_type)},
                {"configured_clock_mhz", opt(m.configured_clock_mhz)},
                {"speed_mhz", opt(m.speed_mhz)},
                {"manufacturer", opt(m.manufacturer)},
                {"part_number", opt(m.part_number)},
                {"slot", opt(m.slot)}};
}

json to_json(const MemoryProbe& p) {
    json modules = json::array();
    for (const auto& m : p.modules) {
        modules.push_back(to_json(m));
    }
    return json{{"total_gb", opt(p.total_gb)},
                {"module_count", opt(p.module_count)},
                {"memory_type", opt(p.memory_type)},
                {"configured_clock_mhz", opt(p.configured_clock_mhz)},
                {"speed_mhz", opt(p.speed_mhz)},
                {"channel_mode", p.channel_mode},
                {"confidence", p.confidence},
                {"source", p.source},
                {"modules", std::move(modules)}};
}

json to_json(const MotherboardProbe& p) {
    return json{{"manufacturer", opt(p.manufacturer)},
                {"product", opt(p.product)},
                {"version", opt(p.version)},
                {"bios_version", opt(p.bios_version)},
                {"max_memory_gb", opt(p.max_memory_gb)},
                {"memory_slots", opt(p.memory_slots)},
                {"source", p.source}};
}

ordered_json to_json(const MachineScan& s) {
    ordered_json models = ordered_json::array();
    for (const auto& m : s.installed_models) {
        models.push_back(model_runtime::to_json(m));
    }
    ordered_json out;
    out["name"] = s.name;
    out["machine_key"] = s.machine_key;
    out["source"] = s.source;
    out["os_name"] = ordered_opt(s.os_name);
    out["os_version"] = ordered_opt(s.os_version);
    out["cpu_name"] = ordered_opt(s.cpu_name);
    out["cpu_cores"] = ordered_opt(s.cpu_cores);
    out["ram_gb"] = ordered_opt(s.ram_gb);
    out["gpu_name"] = ordered_opt(s.gpu_name);
    out["gpu_vendor"] = ordered_opt(s.gpu_vendor);
    out["gpu_category"] = ordered_opt(s.gpu_category);
    out["vram_gb"] = ordered_opt(s.vram_gb);
    out["unified_memory"] = s.unified_memory;
    out["storage_free_gb"] = ordered_opt(s.storage_free_gb);
    // Held as sorted objects, so the conversion keeps byte order inside.
    out["runtimes"] = ordered_json(s.runtimes.get());
    out["installed_models"] = std::move(models);
    out["raw_scan"] = ordered_json(s.raw_scan.get());
    return out;
}

std::string write_machine_scan(const MachineScan& scan, int indent) {
    return to_json(scan).dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

json machine_scan_to_value(const MachineScan& scan) {
    return json(to_json(scan));
}

std::optional<std::size_t> read_machine_scan_field(std::string_view key) {
    for (std::size_t i = 0; i < kScanKeys.size(); ++i) {
        if (kScanKeys[i] == key) {
            return i;
        }
    }
    return std::nullopt;
}

std::expected<MachineScan, std::string> read_machine_scan_seq(const json& array) {
    if (array.size() < kScanKeys.size()) {
        return std::unexpected("invalid length " + std::to_string(array.size()) +
                               ", expected struct MachineScan with 17 elements");
    }
    if (array.size() > kScanKeys.size()) {
        return std::unexpected("invalid length " + std::to_string(array.size()) +
                               ", expected fewer elements in array");
    }
    MachineScan scan;
    for (std::size_t i = 0; i < kScanKeys.size(); ++i) {
        if (auto error = read_member(scan, i, array[i])) {
            return std::unexpected(std::move(*error));
        }
    }
    return scan;
}

std::expected<MachineScan, std::string> read_machine_scan_value(const json& value) {
    if (value.is_object()) {
        return read_object(value);
    }
    if (value.is_array()) {
        return read_machine_scan_seq(value);
    }
    return std::unexpected(core::invalid_type_text(value, "struct MachineScan"));
}

std::expected<MachineScan, std::string> read_machine_scan_map(std::string_view text) {
    auto parsed = core::parse_json_strict(text);
    if (!parsed) {
        return std::unexpected(std::move(parsed).error());
    }
    return read_machine_scan_value(*parsed);
}

MachineScan clone_machine_scan(const MachineScan& scan) { return scan; }

}  // namespace korvanta::inspection
