/*
 * Condenses the records of played games, the confidence samples and the call latencies into one
 * summary, and writes the complete report as compact JSON. The summary has to be built before
 * writing, because the writer copies the figures it is given and computes none of them. Members
 * are held in an ordered JSON type, so the order of the assignments is the order of the output,
 * and moving a line changes the bytes written. Optional values that are absent appear as null,
 * which keeps their keys present.
 */
#include "decision_quality/report.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace korvanta::decision_quality {

namespace report_detail {

using ojson = nlohmann::ordered_json;

// A zero denominator gives 0.0 instead of NaN or infinity, so a run without calls or decisions
// still has plain numbers for its rates.
double ratio4(double num, double den) { return den == 0.0 ? 0.0 : round4(num / den); }

ojson text_or_null(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// Starting from an explicit object makes an empty map come out as {} and not null. The keys follow
// the sorted order of std::map, whatever order the games were played in.
ojson count_map(const std::map<std::string, std::uint32_t>& m) {
    ojson out = ojson::object();
    for (const auto& [k, v] : m) out[k] = v;
    return out;
}

ojson game_json(const DecisionQualityGameRecord& g) {
    ojson o;
    o["seed"] = g.seed;
    o["scenario_tag"] = g.scenario_tag;
    o["outcome"] = g.outcome;
    o["won"] = g.won;
    o["picked_treasure"] = g.picked_treasure;
    o["rounds"] = g.rounds;
    o["decisions"] = g.decisions;
    o["hits"] = g.hits;
    o["bumps"] = g.bumps;
    o["known_wall_repeats"] = g.known_wall_repeats;
    o["unique_cells"] = g.unique_cells;
    o["revisits"] = g.revisits;
    o["immediate_reversals"] = g.immediate_reversals;
    o["llm_calls"] = g.llm_calls;
    o["invalid_responses"] = g.invalid_responses;
    o["timed_out_calls"] = g.timed_out_calls;
    o["timeout_retries"] = g.timeout_retries;
    o["timeouts_after_retry"] = g.timeouts_after_retry;
    o["forced_passes"] = g.forced_passes;
    o["dropped_probability_fields"] = g.dropped_probability_fields;
    o["confidence_samples"] = g.confidence_samples;
    o["brier_score"] = g.brier_score ? ojson(*g.brier_score) : ojson(nullptr);
    o["duration_ms"] = g.duration_ms;
    o["evidence_sha256"] = g.evidence_sha256;
    return o;
}

ojson summary_json(const DecisionQualitySummary& s) {
    ojson o;
    o["games"] = s.games;
    o["wins"] = s.wins;
    o["win_rate"] = s.win_rate;
    o["win_rate_ci95_low"] = s.win_rate_ci95_low;
    o["win_rate_ci95_high"] = s.win_rate_ci95_high;
    o["treasure_pickups"] = s.treasure_pickups;
    o["treasure_rate"] = s.treasure_rate;
    o["mean_rounds"] = s.mean_rounds;
    o["mean_decisions"] = s.mean_decisions;
    o["mean_hits"] = s.mean_hits;
    o["mean_bumps"] = s.mean_bumps;
    o["known_wall_repeats"] = s.known_wall_repeats;
    o["outcomes"] = count_map(s.outcomes);
    o["llm_calls"] = s.llm_calls;
    o["invalid_responses"] = s.invalid_responses;
    o["invalid_rate"] = s.invalid_rate;
    o["invalid_by_reason"] = count_map(s.invalid_by_reason);
    o["timed_out_calls"] = s.timed_out_calls;
    o["timeout_retries"] = s.timeout_retries;
    o["timeouts_after_retry"] = s.timeouts_after_retry;
    o["timeout_rate"] = s.timeout_rate;
    o["timeout_warning_threshold"] = s.timeout_warning_threshold;
    o["measurement_perturbed"] = s.measurement_perturbed;
    o["measurement_warning"] = text_or_null(s.measurement_warning);
    o["forced_passes"] = s.forced_passes;
    o["dropped_probability_fields"] = s.dropped_probability_fields;
    o["mean_latency_ms"] = s.mean_latency_ms;
    // The calibration block exists only when the summary has one; otherwise the key is written as
    // null, so a reader can tell "not measured" from a score of zero.
    if (s.calibration) {
        const auto& c = *s.calibration;
        ojson cal;
        cal["definition"] = kCalibrationDefinition;
        cal["samples"] = c.samples;
        cal["brier_score"] = c.brier_score;
        // The Brier score of a model that always answers 0.5: the miss is 0.5 whether the move
        // succeeds or not, and its square is 0.25. A lower score beats that constant guess.
        cal["brier_reference_constant_half"] = 0.25;
        cal["mean_confidence"] = c.mean_confidence;
        cal["observed_move_success_rate"] = c.observed_move_success_rate;
        cal["overconfidence"] = c.overconfidence;
        // Adds its members to the same object, so they follow the ones set above.
        append_calibration_members(c.report, cal);
        o["calibration"] = std::move(cal);
    } else {
        o["calibration"] = nullptr;
    }
    return o;
}

}  // namespace report_detail

// Mean squared distance between the stated confidence and the result, where success counts as 1
// and failure as 0. Confidence 0.8 on a success and 0.6 on a failure give (0.04 + 0.36) / 2 = 0.2.
// Zero is the best score, so an empty set yields no value instead of a misleading 0.
std::optional<double> game_brier_score(std::span<const ConfidenceSample> samples) {
    if (samples.empty()) return std::nullopt;
    double sum = 0.0;
    for (const auto& sample : samples) {
        const double miss = sample.confidence - (sample.success ? 1.0 : 0.0);
        sum += miss * miss;
    }
    return round4(sum / static_cast<double>(samples.size()));
}

// The three inputs are independent: counts come from `games`, calibration from `samples` and the
// mean latency from `latencies_ms`. The caller must pass spans of the same run, since nothing here
// checks that they agree. invalid_by_reason is not filled here, because the loop reads only the
// total of invalid responses.
DecisionQualitySummary build_decision_quality_summary(std::span<const DecisionQualityGameRecord> games,
                                                      std::span<const ConfidenceSample> samples,
                                                      std::span<const std::uint64_t> latencies_ms) {
    using report_detail::ratio4;
    DecisionQualitySummary s;
    s.games = static_cast<std::uint32_t>(games.size());
    std::uint32_t sum_rounds = 0, sum_decisions = 0, sum_hits = 0, sum_bumps = 0;
    for (const auto& g : games) {
        if (g.won) ++s.wins;
        if (g.picked_treasure) ++s.treasure_pickups;
        // A new outcome starts at zero in the map, so only outcomes that occurred are listed.
        ++s.outcomes[g.outcome];
        sum_rounds += g.rounds;
        sum_decisions += g.decisions;
        sum_hits += g.hits;
        sum_bumps += g.bumps;
        s.known_wall_repeats += g.known_wall_repeats;
        s.llm_calls += g.llm_calls;
        s.invalid_responses += g.invalid_responses;
        s.timed_out_calls += g.timed_out_calls;
        s.timeout_retries += g.timeout_retries;
        s.timeouts_after_retry += g.timeouts_after_retry;
        s.forced_passes += g.forced_passes;
        s.dropped_probability_fields += g.dropped_probability_fields;
    }
    // With no games the rates and means keep their initial values, and the Wilson interval is not
    // asked for a sample of size zero.
    if (s.games > 0) {
        const double n = s.games;
        s.win_rate = ratio4(s.wins, n);
        // A Wilson interval keeps a useful width when no game or every game is won, where the
        // simple normal approximation shrinks to a point. That matters with few games.
        const auto wilson = wilson_interval(s.wins, s.games);
        s.win_rate_ci95_low = round4(wilson.low);
        s.win_rate_ci95_high = round4(wilson.high);
        s.treasure_rate = ratio4(s.treasure_pickups, n);
        s.mean_rounds = ratio4(sum_rounds, n);
        s.mean_decisions = ratio4(sum_decisions, n);
        s.mean_hits = ratio4(sum_hits, n);
        s.mean_bumps = ratio4(sum_bumps, n);
    }
    s.invalid_rate = ratio4(s.invalid_responses, s.llm_calls);
    // Divided by decisions, whereas the invalid rate above is divided by calls. With 2 timed-out
    // calls over 40 decisions the rate is 0.05, however many calls those decisions took.
    s.timeout_rate = ratio4(s.timed_out_calls, sum_decisions);
    // Strictly greater, and on the rounded rate: a run exactly at the threshold is not marked as
    // perturbed and gets no warning text.
    s.measurement_perturbed = s.timeout_rate > kTimeoutWarningThreshold;
    if (s.measurement_perturbed) s.measurement_warning = std::string(kMeasurementWarning);
    if (!latencies_ms.empty()) {
        double total = 0.0;
        for (auto ms : latencies_ms) total += static_cast<double>(ms);
        // Rounded to whole milliseconds, halves upward: 100 and 101 average 100.5 and give 101.
        s.mean_latency_ms = std::round(total / static_cast<double>(latencies_ms.size()));
    }
    if (auto report = compute_calibration(samples)) {
        double confidence_sum = 0.0;
        std::uint32_t successes = 0;
        for (const auto& sample : samples) {
            confidence_sum += sample.confidence;
            if (sample.success) ++successes;
        }
        const double n = static_cast<double>(samples.size());
        SummaryCalibration c;
        c.samples = static_cast<std::uint32_t>(samples.size());
        // Needs at least one sample, as game_brier_score has no value for an empty span; the
        // divisions by `n` below need the same.
        c.brier_score = *game_brier_score(samples);
        c.mean_confidence = round4(confidence_sum / n);
        c.observed_move_success_rate = round4(successes / n);
        // Taken from the unrounded means, so rounding happens once. Confidences 0.9 and 0.7 with
        // one success give 0.8 - 0.5 = 0.3; a positive result means the model promised more than
        // it achieved, a negative one less.
        c.overconfidence = round4(confidence_sum / n - successes / n);
        c.report = std::move(*report);
        s.calibration = std::move(c);
    }
    return s;
}

// Keeps the order of the games and any duplicates, so entry i belongs to game i.
std::vector<std::string> game_evidence_digests(std::span<const DecisionQualityGameRecord> games) {
    std::vector<std::string> out;
    out.reserve(games.size());
    for (const auto& g : games) out.push_back(g.evidence_sha256);
    return out;
}

// Performs no hashing: report_sha256 is written exactly as the caller set it, so it must be filled
// in beforehand.
std::string write_decision_quality_report(const DecisionQualityReport& r) {
    using report_detail::ojson;
    ojson o;
    o["schema"] = r.schema;
    o["status"] = r.status;
    o["status_detail"] = report_detail::text_or_null(r.status_detail);
    o["protocol_version"] = r.protocol_version;
    o["bridge_schema"] = r.bridge_schema;
    o["prompt_version"] = r.prompt_version;
    o["prompt_sha256"] = r.prompt_sha256;
    o["scaffolding"] = r.scaffolding;
    o["response_format"] = r.response_format;
    o["model"] = {{"model", r.model.model},
                  {"quantization", r.model.quantization},
                  {"parameter_size", r.model.parameter_size},
                  {"family", r.model.family},
                  {"digest_prefix", r.model.digest_prefix}};
    o["runtime"] = r.runtime;
    o["ollama_version"] = r.ollama_version;
    o["app_version"] = r.app_version;
    o["build_id"] = r.build_id;
    o["config"] = {{"seeds", r.config.seeds},
                   {"move_timeout_seconds", r.config.move_timeout_seconds},
                   {"max_rounds", r.config.max_rounds},
                   {"max_decisions", r.config.max_decisions},
                   {"max_attempts_per_decision", r.config.max_attempts_per_decision}};
    ojson options;
    // Held in a named variable because items() only refers to the object, and a temporary could be
    // destroyed before the loop ends. Its keys are sorted, so the options are written as num_ctx,
    // num_predict, seed, temperature.
    const nlohmann::json generation = dragon_generation_options();
    for (const auto& [k, v] : generation.items()) options[k] = v;
    o["generation_options"] = std::move(options);
    o["started_at_ms"] = r.started_at_ms;
    o["finished_at_ms"] = r.finished_at_ms;
    o["summary"] = report_detail::summary_json(r.summary);
    auto games = ojson::array();
    for (const auto& g : r.games) games.push_back(report_detail::game_json(g));
    o["games"] = std::move(games);
    o["report_sha256"] = r.report_sha256;
    o["timeout_policy"] = r.timeout_policy;
    o["warmup"] = {{"status", r.warmup.status}, {"duration_ms", r.warmup.duration_ms}, {"counted", r.warmup.counted}};
    o["honesty_note"] = r.honesty_note;
    // A constant, not a field of the report: the members written here include evidence digests but
    // no reply text. Adding reply text to the report would make this statement false.
    o["raw_model_output_stored"] = false;
    // Compact output with non-ASCII text left as UTF-8. The `replace` handler substitutes U+FFFD
    // for invalid bytes, for example in a model name, where the default handler would throw and
    // lose the whole report.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace korvanta::decision_quality
