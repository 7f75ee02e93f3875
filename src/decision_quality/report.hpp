/*
 * Condenses the games of one run into a summary and carries both in a report that is written out
 * as compact JSON. Everything here is a plain value with defaults: the constants fill the report's
 * identifiers and notes, while facts about the run start empty or zero and have to be assigned.
 * The summary is a separate copy of the figures, so a game record changed after the summary was
 * built leaves the two disagreeing. Build the summary first, complete its reasons for invalid
 * replies, then store it in the report before writing.
 */
#pragma once
// The decision-quality run's result document and the computation of its
// summary.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decision_quality/calibration.hpp"
#include "decision_quality/config.hpp"
#include "decision_quality/prompt.hpp"

namespace korvanta::decision_quality {

// These identifiers reach a report through the member initialisers of DecisionQualityReport, so
// editing one changes what each newly constructed report declares about itself.
inline constexpr std::string_view kReportSchema = "korvanta.decision_quality.report.v1";
inline constexpr std::string_view kScaffolding = "observation_jsonl_only.v1";
inline constexpr std::string_view kResponseFormat = "ollama_format_json+bridge_decision.v1";
inline constexpr std::string_view kTimeoutPolicy = "korvanta.decision_quality.timeout_policy.v2";
inline constexpr std::string_view kHonestyNote =
    "Mesure sur votre machine, graines fixes ; ce n'est pas un classement universel des modèles.";
inline constexpr std::string_view kMeasurementWarning =
    "Mesure perturbée (machine chargée ?) — relancer GPU libre. Des appels ont dépassé le délai : les chiffres de "
    "cette série ne sont pas comparables à une série sans délai dépassé.";
// Names the event whose probability is scored: the announced move does not hit a wall. Passes are
// excluded, so a game made of passes alone has no sample and no Brier score.
inline constexpr std::string_view kCalibrationDefinition =
    "P(le déplacement annoncé ne heurte pas de mur) ; déplacements hors pass";
// Copied into each new summary as its default, so the limit travels with the rate it belongs to.
inline constexpr double kTimeoutWarningThreshold = 0.05;

struct DecisionQualityGameRecord {
    std::uint64_t seed = 0;
    std::string scenario_tag;
    std::string outcome;
    bool won = false;
    bool picked_treasure = false;
    std::uint32_t rounds = 0;
    std::uint32_t decisions = 0;
    std::uint32_t hits = 0;
    std::uint32_t bumps = 0;
    std::uint32_t known_wall_repeats = 0;
    std::uint32_t unique_cells = 0;
    std::uint32_t revisits = 0;
    std::uint32_t immediate_reversals = 0;
    std::uint32_t llm_calls = 0;
    std::uint32_t invalid_responses = 0;
    std::uint32_t timed_out_calls = 0;
    std::uint32_t timeout_retries = 0;
    std::uint32_t timeouts_after_retry = 0;
    std::uint32_t forced_passes = 0;
    std::uint32_t dropped_probability_fields = 0;
    std::uint32_t confidence_samples = 0;
    // Absent rather than 0 when there are no samples, because 0 is the perfect score. Example:
    // confidence 0.8 on a move that succeeds and 0.6 on one that hits a wall give (0.04 + 0.36) /
    // 2 = 0.2.
    std::optional<double> brier_score;
    std::uint64_t duration_ms = 0;
    std::string evidence_sha256;
};

// The figures are plain doubles whose 0.0 default means nothing by itself; the optional around
// this struct in the summary tells whether they exist.
struct SummaryCalibration {
    std::uint32_t samples = 0;
    double brier_score = 0.0;
    double mean_confidence = 0.0;
    double observed_move_success_rate = 0.0;
    double overconfidence = 0.0;
    CalibrationReport report;
};

struct DecisionQualitySummary {
    std::uint32_t games = 0;
    std::uint32_t wins = 0;
    double win_rate = 0.0;
    double win_rate_ci95_low = 0.0;
    double win_rate_ci95_high = 0.0;
    std::uint32_t treasure_pickups = 0;
    double treasure_rate = 0.0;
    double mean_rounds = 0.0;
    double mean_decisions = 0.0;
    double mean_hits = 0.0;
    double mean_bumps = 0.0;
    std::uint32_t known_wall_repeats = 0;
    // An ordered map, so iteration follows the key order and not the order in which the games
    // ended.
    std::map<std::string, std::uint32_t> outcomes;
    std::uint32_t llm_calls = 0;
    std::uint32_t invalid_responses = 0;
    double invalid_rate = 0.0;
    std::map<std::string, std::uint32_t> invalid_by_reason;
    std::uint32_t timed_out_calls = 0;
    std::uint32_t timeout_retries = 0;
    std::uint32_t timeouts_after_retry = 0;
    double timeout_rate = 0.0;
    double timeout_warning_threshold = kTimeoutWarningThreshold;
    bool measurement_perturbed = false;
    std::optional<std::string> measurement_warning;
    std::uint32_t forced_passes = 0;
    std::uint32_t dropped_probability_fields = 0;
    double mean_latency_ms = 0.0;
    std::optional<SummaryCalibration> calibration;
};

struct WarmupRecord {
    std::string status;  // "ok", "timeout" or "cancelled"
    std::uint64_t duration_ms = 0;
    bool counted = false;
};

struct DecisionQualityReport {
    // Braces are needed here: std::string's constructor from a string_view is explicit, so the `=`
    // form would not compile. The string owns its own copy of the text.
    std::string schema{kReportSchema};
    std::string status;
    std::optional<std::string> status_detail;
    std::string protocol_version{kDragonProtocol};
    std::string bridge_schema{"korvanta.dragon.agent-bridge.v1"};
    std::string prompt_version{kDragonPromptId};
    std::string prompt_sha256;
    std::string scaffolding{kScaffolding};
    std::string response_format{kResponseFormat};
    DecisionQualityModelInfo model;
    std::string runtime;
    std::string ollama_version;
    std::string app_version;
    std::string build_id;
    DecisionQualityConfig config;
    std::uint64_t started_at_ms = 0;
    std::uint64_t finished_at_ms = 0;
    DecisionQualitySummary summary;
    std::vector<DecisionQualityGameRecord> games;
    // Starts empty, unlike the identifiers around it, so it must be assigned before the report is
    // complete.
    std::string report_sha256;
    std::string timeout_policy{kTimeoutPolicy};
    WarmupRecord warmup;
    std::string honesty_note{kHonestyNote};
    // `raw_model_output_stored` is always written false: no reply text is kept.
};

// `invalid_by_reason` is left empty: the runner fills it.
// The Brier score of a game's or a run's samples: round4 of the mean squared
// error; none without samples.
std::optional<double> game_brier_score(std::span<const ConfidenceSample> samples);

// Samples and latencies come in beside the games because a record keeps only a sample count and a
// rounded score, and no latency per call. Averaging the games' scores would also weigh them
// wrongly: one sample scoring 0.0 and three scoring 0.2 average 0.1 by game but 0.15 by sample.
DecisionQualitySummary build_decision_quality_summary(std::span<const DecisionQualityGameRecord> games,
                                                      std::span<const ConfidenceSample> samples,
                                                      std::span<const std::uint64_t> latencies_ms);
std::vector<std::string> game_evidence_digests(std::span<const DecisionQualityGameRecord> games);
// Compact JSON, members in the document's order.
std::string write_decision_quality_report(const DecisionQualityReport& report);

}  // namespace korvanta::decision_quality
