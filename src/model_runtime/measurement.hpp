#pragma once
// The benchmark's measurement routines: the consent dialog text, prompts,
// the chat body of one pass, the long-context test, the folding of passes
// into one result and the estimated measurement through docker exec.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_runtime/checked_request.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kBenchmarkDefaultQuestion = "Pourquoi la VRAM est importante pour un LLM local ?";
inline constexpr std::string_view kBenchmarkAnswerInstruction =
    "\nRéponse finale uniquement, une phrase courte en français.";

struct ConsentDialogText {
    std::string title;
    std::string text;
    std::string confirm_label;
    std::string cancel_label;
    bool operator==(const ConsentDialogText&) const = default;
};

// 45 when absent, else kept within 5..180.
std::uint64_t benchmark_time_limit_seconds(std::optional<std::uint64_t> timeout_seconds);

// Budgets of the passes longer than the time limit: the warm-up, and each
// of the two long-context passes.
inline constexpr std::uint64_t kLongPassSeconds = 900;

// Whether the run is one pass: a tuned, processor-only or long-answer request.
bool benchmark_runs_single_pass(const BenchmarkRequest& request);

// The whole run's deadline, in seconds from its start: the time limit, plus
// the warm-up's budget when there is one and both long-context budgets when
// that test is asked. Each pass keeps its own budget within it.
std::uint64_t benchmark_run_limit_seconds(const BenchmarkRequest& request);

// The ten-line question shown before a benchmark, whose maximum duration is
// the whole run's deadline; the name check's message for a refused model.
std::expected<ConsentDialogText, std::string> benchmark_consent_text(const BenchmarkCall& call);

// The trimmed question (the default one when blank), cut to 3000 scalars in
// long-answer mode, else to 500 and followed by the answer instruction.
std::string benchmark_chat_prompt(std::optional<std::string_view> question, bool long_answer);

// Whether a protocol asks for long answers.
bool benchmark_protocol_wants_long_answer(std::optional<std::string_view> protocol);

// One /api/chat body (keys in byte order), options as JSON integers.
nlohmann::json build_ollama_chat_request(std::string_view model, std::string_view prompt, bool force_cpu,
                                         bool measured_pass, std::optional<std::uint32_t> num_predict,
                                         const std::optional<OllamaTuningRequest>& tuning);

std::string long_context_prompt(std::string_view session, std::uint64_t target_bytes);
// Target bytes of the long-context prompt: tokens × 2.6, truncated.
std::uint64_t long_context_target_bytes(std::uint64_t context_tokens);
LongContextResult long_context_result(std::uint64_t context_tokens, const BenchmarkResult& pass);

// Median of the values; an even count averages the middle pair rounded to
// one decimal (halves away from zero); 0 for none.
double median_one_decimal(const std::vector<double>& values);
// The pass closest to the median rate, with the median rates, the measured
// rates and the warm-up time. `passes` must not be empty.
BenchmarkResult aggregate_benchmark_runs(std::vector<BenchmarkResult> passes, core::u128 warmup_ms);

// nullopt: no Ollama container found; else the estimated pass, or
// "Mesure Docker interrompue: {err}" when the runner failed.
std::optional<std::expected<BenchmarkResult, std::string>> measure_ollama_in_docker(
    std::string_view model, std::string_view prompt, std::chrono::milliseconds time_limit,
    const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
