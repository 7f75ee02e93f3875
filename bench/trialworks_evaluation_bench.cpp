// The visible evaluation and the hidden holdout of the reference game as
// their callers run them (three viewports in one sandbox each), beside the
// Chromium preflight (one page in the same sandbox) as the anchor. Each
// iteration runs one of each on fresh folders; the counters give the median
// of each and the median per-iteration ratio to the preflight. Both
// evaluations have 55 s: the figures to keep are medians under 27.5 s on an
// idle machine. Run from the checkout's root (the reference game is read
// from src/agent_bench/assets/reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "agent_bench/trialworks_browser.hpp"
#include "bench_stats.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "core/document_checks.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace core = korvanta::core;
namespace fs = std::filesystem;

const fs::path kReference = "src/agent_bench/assets/reference";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using kvh_bench::elapsed_ms;
using kvh_bench::median;

// A run folder holding the reference game; its submission digest.
std::string make_run(const fs::path& run) {
    fs::create_directories(run / "workspace");
    fs::create_directories(run / "evaluation");
    std::string lines;
    const std::pair<const char*, std::string> files[] = {
        {".korvanta-run-contract.json", "{\"seed\":17011}\n"},
        {"game.js", read(kReference / "game.js")},
        {"index.html", read(kReference / "index.html")},
        {"styles.css", read(kReference / "styles.css")},
    };
    for (const auto& [name, bytes] : files) {
        std::ofstream(run / "workspace" / name, std::ios::binary) << bytes;
        lines += std::string(name) + ":" + core::sha256_hex(bytes) + "\n";
    }
    return core::sha256_hex(lines);
}

void BM_VisibleAndHoldoutAgainstPreflight(benchmark::State& state) {
    if (!fs::exists(kReference / "game.js")) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    std::string dir = (fs::temp_directory_path() / "kvh-evaluation-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const ab::HiddenSuiteMaterial material{.suite_id = "hs-bench-suite",
                                           .suite_digest = std::string(64, 'c'),
                                           .receipt_digest = std::string(64, 'd'),
                                           .hidden_seeds = {91, 5003, 123456789},
                                           .private_checks_total = 5};
    std::vector<double> preflight;
    std::vector<double> visible;
    std::vector<double> holdout;
    std::vector<double> visible_ratio;
    std::vector<double> holdout_ratio;
    int round = 0;
    for (auto _ : state) {
        const fs::path run = fs::path(dir) / std::to_string(round++);
        const std::string digest = make_run(run);
        auto started = std::chrono::steady_clock::now();
        auto record = ab::run_browser_preflight(run);
        const double preflight_ms = elapsed_ms(started);
        started = std::chrono::steady_clock::now();
        auto proof = ab::run_browser_evaluation(run, digest);
        const double visible_ms = elapsed_ms(started);
        started = std::chrono::steady_clock::now();
        auto hidden = ab::run_hidden_holdout_evaluation(run, digest, material);
        const double holdout_ms = elapsed_ms(started);
        if (!record || !proof || !hidden) {
            state.SkipWithError(!record  ? record.error().c_str()
                                : !proof ? proof.error().c_str()
                                         : hidden.error().c_str());
            break;
        }
        preflight.push_back(preflight_ms);
        visible.push_back(visible_ms);
        holdout.push_back(holdout_ms);
        visible_ratio.push_back(visible_ms / preflight_ms);
        holdout_ratio.push_back(holdout_ms / preflight_ms);
    }
    state.counters["preflight_median_ms"] = median(preflight);
    state.counters["visible_median_ms"] = median(visible);
    state.counters["holdout_median_ms"] = median(holdout);
    state.counters["visible_ratio_median"] = median(visible_ratio);
    state.counters["holdout_ratio_median"] = median(holdout_ratio);
    fs::remove_all(dir);
}
BENCHMARK(BM_VisibleAndHoldoutAgainstPreflight)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
