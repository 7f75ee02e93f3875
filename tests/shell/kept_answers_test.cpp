/*
 * Tests a store that holds the answers of calls, so that a page other than the asking one can
 * collect them. A call gets a ticket from start, its JSON text from finish, goes out through take,
 * and ends with release; forget drops it by ticket. The caller passes the time in, so the tests
 * move a clock by adding to t0 and never sleep. Two helpers parse what take returns, to compare
 * whole answers or their tags alone. The last test stands apart and checks which words
 * is_call_mark accepts.
 */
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

// The taken answers as the page reads them.
ordered_json answers_of(const KeptAnswers::Taken& taken) {
    // Text that is not valid JSON makes parse throw, which fails the test. ordered_json keeps the
    // order of the keys and compares it too, so the expected texts must list them in the order the
    // store writes.
    ordered_json answers = ordered_json::array();
    for (const auto& text : taken.answers) answers.push_back(ordered_json::parse(text));
    return answers;
}

ordered_json tags_of(const KeptAnswers::Taken& taken) {
    ordered_json tags = ordered_json::array();
    for (const auto& answer : answers_of(taken)) tags.push_back(answer["tag"]);
    return tags;
}

// A finished answer waits for its own page a moment, then goes to the first
// other page that asks, once for that page, and to the page after it until
// a page releases it, recorded; the asking page never takes its own.
TEST(KeptAnswers, AnAnswerWhosePageIsGoneGoesToTheNextPagesUntilOneRecordedIt) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    // Ticket 1 starts a second after ticket 2, so their elapsed times differ: at t0 + 4s they read
    // 3000 and 4000.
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

    // The elapsed time stops here: 10 s less the start at 1 s gives 9000, and the chat keeps 11000
    // even when it is taken at 60 s.
    kept.finish(bench, R"({"ok":{"tokens_per_second":42.5}})", t0 + 10s);
    kept.finish(chat, R"({"err":"Ollama ne répond pas."})", t0 + 11s);
    taken = kept.take("new", t0 + 10s + KeptAnswers::kOwnPageFirst - 1ms);
    EXPECT_EQ(taken.answers.size(), 0U) << "still the asking page's own to take";
    EXPECT_EQ(taken.pending, 2U);
    EXPECT_EQ(taken.running[0]["finished"], true) << "waiting for its own page";
    EXPECT_EQ(kept.take("old", t0 + 60s).answers.size(), 0U) << "a page does not take its own";

    // The wait runs from each answer's own finish: the benchmark, done at 10 s, is due now, while
    // the chat, done at 11 s, has a second left and stays pending.
    taken = kept.take("new", t0 + 10s + KeptAnswers::kOwnPageFirst);
    EXPECT_EQ(answers_of(taken), ordered_json::parse(R"([{"ticket":1,"tag":"bench","command":"benchmark_ollama",
        "args":{"request":{"model":"qwen3:0.6b"}},"elapsed_ms":9000,"ok":{"tokens_per_second":42.5}}])"));
    EXPECT_EQ(taken.pending, 1U);
    kept.release(bench, "new");
    taken = kept.take("new", t0 + 60s);
    EXPECT_EQ(answers_of(taken), ordered_json::parse(R"([{"ticket":2,"tag":"chat","command":"chat","args":{},
        "elapsed_ms":11000,"err":"Ollama ne répond pas."}])"))
        << "the benchmark, taken by this page, is not given to it again";
    EXPECT_EQ(taken.pending, 0U);
    EXPECT_EQ(tags_of(kept.take("newer", t0 + 60s)), ordered_json::array({"chat"}))
        << "the chat, taken by a page that ended before it released it, goes to the next one";
    kept.release(chat, "someone");
    EXPECT_EQ(tags_of(kept.take("newest", t0 + 60s)), ordered_json::array({"chat"}))
        << "released by a page that never took it: ignored";
    // One release by a page that took the answer is enough, though "newer" and "newest" took it as
    // well.
    kept.release(chat, "new");
    EXPECT_EQ(kept.take("last", t0 + 60s).answers.size(), 0U) << "recorded by one of the pages that took it: gone";
}

TEST(KeptAnswers, OnlyTheAskingPageOrOneThatTookItReleasesAnAnswerOnceItCame) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    const auto first = kept.start("p1", "a", "x", nullptr, t0);
    const auto second = kept.start("p1", "b", "x", nullptr, t0);
    // Nothing has finished yet, so this must leave the call in place for its answer to come.
    kept.release(first, "p1");
    kept.finish(first, R"({"ok":1})", t0);
    kept.finish(second, R"({"ok":2})", t0);
    kept.release(first, "p2");
    kept.release(second, "p1");
    // A ticket that was never given out: forgetting it must leave the other calls alone.
    kept.forget(999);
    EXPECT_EQ(tags_of(kept.take("p2", t0 + 1min)), ordered_json::array({"a"}))
        << "released before its answer came, and by another page: both ignored";
}

TEST(KeptAnswers, KeepsAtMostItsBoundOfFinishedAnswersDroppingTheOldest) {
    KeptAnswers kept;
    const auto t0 = Clock::now();
    const auto running = kept.start("p1", "running", "x", nullptr, t0);
    // Eight more than the bound, so t0 to t7 go and t8 becomes the oldest. The running call
    // started before them all and must not count as the oldest.
    for (std::size_t i = 0; i < KeptAnswers::kMaxKept + 8; ++i) {
        kept.finish(kept.start("p1", "t" + std::to_string(i), "x", nullptr, t0), "{\"ok\":" + std::to_string(i) + "}", t0);
    }
    const auto taken = kept.take("p2", t0 + 1min);
    ASSERT_EQ(taken.answers.size(), KeptAnswers::kMaxKept);
    EXPECT_EQ(answers_of(taken).front()["tag"], "t8");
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
    // Well under the bound for a single answer, so only the bound on the whole can push these out.
    constexpr std::size_t kQuarter = KeptAnswers::kMaxAnswerBytes / 4;
    // {"ok":"xx…"} of `bytes` characters.
    const auto answer_of = [](std::size_t bytes) { return "{\"ok\":\"" + std::string(bytes - 9, 'x') + "\"}"; };
    kept.finish(kept.start("p1", "huge", "x", nullptr, t0), answer_of(KeptAnswers::kMaxAnswerBytes + 1), t0);
    // 4 answers a page to the whole bound, then 3 more: the 3 oldest go.
    const std::size_t fit = KeptAnswers::kMaxKeptBytes / kQuarter;
    for (std::size_t i = 0; i < fit + 3; ++i) {
        kept.finish(kept.start("p1", "t" + std::to_string(i), "x", nullptr, t0), answer_of(kQuarter), t0);
    }
    std::vector<std::string> too_large;
    std::vector<std::string> kept_tags;
    std::size_t replies = 0;
    // The step counts the last reply too, the one whose `more` is false.
    for (bool more = true; more; ++replies) {
        auto taken = kept.take("p2", t0 + 1min);
        ASSERT_FALSE(taken.answers.empty());
        std::size_t bytes = 0;
        for (const auto& text : taken.answers) {
            // Its head, without parsing a megabyte of answer.
            const auto head = ordered_json::parse(text.substr(0, text.find(",\"elapsed_ms\"")) + "}");
            // An answer let go still comes as an entry, with its head and this mark in place of
            // its text.
            if (text.ends_with(",\"too_large\":true}")) {
                EXPECT_EQ(text.find("\"ok\""), std::string::npos) << head.dump();
                too_large.push_back(head["tag"]);
            } else {
                kept_tags.push_back(head["tag"]);
                // The comma takes the place of the answer's opening brace, so from there to the
                // end the length is that of the answer as finished.
                EXPECT_EQ(text.size() - text.find(",\"ok\":\"x"), kQuarter) << "the answer's text, whole";
                bytes += kQuarter;
            }
        }
        EXPECT_LE(bytes, KeptAnswers::kMaxTakeBytes);
        more = taken.more;
        // Ends the loop if `more` never turns false.
        ASSERT_LT(replies, 20U);
    }
    EXPECT_EQ(too_large, (std::vector<std::string>{"huge", "t0", "t1", "t2"}));
    ASSERT_EQ(kept_tags.size(), fit);
    EXPECT_EQ(kept_tags.front(), "t3");
    EXPECT_EQ(replies, fit / 4) << "four answers of a quarter of the take's bound in each reply";
    // Nothing was released, yet this page has had each entry once, the marks of those let go
    // included.
    EXPECT_EQ(kept.take("p2", t0 + 1min).answers.size(), 0U);
}

TEST(KeptAnswers, MarksAreShortPlainWords) {
    for (const char* good : {"a", "chat-send", "bench_1", "0f3a9c"}) EXPECT_TRUE(is_call_mark(good)) << good;
    // One case each for empty, too long, a space, a letter outside ASCII, and a quote and a line
    // break, which JSON text would have to escape.
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("é"),
                            std::string("a\"b"), std::string("a\nb")}) {
        EXPECT_FALSE(is_call_mark(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvanta::shell
