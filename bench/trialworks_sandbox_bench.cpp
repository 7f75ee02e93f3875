// The worker sandbox status as the page asks it, on a batch of twelve
// workspaces (four stacks, three seeds): the active manifest loaded and
// checked, then checked again, every starter file, run contract and
// workspace hashed twice from the disk. Nothing is cached between calls.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_bench/trialworks_sandbox.hpp"
#include "support/trialworks_batch.hpp"

namespace {

namespace ab = korvanta::agent_bench;
using nlohmann::json;

void BM_WorkerSandboxStatusTwelveWorkspaces(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kvh-sandbox-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path root = ab::sandbox_root_path(dir);
    const ab::SandboxBatchPlan plan = korvanta::test::trialworks::batch_plan(
        {"codex-solo", "claude-solo", "ollama-local", "hermes-codex-claude"}, {17011, 17029, 17041});
    std::array<std::uint8_t, 16> nonce{};
    auto folder = ab::ensure_sandbox_folder(root);
    if (!folder) {
        state.SkipWithError("no sandbox root");
        return;
    }
    auto manifest = ab::prepare_sandbox_batch(*folder, plan, nonce, 1);
    if (!manifest || !ab::activate_sandbox_manifest(*folder, *manifest)) {
        state.SkipWithError("no batch");
        return;
    }
    for (auto _ : state) {
        auto status = ab::worker_sandbox_status_in(dir);
        if (!status || !(*status)["exists"].get<bool>()) state.SkipWithError("the status found no batch");
        benchmark::DoNotOptimize(status);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WorkerSandboxStatusTwelveWorkspaces)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
