// The stack plan compile and its check, as compile_trialworks_stack_plan runs
// them on the main thread, on a five-stage repair plan with a sealed hidden
// suite, beside the anchor: canonical_json_digest of that plan. Each
// iteration times one compile followed by one validation of its plan, then
// one digest; the counters give both medians and the median per-iteration
// ratio. The figure to keep: a ratio of 20 or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "bench_stats.hpp"
#include "core/canonical_json.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace core = korvanta::core;
using kvh_bench::elapsed_ms;
using kvh_bench::median;

// All four parameters are strings, so two swapped arguments at a call would still compile; keep
// the order role, provider, identity, version.
ab::StackStageInput stack_bench_stage(std::string role, std::string provider, std::string identity,
                                      std::string version) {
    return {std::move(role), std::move(provider), std::move(identity), std::move(version)};
}

// Makes the receipt the plan is compiled with: fixed bytes are sealed as a suite, then the receipt
// is built from that suite. A failure in either step gives nullopt, which the benchmark reports as
// a skip.
std::optional<nlohmann::json> stack_bench_receipt() {
    std::vector<std::uint8_t> bytes(32 + 8 * 5);
    // The pattern depends on the index alone, so each run seals the same 72 bytes. The cast wraps
    // at 256: index 8 gives 239, index 9 gives 268 and is stored as 12.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 7);
    auto suite = ab::seal_hidden_suite(bytes, 5, 1783000000000);
    if (!suite) return std::nullopt;
    auto receipt = ab::build_hidden_suite_receipt(*suite);
    if (!receipt) return std::nullopt;
    return *receipt;
}

void BM_StackPlanCompileAndValidateAgainstDigest(benchmark::State& state) {
    ab::CompileTrialWorksStackPlanRequest request;
    request.schema = std::string(ab::kStackPlanCompileRequestSchema);
    request.task_id = std::string(ab::kRepairTaskId);
    request.label = "Ring des cinq";
    request.target_runs = 5;
    request.stages = {stack_bench_stage("planner", "anthropic_claude", "Claude Code", "2.1.0"),
                      stack_bench_stage("builder", "openai_codex", "Codex CLI", "0.9.1"),
                      stack_bench_stage("reviewer", "google_gemini", "Gemini CLI", "1.4"),
                      stack_bench_stage("repairer", "moonshot_kimi", "Kimi Code", "k2"),
                      stack_bench_stage("final_verifier", "ollama_local", "qwen3-coder", "30b")};
    request.cost_profile.monthly_subscription_eur = 60;
    request.cost_profile.local_hardware_amortization_eur_per_run = 0.12;
    // Built once ahead of the loop, so sealing stays out of both timings.
    const std::optional<nlohmann::json> receipt = stack_bench_receipt();
    if (!receipt) {
        state.SkipWithError("receipt");
        return;
    }
    std::vector<double> compile;
    std::vector<double> digest;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto plan = ab::compile_stack_plan(request, receipt, 1790000000000);
        // A failed compile leaves a default expected here, which counts as success; that is why
        // the test below looks at the plan first and takes its error before the check's.
        auto checked = plan ? ab::validate_stack_plan(*plan) : std::expected<void, std::string>();
        const double compile_ms = elapsed_ms(started);
        if (!plan || !checked) {
            state.SkipWithError(plan ? checked.error().c_str() : plan.error().c_str());
            // SkipWithError does not leave a range-based loop by itself, so the break is needed;
            // it also keeps the failed iteration out of the medians.
            break;
        }
        // The clock restarts after the error test, so the digest's time holds only the digest.
        started = std::chrono::steady_clock::now();
        std::string anchor = core::canonical_json_digest(*plan);
        const double digest_ms = elapsed_ms(started);
        benchmark::DoNotOptimize(anchor);
        compile.push_back(compile_ms);
        digest.push_back(digest_ms);
        // Both times come from the same plan in the same iteration: 10 ms against 0.5 ms gives 20.
        ratio.push_back(compile_ms / digest_ms);
    }
    state.counters["compile_validate_median_ms"] = median(compile);
    state.counters["plan_digest_median_ms"] = median(digest);
    state.counters["ratio_median"] = median(ratio);
}
// The library's own time column covers compile, validation and digest together; only the counters
// separate them.
BENCHMARK(BM_StackPlanCompileAndValidateAgainstDigest)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
