// The stack compass as compile_trialworks_stack_compass runs it on the main
// thread (compile, seal, validate by recompiling), on a scoreboard of 100
// attempts (ten arrangements of eight accepted runs and two failure
// receipts), beside two references: the anchor, canonical_json_digest of the
// same 100 attempts, and the scoreboard's own compile of them. Each
// iteration times one of each; the counters give the three medians and the
// median per-iteration ratios. The figure to keep: a compass at most 5 times
// the scoreboard's compile.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_compass.hpp"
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

// Ten arrangements of ten attempts each, run ids all distinct.
std::vector<nlohmann::json> compass_bench_attempts() {
    std::vector<nlohmann::json> attempts;
    std::uint64_t n = 1;
    for (int arrangement = 0; arrangement < 10; ++arrangement) {
        const nlohmann::json plan =
            sa::plan(sa::PlanSpec{.label = "Ring " + std::to_string(arrangement), .monthly = 10 + 10 * arrangement});
        for (int attempt = 0; attempt < 10; ++attempt, ++n) {
            sa::AttemptSpec spec;
            spec.run_id = sa::run_id(n);
            spec.elapsed_ms = 60000 + 1000 * ((n * 7) % 13);
            if (attempt < 8) {
                attempts.push_back(sa::run_result(plan, spec));
            } else {
                attempts.push_back(sa::failure_receipt(plan, attempt == 8, spec));
            }
        }
    }
    return attempts;
}

void BM_StackCompassAgainstDigestAndScoreboard(benchmark::State& state) {
    std::vector<nlohmann::json> attempts;
    try {
        attempts = compass_bench_attempts();
    } catch (const std::exception& failed) {
        state.SkipWithError(failed.what());
        return;
    }
    const nlohmann::json attempt_list(attempts);
    auto board = ab::compile_stack_scoreboard_at(attempts, sa::kCompiledAt);
    if (!board) {
        state.SkipWithError(board.error().c_str());
        return;
    }
    const ab::CompileTrialWorksStackCompassRequest request{std::string(ab::kStackCompassRequestSchema), *board};
    std::vector<double> compass_times;
    std::vector<double> digest_times;
    std::vector<double> board_times;
    std::vector<double> to_digest;
    std::vector<double> to_board;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto compass = ab::compile_trialworks_stack_compass_at(request, sa::kCompiledAt + 1000);
        const double compass_ms = elapsed_ms(started);
        if (!compass) {
            state.SkipWithError(compass.error().c_str());
            break;
        }
        started = std::chrono::steady_clock::now();
        std::string anchor = core::canonical_json_digest(attempt_list);
        const double digest_ms = elapsed_ms(started);
        benchmark::DoNotOptimize(anchor);
        started = std::chrono::steady_clock::now();
        auto compiled = ab::compile_stack_scoreboard_at(attempts, sa::kCompiledAt);
        const double board_ms = elapsed_ms(started);
        benchmark::DoNotOptimize(compiled);
        compass_times.push_back(compass_ms);
        digest_times.push_back(digest_ms);
        board_times.push_back(board_ms);
        to_digest.push_back(compass_ms / digest_ms);
        to_board.push_back(compass_ms / board_ms);
    }
    state.counters["compass_median_ms"] = median(compass_times);
    state.counters["attempts_digest_median_ms"] = median(digest_times);
    state.counters["scoreboard_median_ms"] = median(board_times);
    state.counters["ratio_to_digest_median"] = median(to_digest);
    state.counters["ratio_to_scoreboard_median"] = median(to_board);
}
BENCHMARK(BM_StackCompassAgainstDigestAndScoreboard)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
