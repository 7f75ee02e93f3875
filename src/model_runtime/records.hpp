/*
 * Declares the plain value types that model detection, benchmarks and installs pass around, and
 * the functions that turn them into JSON and back. A request enters through a read_* function,
 * which gives either a filled record or an error text. An answer leaves through to_json when
 * member order matters, or to_value when an untyped object is wanted. The records hold their data
 * by value and check nothing themselves, so a default-built one is valid C++ but may have empty
 * names and zero times.
 */
#pragma once
// Records of the local model runtime: installed models, benchmark results,
// install preflight, cancel answers, progress payloads and the requests the
// commands read.
//
// Writers: to_json gives the members in declared order (command answers,
// nested compact forms); to_value gives an untyped object, keys in byte
// order. Readers take an object (unknown members ignored) or an array in
// declared order; duplicates are refused by the strict text parser.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_result.hpp"
#include "core/time.hpp"

namespace korvanta::model_runtime {

using core::InstallModelResult;
using core::u128;

struct InstalledModel {
    std::string model_name;
    // The text after the first colon of a listed name: "llama3:8b" gives the name "llama3" and the
    // tag "8b". A name without a colon leaves this unset, which differs from a set but empty tag.
    std::optional<std::string> model_tag;
    // Unset means the size was not given or could not be read, so it must not be shown as 0 GB.
    std::optional<double> size_gb;
    // The label of the probe that listed the model, such as "ollama", "ollama-wsl" or
    // "ollama-docker". It tells apart two entries with the same name and tag.
    std::string runtime;
    std::optional<std::string> quantization;

    bool operator==(const InstalledModel&) const = default;
};

struct LongContextResult {
    std::uint64_t context_tokens = 0;
    std::uint64_t prompt_eval_count = 0;
    std::uint64_t prompt_eval_cached_count = 0;
    double prefill_tokens_per_second = 0.0;
    double generate_tokens_per_second = 0.0;
    std::uint64_t eval_count = 0;
    u128 elapsed_ms = 0;
    bool success = false;
    // Optional so that "no error" stays distinct from an empty error text.
    std::optional<std::string> error;

    bool operator==(const LongContextResult&) const = default;
};

struct BenchmarkResult {
    std::string model;
    std::string prompt;
    u128 elapsed_ms = 0;
    std::uint64_t output_chars = 0;
    std::uint32_t estimated_tokens = 0;
    double estimated_tokens_per_second = 0.0;
    std::string measurement_source;
    std::optional<std::string> measurement_note;
    std::uint64_t total_duration_ms = 0;
    std::uint64_t load_duration_ms = 0;
    std::uint32_t prompt_eval_count = 0;
    std::uint64_t prompt_eval_duration_ms = 0;
    double prompt_tokens_per_second = 0.0;
    std::uint32_t prompt_eval_cached_count = 0;
    std::vector<double> measured_runs;
    u128 warmup_ms = 0;
    std::optional<double> gpu_share_percent;
    std::optional<LongContextResult> long_context;
    std::uint32_t eval_count = 0;
    std::uint64_t eval_duration_ms = 0;
    bool success = false;
    bool timed_out = false;
    std::string output_preview;
    std::string output_text;
    bool output_truncated = false;
    std::string done_reason;
    std::optional<std::string> error;
    std::string execution_mode;
    std::uint64_t runtime_model_size_bytes = 0;
    std::uint64_t runtime_vram_bytes = 0;
    double runtime_gpu_offload_percent = 0.0;
    std::string runtime_processor;
    std::string runtime_evidence_source;
    u128 created_at_ms = 0;
    // The kind of the failure `error` says, when the core knows it
    // (ollama_fault_kind_name); written only when set.
    std::optional<std::string> error_kind;

    // Compares every member, including created_at_ms and the exact doubles. Two runs with the same
    // figures but different creation times are therefore unequal.
    bool operator==(const BenchmarkResult&) const = default;
};

inline constexpr std::string_view kInstallPreflightSchema = "korvanta.install_safety_preflight.v1";

struct InstallPreflightResult {
    // Filled by default, so a newly built record already carries the schema name. The explicit
    // std::string is needed because a string_view does not convert to it implicitly.
    std::string schema = std::string(kInstallPreflightSchema);
    std::string model;
    std::string runtime;
    bool runtime_ready = false;
    bool model_already_installed = false;
    std::optional<double> storage_free_gb;
    std::string storage_scope;
    std::string storage_source;
    bool storage_path_exposed = false;
    u128 checked_at_ms = 0;

    bool operator==(const InstallPreflightResult&) const = default;
};

struct InstallCancelResult {
    std::string model;
    bool cancelled = false;
    std::string message;
    u128 created_at_ms = 0;

    bool operator==(const InstallCancelResult&) const = default;
};

struct InstallProgressPayload {
    std::string model;
    std::string stream;
    std::string message;
    bool done = false;
    bool success = false;

    bool operator==(const InstallProgressPayload&) const = default;
};

// Each setting is optional, so a caller can tell "not given" from an explicit 0.
struct OllamaTuningRequest {
    std::optional<std::uint32_t> num_ctx;
    std::optional<std::uint32_t> num_batch;
    std::optional<std::uint32_t> num_thread;

    bool operator==(const OllamaTuningRequest&) const = default;
};

struct BenchmarkRequest {
    std::string model;
    std::optional<std::string> prompt;
    std::optional<std::uint64_t> timeout_seconds;
    std::optional<std::string> runtime;
    std::optional<bool> force_cpu;
    std::optional<std::string> protocol;
    // A missing tuning object and one present with its three settings unset are different states,
    // and they compare unequal.
    std::optional<OllamaTuningRequest> tuning;
    std::optional<bool> long_context;
    std::optional<std::uint64_t> long_context_size;

    bool operator==(const BenchmarkRequest&) const = default;
};

struct InstallModelRequest {
    std::string model;
    std::optional<std::uint64_t> timeout_seconds;
    // Free text that RuntimeTarget::of can resolve: " WSL " selects the Ollama inside WSL, while
    // an unset or unrecognised value selects the native one.
    std::optional<std::string> runtime;

    bool operator==(const InstallModelRequest&) const = default;
};

struct InstallPreflightRequest {
    std::string model;
    std::optional<std::string> runtime;

    bool operator==(const InstallPreflightRequest&) const = default;
};

// Compact writers (declared order).
nlohmann::ordered_json to_json(const InstalledModel& model);
// The overload is picked by the record's type. Only forward declarations of the JSON types are
// included here, so a caller that uses the result must include the full nlohmann header.
nlohmann::ordered_json to_json(const LongContextResult& result);
nlohmann::ordered_json to_json(const BenchmarkResult& result);
nlohmann::ordered_json to_json(const InstallPreflightResult& result);
nlohmann::ordered_json to_json(const InstallCancelResult& result);
nlohmann::ordered_json to_json(const InstallProgressPayload& payload);

// Value writers (keys in byte order).
nlohmann::json to_value(const InstalledModel& model);
nlohmann::json to_value(const LongContextResult& result);
nlohmann::json to_value(const BenchmarkResult& result);
nlohmann::json to_value(const InstallPreflightResult& result);
// This record comes from core, and only its untyped form is declared here.
nlohmann::json to_value(const InstallModelResult& result);

// Readers of an untyped value (object or array form).
std::expected<InstalledModel, std::string> read_installed_model(const nlohmann::json& value);
// The result holds a record or an error text, never both, so test it before reading the record.
std::expected<LongContextResult, std::string> read_long_context_result(const nlohmann::json& value);
std::expected<BenchmarkResult, std::string> read_benchmark_result(const nlohmann::json& value);
std::expected<OllamaTuningRequest, std::string> read_ollama_tuning_request(const nlohmann::json& value);
std::expected<BenchmarkRequest, std::string> read_benchmark_request(const nlohmann::json& value);
std::expected<InstallModelRequest, std::string> read_install_model_request(const nlohmann::json& value);
std::expected<InstallPreflightRequest, std::string> read_install_preflight_request(const nlohmann::json& value);

// The same from JSON text (strict: a member given twice is refused).
std::expected<InstalledModel, std::string> read_installed_model_text(std::string_view text);
// Duplicates have to be caught while the text is parsed: an nlohmann::json object keeps one value
// per key, so a reader given a finished value can no longer see them.
std::expected<BenchmarkResult, std::string> read_benchmark_result_text(std::string_view text);
std::expected<BenchmarkRequest, std::string> read_benchmark_request_text(std::string_view text);

}  // namespace korvanta::model_runtime
