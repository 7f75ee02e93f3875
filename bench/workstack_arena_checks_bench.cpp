// The arena pilot's request checks on a full valid request in memory (the
// tests' workstack, router, compile, reference pilot and isolation fixtures):
// the checks against one canonical digest of the same request, the anchor.
// The counters give both medians and the median per-iteration ratio
// (target: the checks at 1 ms or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "core/canonical_json.hpp"
#include "support/trialworks_batch.hpp"
#include "support/workstack_arena_receipt.hpp"
#include "workstacks/workstack_arena.hpp"

namespace {

namespace ws = korvanta::workstacks;
namespace tw = korvanta::test::trialworks;
namespace arena = korvanta::test::arena;
using nlohmann::json;

using kvh_bench::elapsed_ms;
using kvh_bench::median;

json request_json() {
    const json workstack = tw::workstack();
    return json{{"schema", ws::kArenaRunRequestSchema},
                {"workstack", workstack},
                {"capability_routing", tw::router_result(workstack)},
                {"trialworks_result", tw::compile_result()},
                {"reference_pilot_result", arena::reference_pilot()},
                {"isolation_result", tw::isolation_result()},
                {"candidate_id", arena::kCandidateId},
                {"consent", arena::consent()},
                {"budget", arena::budget(180)}};
}

void BM_ArenaRequestChecksAgainstOneDigest(benchmark::State& state) {
    const json value = request_json();
    auto request = ws::read_arena_run_request(value);
    if (!request) {
        state.SkipWithError(request.error().c_str());
        return;
    }
    if (auto checked = ws::check_arena_run_request(*request); !checked) {
        state.SkipWithError(checked.error().c_str());
        return;
    }
    std::vector<double> checks;
    std::vector<double> digest;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ws::check_arena_run_request(*request));
        const double checks_ms = elapsed_ms(started);
        started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(korvanta::core::canonical_json_digest(value));
        const double digest_ms = elapsed_ms(started);
        checks.push_back(checks_ms);
        digest.push_back(digest_ms);
        ratio.push_back(checks_ms / digest_ms);
    }
    state.counters["checks_median_ms"] = median(checks);
    state.counters["digest_median_ms"] = median(digest);
    state.counters["ratio_median"] = median(ratio);
}
BENCHMARK(BM_ArenaRequestChecksAgainstOneDigest)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
