#pragma once
// The page's benchmark and chat commands: the checks before a measurement,
// the person's consent for a benchmark, and the one question of a chat.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "model_runtime/checked_request.hpp"
#include "model_runtime/measured_chat.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kBenchmarkCancelledByUser = "benchmark_cancelled_by_user";
inline constexpr std::string_view kBenchmarkRefusedText =
    "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système";
// A benchmark stopped from the page (the model's install cancel).
inline constexpr std::string_view kBenchmarkStoppedText =
    "benchmark_cancelled_by_user: benchmark arrêté à la demande, mesure abandonnée";
inline constexpr std::string_view kModelNotConfirmed =
    "Le modèle n'est pas confirmé dans le runtime Ollama demandé. Aucun téléchargement automatique n'a été lancé.";
inline constexpr std::string_view kChatQuestionRequired = "Question requise pour interroger le modele.";
inline constexpr std::string_view kChatPromptFrame = "Réponds en français, clairement et directement.\n\n";
inline constexpr std::size_t kChatQuestionMaxScalars = 2000;

// 90 when absent, else kept within 5..300.
std::uint64_t chat_time_limit_seconds(std::optional<std::uint64_t> timeout_seconds);

// Checks the name and that the model is installed in the chosen runtime,
// asks the person, then runs the benchmark. Listed among the running
// benchmarks from the check on: a stop of the model ends the run under way
// and answers kBenchmarkStoppedText, whatever the passes gave.
std::expected<BenchmarkResult, OllamaFailure> benchmark_ollama(core::AppHandle& app, const BenchmarkCall& call,
                                                               const PassSettings& settings = {});

// One framed question, measured like a single pass.
std::expected<BenchmarkResult, OllamaFailure> chat_ollama(const BenchmarkCall& call, const PassSettings& settings = {});

}  // namespace korvanta::model_runtime
