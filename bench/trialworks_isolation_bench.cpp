// One isolation probe as the command runs it on the main thread: the probe
// folder made afresh, the canary script through sh -lc under real
// bubblewrap, the document sealed and checked, the folder removed. This is
// how long the window is blocked.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "agent_bench/trialworks_isolation.hpp"

namespace {

namespace ab = korvanta::agent_bench;

void BM_ProbeTrialWorksIsolation(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kvh-isolation-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const ab::ProbeTrialWorksIsolationRequest request{std::string(ab::kIsolationRequestSchema), true};
    for (auto _ : state) {
        auto result = ab::probe_isolation_in(dir, request);
        if (!result || !result->selected_backend) state.SkipWithError("the probe selected no backend");
        benchmark::DoNotOptimize(result);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProbeTrialWorksIsolation)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
