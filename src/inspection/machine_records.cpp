/*
 * Maps the inspection records to and from JSON through constexpr tables that pair each member with
 * its key. The writers pass a record and its table to core::write_fields. The probe records end as
 * plain json, while MachineScan stays ordered_json so that its table order survives. Only
 * MachineScan is read back here: text is parsed strictly, then goes through the same
 * core::read_fields call as an untyped value, and failures come back as text in std::expected. The
 * optional counts of the scan pass through a rule of their own, which fixes their range and error
 * wording.
 */
#include "inspection/machine_records.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/try.hpp"

namespace korvanta::inspection {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using core::field;
using core::field_with_rule;
using core::nested_field;

// Null is a valid answer and gives an empty optional inside a successful result, so callers must
// tell "no count" from "bad count" by the outer expected.
std::expected<std::optional<std::uint32_t>, std::string> read_count(const json& v) {
    if (v.is_null()) {
        return std::optional<std::uint32_t>{};
    }
    if (v.is_number_unsigned() || v.is_number_integer()) {
        // In nlohmann, is_number_integer is true for unsigned values too, so the signed read
        // happens only for values stored as signed. The sign has to be settled first, because
        // get<std::uint64_t> would turn -1 into a huge positive number.
        bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
        // 4294967295 passes; 4294967296 and -1 both get the "invalid value" text instead of being
        // truncated by the cast below.
        if (negative || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected("invalid value: " + core::describe_json_value_type(v) + ", expected u32");
        }
        return std::optional<std::uint32_t>{static_cast<std::uint32_t>(v.get<std::uint64_t>())};
    }
    // Floats land here even when they are whole: 8.0 is refused, 8 is accepted. Strings, booleans,
    // arrays and objects end here too.
    return std::unexpected(core::invalid_type_text(v, "u32"));
}

// A count of the scan: null, or an integer within u32 ("expected u32" for
// negatives and every other kind).
std::optional<std::uint32_t> read_scan_count(core::RecordReader& r, std::string_view key) {
    auto count = read_count(*r.raw(key));
    if (!count) {
        // The empty optional returned after a failure looks the same as a null count, so the
        // failure noted in the reader is the only sign that the value was bad.
        r.fail(std::move(count).error());
        return std::nullopt;
    }
    return *count;
}

// Use this for a u32 count of the scan in place of a plain field, so that type and range errors
// get the wording of read_count.
template <auto Member>
constexpr auto count_field(std::string_view name) {
    return field_with_rule<Member, read_scan_count>(name, core::Presence::optional);
}

using MS = MachineScan;
// The order matters: it is the key order of the written scan, and positions in it are what
// read_machine_scan_field returns. Moving an entry changes both.
constexpr std::array kScanFields = {
    field<&MS::name>("name"),
    field<&MS::machine_key>("machine_key"),
    field<&MS::source>("source"),
    field<&MS::os_name>("os_name"),
    field<&MS::os_version>("os_version"),
    field<&MS::cpu_name>("cpu_name"),
    count_field<&MS::cpu_cores>("cpu_cores"),
    count_field<&MS::ram_gb>("ram_gb"),
    field<&MS::gpu_name>("gpu_name"),
    field<&MS::gpu_vendor>("gpu_vendor"),
    field<&MS::gpu_category>("gpu_category"),
    count_field<&MS::vram_gb>("vram_gb"),
    field<&MS::unified_memory>("unified_memory"),
    count_field<&MS::storage_free_gb>("storage_free_gb"),
    core::json_field<&MS::runtimes>("runtimes"),
    nested_field<&MS::installed_models, model_runtime::read_installed_model>("installed_models"),
    core::json_field<&MS::raw_scan>("raw_scan"),
};
// Stops the build when an entry is added or dropped, as a reminder that the record has 17 members
// in its array form as well.
static_assert(kScanFields.size() == 17);
constexpr core::RecordFields<MS> kScan{"MachineScan", kScanFields, {.key_order = true}};

constexpr std::array kGpuDeviceFields = {
    field<&GpuDevice::name>("name"),
    field<&GpuDevice::vram_mib>("vram_mib"),
    field<&GpuDevice::driver_version>("driver_version"),
};
constexpr core::RecordFields<GpuDevice> kGpuDevice{"GpuDevice", kGpuDeviceFields};

using GP = GpuProbe;
// The order of this table does not show in the output, since to_json turns the result into plain
// json, whose objects sort their keys.
constexpr std::array kGpuProbeFields = {
    field<&GP::name>("name"),
    field<&GP::vendor>("vendor"),
    field<&GP::category>("category"),
    field<&GP::vram_gb>("vram_gb"),
    field<&GP::vram_confidence>("vram_confidence"),
    field<&GP::source>("source"),
    field<&GP::driver_version>("driver_version"),
    field<&GP::driver_date>("driver_date"),
    field<&GP::driver_provider>("driver_provider"),
    field<&GP::pnp_device_id>("pnp_device_id"),
    field<&GP::cuda_version>("cuda_version"),
    field<&GP::rocm_version>("rocm_version"),
    field<&GP::vulkan_version>("vulkan_version"),
    field<&GP::kernel_driver>("kernel_driver"),
    field<&GP::memory_used_mb>("memory_used_mb"),
    field<&GP::performance_state>("performance_state"),
    field<&GP::rebar_status>("rebar_status"),
    field<&GP::temperature_c>("temperature_c"),
    field<&GP::utilization_percent>("utilization_percent"),
    field<&GP::power_draw_w>("power_draw_w"),
    field<&GP::power_limit_w>("power_limit_w"),
    field<&GP::pcie_link_width_current>("pcie_link_width_current"),
    field<&GP::pcie_link_width_max>("pcie_link_width_max"),
    field<&GP::pcie_link_gen_current>("pcie_link_gen_current"),
    field<&GP::pcie_link_gen_max>("pcie_link_gen_max"),
    field<&GP::devices>("devices"),
};
constexpr core::RecordFields<GP> kGpuProbe{"GpuProbe", kGpuProbeFields};

using MM = MemoryModule;
constexpr std::array kMemoryModuleFields = {
    field<&MM::size_gb>("size_gb"),
    field<&MM::memory_type>("memory_type"),
    field<&MM::configured_clock_mhz>("configured_clock_mhz"),
    field<&MM::speed_mhz>("speed_mhz"),
    field<&MM::manufacturer>("manufacturer"),
    field<&MM::part_number>("part_number"),
    field<&MM::slot>("slot"),
};
constexpr core::RecordFields<MM> kMemoryModule{"MemoryModule", kMemoryModuleFields};

using MP = MemoryProbe;
constexpr std::array kMemoryProbeFields = {
    field<&MP::total_gb>("total_gb"),       field<&MP::module_count>("module_count"),
    field<&MP::memory_type>("memory_type"), field<&MP::configured_clock_mhz>("configured_clock_mhz"),
    field<&MP::speed_mhz>("speed_mhz"),     field<&MP::channel_mode>("channel_mode"),
    field<&MP::confidence>("confidence"),   field<&MP::source>("source"),
    field<&MP::modules>("modules"),
};
constexpr core::RecordFields<MP> kMemoryProbe{"MemoryProbe", kMemoryProbeFields};

using MB = MotherboardProbe;
constexpr std::array kBoardFields = {
    field<&MB::manufacturer>("manufacturer"),
    field<&MB::product>("product"),
    field<&MB::version>("version"),
    field<&MB::bios_version>("bios_version"),
    field<&MB::max_memory_gb>("max_memory_gb"),
    field<&MB::memory_slots>("memory_slots"),
    field<&MB::source>("source"),
};
constexpr core::RecordFields<MB> kBoard{"MotherboardProbe", kBoardFields};

}  // namespace

json to_json(const GpuDevice& device) { return json(core::write_fields(device, kGpuDevice)); }
json to_json(const GpuProbe& probe) { return json(core::write_fields(probe, kGpuProbe)); }
json to_json(const MemoryModule& module) { return json(core::write_fields(module, kMemoryModule)); }
json to_json(const MemoryProbe& probe) { return json(core::write_fields(probe, kMemoryProbe)); }
json to_json(const MotherboardProbe& probe) { return json(core::write_fields(probe, kBoard)); }

// Returned without conversion to json, which would sort the keys and lose the table order.
ordered_json to_json(const MachineScan& scan) { return core::write_fields(scan, kScan); }

std::string write_machine_scan(const MachineScan& scan, int indent) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw. Other non-ASCII text is written as it is, not escaped.
    return to_json(scan).dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

json machine_scan_to_value(const MachineScan& scan) { return json(to_json(scan)); }

// A linear search with exact, case-sensitive comparison: "name" gives 0, "vram_gb" gives 11,
// "VRAM_GB" gives nothing.
std::optional<std::size_t> read_machine_scan_field(std::string_view key) {
    for (std::size_t i = 0; i < kScanFields.size(); ++i) {
        if (kScanFields[i].name == key) {
            return i;
        }
    }
    return std::nullopt;
}

// Makes the same call as the value reader and does not itself check that the argument is an array;
// the shape is left to core::read_fields.
std::expected<MachineScan, std::string> read_machine_scan_seq(const json& array) {
    return core::read_fields(array, kScan);
}

std::expected<MachineScan, std::string> read_machine_scan_value(const json& value) {
    return core::read_fields(value, kScan);
}

std::expected<MachineScan, std::string> read_machine_scan_map(std::string_view text) {
    // Duplicate keys have to be caught during parsing, because a parsed json object holds one
    // value per key. A parse error returns from here and no field is read.
    auto parsed = KVH_TRY(core::parse_json_strict(text));
    return read_machine_scan_value(parsed);
}

MachineScan clone_machine_scan(const MachineScan& scan) { return scan; }

}  // namespace korvanta::inspection
