#include "model_runtime/records.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json f64_json(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }
ordered_json opt_f64(const std::optional<double>& v) { return v ? f64_json(*v) : ordered_json(nullptr); }
ordered_json opt_text(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}
ordered_json u128_json(u128 v) { return core::to_json_u64(v); }

// The object of a record given as an object or as an array in declared
// order; `required_prefix` elements at least for the array form.
std::expected<json, std::string> object_form(const json& value, std::string_view record,
                                             std::initializer_list<std::string_view> keys,
                                             std::size_t required_prefix) {
    if (value.is_object()) {
        return value;
    }
    if (!value.is_array()) {
        return std::unexpected(core::invalid_type_text(value, "struct " + std::string(record)));
    }
    if (value.size() > keys.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected fewer elements in array");
    }
    if (value.size() < required_prefix) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                               std::string(record) + " with " + std::to_string(keys.size()) + " elements");
    }
    json out = json::object();
    std::size_t i = 0;
    for (std::string_view key : keys) {
        if (i >= value.size()) break;
        out[std::string(key)] = value[i++];
    }
    return out;
}

std::uint32_t u32_of(core::RecordReader& r, std::string_view key, std::uint64_t v) {
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        r.fail("invalid value: integer `" + std::to_string(v) + "`, expected u32");
        return 0;
    }
    (void)key;
    return static_cast<std::uint32_t>(v);
}

std::uint32_t req_u32(core::RecordReader& r, std::string_view key) { return u32_of(r, key, r.u64(key)); }

std::optional<std::uint32_t> opt_u32(core::RecordReader& r, std::string_view key) {
    auto v = r.optional_u64(key);
    if (!v) return std::nullopt;
    return u32_of(r, key, *v);
}

// Members outside the required set: their empty value when missing.
std::uint64_t def_u64(core::RecordReader& r, std::string_view key) { return r.has(key) ? r.u64(key) : 0; }
std::uint32_t def_u32(core::RecordReader& r, std::string_view key) { return r.has(key) ? req_u32(r, key) : 0; }
double def_f64(core::RecordReader& r, std::string_view key) { return r.has(key) ? r.f64(key) : 0.0; }
bool def_bool(core::RecordReader& r, std::string_view key) { return r.has(key) && r.boolean(key); }
std::string def_text(core::RecordReader& r, std::string_view key) { return r.has(key) ? r.string(key) : ""; }

template <class T>
std::expected<T, std::string> from_text(std::string_view text,
                                        std::expected<T, std::string> (*reader)(const json&)) {
    auto parsed = core::parse_json_strict(text);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return reader(*parsed);
}

json sorted(const ordered_json& v) { return json(v); }

}  // namespace

ordered_json to_json(const InstalledModel& m) {
    ordered_json out;
    out["model_name"] = m.model_name;
    out["model_tag"] = opt_text(m.model_tag);
    out["size_gb"] = opt_f64(m.size_gb);
    out["runtime"] = m.runtime;
    out["quantization"] = opt_text(m.quantization);
    return out;
}

ordered_json to_json(const LongContextResult& r) {
    ordered_json out;
    out["context_tokens"] = r.context_tokens;
    out["prompt_eval_count"] = r.prompt_eval_count;
    out["prompt_eval_cached_count"] = r.prompt_eval_cached_count;
    out["prefill_tokens_per_second"] = f64_json(r.prefill_tokens_per_second);
    out["generate_tokens_per_second"] = f64_json(r.generate_tokens_per_second);
    out["eval_count"] = r.eval_count;
    out["elapsed_ms"] = u128_json(r.elapsed_ms);
    out["success"] = r.success;
    out["error"] = opt_text(r.error);
    return out;
}

ordered_json to_json(const BenchmarkResult& r) {
    ordered_json runs = ordered_json::array();
    for (double v : r.measured_runs) runs.push_back(f64_json(v));
    ordered_json out;
    out["model"] = r.model;
    out["prompt"] = r.prompt;
    out["elapsed_ms"] = u128_json(r.elapsed_ms);
    out["output_chars"] = r.output_chars;
    out["estimated_tokens"] = r.estimated_tokens;
    out["estimated_tokens_per_second"] = f64_json(r.estimated_tokens_per_second);
    out["measurement_source"] = r.measurement_source;
    out["measurement_note"] = opt_text(r.measurement_note);
    out["total_duration_ms"] = r.total_duration_ms;
    out["load_duration_ms"] = r.load_duration_ms;
    out["prompt_eval_count"] = r.prompt_eval_count;
    out["prompt_eval_duration_ms"] = r.prompt_eval_duration_ms;
    out["prompt_tokens_per_second"] = f64_json(r.prompt_tokens_per_second);
    out["prompt_eval_cached_count"] = r.prompt_eval_cached_count;
    out["measured_runs"] = std::move(runs);
    out["warmup_ms"] = u128_json(r.warmup_ms);
    out["gpu_share_percent"] = opt_f64(r.gpu_share_percent);
    out["long_context"] = r.long_context ? to_json(*r.long_context) : ordered_json(nullptr);
    out["eval_count"] = r.eval_count;
    out["eval_duration_ms"] = r.eval_duration_ms;
    out["success"] = r.success;
    out["timed_out"] = r.timed_out;
    out["output_preview"] = r.output_preview;
    out["output_text"] = r.output_text;
    out["output_truncated"] = r.output_truncated;
    out["done_reason"] = r.done_reason;
    out["error"] = opt_text(r.error);
    out["execution_mode"] = r.execution_mode;
    out["runtime_model_size_bytes"] = r.runtime_model_size_bytes;
    out["runtime_vram_bytes"] = r.runtime_vram_bytes;
    out["runtime_gpu_offload_percent"] = f64_json(r.runtime_gpu_offload_percent);
    out["runtime_processor"] = r.runtime_processor;
    out["runtime_evidence_source"] = r.runtime_evidence_source;
    out["created_at_ms"] = u128_json(r.created_at_ms);
    return out;
}

ordered_json to_json(const InstallPreflightResult& r) {
    ordered_json out;
    out["schema"] = r.schema;
    out["model"] = r.model;
    out["runtime"] = r.runtime;
    out["runtime_ready"] = r.runtime_ready;
    out["model_already_installed"] = r.model_already_installed;
    out["storage_free_gb"] = opt_f64(r.storage_free_gb);
    out["storage_scope"] = r.storage_scope;
    out["storage_source"] = r.storage_source;
    out["storage_path_exposed"] = r.storage_path_exposed;
    out["checked_at_ms"] = u128_json(r.checked_at_ms);
    return out;
}

ordered_json to_json(const InstallCancelResult& r) {
    ordered_json out;
    out["model"] = r.model;
    out["cancelled"] = r.cancelled;
    out["message"] = r.message;
    out["created_at_ms"] = u128_json(r.created_at_ms);
    return out;
}

ordered_json to_json(const InstallProgressPayload& p) {
    ordered_json out;
    out["model"] = p.model;
    out["stream"] = p.stream;
    out["message"] = p.message;
    out["done"] = p.done;
    out["success"] = p.success;
    return out;
}

json to_value(const InstalledModel& m) { return sorted(to_json(m)); }
json to_value(const LongContextResult& r) { return sorted(to_json(r)); }
json to_value(const BenchmarkResult& r) { return sorted(to_json(r)); }
json to_value(const InstallPreflightResult& r) { return sorted(to_json(r)); }
json to_value(const InstallModelResult& r) { return sorted(core::to_json(r)); }

std::expected<InstalledModel, std::string> read_installed_model(const json& value) {
    auto obj = object_form(value, "InstalledModel", {"model_name", "model_tag", "size_gb", "runtime", "quantization"}, 4);
    if (!obj) return std::unexpected(obj.error());
    // The short spellings stand for the same members.
    for (auto [alias, key] : {std::pair{"name", "model_name"}, {"tag", "model_tag"}, {"source", "runtime"}}) {
        auto it = obj->find(alias);
        if (it == obj->end()) continue;
        if (obj->contains(key)) return std::unexpected("duplicate field `" + std::string(key) + "`");
        (*obj)[key] = *it;
        obj->erase(alias);
    }
    core::RecordReader r(*obj, "InstalledModel");
    InstalledModel m;
    m.model_name = r.string("model_name");
    m.model_tag = r.optional_string("model_tag");
    m.size_gb = r.optional_f64("size_gb");
    m.runtime = r.string("runtime");
    m.quantization = r.optional_string("quantization");
    return r.finish(std::move(m));
}

std::expected<LongContextResult, std::string> read_long_context_result(const json& value) {
    auto obj = object_form(value, "LongContextResult",
                           {"context_tokens", "prompt_eval_count", "prompt_eval_cached_count",
                            "prefill_tokens_per_second", "generate_tokens_per_second", "eval_count", "elapsed_ms",
                            "success", "error"},
                           8);
    if (!obj) return std::unexpected(obj.error());
    core::RecordReader r(*obj, "LongContextResult");
    LongContextResult out;
    out.context_tokens = r.u64("context_tokens");
    out.prompt_eval_count = r.u64("prompt_eval_count");
    out.prompt_eval_cached_count = r.u64("prompt_eval_cached_count");
    out.prefill_tokens_per_second = r.f64("prefill_tokens_per_second");
    out.generate_tokens_per_second = r.f64("generate_tokens_per_second");
    out.eval_count = r.u64("eval_count");
    out.elapsed_ms = r.u64("elapsed_ms");
    out.success = r.boolean("success");
    out.error = r.optional_string("error");
    return r.finish(std::move(out));
}

std::expected<BenchmarkResult, std::string> read_benchmark_result(const json& value) {
    auto obj = object_form(
        value, "BenchmarkResult",
        {"model", "prompt", "elapsed_ms", "output_chars", "estimated_tokens", "estimated_tokens_per_second",
         "measurement_source", "measurement_note", "total_duration_ms", "load_duration_ms", "prompt_eval_count",
         "prompt_eval_duration_ms", "prompt_tokens_per_second", "prompt_eval_cached_count", "measured_runs",
         "warmup_ms", "gpu_share_percent", "long_context", "eval_count", "eval_duration_ms", "success",
         "timed_out", "output_preview", "output_text", "output_truncated", "done_reason", "error",
         "execution_mode", "runtime_model_size_bytes", "runtime_vram_bytes", "runtime_gpu_offload_percent",
         "runtime_processor", "runtime_evidence_source", "created_at_ms"},
        34);
    if (!obj) return std::unexpected(obj.error());
    core::RecordReader r(*obj, "BenchmarkResult");
    BenchmarkResult b;
    b.model = r.string("model");
    b.prompt = r.string("prompt");
    b.elapsed_ms = r.u64("elapsed_ms");
    b.output_chars = r.u64("output_chars");
    b.estimated_tokens = req_u32(r, "estimated_tokens");
    b.estimated_tokens_per_second = r.f64("estimated_tokens_per_second");
    b.measurement_source = def_text(r, "measurement_source");
    b.measurement_note = r.optional_string("measurement_note");
    b.total_duration_ms = def_u64(r, "total_duration_ms");
    b.load_duration_ms = def_u64(r, "load_duration_ms");
    b.prompt_eval_count = def_u32(r, "prompt_eval_count");
    b.prompt_eval_duration_ms = def_u64(r, "prompt_eval_duration_ms");
    b.prompt_tokens_per_second = def_f64(r, "prompt_tokens_per_second");
    b.prompt_eval_cached_count = def_u32(r, "prompt_eval_cached_count");
    if (r.has("measured_runs")) {
        // A pass written as null (not finite) reads back as not a number.
        for (const json& run : r.array("measured_runs")) {
            if (run.is_null()) {
                b.measured_runs.push_back(std::numeric_limits<double>::quiet_NaN());
            } else if (auto v = core::json_as_f64(run)) {
                b.measured_runs.push_back(*v);
            } else {
                r.fail(v.error());
                break;
            }
        }
    }
    b.warmup_ms = def_u64(r, "warmup_ms");
    b.gpu_share_percent = r.optional_f64("gpu_share_percent");
    b.long_context = r.optional_record("long_context", read_long_context_result);
    b.eval_count = def_u32(r, "eval_count");
    b.eval_duration_ms = def_u64(r, "eval_duration_ms");
    b.success = r.boolean("success");
    b.timed_out = r.boolean("timed_out");
    b.output_preview = r.string("output_preview");
    b.output_text = def_text(r, "output_text");
    b.output_truncated = def_bool(r, "output_truncated");
    b.done_reason = def_text(r, "done_reason");
    b.error = r.optional_string("error");
    b.execution_mode = def_text(r, "execution_mode");
    b.runtime_model_size_bytes = def_u64(r, "runtime_model_size_bytes");
    b.runtime_vram_bytes = def_u64(r, "runtime_vram_bytes");
    b.runtime_gpu_offload_percent = def_f64(r, "runtime_gpu_offload_percent");
    b.runtime_processor = def_text(r, "runtime_processor");
    b.runtime_evidence_source = def_text(r, "runtime_evidence_source");
    b.created_at_ms = r.u64("created_at_ms");
    return r.finish(std::move(b));
}

std::expected<OllamaTuningRequest, std::string> read_ollama_tuning_request(const json& value) {
    auto obj = object_form(value, "OllamaTuningRequest", {"num_ctx", "num_batch", "num_thread"}, 0);
    if (!obj) return std::unexpected(obj.error());
    core::RecordReader r(*obj, "OllamaTuningRequest");
    OllamaTuningRequest t;
    t.num_ctx = opt_u32(r, "num_ctx");
    t.num_batch = opt_u32(r, "num_batch");
    t.num_thread = opt_u32(r, "num_thread");
    return r.finish(std::move(t));
}

std::expected<BenchmarkRequest, std::string> read_benchmark_request(const json& value) {
    auto obj = object_form(value, "BenchmarkRequest",
                           {"model", "prompt", "timeout_seconds", "runtime", "force_cpu", "protocol", "tuning",
                            "long_context", "long_context_size"},
                           1);
    if (!obj) return std::unexpected(obj.error());
    core::RecordReader r(*obj, "BenchmarkRequest");
    BenchmarkRequest b;
    b.model = r.string("model");
    b.prompt = r.optional_string("prompt");
    b.timeout_seconds = r.optional_u64("timeout_seconds");
    b.runtime = r.optional_string("runtime");
    b.force_cpu = r.optional_boolean("force_cpu");
    b.protocol = r.optional_string("protocol");
    b.tuning = r.optional_record("tuning", read_ollama_tuning_request);
    b.long_context = r.optional_boolean("long_context");
    b.long_context_size = r.optional_u64("long_context_size");
    return r.finish(std::move(b));
}

std::expected<InstallModelRequest, std::string> read_install_model_request(const json& value) {
    auto obj = object_form(value, "InstallModelRequest", {"model", "timeout_seconds", "runtime"}, 1);
    if (!obj) return std::unexpected(obj.error());
    core::RecordReader r(*obj, "InstallModelRequest");
    InstallModelRequest q;
    q.model = r.string("model");
    q.timeout_seconds = r.optional_u64("timeout_seconds");
    q.runtime = r.optional_string("runtime");
    return r.finish(std::move(q));
}

std::expected<InstallPreflightRequest, std::string> read_install_preflight_request(const json& value) {
    auto obj = object_form(value, "InstallPreflightRequest", {"model", "runtime"}, 1);
    if (!obj) return std::unexpected(obj.error());
    core::RecordReader r(*obj, "InstallPreflightRequest");
    InstallPreflightRequest q;
    q.model = r.string("model");
    q.runtime = r.optional_string("runtime");
    return r.finish(std::move(q));
}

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
