// The reference pilot as the command runs it on the main thread: two login
// shells, two bubblewrap sandboxes (the worker, then the evaluator) and the
// host's checks. BM_PilotOnWorkspace starts from a workspace already copied;
// BM_ReferencePilotCommand is the whole command on a prepared batch (the
// hand-out, the run, the removal, the seal and the check). This is how long
// the window is blocked.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_bench/trialworks_runner.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "support/trialworks_batch.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace fs = std::filesystem;

// Returns an empty string on failure, which both callers test before going on. mkdtemp writes the
// chosen letters over the six X characters in place, so the pattern has to be a mutable string.
// The folder belongs to the caller, who removes it.
std::string temp_folder(const char* name) {
    std::string dir = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    return ::mkdtemp(dir.data()) == nullptr ? std::string() : dir;
}

void BM_PilotOnWorkspace(benchmark::State& state) {
    const std::string dir = temp_folder("kvh-pilot-bench");
    if (dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const nlohmann::json consent = {{"confirmed", true},
                                    {"scope", "reference_worker_pilot_v1"},
                                    {"network_access", false},
                                    {"paid_api_allowed", false},
                                    {"candidate_cli_allowed", false}};
    const ab::PreparedPilotWorkspace prepared{"twsb-0123456789abcdef01234567", std::string(64, 'a'),
                                              std::string(64, 'b'), "codex-solo", 1337};
    // Numbers the run folders: the first iteration works in twp-0 and the twentieth in twp-19, so
    // no run finds files that an earlier one left.
    int round = 0;
    for (auto _ : state) {
        // The clock stands still while the workspace is filled, so the folder creation and the
        // starter copies stay out of the reported time.
        state.PauseTiming();
        const ab::PilotFolders folders = ab::pilot_folders(fs::path(dir) / ("twp-" + std::to_string(round++)));
        fs::create_directories(folders.workspace);
        for (const ab::StarterFile& file : ab::starter_bundle().files) {
            std::ofstream(folders.workspace / file.name, std::ios::binary) << file.content;
        }
        std::ofstream(folders.workspace / ".korvanta-run-contract.json") << "{}";
        state.ResumeTiming();
        // The run identifier is the same in every iteration; only the folders change.
        auto document = ab::run_pilot_on_workspace(folders, prepared, "twp-0123456789abcdef01234567",
                                                   "linux-bwrap-native", consent);
        if (!document) state.SkipWithError(document.error().c_str());
        // Makes the result count as used, so the optimiser cannot drop the work behind it.
        benchmark::DoNotOptimize(document);
    }
    fs::remove_all(dir);
}
// A fixed count replaces the library's own choice, which would repeat the run until enough time
// had been measured.
BENCHMARK(BM_PilotOnWorkspace)->Unit(benchmark::kMillisecond)->Iterations(20);


// The batch and the request are built once, before timing starts, and every iteration runs on that
// same folder. A change that made one run depend on the state left by the one before would
// therefore show here, and not in the benchmark above.
void BM_ReferencePilotCommand(benchmark::State& state) {
    const std::string dir = temp_folder("kvh-pilot-command-bench");
    if (dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // This exit comes after the folder was made and skips the removal at the end, so it has to
    // clean up itself.
    if (auto prepared = korvanta::test::trialworks::prepare_batch(dir); !prepared) {
        state.SkipWithError(prepared.error().c_str());
        fs::remove_all(dir);
        return;
    }
    const ab::RunTrialWorksReferencePilotRequest request{
        std::string(ab::kPilotRequestSchema), korvanta::core::JsonValue(korvanta::test::trialworks::isolation_result()),
        korvanta::core::JsonValue(nlohmann::json{{"confirmed", true},
                                                 {"scope", "reference_worker_pilot_v1"},
                                                 {"network_access", false},
                                                 {"paid_api_allowed", false},
                                                 {"candidate_cli_allowed", false}})};
    for (auto _ : state) {
        auto result = ab::run_reference_pilot_in(dir, request);
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
    // Runs after the loop, when the timer has stopped, so the removal is not part of the figure.
    fs::remove_all(dir);
}
BENCHMARK(BM_ReferencePilotCommand)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
