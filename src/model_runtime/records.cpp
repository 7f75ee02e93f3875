/*
 * Turns the runtime's records into JSON and back through one constant field table per record. A
 * table's order gives both the order of the written keys and the positions of the array form.
 * Writers produce ordered objects, which to_value copies into key-sorted ones. Readers accept an
 * object or an array, refuse an array that is too short before core's table reader sees it, and
 * hand errors back as text. Two things live outside the tables: the alias spellings of an
 * installed model and the error kind of a benchmark.
 */
#include "model_runtime/records.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

using core::field;
using core::nested_field;
using core::Presence;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr Presence kDefaulted = Presence::defaulted;

// Every pass is a number: a pass written as null (not finite) is refused.
std::vector<double> read_measured_runs(core::RecordReader& r, std::string_view key) {
    // Stops at the first bad pass: [12.5, null, 13.0] returns just 12.5 and records the error on
    // the reader. The shortened list is therefore not a valid result by itself; r.fail is what
    // refuses the record.
    std::vector<double> runs;
    for (const json& run : r.array(key)) {
        if (auto v = core::json_as_f64(run)) {
            runs.push_back(*v);
        } else {
            r.fail(v.error());
            break;
        }
    }
    return runs;
}

// The array form of a record whose members may not all be left out: an array
// ending before a member it must reach (core::array_needs) is refused with
// that member's position, "invalid length N, expected struct NAME with K
// elements".
template <class R>
std::optional<std::string> short_array_fault(const json& value, const core::RecordFields<R>& record) {
    // Only the positions past the array's end are searched, and the first needed one gives the
    // number in the message. That number can be larger than the array's size when the members in
    // between may be left out. A benchmark array of 26 elements stops right before `error`, at
    // position 26, and gives "invalid length 26, expected struct BenchmarkResult with 34
    // elements".
    const std::size_t members = record.fields.size();
    if (!value.is_array() || value.size() >= members) return std::nullopt;
    for (std::size_t position = value.size(); position < members; ++position) {
        if (core::array_needs(record.fields[position])) {
            return "invalid length " + std::to_string(position) + ", expected struct " +
                   std::string(record.record_name) + " with " + std::to_string(members) + " elements";
        }
    }
    return std::nullopt;
}

// Reads a record whose array form holds every member (optional ones as null).
template <class R>
std::expected<R, std::string> read_full_array_fields(const json& value, const core::RecordFields<R>& fields) {
    // Here the message gives the array's own size, and an absent optional member is refused like
    // any other: a tuning array of two elements gives "invalid length 2, expected struct
    // OllamaTuningRequest with 3 elements". An object passes this test, and its missing members
    // are left to core::read_fields.
    if (value.is_array() && value.size() < fields.fields.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                               std::string(fields.record_name) + " with " + std::to_string(fields.fields.size()) +
                               " elements");
    }
    return core::read_fields(value, fields);
}

using IM = InstalledModel;
// A row's place is its index in the array form, so a row moved or inserted changes the meaning of
// arrays already written. The same holds for the tables below. std::array deduces a single element
// type, so the entries must share one type whatever the member's own type is.
constexpr std::array kInstalledModelFields = {
    field<&IM::model_name>("model_name"), field<&IM::model_tag>("model_tag"),       field<&IM::size_gb>("size_gb"),
    field<&IM::runtime>("runtime"),       field<&IM::quantization>("quantization"),
};
constexpr core::RecordFields<IM> kInstalledModel{"InstalledModel", kInstalledModelFields};
// The short spellings accepted for three members.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kInstalledModelAliases = {
    {{"name", "model_name"}, {"tag", "model_tag"}, {"source", "runtime"}}};
// Checked at compile time: an alias must lead to a member of the table and must not be a member's
// name itself, or the renaming in read_installed_model would move a real member away.
static_assert(std::ranges::all_of(kInstalledModelAliases, [](const auto& alias) {
    return core::has_field(kInstalledModelFields, alias.second) && !core::has_field(kInstalledModelFields, alias.first);
}));

using LC = LongContextResult;
constexpr std::array kLongContextFields = {
    field<&LC::context_tokens>("context_tokens"),
    field<&LC::prompt_eval_count>("prompt_eval_count"),
    field<&LC::prompt_eval_cached_count>("prompt_eval_cached_count"),
    field<&LC::prefill_tokens_per_second>("prefill_tokens_per_second"),
    field<&LC::generate_tokens_per_second>("generate_tokens_per_second"),
    field<&LC::eval_count>("eval_count"),
    field<&LC::elapsed_ms>("elapsed_ms"),
    field<&LC::success>("success"),
    field<&LC::error>("error"),
};
constexpr core::RecordFields<LC> kLongContext{"LongContextResult", kLongContextFields};

// Stands before the benchmark table because nested_field takes it as a template argument. A short
// array is thus refused inside a benchmark as it is on its own.
std::expected<LongContextResult, std::string> read_long_context(const json& value) {
    return read_full_array_fields(value, kLongContext);
}

using BR = BenchmarkResult;
// The table has 34 rows. The wrapper on `error` makes an array reach that member, and
// `measured_runs` has its own reader so that a null pass is refused. The error kind has no row
// here: to_json and read_benchmark_result handle it by hand.
constexpr std::array kBenchmarkResultFields = {
    field<&BR::model>("model"),
    field<&BR::prompt>("prompt"),
    field<&BR::elapsed_ms>("elapsed_ms"),
    field<&BR::output_chars>("output_chars"),
    field<&BR::estimated_tokens>("estimated_tokens"),
    field<&BR::estimated_tokens_per_second>("estimated_tokens_per_second"),
    field<&BR::measurement_source>("measurement_source", kDefaulted),
    field<&BR::measurement_note>("measurement_note"),
    field<&BR::total_duration_ms>("total_duration_ms", kDefaulted),
    field<&BR::load_duration_ms>("load_duration_ms", kDefaulted),
    field<&BR::prompt_eval_count>("prompt_eval_count", kDefaulted),
    field<&BR::prompt_eval_duration_ms>("prompt_eval_duration_ms", kDefaulted),
    field<&BR::prompt_tokens_per_second>("prompt_tokens_per_second", kDefaulted),
    field<&BR::prompt_eval_cached_count>("prompt_eval_cached_count", kDefaulted),
    core::field_with_rule<&BR::measured_runs, read_measured_runs>("measured_runs", kDefaulted),
    field<&BR::warmup_ms>("warmup_ms", kDefaulted),
    field<&BR::gpu_share_percent>("gpu_share_percent"),
    nested_field<&BR::long_context, read_long_context>("long_context"),
    field<&BR::eval_count>("eval_count", kDefaulted),
    field<&BR::eval_duration_ms>("eval_duration_ms", kDefaulted),
    field<&BR::success>("success"),
    field<&BR::timed_out>("timed_out"),
    field<&BR::output_preview>("output_preview"),
    field<&BR::output_text>("output_text", kDefaulted),
    field<&BR::output_truncated>("output_truncated", kDefaulted),
    field<&BR::done_reason>("done_reason", kDefaulted),
    core::needed_in_array(field<&BR::error>("error")),
    field<&BR::execution_mode>("execution_mode", kDefaulted),
    field<&BR::runtime_model_size_bytes>("runtime_model_size_bytes", kDefaulted),
    field<&BR::runtime_vram_bytes>("runtime_vram_bytes", kDefaulted),
    field<&BR::runtime_gpu_offload_percent>("runtime_gpu_offload_percent", kDefaulted),
    field<&BR::runtime_processor>("runtime_processor", kDefaulted),
    field<&BR::runtime_evidence_source>("runtime_evidence_source", kDefaulted),
    field<&BR::created_at_ms>("created_at_ms"),
};
constexpr core::RecordFields<BR> kBenchmarkResult{"BenchmarkResult", kBenchmarkResultFields};

using PF = InstallPreflightResult;
// Serves writing alone, like the two tables after it, so its order matters as the key order of the
// object.
constexpr std::array kPreflightFields = {
    field<&PF::schema>("schema"),
    field<&PF::model>("model"),
    field<&PF::runtime>("runtime"),
    field<&PF::runtime_ready>("runtime_ready"),
    field<&PF::model_already_installed>("model_already_installed"),
    field<&PF::storage_free_gb>("storage_free_gb"),
    field<&PF::storage_scope>("storage_scope"),
    field<&PF::storage_source>("storage_source"),
    field<&PF::storage_path_exposed>("storage_path_exposed"),
    field<&PF::checked_at_ms>("checked_at_ms"),
};
constexpr core::RecordFields<PF> kPreflight{"InstallPreflightResult", kPreflightFields};

using IC = InstallCancelResult;
constexpr std::array kCancelFields = {
    field<&IC::model>("model"),
    field<&IC::cancelled>("cancelled"),
    field<&IC::message>("message"),
    field<&IC::created_at_ms>("created_at_ms"),
};
constexpr core::RecordFields<IC> kCancel{"InstallCancelResult", kCancelFields};

using IP = InstallProgressPayload;
constexpr std::array kProgressFields = {
    field<&IP::model>("model"), field<&IP::stream>("stream"),   field<&IP::message>("message"),
    field<&IP::done>("done"),   field<&IP::success>("success"),
};
constexpr core::RecordFields<IP> kProgress{"InstallProgressPayload", kProgressFields};

using TR = OllamaTuningRequest;
constexpr std::array kTuningFields = {
    field<&TR::num_ctx>("num_ctx"),
    field<&TR::num_batch>("num_batch"),
    field<&TR::num_thread>("num_thread"),
};
constexpr core::RecordFields<TR> kTuning{"OllamaTuningRequest", kTuningFields};

std::expected<OllamaTuningRequest, std::string> read_tuning(const json& value) {
    return read_full_array_fields(value, kTuning);
}

using BQ = BenchmarkRequest;
// With nine rows, the array form needs nine elements, null standing for an optional one that is
// not set.
constexpr std::array kBenchmarkRequestFields = {
    field<&BQ::model>("model"),
    field<&BQ::prompt>("prompt"),
    field<&BQ::timeout_seconds>("timeout_seconds"),
    field<&BQ::runtime>("runtime"),
    field<&BQ::force_cpu>("force_cpu"),
    field<&BQ::protocol>("protocol"),
    nested_field<&BQ::tuning, read_tuning>("tuning"),
    field<&BQ::long_context>("long_context"),
    field<&BQ::long_context_size>("long_context_size"),
};
constexpr core::RecordFields<BQ> kBenchmarkRequest{"BenchmarkRequest", kBenchmarkRequestFields};

using MQ = InstallModelRequest;
constexpr std::array kInstallRequestFields = {
    field<&MQ::model>("model"),
    field<&MQ::timeout_seconds>("timeout_seconds"),
    field<&MQ::runtime>("runtime"),
};
constexpr core::RecordFields<MQ> kInstallRequest{"InstallModelRequest", kInstallRequestFields};

using PQ = InstallPreflightRequest;
constexpr std::array kPreflightRequestFields = {
    field<&PQ::model>("model"),
    field<&PQ::runtime>("runtime"),
};
constexpr core::RecordFields<PQ> kPreflightRequest{"InstallPreflightRequest", kPreflightRequestFields};

template <class T>
std::expected<T, std::string> from_text(std::string_view text, std::expected<T, std::string> (*reader)(const json&)) {
    auto parsed = KVH_TRY(core::parse_json_strict(text));
    return reader(parsed);
}

// The default json type keeps object keys in a sorted map, so the table's order is lost at every
// depth.
json sorted(const ordered_json& v) { return json(v); }

}  // namespace

ordered_json to_json(const InstalledModel& m) { return core::write_fields(m, kInstalledModel); }
ordered_json to_json(const LongContextResult& r) { return core::write_fields(r, kLongContext); }
// The kind of a failure stands after the declared members, in the object
// form alone: records of no known kind, and the array form, keep the form
// they always had.
ordered_json to_json(const BenchmarkResult& r) {
    ordered_json out = core::write_fields(r, kBenchmarkResult);
    if (r.error_kind) out["error_kind"] = *r.error_kind;
    return out;
}
ordered_json to_json(const InstallPreflightResult& r) { return core::write_fields(r, kPreflight); }
ordered_json to_json(const InstallCancelResult& r) { return core::write_fields(r, kCancel); }
ordered_json to_json(const InstallProgressPayload& p) { return core::write_fields(p, kProgress); }

// For an installed model to_json writes size_gb, runtime, quantization after the name and tag,
// while here quantization, runtime, size_gb follow them.
json to_value(const InstalledModel& m) { return sorted(to_json(m)); }
json to_value(const LongContextResult& r) { return sorted(to_json(r)); }
json to_value(const BenchmarkResult& r) { return sorted(to_json(r)); }
json to_value(const InstallPreflightResult& r) { return sorted(to_json(r)); }
json to_value(const InstallModelResult& r) { return sorted(core::to_json(r)); }

std::expected<InstalledModel, std::string> read_installed_model(const json& value) {
    // An array is judged by its length before object_of_fields names its elements; the call below
    // returns the length error, since this array is known to be short.
    if (value.is_array() && value.size() < kInstalledModelFields.size())
        return read_full_array_fields(value, kInstalledModel);
    auto obj = KVH_TRY(core::object_of_fields(value, kInstalledModel));
    // The short spellings stand for the same members.
    for (const auto& [alias_view, key_view] : kInstalledModelAliases) {
        const std::string alias(alias_view), key(key_view);
        auto it = obj.find(alias);
        if (it == obj.end()) continue;
        // An object with both "name" and "model_name" is refused, even with equal values, and the
        // message names the long spelling.
        if (obj.contains(key)) return std::unexpected("duplicate field `" + key + "`");
        obj[key] = *it;
        obj.erase(alias);
    }
    return core::read_object_fields(obj, kInstalledModel);
}

std::expected<LongContextResult, std::string> read_long_context_result(const json& value) {
    return read_long_context(value);
}

std::expected<BenchmarkResult, std::string> read_benchmark_result(const json& value) {
    if (auto fault = short_array_fault(value, kBenchmarkResult)) {
        return std::unexpected(std::move(*fault));
    }
    auto result = KVH_TRY(core::read_fields(value, kBenchmarkResult));
    if (value.is_object()) {
        // A kind that is not a string is ignored and the record still reads; a string is kept as
        // it is, without a check against the known kinds. The array form leaves the kind empty.
        if (const auto kind = value.find("error_kind"); kind != value.end() && kind->is_string()) {
            result.error_kind = kind->get<std::string>();
        }
    }
    return result;
}

std::expected<OllamaTuningRequest, std::string> read_ollama_tuning_request(const json& value) {
    return read_tuning(value);
}

// The length rule reaches arrays at both levels: `tuning` given as a short array is refused
// through read_tuning.
std::expected<BenchmarkRequest, std::string> read_benchmark_request(const json& value) {
    return read_full_array_fields(value, kBenchmarkRequest);
}

std::expected<InstallModelRequest, std::string> read_install_model_request(const json& value) {
    return read_full_array_fields(value, kInstallRequest);
}

std::expected<InstallPreflightRequest, std::string> read_install_preflight_request(const json& value) {
    return read_full_array_fields(value, kPreflightRequest);
}

// The text forms add a strict parse and then use the same readers, so a text and a parsed value
// follow the same rules for aliases, lengths and kinds.
std::expected<InstalledModel, std::string> read_installed_model_text(std::string_view text) {
    return from_text<InstalledModel>(text, read_installed_model);
}
std::expected<BenchmarkResult, std::string> read_benchmark_result_text(std::string_view text) {
    return from_text<BenchmarkResult>(text, read_benchmark_result);
}
std::expected<BenchmarkRequest, std::string> read_benchmark_request_text(std::string_view text) {
    return from_text<BenchmarkRequest>(text, read_benchmark_request);
}

}  // namespace korvanta::model_runtime
