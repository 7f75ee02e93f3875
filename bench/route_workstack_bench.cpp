// The capability router's tool detection. Eight probes at once (WSL
// included) against the same eight run one after another, all against fake
// tools that outlast the 2-second limit: the median per-iteration ratio
// parallel/serial is the figure to keep (target 0.3 or less). Then the
// detection with no tool installed (target 0.5 s or less). The fake tools
// are found on the login shell's path through a HOME of the bench's own; run
// from the checkout's root (the fake tool is read from tests/doubles).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "workstacks/agent_cli_probes.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = korvanta::workstacks;

using kvh_bench::elapsed_ms;
using kvh_bench::median;

constexpr std::chrono::seconds kProbeLimit{2};
const fs::path kAgentCli = "tests/doubles/bin/agent-cli";

// A temporary HOME whose .profile makes a folder of fake tools the login
// shell's whole path; HOME is put back at the end.
class ToolFolder {
public:
    explicit ToolFolder(bool install_sleepers) {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        std::string pattern = (fs::temp_directory_path() / "kvh-route-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        fs::create_directories(root_ / "tools");
        fs::create_directories(root_ / "home");
        std::ofstream(root_ / "home" / ".profile") << "export PATH='" << (root_ / "tools").string() << "'\n";
        if (install_sleepers) {
            std::ofstream scenario(root_ / "tools" / "agent-cli-scenario");
            for (std::string_view name : ws::kAgentCliNames) {
                fs::create_symlink(fs::absolute(kAgentCli), root_ / "tools" / name);
                scenario << name << " sleep 30\n";
            }
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    ~ToolFolder() {
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;

    bool ready() const { return !root_.empty(); }

private:
    fs::path root_;
    std::optional<std::string> saved_home_;
};

void BM_ParallelProbesAgainstSerial(benchmark::State& state) {
    if (!fs::exists(kAgentCli)) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    ToolFolder folder(true);
    if (!folder.ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<double> parallel;
    std::vector<double> serial;
    std::vector<double> ratio;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto candidates = ws::probe_agent_clis(true, kProbeLimit);
        const double parallel_ms = elapsed_ms(started);
        if (!candidates || candidates->size() != 8) {
            state.SkipWithError(candidates ? "probes left out" : candidates.error().c_str());
            break;
        }
        started = std::chrono::steady_clock::now();
        for (const ws::AgentCliRow& row : ws::agent_cli_catalog()) {
            for (bool wsl : {false, true}) benchmark::DoNotOptimize(ws::probe_agent_cli(row, wsl, kProbeLimit));
        }
        const double serial_ms = elapsed_ms(started);
        parallel.push_back(parallel_ms);
        serial.push_back(serial_ms);
        ratio.push_back(parallel_ms / serial_ms);
    }
    state.counters["parallel_median_ms"] = median(parallel);
    state.counters["serial_median_ms"] = median(serial);
    state.counters["ratio_median"] = median(ratio);
}
BENCHMARK(BM_ParallelProbesAgainstSerial)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NothingInstalled(benchmark::State& state) {
    ToolFolder folder(false);
    if (!folder.ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<double> wall;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto candidates = ws::probe_agent_clis(true, kProbeLimit);
        wall.push_back(elapsed_ms(started));
        if (!candidates) {
            state.SkipWithError(candidates.error().c_str());
            break;
        }
    }
    state.counters["wall_median_ms"] = median(wall);
}
BENCHMARK(BM_NothingInstalled)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
