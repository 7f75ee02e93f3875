// One experiment compilation, as the command runs it after reading the
// vault: the embedded benchmark parsed and checked, the request checked, the
// experiment and the result built, sealed and checked, the typed answer read.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent_bench/trialworks.hpp"
#include "support/trialworks_fixtures.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace tw = korvanta::test::trialworks;

void BM_CompileTrialWorksExperiment(benchmark::State& state) {
    const nlohmann::json plan = tw::workstack();
    const auto request = ab::read_compile_request(nlohmann::json{
        {"schema", "korvanta.trialworks_compile_request.v1"},
        {"benchmark_id", "dezize-dara-v1"},
        {"workstack", plan},
        {"capability_routing", tw::router_result(plan)},
        {"candidate_stacks", nlohmann::json::array({"codex-solo", "claude-solo", "hermes-codex-claude", "ollama-local"})},
        {"ollama_candidate_id", tw::kOllamaCandidateId}});
    const ab::HiddenSuiteReceiptRead vault = std::optional<korvanta::core::JsonValue>();
    for (auto _ : state) {
        auto result = ab::compile_trialworks_experiment_with(vault, *request, 1783000010000);
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CompileTrialWorksExperiment)->Unit(benchmark::kMicrosecond);

}  // namespace
