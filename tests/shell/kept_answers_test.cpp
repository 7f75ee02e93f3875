#include "shell/kept_answers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

    auto taken = kept.take("new", t0);
    EXPECT_EQ(taken.answers.size(), 0U);
    EXPECT_EQ(taken.pending, 2U) << "both still run";

    kept.finish(bench, true, {{"tokens_per_second", 42.5}}, t0 + 10s);
    kept.finish(chat, false, "Ollama ne répond pas.", t0 + 11s);
    taken = kept.take("new", t0 + 10s + KeptAnswers::kOwnPageFirst - 1ms);
    EXPECT_EQ(taken.answers.size(), 0U) << "still the asking page's own to take";
    EXPECT_EQ(taken.pending, 2U);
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
    kept.finish(first, true, 1, t0);
    kept.finish(second, true, 2, t0);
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
        kept.finish(kept.start("p1", "t" + std::to_string(i), "x", nullptr, t0), true, i, t0);
    }
    const auto taken = kept.take("p2", t0 + 1min);
    ASSERT_EQ(taken.answers.size(), KeptAnswers::kMaxKept);
    EXPECT_EQ(taken.answers.front()["tag"], "t8");
    EXPECT_EQ(taken.pending, 1U) << "a call still running is never dropped";
    kept.forget(running);
    EXPECT_EQ(kept.take("p2", t0 + 1min).pending, 0U);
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
