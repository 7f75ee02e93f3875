// The first browser evaluation of a process, right after a generation step:
// where a correct answer was seen refused. One iteration per process (run it
// many times: bench/trialworks_refusals.sh). The generation step is a
// sandboxed run that holds 600 MiB and a core for a moment, as a local
// model's answer does; then the reference game is judged by the visible
// evaluation (argument 0) or the hidden holdout (argument 1). Counters:
// refused (0 or 1) and restarted, the viewports whose browser died at start
// and was started once more (each one a refusal without that restart);
// the refusal itself goes to standard error. Run from the checkout's root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace core = korvanta::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kReferenceGame = "src/agent_bench/assets/reference";

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A run folder holding the reference game; its submission digest.
std::string reference_run(const fs::path& run) {
    fs::create_directories(run / "workspace");
    fs::create_directories(run / "evaluation");
    std::string lines;
    const std::pair<const char*, std::string> files[] = {
        {".korvanta-run-contract.json", "{\"seed\":17011}\n"},
        {"game.js", file_bytes(kReferenceGame / "game.js")},
        {"index.html", file_bytes(kReferenceGame / "index.html")},
        {"styles.css", file_bytes(kReferenceGame / "styles.css")},
    };
    for (const auto& [name, bytes] : files) {
        std::ofstream(run / "workspace" / name, std::ios::binary) << bytes;
        lines += std::string(name) + ":" + core::sha256_hex(bytes) + "\n";
    }
    return core::sha256_hex(lines);
}

// 600 MiB held in a pipe's reader and a core busy hashing it, in a sandbox.
void generation_step(const fs::path& folder) {
    const std::string script = core::sandbox_script(
        "inner='head -c 629145600 /dev/zero | tail -c 629145600 | sha256sum >/dev/null'\n"
        "run_bounded bwrap \"$@\" -- /usr/bin/sh -c \"$inner\"\n");
    (void)core::run_sandbox_script(folder, script, 60s, "generation");
}

void BM_TrialWorksFirstEvaluationAfterGeneration(benchmark::State& state) {
    if (!fs::exists(kReferenceGame / "game.js")) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    std::string dir = (fs::temp_directory_path() / "kvh-refusal-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const bool holdout = state.range(0) == 1;
    const ab::HiddenSuiteMaterial material{.suite_id = "hs-bench-suite",
                                           .suite_digest = std::string(64, 'c'),
                                           .receipt_digest = std::string(64, 'd'),
                                           .hidden_seeds = {91, 5003, 123456789},
                                           .private_checks_total = 5};
    double refused = 0;
    double restarted = 0;
    for (auto _ : state) {
        const fs::path run = fs::path(dir) / "run";
        const std::string digest = reference_run(run);
        generation_step(dir);
        std::string error;
        if (holdout) {
            auto proof = ab::run_hidden_holdout_evaluation(run, digest, material);
            if (!proof) error = proof.error();
        } else {
            auto proof = ab::run_browser_evaluation(run, digest);
            if (!proof) error = proof.error();
        }
        if (!error.empty()) {
            refused += 1;
            std::cerr << "refused: " << error << "\n";
        }
        std::ifstream restarts(run / "evaluation/browser-retries.log");
        for (std::string line; std::getline(restarts, line);) {
            if (line.starts_with("viewport=")) {
                restarted += 1;
                std::cerr << "restarted: " << line << "\n";
            } else {
                std::cerr << "  " << line << "\n";
            }
        }
    }
    state.counters["refused"] = refused;
    state.counters["restarted"] = restarted;
    fs::remove_all(dir);
}
BENCHMARK(BM_TrialWorksFirstEvaluationAfterGeneration)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
