// The stack scoreboard compile, as compile_trialworks_stack_scoreboard runs it
// on the main thread, on 100 attempts of one task (five arrangements, each
// with sixteen run results, two conclusive and two inconclusive failure
// receipts), beside the anchor: canonical_json_digest of the same 100
// attempts. Each iteration times one compile (every attempt checked by its
// validator, the rows, the frontier, the seal and the board's own check),
// then the digests; the counters give both medians and the median
// per-iteration ratio. The argument picks the task: 0 greenfield, 1 repair.
// The figure to keep: a ratio of 10 or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "bench_stats.hpp"
#include "core/canonical_json.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace core = korvanta::core;
namespace sa = korvanta::test::stack_attempts;
using kvh_bench::elapsed_ms;
using kvh_bench::median;

std::vector<nlohmann::json> scoreboard_bench_attempts(std::optional<std::string> task_id) {
    std::vector<nlohmann::json> attempts;
    std::uint64_t n = 1;
    for (int p = 0; p < 5; ++p) {
        const nlohmann::json plan = sa::plan({.label = "Ring " + std::to_string(p),
                                              .monthly = 10 + 5 * p,
                                              .hardware = nullptr,
                                              .task_id = task_id,
                                              .builder_version = "1." + std::to_string(p)});
        for (int i = 0; i < 20; ++i, ++n) {
            sa::AttemptSpec spec{.run_id = sa::run_id(n),
                                 .elapsed_ms = 300000 + 7919 * n,
                                 .semantic_interventions = n % 3,
                                 .manual_edits = n % 5 == 0 ? 1u : 0u,
                                 .cost_observation = {{"quota_unit", "credits"},
                                                      {"quota_before", 500},
                                                      {"quota_after", 500 - static_cast<int>(n % 40)},
                                                      {"api_overage_eur", 0.01 * static_cast<double>(n % 7)}}};
            if (i < 16) {
                attempts.push_back(sa::run_result(plan, spec));
            } else {
                attempts.push_back(sa::failure_receipt(plan, i < 18, spec));
            }
        }
    }
    return attempts;
}

void BM_StackScoreboardAgainstDigest(benchmark::State& state) {
    std::vector<nlohmann::json> attempts;
    try {
        attempts = scoreboard_bench_attempts(state.range(0) == 0 ? std::nullopt
                                                                 : std::optional<std::string>(ab::kRepairTaskId));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::vector<double> compile;
    std::vector<double> digest;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto board = ab::compile_stack_scoreboard_at(attempts, 1790000000000);
        const double compile_ms = elapsed_ms(started);
        if (!board) {
            state.SkipWithError(board.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(board);
        started = std::chrono::steady_clock::now();
        for (const nlohmann::json& attempt : attempts) {
            std::string anchor = core::canonical_json_digest(attempt);
            benchmark::DoNotOptimize(anchor);
        }
        const double digest_ms = elapsed_ms(started);
        compile.push_back(compile_ms);
        digest.push_back(digest_ms);
        ratio.push_back(compile_ms / digest_ms);
    }
    state.counters["scoreboard_median_ms"] = median(compile);
    state.counters["attempts_digest_median_ms"] = median(digest);
    state.counters["ratio_median"] = median(ratio);
}
BENCHMARK(BM_StackScoreboardAgainstDigest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
