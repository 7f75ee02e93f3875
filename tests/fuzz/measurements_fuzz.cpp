// The measurements area's readers and writers of page input: the snapshot
// file and record, the measurement export request, the Ollama model list's
// identities, the record's canonical text (stable when read again) and the
// notes written from a verdict the page sends.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_records.hpp"
#include "inspection/machine_records.hpp"
#include "measurements/measurement_record_readers.hpp"
#include "measurements/measurement_record_request.hpp"
#include "measurements/memory_file.hpp"
#include "measurements/model_sheets.hpp"
#include "measurements/snapshots.hpp"
#include "measurements/vault_notes.hpp"

namespace {

template <class Result>
void check_read(const Result& result) {
    if (!result && result.error().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ms = korvanta::measurements;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_read(ms::parse_local_snapshots(text));
    (void)ms::front_matter_machine(text);
    auto value = korvanta::core::parse_json_value(text);
    if (!value) return 0;
    check_read(ms::read_local_snapshot(*value));
    check_read(ms::read_measurement_export_request(*value));
    check_read(ms::read_measurement_benchmark(*value));
    (void)ms::tags_model_identity(*value, "qwen3:8b");
    // The canonical text reads back to itself.
    const std::string canonical = ms::measurement_canonical_text(*value);
    auto again = korvanta::core::parse_json_value(canonical);
    if (!again || ms::measurement_canonical_text(*again) != canonical) __builtin_trap();
    (void)ms::measurement_indented_text(*value);
    const korvanta::inspection::MachineScan scan{};
    (void)ms::generate_recallsmith(scan, *value);
    (void)ms::model_sheets_note(scan, *value);
    (void)ms::catalogues_note(*value);
    (void)ms::hermes_note(scan, *value);
    return 0;
}
