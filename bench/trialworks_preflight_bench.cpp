// The Chromium preflight as the command runs it (the page written, the
// script through sh -lc, Chromium under bubblewrap with every namespace
// unshared and an empty /etc), side by side with the same browser call
// without bubblewrap, through the same login shell, in the same folder.
// Each iteration runs one of each; the counters give the median of each and
// the median of the per-pair ratio sandboxed / direct. The preflight's limit
// is 18 s: the figures to keep are a ratio of at most 1.5 and a median
// preflight of at most 9 s on an idle machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_browser.hpp"
#include "bench_stats.hpp"
#include "core/sandbox.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace core = korvanta::core;
namespace fs = std::filesystem;

// The preflight's browser call, unsandboxed: the same flags, a profile in the
// folder, the same page and the same DOM check.
constexpr const char* kDirectScript =
    "set -eu\n"
    "rm -rf profile\n"
    "/usr/lib/chromium/chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
    "--disable-background-networking --disable-component-update --disable-default-apps "
    "--disable-domain-reliability --disable-extensions --disable-sync --metrics-recording-only --no-first-run "
    "--no-default-browser-check --user-data-dir=\"$PWD/profile\" --virtual-time-budget=1500 --dump-dom "
    "\"file://$PWD/evaluation/browser-preflight.html\" >evaluation/browser-preflight.dom 2>browser.log\n"
    "grep -Fq 'data-trialworks-browser-preflight=\"ready\"' evaluation/browser-preflight.dom\n";

using kvh_bench::elapsed_ms;
using kvh_bench::median;

void BM_ChromiumPreflightSandboxedAgainstDirect(benchmark::State& state) {
    std::string dir = (fs::temp_directory_path() / "kvh-preflight-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::create_directory(fs::path(dir) / "evaluation");
    std::vector<double> sandboxed;
    std::vector<double> direct;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto record = ab::run_browser_preflight(dir);
        const double sandboxed_ms = elapsed_ms(started);
        if (!record) {
            state.SkipWithError(record.error().c_str());
            break;
        }
        started = std::chrono::steady_clock::now();
        auto plain = core::run_sandbox_script(dir, kDirectScript, ab::kBrowserPreflightTimeLimit, "navigateur direct");
        const double direct_ms = elapsed_ms(started);
        if (!plain || plain->exit_code != 0 || plain->timed_out) {
            state.SkipWithError("the direct browser call failed");
            break;
        }
        sandboxed.push_back(sandboxed_ms);
        direct.push_back(direct_ms);
        ratios.push_back(sandboxed_ms / direct_ms);
    }
    state.counters["sandboxed_median_ms"] = median(sandboxed);
    state.counters["direct_median_ms"] = median(direct);
    state.counters["ratio_median"] = median(ratios);
    fs::remove_all(dir);
}
BENCHMARK(BM_ChromiumPreflightSandboxedAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
