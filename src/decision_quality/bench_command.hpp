#pragma once
// The bench command: request checks, the single-run lock, the installed-model
// check, the person's consent, then the runner; its answer is the report's
// text as the core writes it.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "decision_quality/bench_request.hpp"
#include "decision_quality/game_runner.hpp"
#include "decision_quality/ollama_calls.hpp"
#include "model_runtime/ollama_api.hpp"

namespace korvanta::decision_quality {

// Held while a run is under way; taken by compare-and-exchange.
inline std::atomic<bool> DECISION_QUALITY_RUNNING{false};

inline constexpr std::string_view kDecisionQualityBusy = "DECISION_QUALITY_BUSY : un banc est déjà en cours.";
inline constexpr std::string_view kModelNotConfirmed =
    "Le modèle n'est pas confirmé dans le runtime Ollama demandé. Aucun téléchargement automatique n'a été lancé.";
inline constexpr std::string_view kBenchCancelledByUser =
    "benchmark_cancelled_by_user: banc annulé dans la boîte de dialogue système";
inline constexpr std::string_view kBenchConsentTitle = "Autoriser le banc Qualité de décision";

// Where the command's checks and calls go; tests replace them.
struct BenchSettings {
    BenchEndpoints endpoints;
    BenchTimeLimits limits;
    model_runtime::Endpoints runtime;
};

std::expected<std::string, std::string> run_decision_quality_bench(core::AppHandle& app,
                                                                   const DecisionQualityRequest& request,
                                                                   const BenchSettings& settings = {});

}  // namespace korvanta::decision_quality
