/*
 * Turns the page's JSON into export requests and benchmarks, driven by one field table per record.
 * Both public readers pass through the same helper, which accepts an object or a positional array,
 * and a request reads its benchmarks through the public benchmark reader, so each nested one may
 * take either form. A failure comes back as an error text in the expected value.
 */
#include "measurements/measurement_record_request.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::measurements {

namespace {

using core::Presence;
using nlohmann::json;

// All or nothing: one element that is not accepted as a number fails the whole record, and the
// runs read so far are dropped.
std::vector<double> read_measured_runs(core::RecordReader& r, std::string_view key) {
    std::vector<double> runs;
    const json& items = r.array(key);
    // When the array itself could not be read, the reader already holds the error; the empty
    // result is just a placeholder.
    if (!r.ok()) return runs;
    for (const json& item : items) {
        auto value = core::json_as_f64(item);
        if (!value) {
            // The error goes to the reader because this function's return type has no room for
            // one.
            r.fail(std::move(value).error());
            return {};
        }
        runs.push_back(*value);
    }
    return runs;
}

using MB = MeasurementBenchmark;
// The order is part of the input format: an array's values are matched to fields by position.
// Inserting or moving an entry would make existing arrays fill the wrong members, so a new field
// belongs at the end.
constexpr std::array kBenchmarkFields = {
    core::field<&MB::model>("model", Presence::defaulted),
    core::field<&MB::prompt>("prompt"),
    core::field<&MB::runtime>("runtime"),
    core::field<&MB::created_at_ms>("created_at_ms"),
    core::field<&MB::elapsed_ms>("elapsed_ms"),
    core::field_with_rule<&MB::measured_runs, read_measured_runs>("measured_runs", Presence::defaulted),
    core::field<&MB::estimated_tokens_per_second>("estimated_tokens_per_second"),
    core::field<&MB::warmup_ms>("warmup_ms"),
    core::field<&MB::prompt_tokens_per_second>("prompt_tokens_per_second"),
    core::field<&MB::gpu_share_percent>("gpu_share_percent"),
    core::nested_field<&MB::long_context, model_runtime::read_long_context_result>("long_context"),
    core::field<&MB::success>("success"),
    core::field<&MB::error>("error"),
    core::field<&MB::execution_mode>("execution_mode"),
};
constexpr core::RecordFields<MB> kBenchmark{"MeasurementBenchmark", kBenchmarkFields};

using MR = MeasurementExportRequest;
// The same positional rule holds here: session id, start instant, then benchmarks.
constexpr std::array kRequestFields = {
    core::field<&MR::session_id>("session_id"),
    core::field<&MR::session_started_at_ms>("session_started_at_ms"),
    core::nested_field<&MR::benchmarks, read_measurement_benchmark>("benchmarks", Presence::defaulted),
};
constexpr core::RecordFields<MR> kRequest{"MeasurementExportRequest", kRequestFields};

// The object of a record given as an object or as an array of any prefix
// of its fields (the missing ones take their defaults).
template <class R>
std::expected<R, std::string> read_with_short_arrays(const json& value, const core::RecordFields<R>& fields) {
    // Objects, and values that are neither object nor array, take the ordinary path, which also
    // reports a wrong type.
    if (!value.is_array()) return core::read_fields(value, fields);
    // Gives the array's values the field names of the table, so that one object reader serves both
    // forms. A failure here returns its error at once.
    auto object = KVH_TRY(core::record_object_form(value, fields.record_name, core::field_names(fields), 0));
    return core::read_object_fields(object, fields, true);
}

}  // namespace

std::expected<MeasurementBenchmark, std::string> read_measurement_benchmark(const json& value) {
    return read_with_short_arrays(value, kBenchmark);
}

std::expected<MeasurementExportRequest, std::string> read_measurement_export_request(const json& value) {
    return read_with_short_arrays(value, kRequest);
}

std::string measurement_runtime_id(const MeasurementBenchmark& benchmark) {
    // An absent runtime is passed on as absent, not as empty text, so is_wsl_runtime alone decides
    // what a missing name means.
    const bool wsl = benchmark.runtime ? model_runtime::is_wsl_runtime(std::string_view(*benchmark.runtime))
                                       : model_runtime::is_wsl_runtime(std::nullopt);
    return wsl ? "wsl" : "native";
}

}  // namespace korvanta::measurements
