#pragma once
// One measured chat pass: the model's details and the local-only policy, the
// request body with its thinking options, the generation (natively over HTTP
// or by a blocking task inside WSL) and, natively, where the model sits.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/ollama_fault.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kShowTaskFailed = "OLLAMA_SHOW_TASK";
inline constexpr std::string_view kShowUnavailable =
    "OLLAMA_SHOW_UNAVAILABLE : verifiez Ollama et le modele installe. Aucune relance CLI.";
inline constexpr std::string_view kGenerationUnavailable =
    "OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse. Aucune relance automatique.";
// The outcome of a pass whose caller dropped it; nobody reads it.
inline constexpr std::string_view kPassDropped = "Passe de mesure abandonnée.";
// A pass asked for once its run's deadline has passed.
inline constexpr std::string_view kRunDeadlineReached =
    "OLLAMA_BENCHMARK_DEADLINE : délai maximal du benchmark atteint. Aucune relance automatique.";
// Most body bytes of an /api/ps or /api/tags reply read after a generation.
inline constexpr std::uint64_t kRuntimeFactsMaxBytes = 1024 * 1024;

struct ChatPassRequest {
    std::string model;  // already validated
    std::string prompt;
    std::chrono::nanoseconds timeout{0};
    std::optional<std::uint32_t> num_predict;
    std::optional<OllamaTuningRequest> tuning;
    bool force_cpu = false;
    bool deterministic = false;
    bool via_wsl = false;
};

// Where passes go, how long a budget second lasts and what drops a pass.
// The defaults are the product's; tests shorten the seconds.
struct PassSettings {
    Endpoints endpoints;
    std::chrono::nanoseconds second = std::chrono::seconds(1);
    // The second of the model details' limits (2 to connect, 6 in all),
    // apart so that a test can shorten the budgets alone.
    std::chrono::nanoseconds details_second = std::chrono::seconds(1);
    // When raised, the pass under way ends with kPassDropped: its HTTP
    // transfer is aborted and its socket closed; a WSL task already started
    // runs to its end and its outcome is discarded.
    const core::CancelFlag* dropped = nullptr;
    // When set, the end of the whole run: every limit of a pass (details,
    // generation, where the model sits, a WSL task) ends by then, and a
    // pass asked for after it ends at once with kRunDeadlineReached.
    std::optional<std::chrono::steady_clock::time_point> deadline;

    std::chrono::nanoseconds seconds(std::uint64_t count) const { return second * static_cast<std::int64_t>(count); }
    // `limit`, shortened to what is left before the deadline (0 once past).
    std::chrono::nanoseconds within_deadline(std::chrono::nanoseconds limit) const;
    bool past_deadline() const;
};

// The pass; a failure ends it at once and nothing is retried.
std::expected<BenchmarkResult, OllamaFailure> run_ollama_chat(const ChatPassRequest& request,
                                                              const PassSettings& settings = {});

// The pass without tuning and without forcing the processor.
std::expected<BenchmarkResult, OllamaFailure> ollama_chat_pass(std::string model, std::string prompt,
                                                               std::chrono::nanoseconds timeout,
                                                               std::optional<std::uint32_t> num_predict,
                                                               bool deterministic, bool via_wsl,
                                                               const PassSettings& settings = {});

}  // namespace korvanta::model_runtime
