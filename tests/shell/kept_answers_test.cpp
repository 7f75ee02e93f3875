#include "shell/kept_answers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvanta::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using Clock = KeptAnswers::Clock;

ordered_json tags_of(const KeptAnswers::Taken& taken) {
    ordered_json tags = ordered_json::array();
    for (const auto& answer : taken.answers) tags.push_back(answer["tag"]);
    return tags;
}

// A finished answer waits for its own page a moment, then goes to the first
// other page that asks, once; the asking page never takes its own.
TEST(KeptAnswers, AnAnswerWhosePageIsGoneGoesOnceToTheNextPage) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    const auto bench =
        kept.start("old", "bench", "benchmark_ollama", {{"request", {{"model", "qwen3:0.6b"}}}}, t0 + 1s);
    const auto chat = kept.start("old", "chat", "chat", nlohmann::json::object(), t0);

    auto taken = kept.take("new", t0 + 4s);
    EXPECT_EQ(taken.answers.size(), 0U);
    EXPECT_EQ(taken.pending, 2U) << "both still run";
    EXPECT_EQ(taken.running, ordered_json::parse(R"([
        {"tag":"bench","command":"benchmark_ollama","args":{"request":{"model":"qwen3:0.6b"}},"elapsed_ms":3000,"finished":false},
        {"tag":"chat","command":"chat","args":{},"elapsed_ms":4000,"finished":false}])"))
        << "drawn running by the new page, with their arguments and the time since their start";

    kept.finish(bench, true, {{"tokens_per_second", 42.5}}, 40, t0 + 10s);
    kept.finish(chat, false, "Ollama ne répond pas.", 40, t0 + 11s);
    taken = kept.take("new", t0 + 10s + KeptAnswers::kOwnPageFirst - 1ms);
    EXPECT_EQ(taken.answers.size(), 0U) << "still the asking page's own to take";
    EXPECT_EQ(taken.pending, 2U);
    EXPECT_EQ(taken.running[0]["finished"], true) << "waiting for its own page";
    EXPECT_EQ(kept.take("old", t0 + 60s).answers.size(), 0U) << "a page does not take its own";

    taken = kept.take("new", t0 + 10s + KeptAnswers::kOwnPageFirst);
    EXPECT_EQ(taken.answers, ordered_json::parse(R"([{"tag":"bench","command":"benchmark_ollama",
        "args":{"request":{"model":"qwen3:0.6b"}},"elapsed_ms":9000,"ok":{"tokens_per_second":42.5}}])"));
    EXPECT_EQ(taken.pending, 1U);
    taken = kept.take("new", t0 + 60s);
    EXPECT_EQ(taken.answers, ordered_json::parse(R"([{"tag":"chat","command":"chat","args":{},
        "elapsed_ms":11000,"err":"Ollama ne répond pas."}])"));
    EXPECT_EQ(taken.pending, 0U);
    EXPECT_EQ(kept.take("newer", t0 + 60s).answers.size(), 0U) << "taken once";
}

TEST(KeptAnswers, OnlyTheAskingPageReleasesItsAnswerAndOnlyOnceItCame) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    const auto first = kept.start("p1", "a", "x", nullptr, t0);
    const auto second = kept.start("p1", "b", "x", nullptr, t0);
    kept.release(first, "p1");
    kept.finish(first, true, 1, 10, t0);
    kept.finish(second, true, 2, 10, t0);
    kept.release(first, "p2");
    kept.release(second, "p1");
    kept.forget(999);
    EXPECT_EQ(tags_of(kept.take("p2", t0 + 1min)), ordered_json::array({"a"}))
        << "released before its answer came, and by another page: both ignored";
}

TEST(KeptAnswers, KeepsAtMostItsBoundOfFinishedAnswersDroppingTheOldest) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    const auto running = kept.start("p1", "running", "x", nullptr, t0);
    for (std::size_t i = 0; i < KeptAnswers::kMaxKept + 8; ++i) {
        kept.finish(kept.start("p1", "t" + std::to_string(i), "x", nullptr, t0), true, i, 10, t0);
    }
    const auto taken = kept.take("p2", t0 + 1min);
    ASSERT_EQ(taken.answers.size(), KeptAnswers::kMaxKept);
    EXPECT_EQ(taken.answers.front()["tag"], "t8");
    EXPECT_EQ(taken.pending, 1U) << "a call still running is never dropped";
    kept.forget(running);
    EXPECT_EQ(kept.take("p2", t0 + 1min).pending, 0U);
}

// Kept answers are bounded by the size of their text as well: one too
// large is not kept, the oldest go past the whole bound, and a take gives
// them in replies of bounded size. The page learns of each answer let go.
TEST(KeptAnswers, KeepsAnswersWithinTheirSizeBoundsAndGivesThemInBoundedReplies) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    constexpr std::size_t kQuarter = KeptAnswers::kMaxAnswerBytes / 4;
    kept.finish(kept.start("p1", "huge", "x", nullptr, t0), true, "huge", KeptAnswers::kMaxAnswerBytes + 1, t0);
    // 4 answers a page to the whole bound, then 3 more: the 3 oldest go.
    const std::size_t fit = KeptAnswers::kMaxKeptBytes / kQuarter;
    for (std::size_t i = 0; i < fit + 3; ++i) {
        kept.finish(kept.start("p1", "t" + std::to_string(i), "x", nullptr, t0), true, i, kQuarter, t0);
    }
    std::vector<std::string> too_large;
    std::vector<std::string> kept_tags;
    std::size_t replies = 0;
    for (bool more = true; more; ++replies) {
        auto taken = kept.take("p2", t0 + 1min);
        ASSERT_FALSE(taken.answers.empty());
        std::size_t bytes = 0;
        for (const auto& answer : taken.answers) {
            if (answer.contains("too_large")) {
                EXPECT_FALSE(answer.contains("ok")) << answer.dump();
                too_large.push_back(answer["tag"]);
            } else {
                kept_tags.push_back(answer["tag"]);
                bytes += kQuarter;
            }
        }
        EXPECT_LE(bytes, KeptAnswers::kMaxTakeBytes);
        more = taken.more;
        ASSERT_LT(replies, 20U);
    }
    EXPECT_EQ(too_large, (std::vector<std::string>{"huge", "t0", "t1", "t2"}));
    ASSERT_EQ(kept_tags.size(), fit);
    EXPECT_EQ(kept_tags.front(), "t3");
    EXPECT_EQ(replies, fit / 4) << "four answers of a quarter of the take's bound in each reply";
    EXPECT_EQ(kept.take("p2", t0 + 1min).answers.size(), 0U);
}

TEST(KeptAnswers, MarksAreShortPlainWords) {
    for (const char* good : {"a", "chat-send", "bench_1", "0f3a9c"}) EXPECT_TRUE(is_call_mark(good)) << good;
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("é"),
                            std::string("a\"b"), std::string("a\nb")}) {
        EXPECT_FALSE(is_call_mark(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvanta::shell
