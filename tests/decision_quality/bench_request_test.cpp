/*
 * Feeds JSON requests to the reader, then passes what was read to the normaliser, and checks the
 * runtime choice apart. Reading settles form and types alone, so out-of-range numbers get through
 * it; normalisation then clamps them and works out the seeds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "decision_quality/bench_request.hpp"

namespace {

using namespace korvanta::decision_quality;
using nlohmann::json;

// An object is read by member name, an array by position, and the array needs its seven places,
// with null for an absent option. 4294967296 is 2^32, one above the largest u32, so it passes as
// u64 and fails on the narrower type.
TEST(DecisionQualityRequest, Reading) {
    struct Case {
        const char* name;
        const char* value;
        const char* error;  // nullptr: read
    } cases[] = {
        {"page form", R"({"model":"qwen3:8b","runtime":"wsl","games":3})", nullptr},
        {"all members", R"({"model":"m","runtime":null,"games":1,"seeds":[4,5],"move_timeout_seconds":9,
                            "max_rounds":7,"max_decisions":30})",
         nullptr},
        {"array of seven", R"(["m","native",2,[1],30,150,300])", nullptr},
        {"array with nulls", R"(["m",null,null,null,null,null,null])", nullptr},
        {"array of six", R"(["m","native",2,[1],30,150])", "invalid length 6"},
        {"missing model", R"({"games":3})", "missing field `model`"},
        {"unknown member", R"({"model":"m","temperature":0.2})", "unknown field `temperature`"},
        {"negative games", R"({"model":"m","games":-1})", "expected u64"},
        {"fractional timeout", R"({"model":"m","move_timeout_seconds":2.5})", "expected u64"},
        {"games beyond u32", R"({"model":"m","games":4294967296})", "expected u32"},
        {"negative seed", R"({"model":"m","seeds":[1,-2]})", "expected u64"},
        {"seeds not a list", R"({"model":"m","seeds":3})", "expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_decision_quality_request(json::parse(c.value));
        if (c.error == nullptr) {
            // gtest evaluates the streamed part on failure only, so error() is not called on a
            // result that holds a value.
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        }
    }
    // 290 stands last, after 31 and 140, so a shifted order would put another number in
    // max_decisions.
    const auto array = read_decision_quality_request(json::parse(R"(["m","wsl",2,[8,9],31,140,290])"));
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->runtime, "wsl");
    EXPECT_EQ(array->seeds, (std::vector<std::uint64_t>{8, 9}));
    EXPECT_EQ(array->max_decisions, 290u);
}

// Given seeds lose duplicates in first-seen order and are cut to games: [1,2,3,4] with 2 games
// gives [1,2]. An absent or empty list gives 0 to games - 1, with 10 games by default and at least
// 1. The last two rows show the clamps: timeout 5 to 180, rounds 5 to 150, decisions 20 to 1500.
TEST(DecisionQualityRequest, Normalisation) {
    struct Case {
        const char* request;
        std::vector<std::uint64_t> seeds;
        std::uint64_t move_timeout;
        std::uint32_t rounds;
        std::uint32_t decisions;
    } cases[] = {
        {R"({"model":"m"})", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 30, 150, 300},
        {R"({"model":"m","games":0})", {0}, 30, 150, 300},
        {R"({"model":"m","seeds":[7,7,3]})", {7, 3}, 30, 150, 300},
        {R"({"model":"m","seeds":[1,2,3,4],"games":2})", {1, 2}, 30, 150, 300},
        {R"({"model":"m","seeds":[],"games":2})", {0, 1}, 30, 150, 300},
        {R"({"model":"m","games":1,"move_timeout_seconds":1,"max_rounds":2,"max_decisions":5})", {0}, 5, 5, 20},
        {R"({"model":"m","games":1,"move_timeout_seconds":600,"max_rounds":1000,"max_decisions":5000})",
         {0},
         180,
         150,
         1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Dereferenced unchecked, so a row must hold a request that reads.
        const auto config = normalize_decision_quality_config(*read_decision_quality_request(json::parse(c.request)));
        EXPECT_EQ(config.seeds, c.seeds);
        EXPECT_EQ(config.move_timeout_seconds, c.move_timeout);
        EXPECT_EQ(config.max_rounds, c.rounds);
        EXPECT_EQ(config.max_decisions, c.decisions);
        EXPECT_EQ(config.max_attempts_per_decision, 3u);
    }
    // 80 games are cut to 50, so the seeds run from 0 to 49.
    const auto fifty =
        normalize_decision_quality_config(*read_decision_quality_request(json::parse(R"({"model":"m","games":80})")));
    ASSERT_EQ(fifty.seeds.size(), 50u);
    EXPECT_EQ(fifty.seeds.back(), 49u);
}

// Spaces and case are ignored, and an absent runtime means native, as does "windows".
TEST(DecisionQualityRequest, RuntimeChoice) {
    const std::pair<std::optional<std::string>, std::string_view> cases[] = {
        {" WSL ", "ollama-wsl"}, {"Ubuntu", "ollama-wsl"}, {"ollama-wsl", "ollama-wsl"}, {"wsl-ubuntu", "ollama-wsl"},
        {"native", "ollama"},    {"windows", "ollama"},    {std::nullopt, "ollama"},
    };
    for (const auto& [runtime, id] : cases) {
        const BenchRuntime choice = bench_runtime(runtime);
        EXPECT_EQ(choice.id, id) << runtime.value_or("(absent)");
        EXPECT_EQ(choice.label, choice.wsl ? "Ollama WSL" : "Ollama Linux");
    }
}

}  // namespace
