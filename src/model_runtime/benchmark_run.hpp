#pragma once
// The measured benchmark of a local Ollama model: one pass for a tuned,
// processor-only or long-answer request; otherwise a warm-up and up to three
// measured passes folded into their median (or the Docker estimate when the
// native API does not answer); then, when asked, the long-context passes.
// Its time rules are benchmark_time_rules (measurement.hpp), which the
// consent dialog states.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "model_runtime/checked_request.hpp"
#include "model_runtime/measured_chat.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

// Below this rate (tokens per second) one measured pass is enough.
inline constexpr double kSlowModelTokensPerSecond = 12.0;
inline constexpr std::string_view kLongContextPreparationPrompt = "Préparation du contexte long.";

// 32768 when asked for at least 16384 tokens, else 8192.
std::uint64_t long_context_size(std::optional<std::uint64_t> requested);
// 224 for the recommendation protocol, 192 for the other long-answer ones.
std::optional<std::uint32_t> benchmark_num_predict(std::optional<std::string_view> protocol);

// The run; a failure (its French text, its kind when known) when no pass
// could be measured.
std::expected<BenchmarkResult, OllamaFailure> run_ollama_benchmark(const BenchmarkCall& call,
                                                                   const PassSettings& settings = {});

}  // namespace korvanta::model_runtime
