// The static gate as the stack arena runs it (sh -lc in the run folder, the
// script under bubblewrap on the read-only workspace), on the largest
// submission allowed: four files of 524,288 bytes together. The anchor: a
// bare bubblewrap start with the same options and binds running sh -c true,
// through the same shell call. Each iteration times one gate run and one
// anchor run; the counters give both medians, the median per-iteration
// ratio, the in-process SHA-256 of 512 KiB and the submission reader on the
// same folder. The figure to keep: the gate within 3 times the anchor plus
// the hashing of 512 KiB. Run from the checkout's root (the reference game
// is read from src/agent_bench/assets/reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_bench/trialworks_candidate_files.hpp"
#include "bench_stats.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"

namespace {

namespace ab = korvanta::agent_bench;
namespace core = korvanta::core;
namespace fs = std::filesystem;
using kvh_bench::elapsed_ms;
using kvh_bench::median;

const fs::path kGateReference = "src/agent_bench/assets/reference";

std::string gate_bench_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `text` followed by as much of `filler` repeated as makes exactly `size` bytes.
std::string gate_bench_fill(std::string text, std::string_view filler, std::size_t size) {
    while (text.size() < size) text.append(filler.substr(0, std::min(filler.size(), size - text.size())));
    return text;
}

void gate_bench_put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The reference game marked as a candidate, each file at its largest, the
// run contract taking its bytes from game.js: 524,288 bytes in all.
void gate_bench_submission(const fs::path& workspace) {
    const std::string contract = "{\n  \"schema\": \"korvanta.trialworks_guided_run_contract.v1\"\n}\n";
    std::string index = gate_bench_read(kGateReference / "index.html");
    index.replace(index.find(R"(data-status="reference")"), 23, R"(data-status="candidate")");
    const std::string styles = gate_bench_read(kGateReference / "styles.css");
    const std::string game = gate_bench_read(kGateReference / "game.js");
    fs::create_directories(workspace);
    gate_bench_put(workspace / ".korvanta-run-contract.json", contract);
    gate_bench_put(
        workspace / "index.html",
        gate_bench_fill(index, "<p class=\"note\">Dezize Dara, une partie locale.</p>\n", ab::kCandidateIndexMaxBytes));
    gate_bench_put(workspace / "styles.css", gate_bench_fill(styles, styles, ab::kCandidateStylesMaxBytes));
    gate_bench_put(workspace / "game.js",
                   gate_bench_fill(game, "\n" + game, ab::kCandidateGameMaxBytes - contract.size()));
}

// The anchor: the sandbox layer's options, the gate's binds, sh -c true.
const std::string& gate_bench_anchor_script() {
    static const std::string script = core::sandbox_script(
        "set -- \"$@\" --ro-bind \"$PWD/workspace\" /submission --bind \"$PWD/evaluation\" /evaluation "
        "--chdir /evaluation\n"
        "set -- \"$@\" --setenv HOME /tmp --setenv PATH /usr/bin\n"
        "bwrap \"$@\" -- /usr/bin/sh -c true\n");
    return script;
}

void BM_StaticGateAgainstBareBubblewrap(benchmark::State& state) {
    if (!fs::exists(kGateReference / "game.js")) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    std::string dir = (fs::temp_directory_path() / "kvh-gate-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path run = fs::path(dir) / "twsr-0123456789abcdef01234567";
    gate_bench_submission(run / "workspace");
    fs::create_directories(run / "evaluation");
    auto submission = ab::read_candidate_submission(run / "workspace");
    if (!submission || submission->bytes_total != ab::kCandidateSubmissionMaxBytes) {
        state.SkipWithError(submission ? "the submission is not at its largest" : submission.error().message.c_str());
        fs::remove_all(dir);
        return;
    }
    const std::string block(ab::kCandidateSubmissionMaxBytes, 'x');
    std::vector<double> gate;
    std::vector<double> anchor;
    std::vector<double> ratio;
    std::vector<double> hashing;
    std::vector<double> reader;
    for (auto _ : state) {
        fs::remove(run / "evaluation" / "submission.sha256");
        auto started = std::chrono::steady_clock::now();
        auto gated = ab::run_static_gate(run, ab::kStaticGateArenaLabel);
        const double gate_ms = elapsed_ms(started);
        started = std::chrono::steady_clock::now();
        auto bare = core::run_sandbox_script(run, gate_bench_anchor_script(), ab::kStaticGateTimeLimit, "ancre bwrap");
        const double anchor_ms = elapsed_ms(started);
        if (!gated || !bare || bare->exit_code != 0 ||
            ab::classify_static_gate_run(*gated, submission->digest) != ab::StaticGateVerdict::passed) {
            state.SkipWithError(!gated ? gated.error().c_str() : !bare ? bare.error().c_str() : "a run failed");
            break;
        }
        started = std::chrono::steady_clock::now();
        std::string digest = core::sha256_hex(block);
        hashing.push_back(elapsed_ms(started));
        benchmark::DoNotOptimize(digest);
        started = std::chrono::steady_clock::now();
        auto read = ab::read_candidate_submission(run / "workspace");
        reader.push_back(elapsed_ms(started));
        benchmark::DoNotOptimize(read);
        gate.push_back(gate_ms);
        anchor.push_back(anchor_ms);
        ratio.push_back(gate_ms / anchor_ms);
    }
    state.counters["gate_median_ms"] = median(gate);
    state.counters["anchor_median_ms"] = median(anchor);
    state.counters["ratio_median"] = median(ratio);
    state.counters["sha256_512k_median_ms"] = median(hashing);
    state.counters["budget_ms"] = 3 * median(anchor) + median(hashing);
    state.counters["reader_median_ms"] = median(reader);
    fs::remove_all(dir);
}
BENCHMARK(BM_StaticGateAgainstBareBubblewrap)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
