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
#include "model_runtime/ollama_fault.hpp"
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

// The benchmark's time rules, in one place: the consent dialog states them
// and the run follows them.
struct BenchmarkTimeRules {
    // The stated maximum duration ("Durée maximale"): the request's
    // timeout_seconds kept within 5..180, 45 when absent. The measured
    // passes end within it, counted from the end of the model's loading; a
    // run of one pass ends within it, its loading included.
    std::uint64_t limit_seconds = 45;
    // The model's loading before the first measured pass (the warm-up),
    // bounded on its own; 0 for a run of one pass.
    std::uint64_t load_seconds = 0;
    // Each of the two long-context passes, when that test is asked; else 0.
    std::uint64_t long_context_pass_seconds = 0;

    // The whole run's deadline, in seconds from its start.
    std::uint64_t run_seconds() const { return load_seconds + limit_seconds + 2 * long_context_pass_seconds; }
    bool operator==(const BenchmarkTimeRules&) const = default;
};

// The loading's bound and each long-context pass's.
inline constexpr std::uint64_t kLongPassSeconds = 900;

// Whether the run is one pass: a tuned, processor-only or long-answer request.
bool benchmark_runs_single_pass(const BenchmarkRequest& request);

BenchmarkTimeRules benchmark_time_rules(const BenchmarkRequest& request);

// The question shown before a benchmark: its maximum duration is the time
// rules' limit, the next line the loading's bound (and, when asked, one
// more the long-context passes'); the name check's message for a refused
// model.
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
// "Mesure Docker interrompue: {err}" when the runner failed. Failures on
// this road are of kind unreachable, a pass's error of the kind Ollama's
// words give.
std::optional<std::expected<BenchmarkResult, OllamaFailure>> measure_ollama_in_docker(
    std::string_view model, std::string_view prompt, std::chrono::milliseconds time_limit,
    const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
