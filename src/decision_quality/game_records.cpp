/*
 * Copies a finished game into its record, and assembles the run's records into a report with a
 * digest. The assembly moves its inputs piece by piece, so its order matters: the summary is built
 * while the lists are still whole, and the digest is taken after the fields it reads are in place.
 */
#include "decision_quality/game_records.hpp"

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "decision_quality/json_text.hpp"

namespace korvanta::decision_quality {

// Joins two sources: the episode result supplies what happened on the board, the counters what
// happened in the exchange with the model. The samples must be this game's alone, since the Brier
// score is computed from them.
DecisionQualityGameRecord build_game_record(const DragonEpisodeResult& result, const GameCounters& counters,
                                            std::span<const ConfidenceSample> samples, std::uint64_t duration_ms) {
    DecisionQualityGameRecord record;
    record.seed = result.seed;
    record.scenario_tag = result.scenario_tag;
    record.outcome = std::string(episode_status_text(result.outcome));
    record.won = result.outcome == EpisodeStatus::win;
    record.picked_treasure = result.treasure_picked;
    record.rounds = result.rounds;
    record.decisions = result.decisions;
    record.hits = result.hits;
    record.bumps = result.bumps;
    record.known_wall_repeats = counters.known_wall_repeats;
    record.unique_cells = result.unique_cells;
    record.revisits = result.revisits;
    record.immediate_reversals = result.immediate_reversals;
    record.llm_calls = counters.llm_calls;
    record.invalid_responses = counters.invalid_responses;
    record.timed_out_calls = counters.timed_out_calls;
    record.timeout_retries = counters.timeout_retries;
    record.timeouts_after_retry = counters.timeouts_after_retry;
    record.forced_passes = counters.forced_passes;
    record.dropped_probability_fields = counters.dropped_probability_fields;
    record.confidence_samples = result.confidence_samples;
    record.brier_score = game_brier_score(samples);
    record.duration_ms = duration_ms;
    record.evidence_sha256 = result.episode_sha256;
    return record;
}

// Covers the games' evidence and the settings that define the run. Start and finish times, the
// application version and the warm-up are not part of it, so changing only those leaves the digest
// as it was.
std::string decision_quality_report_sha256(const DecisionQualityReport& report) {
    // This JSON type sorts its keys, so the order of the entries here doesn't affect the hashed
    // text.
    nlohmann::json digest_input = {
        {"evidence", game_evidence_digests(report.games)}, {"max_decisions", report.config.max_decisions},
        {"max_rounds", report.config.max_rounds},          {"model", report.model.model},
        {"prompt_sha256", report.prompt_sha256},           {"protocol_version", std::string(kDragonProtocol)},
        {"quantization", report.model.quantization},       {"seeds", report.config.seeds},
    };
    // Without finished games the evidence is set explicitly to an empty array, which fixes how
    // such a report is hashed.
    if (report.games.empty()) digest_input["evidence"] = nlohmann::json::array();
    return core::sha256_hex(reference_json_text(digest_input, true));
}

DecisionQualityReport assemble_decision_quality_report(ReportInputs inputs, RunLists lists,
                                                       std::uint64_t finished_at_ms) {
    DecisionQualityReport report;
    report.status = std::move(inputs.status);
    report.status_detail = std::move(inputs.status_detail);
    report.prompt_sha256 = dragon_prompt_sha256();
    report.model = std::move(inputs.model);
    report.runtime = inputs.native_runtime ? "ollama" : "ollama-wsl";
    report.ollama_version = std::move(inputs.ollama_version);
    report.app_version = std::move(inputs.app_version);
    report.build_id = std::move(inputs.build_id);
    report.config = std::move(inputs.config);
    report.started_at_ms = inputs.started_at_ms;
    report.finished_at_ms = finished_at_ms;
    // Has to run before the games are moved into the report below.
    report.summary = build_decision_quality_summary(lists.games, lists.samples, lists.latencies_ms);
    report.summary.invalid_by_reason = std::move(lists.invalid_by_reason);
    report.games = std::move(lists.games);
    // Needs the prompt digest, model, config and games already set; moving it up would hash
    // default values.
    report.report_sha256 = decision_quality_report_sha256(report);
    report.warmup = std::move(inputs.warmup);
    // Overrides whatever the caller supplied, so the warm-up is never marked as counted.
    report.warmup.counted = false;
    return report;
}

}  // namespace korvanta::decision_quality
