/*
 * Checks the figures computed from a set of game records and the JSON report written from them.
 * Records, confidence samples and latencies go into the summary builder, the summary is placed in
 * a report, and the written text is parsed again with ordered_json so that the order of members
 * can be tested. Some checks search the raw text instead, because parsing hides spacing and makes
 * 0 and 0.0 compare equal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "decision_quality/report.hpp"

namespace dq = korvanta::decision_quality;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Builds a record whose counts follow from its arguments: one call more than there are decisions,
// and one invalid response. With 20 decisions a game has 21 calls, which keeps the two possible
// denominators of a rate apart.
dq::DecisionQualityGameRecord game(std::string outcome, std::uint32_t decisions, std::uint32_t timed_out = 0) {
    dq::DecisionQualityGameRecord g;
    g.seed = 7;
    g.scenario_tag = "0123456789abcdef";
    // Must come before outcome is moved into the record below, since the comparison needs its
    // text.
    g.won = outcome == "win";
    g.picked_treasure = g.won;
    g.outcome = std::move(outcome);
    g.rounds = 4;
    g.decisions = decisions;
    g.hits = 1;
    g.bumps = 2;
    g.llm_calls = decisions + 1;
    g.invalid_responses = 1;
    g.timed_out_calls = timed_out;
    g.evidence_sha256 = std::string(64, 'e');
    return g;
}

// Gives the keys in document order. That works because ordered_json keeps insertion order, where
// plain json would sort them.
std::vector<std::string> keys_of(const ordered_json& o) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    return keys;
}

}  // namespace

// With no games each rate would divide by zero; the summary must give 0.0 instead, and no
// calibration when there are no samples.
TEST(DecisionQualitySummary, NoGames) {
    const auto s = dq::build_decision_quality_summary({}, {}, {});
    EXPECT_EQ(s.games, 0u);
    EXPECT_EQ(s.win_rate, 0.0);
    EXPECT_EQ(s.win_rate_ci95_high, 0.0);
    EXPECT_EQ(s.mean_rounds, 0.0);
    EXPECT_EQ(s.invalid_rate, 0.0);
    EXPECT_EQ(s.timeout_rate, 0.0);
    EXPECT_TRUE(s.outcomes.empty());
    EXPECT_FALSE(s.calibration);
    EXPECT_FALSE(s.measurement_warning);
    EXPECT_EQ(s.mean_latency_ms, 0.0);
}

TEST(DecisionQualitySummary, RatesAndTimeoutWarning) {
    struct Case {
        std::uint32_t timed_out;
        double rate;
        bool perturbed;
    };
    // The warning needs a rate strictly above 0.05. Ten games of 20 decisions make 200, so 11
    // timeouts give 0.055 and warn, while 10 give exactly 0.05 and do not. Dividing by the 210
    // calls would give about 0.0524 for the first row.
    for (const Case c : {Case{11, 0.055, true}, Case{10, 0.05, false}, Case{0, 0.0, false}}) {
        std::vector<dq::DecisionQualityGameRecord> games;
        // All the timeouts sit in the first game, so the rate has to come from totals over the
        // games.
        for (int i = 0; i < 10; ++i) games.push_back(game(i < 3 ? "win" : "timeout", 20, i == 0 ? c.timed_out : 0));
        const auto s = dq::build_decision_quality_summary(games, {}, {});
        EXPECT_EQ(s.timeout_rate, c.rate);
        EXPECT_EQ(s.measurement_perturbed, c.perturbed);
        EXPECT_EQ(s.measurement_warning.has_value(), c.perturbed);
        if (c.perturbed) {
            EXPECT_EQ(*s.measurement_warning, dq::kMeasurementWarning);
        }
        EXPECT_EQ(s.wins, 3u);
        EXPECT_EQ(s.win_rate, 0.3);
        // These bounds are the Wilson interval for 3 wins in 10, centred near 0.3555 and not on
        // 0.3. The plain normal interval would give about 0.016 to 0.584.
        EXPECT_EQ(s.win_rate_ci95_low, 0.1078);
        EXPECT_EQ(s.win_rate_ci95_high, 0.6032);
        EXPECT_EQ(s.treasure_rate, 0.3);
        EXPECT_EQ(s.mean_decisions, 20.0);
        EXPECT_EQ(s.llm_calls, 210u);
        // Invalid responses are divided by calls, not decisions: 10 in 210, about 0.0476.
        EXPECT_EQ(s.invalid_rate, dq::round4(10.0 / 210.0));
    }
}

TEST(DecisionQualitySummary, OutcomesLatencyAndCalibration) {
    const std::vector games{game("win", 5), game("timeout", 5), game("win", 5)};
    const std::vector<dq::ConfidenceSample> samples{{0.9, true}, {0.9, true}, {0.9, false}, {0.2, false}};
    const std::vector<std::uint64_t> latencies{100, 101};
    auto s = dq::build_decision_quality_summary(games, samples, latencies);
    // The mean of 100 and 101 is 100.5, rounded up to a whole millisecond.
    EXPECT_EQ(s.mean_latency_ms, 101.0);
    ASSERT_TRUE(s.calibration);
    EXPECT_EQ(s.calibration->samples, 4u);
    // Squared errors are 0.01, 0.01, 0.81 and 0.04, which sum to 0.87; divided by 4 samples this
    // is 0.2175.
    EXPECT_EQ(s.calibration->brier_score, 0.2175);
    EXPECT_EQ(s.calibration->mean_confidence, 0.725);
    EXPECT_EQ(s.calibration->observed_move_success_rate, 0.5);
    // Mean confidence less observed success: 0.725 - 0.5.
    EXPECT_EQ(s.calibration->overconfidence, 0.225);
    // The three samples at 0.9 succeed two times in three, a gap of 0.2333 with weight 0.75; the
    // one at 0.2 has a gap of 0.2 with weight 0.25. Together they make 0.175 + 0.05.
    EXPECT_EQ(s.calibration->report.ece, 0.225);

    dq::DecisionQualityReport report;
    report.games = games;
    // Given out of order, so that the check below shows the writer sorting the reasons by name.
    s.invalid_by_reason = {{"unknown_action", 1}, {"empty", 2}, {"no_json", 1}, {"missing_action", 3}};
    report.summary = s;
    const auto doc = ordered_json::parse(dq::write_decision_quality_report(report));
    EXPECT_EQ(doc["summary"]["outcomes"].dump(), R"({"timeout":1,"win":2})");
    EXPECT_EQ(keys_of(doc["summary"]["invalid_by_reason"]),
              (std::vector<std::string>{"empty", "missing_action", "no_json", "unknown_action"}));
    const auto cal = doc["summary"]["calibration"];
    EXPECT_EQ(keys_of(cal).size(), 21u);
    EXPECT_EQ(keys_of(cal)[0], "definition");
    EXPECT_EQ(keys_of(cal)[7], "method");
    // A forecast of 0.5 misses by 0.5 either way, and its square is 0.25.
    EXPECT_EQ(cal["brier_reference_constant_half"], 0.25);
    // One digest for each game, with equal ones kept.
    EXPECT_EQ(dq::game_evidence_digests(games), std::vector<std::string>(3, std::string(64, 'e')));
}

TEST(DecisionQualityReport, MembersInOrderAndFloatsWithAPoint) {
    dq::DecisionQualityReport report;
    report.status = "cancelled";
    report.prompt_sha256 = dq::dragon_prompt_sha256();
    // Filled by position, as are config and warmup below: reordering the members of these types
    // would shift values silently, and the dumps further down would show it.
    report.model = {"qwen3:8b", "Q4_K_M", "8B", "qwen3", "abcdef012345"};
    report.runtime = "ollama";
    report.config = {{0, 1, 2}, 30, 60, 300, 3};
    report.summary = dq::build_decision_quality_summary({}, {}, {});
    report.warmup = {"ok", 1234, false};
    const std::string text = dq::write_decision_quality_report(report);
    // Mesure has 6 letters, so the first space of the whole document must be the one right after
    // that word.
    EXPECT_EQ(text.find(' '), text.find("Mesure sur") + 6) << "compact text: the only spaces are in texts";
    const auto doc = ordered_json::parse(text);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"schema",
                                                      "status",
                                                      "status_detail",
                                                      "protocol_version",
                                                      "bridge_schema",
                                                      "prompt_version",
                                                      "prompt_sha256",
                                                      "scaffolding",
                                                      "response_format",
                                                      "model",
                                                      "runtime",
                                                      "ollama_version",
                                                      "app_version",
                                                      "build_id",
                                                      "config",
                                                      "generation_options",
                                                      "started_at_ms",
                                                      "finished_at_ms",
                                                      "summary",
                                                      "games",
                                                      "report_sha256",
                                                      "timeout_policy",
                                                      "warmup",
                                                      "honesty_note",
                                                      "raw_model_output_stored"}));
    EXPECT_EQ(doc["schema"], "korvanta.decision_quality.report.v1");
    EXPECT_TRUE(doc["status_detail"].is_null());
    EXPECT_EQ(doc["bridge_schema"], "korvanta.dragon.agent-bridge.v1");
    EXPECT_EQ(doc["timeout_policy"], "korvanta.decision_quality.timeout_policy.v2");
    EXPECT_EQ(doc["raw_model_output_stored"], false);
    EXPECT_EQ(doc["model"].dump(),
              R"({"model":"qwen3:8b","quantization":"Q4_K_M","parameter_size":"8B","family":"qwen3",)"
              R"("digest_prefix":"abcdef012345"})");
    EXPECT_EQ(doc["config"].dump(), R"({"seeds":[0,1,2],"move_timeout_seconds":30,"max_rounds":60,"max_decisions":300,)"
                                    R"("max_attempts_per_decision":3})");
    EXPECT_EQ(doc["generation_options"].dump(), R"({"num_ctx":4096,"num_predict":160,"seed":42,"temperature":0})");
    EXPECT_EQ(doc["warmup"].dump(), R"({"status":"ok","duration_ms":1234,"counted":false})");
    // Searched in the raw text, since a parsed 0.0 would also equal a bare 0.
    EXPECT_NE(text.find(R"("win_rate":0.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("timeout_warning_threshold":0.05,)"), std::string::npos);
    // The closing brace in the pattern makes calibration the last member of the summary, written
    // as null and not left out.
    EXPECT_NE(text.find(R"("mean_latency_ms":0.0,"calibration":null})"), std::string::npos);
    EXPECT_NE(text.find(R"("games":[],)"), std::string::npos);
    EXPECT_EQ(keys_of(doc["summary"]).size(), 28u);

    report.games = {game("win", 3)};
    // 0.125 is exact in binary, so it can be compared for equality after a trip through text.
    report.games[0].brier_score = 0.125;
    const auto with_game = ordered_json::parse(dq::write_decision_quality_report(report));
    const auto keys = keys_of(with_game["games"][0]);
    EXPECT_EQ(keys.size(), 24u);
    EXPECT_EQ(keys.front(), "seed");
    EXPECT_EQ(keys.back(), "evidence_sha256");
    EXPECT_EQ(with_game["games"][0]["brier_score"], 0.125);
}
