// The record readers, fed JSON text: the machine scan and the model-runtime
// records and requests answer a record or a failure text, never crash.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json_records.hpp"
#include "inspection/machine_records.hpp"
#include "model_runtime/records.hpp"

namespace {

// Takes a result whose error is a text. A refusal must say why, so an empty failure text traps; a
// successful record is not looked into.
template <class Result>
void check_read(const Result& result) {
    if (!result && result.error().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace core = korvanta::core;
    namespace mr = korvanta::model_runtime;
    namespace insp = korvanta::inspection;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The text readers run before the parse, so they also meet malformed JSON. The value readers
    // further down see only input that parsed.
    check_read(insp::read_machine_scan_map(text));
    check_read(mr::read_installed_model_text(text));
    check_read(mr::read_benchmark_result_text(text));
    check_read(mr::read_benchmark_request_text(text));
    auto value = core::parse_json_value(text);
    if (!value) return 0;
    check_read(insp::read_machine_scan_value(*value));
    // The sequence reader is given arrays only, and that check is made here by the caller. The
    // readers around it take a value of whatever JSON kind the input held.
    if (value->is_array()) check_read(insp::read_machine_scan_seq(*value));
    check_read(mr::read_installed_model(*value));
    check_read(mr::read_long_context_result(*value));
    check_read(mr::read_benchmark_result(*value));
    check_read(mr::read_ollama_tuning_request(*value));
    check_read(mr::read_benchmark_request(*value));
    check_read(mr::read_install_model_request(*value));
    check_read(mr::read_install_preflight_request(*value));
    return 0;
}
