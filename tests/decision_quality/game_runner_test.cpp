/*
 * Plays decision-quality games against a scripted server and checks the report, the progress
 * events and the requests that reached the server. The common path is play(), which picks the
 * native or WSL route, runs the games to their end and returns the report beside the collected
 * events. A script lists the replies to move calls in order, and its last entry is served again
 * when calls outnumber the list. The last two tests cover the Brier score and the report digest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench_support.hpp"
#include "decision_quality/game_records.hpp"
#include "decision_quality/game_runner.hpp"
#include "model_runtime/thinking_policy.hpp"

namespace {

using namespace korvanta::decision_quality;
using dq_test::move;
using dq_test::says;
using dq_test::ScriptedOllama;
using dq_test::ScriptedReply;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Filled by position, so the order must follow the fields of DecisionQualityConfig. A run plays
// one game per seed unless it is stopped.
DecisionQualityConfig game_config(std::vector<std::uint64_t> seeds, std::uint32_t max_decisions) {
    return {std::move(seeds), 30, 5, max_decisions, 3};
}

struct Played {
    std::expected<DecisionQualityReport, std::string> report;
    std::vector<json> events;
};

// Limits that only a fault reaches; a test shortens one where the outcome is
// out of time.
BenchTimeLimits generous_limits(std::chrono::milliseconds move_limit = 30s) {
    return {.show = 30s, .tags = 30s, .version = 30s, .warmup = 30s, .move = move_limit};
}

// One run against the scripted server, natively or through the WSL stand-in.
Played play(ScriptedOllama& ollama, bool wsl, const DecisionQualityConfig& config,
            const korvanta::core::CancelFlag& cancel, const BenchTimeLimits& limits = generous_limits()) {
    BenchEndpoints endpoints{.api_base_url = ollama.server.base_url(), .wsl_program = dq_test::wsl_standin()};
    std::optional<BenchHttpClient> client;
    // Without a client the runner gets a null pointer and takes the WSL route, which the report
    // shows as ollama-wsl.
    if (!wsl) client.emplace(*build_bench_http_client(ollama.server.base_url()));
    Played out;
    const DecisionQualityProgress progress = [&out](const json& payload) { out.events.push_back(payload); };
    out.report = run_decision_quality_games(progress, {"qwen3:8b", config, client ? &*client : nullptr, "0.2.1", "b1"},
                                            cancel, endpoints, limits);
    return out;
}

// Field order matters: counts_of and the expected values both fill it by position. {4, 2, 2, 1, 1,
// 1} reads as four calls, two invalid replies, two time-outs, one retry, one time-out after a
// retry and one forced pass.
struct Counts {
    std::uint32_t llm_calls, invalid, timed_out, retries, after_retry, forced;
    bool operator==(const Counts&) const = default;
};
Counts counts_of(const DecisionQualityGameRecord& g) {
    return {g.llm_calls,       g.invalid_responses,    g.timed_out_calls,
            g.timeout_retries, g.timeouts_after_retry, g.forced_passes};
}
// GoogleTest finds this overload by argument-dependent lookup, so a mismatch prints named
// counters.
void PrintTo(const Counts& c, std::ostream* os) {
    *os << "{llm " << c.llm_calls << ", invalid " << c.invalid << ", timed out " << c.timed_out << ", retries "
        << c.retries << ", after retry " << c.after_retry << ", forced " << c.forced << "}";
}

// Joins status and decision count, as in playing@10, so that one vector comparison checks the
// kind, order and position of the events.
std::vector<std::string> statuses(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("status").get<std::string>() + "@" + e.at("decisions").dump());
    return out;
}

// The fixed game: a good move, a reply without action, one that is no JSON,
// a time-out whose retry answers slowly but in time, then the same move again.
std::vector<ScriptedReply> fixed_game() {
    // The first entry serves decision one, the next four serve decision two, and the last serves
    // every decision after that.
    return {move("up", 0.9),          says("{}"),        says("Je pense aller en haut."), move("left", 0.6, dq_test::kHeld),
            move("left", 0.6, 100ms), move("right", 0.7)};
}

TEST(DecisionQualityRunner, FixedGameNativelyAndInWsl) {
    // Sized up front so that the two threads write separate elements without a lock. An ASSERT in
    // run leaves only the lambda; its slot then has no games, which the checks after the join
    // catch.
    std::vector<DecisionQualityReport> reports(2);
    // Each run waits out a time-out: both run at once.
    const auto run = [&](const bool wsl) {
        SCOPED_TRACE(wsl ? "wsl" : "native");
        ScriptedOllama ollama(fixed_game());
        korvanta::core::CancelFlag cancel;
        // Every move gets many times what it needs; one is never answered and times out.
        auto played = play(ollama, wsl, game_config({0}, 20), cancel, generous_limits(wsl ? 3s : 1s));
        ASSERT_TRUE(played.report.has_value()) << played.report.error();
        const DecisionQualityReport& report = *played.report;
        EXPECT_EQ(report.status, "completed");
        EXPECT_EQ(report.runtime, wsl ? "ollama-wsl" : "ollama");
        EXPECT_EQ(report.ollama_version, "0.5.7");
        EXPECT_EQ(report.model.quantization, "Q4_K_M");
        EXPECT_EQ(report.model.digest_prefix, "0123456789ab");
        EXPECT_EQ(report.warmup.status, "ok");
        ASSERT_EQ(report.games.size(), 1u);
        const DecisionQualityGameRecord& game = report.games[0];
        // The faults all fall in the second decision, so the counts below need at least two.
        ASSERT_GE(game.decisions, 2u);
        // Each decision takes one successful call, and the second adds two rejected replies and
        // one time-out: 20 decisions make 23 calls. The time-out is not counted as invalid, and
        // since its retry succeeded no pass is forced.
        EXPECT_EQ(counts_of(game), (Counts{game.decisions + 3, 2, 1, 1, 0, 0}));
        EXPECT_EQ(report.summary.invalid_by_reason,
                  (std::map<std::string, std::uint32_t>{{"missing_action", 1}, {"no_json", 1}}));
        EXPECT_EQ(report.summary.llm_calls, game.llm_calls);
        EXPECT_EQ(game.confidence_samples, game.decisions);
        EXPECT_TRUE(game.brier_score.has_value());
        EXPECT_EQ(ollama.move_calls(), static_cast<int>(game.llm_calls));

        // The attempts after a rejection quote it back; the retry repeats the timed-out request.
        std::vector<json> moves;
        for (const auto& text : ollama.server.request_bodies()) {
            const json body = json::parse(text, nullptr, false);
            // A body that is not JSON parses to a discarded value, on which contains() is false.
            // One-token requests are left out too, so the indices in moves line up with
            // fixed_game().
            if (body.contains("messages") && body["options"]["num_predict"] != 1) moves.push_back(body);
        }
        ASSERT_GE(moves.size(), 5u);
        const auto user_text = [&](std::size_t i) { return moves[i]["messages"].back()["content"].get<std::string>(); };
        // Request 2 follows the reply {} to request 1, and request 3 follows the prose reply to
        // request 2.
        EXPECT_NE(user_text(2).find(reply_rejection_text(ReplyRejection::missing_action)), std::string::npos);
        EXPECT_NE(user_text(3).find(reply_rejection_text(ReplyRejection::no_json)), std::string::npos);
        // Request 4 is the retry of request 3; whole bodies are compared, options included.
        EXPECT_EQ(moves[3], moves[4]);

        // warm-up, the game's start, every tenth decision, its end.
        std::vector<std::string> expected = {"warmup@0", "game_started@0"};
        // The bound is inclusive: 20 decisions give playing@10 and playing@20 before
        // game_finished@20, while 9 give no playing event.
        for (std::uint32_t d = 10; d <= game.decisions; d += 10) expected.push_back("playing@" + std::to_string(d));
        expected.push_back("game_finished@" + std::to_string(game.decisions));
        EXPECT_EQ(statuses(played.events), expected);
        EXPECT_EQ(played.events.back().at("outcome"), game.outcome);
        EXPECT_EQ(played.events.back().at("games"), 1);
        reports[wsl ? 1 : 0] = report;
    };
    {
        std::jthread native(run, false);
        run(true);
    }
    ASSERT_EQ(reports[0].games.size(), 1u);
    ASSERT_EQ(reports[1].games.size(), 1u);
    // Same episodes: same evidence and digest whatever the runtime and timings.
    EXPECT_EQ(reports[0].games[0].evidence_sha256, reports[1].games[0].evidence_sha256);
    EXPECT_EQ(reports[0].report_sha256, reports[1].report_sha256);
    EXPECT_EQ(reports[0].report_sha256.size(), 64u);
}

TEST(DecisionQualityRunner, TimeOutPolicyAndRejections) {
    const auto slow = move("up", 0.5, dq_test::kHeld);
    // Each case is one decision of up to three attempts. A time-out is retried once within its
    // attempt, a rejected reply uses the attempt up, and three failed attempts force a pass.
    // Always too slow is thus 3 x 2 = 6 calls with 3 retries, while two rejections followed by a
    // slow attempt make 2 + 2 = 4 calls. A missing message, a numeric content and an empty text
    // all count as empty.
    struct Case {
        const char* name;
        std::vector<ScriptedReply> script;
        Counts counts;
        std::map<std::string, std::uint32_t> invalid_by_reason;
    } cases[] = {
        {"always too slow", {slow}, {6, 0, 6, 3, 3, 1}, {}},
        {"no action three times", {says("{}")}, {3, 3, 0, 0, 0, 1}, {{"missing_action", 3}}},
        {"time-out then a decision", {slow, move("down", 0.8)}, {2, 0, 1, 1, 0, 0}, {}},
        {"no content, then a number",
         {{R"({"done":true})"}, {R"({"message":{"content":5}})"}, says("")},
         {3, 3, 0, 0, 0, 1},
         {{"empty", 3}}},
        {"rejected twice, then too slow",
         {says("{}"), says("rien"), slow},
         {4, 2, 2, 1, 1, 1},
         {{"missing_action", 1}, {"no_json", 1}}},
    };
    // Each case waits out its time-outs: the cases run at once.
    std::vector<std::jthread> runs;
    for (const auto& c : cases) {
        // The captured reference stays valid because cases is declared before runs, whose
        // destruction joins the threads first.
        runs.emplace_back([&c] {
            SCOPED_TRACE(c.name);
            ScriptedOllama ollama(c.script);
            korvanta::core::CancelFlag cancel;
            auto played = play(ollama, false, game_config({0}, 1), cancel, generous_limits(1s));
            ASSERT_TRUE(played.report.has_value()) << played.report.error();
            ASSERT_EQ(played.report->games.size(), 1u);
            const auto& game = played.report->games[0];
            EXPECT_EQ(game.decisions, 1u);
            EXPECT_EQ(counts_of(game), c.counts);
            EXPECT_EQ(played.report->summary.invalid_by_reason, c.invalid_by_reason);
            EXPECT_EQ(played.report->summary.timed_out_calls, c.counts.timed_out);
        });
    }
}

TEST(DecisionQualityRunner, PreparationAndWarmupFailures) {
    json cloud = dq_test::show_reply();
    cloud["remote_host"] = "https://ollama.com";
    json no_completion = dq_test::show_reply();
    no_completion["capabilities"] = json::array({"embedding"});
    // A slow answer comes once its case is played, or after 3 s.
    std::mutex played_mutex;
    std::condition_variable played_cv;
    // Guarded by played_mutex. It stays true after the first case, the only one whose handler
    // waits for it.
    bool played_out = false;
    struct Case {
        const char* name;
        std::function<void(ScriptedOllama&)> setup;
        std::string error;
    } cases[] = {
        {"show too slow",
         [&](ScriptedOllama& o) {
             o.server.route("POST", "/api/show", [&](const httplib::Request&) {
                 std::unique_lock lock(played_mutex);
                 // The predicate covers a notification sent before the wait began, and the ceiling
                 // frees the handler if no signal comes. Holding the reply past the show limit
                 // makes the client give up first.
                 played_cv.wait_for(lock, 3s, [&] { return played_out; });  // the limit is 1 s
                 return dq_test::FakeOllama::Reply{200, "{}"};
             });
         },
         std::string(kShowTimeout)},
        {"show refused",
         [](ScriptedOllama& o) {
             o.server.reply("POST", "/api/show", {404, "{}"});
         },
         "OLLAMA_HTTP_404 : requête refusée ; vérifiez le modèle installé."},
        {"cloud model",
         [&](ScriptedOllama& o) {
             o.server.reply("POST", "/api/show", {200, cloud.dump()});
         },
         std::string(korvanta::model_runtime::kLocalOnlyRefusal)},
        {"no completion",
         [&](ScriptedOllama& o) {
             o.server.reply("POST", "/api/show", {200, no_completion.dump()});
         },
         std::string(korvanta::model_runtime::kCapabilityRefusal)},
        {"warm-up refused", [](ScriptedOllama& o) { o.set_warmup({R"({"error":"out of memory"})"}); },
         std::string(kWarmupRefused)},
        {"warm-up not JSON", [](ScriptedOllama& o) { o.set_warmup({"<html>"}); }, std::string(kOllamaResponseJson)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOllama ollama({move("up", 0.5)});
        c.setup(ollama);
        korvanta::core::CancelFlag cancel;
        auto limits = generous_limits();
        limits.show = 1s;
        auto played = play(ollama, false, game_config({0}, 1), cancel, limits);
        {
            // Done before the assertions, because a failing ASSERT returns from the test and would
            // leave the handler to wait out its 3 s.
            std::lock_guard lock(played_mutex);
            played_out = true;
        }
        played_cv.notify_all();
        ASSERT_FALSE(played.report.has_value());
        EXPECT_EQ(played.report.error(), c.error);
        EXPECT_EQ(ollama.move_calls(), 0);
    }
}

// These faults do not end the run. A failed tags call leaves the digest prefix empty, a version
// that is not a string becomes unknown, and a warm-up that times out is only recorded, whereas a
// refused warm-up ends the run.
TEST(DecisionQualityRunner, DegradedButCompleted) {
    ScriptedOllama ollama({move("up", 0.5)});
    ollama.server.reply("GET", "/api/tags", {500, "{}"});
    ollama.server.reply("GET", "/api/version", {200, R"({"version":7})"});
    ollama.set_warmup({"{}", dq_test::kHeld});
    korvanta::core::CancelFlag cancel;
    auto limits = generous_limits();
    limits.warmup = 1s;
    auto played = play(ollama, false, game_config({0, 1}, 1), cancel, limits);
    ASSERT_TRUE(played.report.has_value()) << played.report.error();
    EXPECT_EQ(played.report->status, "completed");
    EXPECT_EQ(played.report->model.digest_prefix, "");
    EXPECT_EQ(played.report->ollama_version, "unknown");
    EXPECT_EQ(played.report->warmup.status, "timeout");
    EXPECT_EQ(played.report->games.size(), 2u);
}

// A stop keeps the finished games; the dropped one leaves only its rejected
// replies and latencies.
TEST(DecisionQualityRunner, StopsDuringTheGames) {
    // With a limit of two decisions, the first two moves complete the first game. The second game
    // gets a rejected reply, then an error or a body that is not JSON, which stops the run before
    // the third seed.
    struct Case {
        const char* name;
        std::vector<ScriptedReply> script;
        std::string status;
        std::optional<std::string> detail;
    } cases[] = {
        {"refused generation",
         {move("up", 0.5), move("up", 0.5), says("{}"), {R"({"error":"boom"})"}},
         "aborted",
         std::string(kGenerationRefused)},
        {"runtime failure",
         {move("up", 0.5), move("up", 0.5), says("{}"), {"<html>"}},
         "aborted",
         std::string(kOllamaResponseJson)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOllama ollama(c.script);
        korvanta::core::CancelFlag cancel;
        auto played = play(ollama, false, game_config({0, 1, 2}, 2), cancel);
        ASSERT_TRUE(played.report.has_value()) << played.report.error();
        EXPECT_EQ(played.report->status, c.status);
        EXPECT_EQ(played.report->status_detail, c.detail);
        ASSERT_EQ(played.report->games.size(), 1u);
        EXPECT_EQ(played.report->summary.invalid_by_reason,
                  (std::map<std::string, std::uint32_t>{{"missing_action", 1}}));
        // The count by reason includes the dropped game, while this total covers only the finished
        // one, which had no rejection.
        EXPECT_EQ(played.report->summary.invalid_responses, 0u);
        EXPECT_EQ(played.report->config.seeds.size(), 3u);
        EXPECT_EQ(statuses(played.events).back(), "game_started@0");
    }
}

TEST(DecisionQualityRunner, CancelAtEachPhase) {
    // Before the first call: no report at all.
    {
        ScriptedOllama ollama({move("up", 0.5)});
        korvanta::core::CancelFlag cancel;
        // The flag is up before any report exists, so the caller gets an error; a cancel from the
        // warm-up on yields a report with status cancelled.
        cancel.raise();
        auto played = play(ollama, false, game_config({0}, 1), cancel);
        ASSERT_FALSE(played.report.has_value());
        EXPECT_EQ(played.report.error(), kDecisionQualityCancelled);
    }
    struct Case {
        const char* name;
        bool wsl;
        std::vector<ScriptedReply> script;
        std::optional<ScriptedReply> warmup;
        // Move calls to wait for before the flag is raised. With 0, the canceller waits for four
        // requests of any kind instead.
        int raise_after_move_calls;
        std::size_t games;
        const char* warmup_status;
    } cases[] = {
        {"during the warm-up", false, {move("up", 0.5)}, ScriptedReply{"{}", dq_test::kHeld}, 0, 0, "cancelled"},
        {"during a move",
         false,
         {move("up", 0.5), move("up", 0.5), says("{}"), move("up", 0.5, dq_test::kHeld)},
         {},
         4,
         1,
         "ok"},
        {"during a move in WSL",
         true,
         {move("up", 0.5), move("up", 0.5), says("{}"), move("up", 0.5, dq_test::kHeld)},
         {},
         4,
         1,
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOllama ollama(c.script);
        if (c.warmup) ollama.set_warmup(*c.warmup);
        korvanta::core::CancelFlag cancel;
        // Written by the canceller thread and read here only after join(), so it needs no lock.
        Clock::time_point raised_at;
        // Raised once the held request is in.
        std::jthread canceller([&] {
            const auto requests_before = c.raise_after_move_calls == 0 ? 4u : 0u;  // show, tags, version, warm-up
            // Ends the polling if the expected requests never come; the flag is then raised anyway
            // and the thread can be joined.
            const auto ceiling = Clock::now() + 60s;
            while ((ollama.move_calls() < c.raise_after_move_calls ||
                    ollama.server.requests().size() < requests_before) &&
                   Clock::now() < ceiling) {
                std::this_thread::sleep_for(5ms);
            }
            raised_at = Clock::now();
            cancel.raise();
        });
        // The 60 s move limit keeps a time-out from ending the held call before the cancel does.
        auto played = play(ollama, c.wsl, game_config({0, 1, 2}, 2), cancel, generous_limits(60s));
        const auto stopped_at = Clock::now();
        canceller.join();
        ASSERT_TRUE(played.report.has_value()) << played.report.error();
        EXPECT_LT(stopped_at - raised_at, 20s);  // the held reply and the limits take a minute or more
        EXPECT_EQ(played.report->status, "cancelled");
        EXPECT_EQ(played.report->status_detail, std::nullopt);
        EXPECT_EQ(played.report->warmup.status, c.warmup_status);
        EXPECT_EQ(played.report->games.size(), c.games);
        if (c.games > 0) {
            EXPECT_EQ(played.report->summary.invalid_by_reason,
                      (std::map<std::string, std::uint32_t>{{"missing_action", 1}}));
        }
    }
}

TEST(DecisionQualityRecords, BrierScore) {
    // The squared errors are 0.1 x 0.1 = 0.01 and 0.8 x 0.8 = 0.64, with a mean of 0.325. No
    // samples give no score, which is distinct from 0.0, the best one.
    EXPECT_EQ(game_brier_score(std::vector<ConfidenceSample>{{0.9, true}, {0.8, false}}), 0.325);
    EXPECT_EQ(game_brier_score(std::vector<ConfidenceSample>{{1.0, true}}), 0.0);
    EXPECT_EQ(game_brier_score({}), std::nullopt);
}

// The digest covers evidence, protocol, prompt, model, quantization, seeds
// and limits, and nothing of the timings or statuses.
TEST(DecisionQualityRecords, ReportDigest) {
    // The delay slows only the first reply, so it changes latencies but no answer. The empty
    // string is returned only once the EXPECT has failed.
    const auto run = [](std::string quantization, DecisionQualityConfig config, std::chrono::milliseconds delay) {
        ScriptedOllama ollama({move("up", 0.7, delay), move("left", 0.4)}, std::move(quantization));
        korvanta::core::CancelFlag cancel;
        auto played = play(ollama, false, config, cancel);
        EXPECT_TRUE(played.report.has_value());
        return played.report ? played.report->report_sha256 : std::string();
    };
    const std::string base = run("Q4_K_M", game_config({0, 1}, 3), 0ms);
    EXPECT_EQ(run("Q4_K_M", game_config({0, 1}, 3), 200ms), base);
    EXPECT_NE(run("Q8_0", game_config({0, 1}, 3), 0ms), base);
    // The same seeds in another order give another digest, so the order is part of what is
    // covered.
    EXPECT_NE(run("Q4_K_M", game_config({1, 0}, 3), 0ms), base);
    EXPECT_NE(run("Q4_K_M", game_config({0, 1}, 4), 0ms), base);

    // A report without games digests an empty evidence list.
    DecisionQualityReport empty;
    empty.config = game_config({3}, 20);
    empty.prompt_sha256 = dragon_prompt_sha256();
    empty.model.model = "qwen3:8b";
    DecisionQualityReport one_game = empty;
    // A default record is the only difference between the two reports, so the digest has to depend
    // on the evidence list itself.
    one_game.games.push_back({});
    EXPECT_NE(decision_quality_report_sha256(empty), decision_quality_report_sha256(one_game));
}

}  // namespace
