#pragma once
// One decision-quality run after consent: the model's metadata, one unscored
// warm-up call, then one game per seed, each decision asked of the model
// under the per-move limit with bounded retries, and the report.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/cancel_flag.hpp"
#include "decision_quality/config.hpp"
#include "decision_quality/ollama_calls.hpp"
#include "decision_quality/report.hpp"

namespace korvanta::decision_quality {

inline constexpr std::string_view kDecisionQualityCancelled = "DECISION_QUALITY_CANCELLED";
inline constexpr std::string_view kShowTimeout = "OLLAMA_SHOW_TIMEOUT : métadonnées du modèle indisponibles.";
inline constexpr std::string_view kWarmupRefused =
    "OLLAMA_GENERATION_REFUSED : le runtime a refusé la génération (préchauffage).";
inline constexpr std::string_view kGenerationRefused = "OLLAMA_GENERATION_REFUSED : le runtime a refusé la génération.";

// The time limits of the calls. The defaults are the product's; tests
// shorten them (the move limit then replaces the configuration's).
struct BenchTimeLimits {
    std::chrono::milliseconds show{15'000};
    std::chrono::milliseconds tags{10'000};
    std::chrono::milliseconds version{5'000};
    std::chrono::milliseconds warmup{180'000};
    std::optional<std::chrono::milliseconds> move;
};

// Receives each progress object, on the runner's thread, between calls.
using DecisionQualityProgress = std::function<void(const nlohmann::json& payload)>;

struct GameRunInputs {
    std::string model;
    DecisionQualityConfig config;
    // The native runtime's client; none: the Ollama inside WSL.
    BenchHttpClient* client = nullptr;
    std::string app_version;
    std::string build_id;
};

// The report of a run that got past its metadata and warm-up (completed,
// cancelled or aborted), or the failure message.
std::expected<DecisionQualityReport, std::string> run_decision_quality_games(const DecisionQualityProgress& progress,
                                                                             const GameRunInputs& inputs,
                                                                             const core::CancelFlag& cancel,
                                                                             const BenchEndpoints& endpoints = {},
                                                                             const BenchTimeLimits& limits = {});

}  // namespace korvanta::decision_quality
