#pragma once
// The runner's bookkeeping: per-game counters, the run's lists, the record of
// a finished game with its Brier score, and the report assembled from them
// with its digest.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decision_quality/observation.hpp"
#include "decision_quality/report.hpp"

namespace korvanta::decision_quality {

struct GameCounters {
    std::uint32_t llm_calls = 0;
    std::uint32_t invalid_responses = 0;
    std::uint32_t timed_out_calls = 0;
    std::uint32_t timeout_retries = 0;
    std::uint32_t timeouts_after_retry = 0;
    std::uint32_t forced_passes = 0;
    std::uint32_t dropped_probability_fields = 0;
    std::uint32_t known_wall_repeats = 0;
};

// What the run keeps across games; a game dropped by a stop leaves only its
// latencies and its rejected replies here.
struct RunLists {
    std::vector<DecisionQualityGameRecord> games;
    std::vector<ConfidenceSample> samples;
    std::vector<std::uint64_t> latencies_ms;
    std::map<std::string, std::uint32_t> invalid_by_reason;
};

DecisionQualityGameRecord build_game_record(const DragonEpisodeResult& result, const GameCounters& counters,
                                            std::span<const ConfidenceSample> samples, std::uint64_t duration_ms);

// SHA-256 of the compact reference JSON of {evidence, max_decisions,
// max_rounds, model, prompt_sha256, protocol_version, quantization, seeds}.
std::string decision_quality_report_sha256(const DecisionQualityReport& report);

// Everything of the report that the runner decides; the rest is constant or
// computed here.
struct ReportInputs {
    std::string status;
    std::optional<std::string> status_detail;
    DecisionQualityModelInfo model;
    bool native_runtime = true;
    std::string ollama_version;
    std::string app_version;
    std::string build_id;
    DecisionQualityConfig config;
    std::uint64_t started_at_ms = 0;
    WarmupRecord warmup;
};

DecisionQualityReport assemble_decision_quality_report(ReportInputs inputs, RunLists lists,
                                                       std::uint64_t finished_at_ms);

}  // namespace korvanta::decision_quality
