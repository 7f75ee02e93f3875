// The arena's Codex runner against the tests' fake codex flooding 1 GiB on
// standard output: how much is read before the run is stopped, against the
// output budget plus two poll periods of the flood (the rate measured by
// draining the same flood with the core runner), and the growth of the
// process's peak resident memory during the run (target 16 MiB or less).
// Run from the checkout's root (the fake tool is read from tests/doubles).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "core/process_runner.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = korvanta::workstacks;
using namespace std::chrono_literals;

using kvh_bench::elapsed_ms;
using kvh_bench::median;

const fs::path kFakeTool = "tests/doubles/bin/codex";
constexpr long long kFloodBytes = 1LL << 30;

// A folder holding the fake tool as "codex", first on PATH, and its workspace.
class CodexFolder {
public:
    explicit CodexFolder(const std::string& scenario) {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        std::string pattern = (fs::temp_directory_path() / "kvh-arena-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        fs::create_directories(root_ / "workspace");
        fs::create_symlink(fs::absolute(kFakeTool), root_ / "codex");
        std::ofstream(root_ / "codex-scenario") << scenario;
        ::setenv("PATH", (root_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~CodexFolder() {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    CodexFolder(const CodexFolder&) = delete;
    CodexFolder& operator=(const CodexFolder&) = delete;

    bool ready() const { return !root_.empty(); }
    fs::path workspace() const { return root_ / "workspace"; }

private:
    fs::path root_;
    std::optional<std::string> saved_path_;
};

// A field of /proc/self/status in KiB.
long long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

// Bytes per millisecond that a pipe carries from the flood, drained whole.
double flood_rate_bytes_per_ms() {
    const auto started = std::chrono::steady_clock::now();
    korvanta::platform::ProcessCommand command;
    command.program = "head";
    command.args = {"-c", std::to_string(kFloodBytes / 4), "/dev/zero"};
    auto output = korvanta::core::run_child_process(command, 120s, "head");
    if (!output) return 0;
    return static_cast<double>(kFloodBytes / 4) / elapsed_ms(started);
}

void BM_FloodIsStoppedAtTheOutputBudget(benchmark::State& state) {
    if (!fs::exists(kFakeTool)) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    CodexFolder folder("flood " + std::to_string(kFloodBytes) + "\n");
    if (!folder.ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const double rate = flood_rate_bytes_per_ms();
    const double allowance = 2.0 * static_cast<double>(ws::kCodexPollPeriod.count()) * rate;
    std::vector<double> wall;
    std::vector<double> excess;
    std::vector<double> read;
    std::vector<double> rss_growth;
    for (auto _ : state) {
        auto command = ws::build_codex_command(folder.workspace(), ws::kCodexLinuxNative, 300);
        if (!command) {
            state.SkipWithError("no command");
            break;
        }
        std::ofstream("/proc/self/clear_refs") << "5";  // peak resident size back to the current one
        const long long rss_before = status_kib("VmRSS");
        const auto started = std::chrono::steady_clock::now();
        auto outcome = ws::run_codex_process(std::move(*command), "flood", 300s);
        wall.push_back(elapsed_ms(started));
        if (!outcome || !outcome->output_budget_exceeded) {
            state.SkipWithError("the flood was not stopped for output");
            break;
        }
        const double total = static_cast<double>(outcome->stdout_stream.bytes + outcome->stderr_stream.bytes);
        read.push_back(total);
        excess.push_back(total - static_cast<double>(ws::kCodexOutputBudgetBytes));
        rss_growth.push_back(static_cast<double>(status_kib("VmHWM") - rss_before));
    }
    state.counters["wall_median_ms"] = median(wall);
    state.counters["read_bytes_median"] = median(read);
    state.counters["excess_bytes_median"] = median(excess);
    state.counters["excess_allowed_bytes"] = allowance;
    state.counters["flood_bytes_per_ms"] = rate;
    state.counters["rss_growth_kib_median"] = median(rss_growth);
}
BENCHMARK(BM_FloodIsStoppedAtTheOutputBudget)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
