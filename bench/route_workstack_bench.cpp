// The capability router's tool detection. Eight probes at once (WSL
// included) against the same eight run one after another, all against fake
// tools that outlast the 2-second limit: the median per-iteration ratio
// parallel/serial is the figure to keep (target 0.3 or less). Then the
// detection with no tool installed (target 0.5 s or less). The fake tools
// are found on the login shell's path through a HOME of the bench's own; run
// from the checkout's root (the fake tool is read from tests/doubles).
//
// Then what each child run's end costs, on a quiet machine (idle:0) and with
// 1,500 more idle processes (sleeps the bench starts and kills): the tree
// kill after a child that left nothing and after one that left a job, a
// whole short run, one native version probe (login shell, then the tool)
// and the routing's detection with every tool answering at once. The
// figures to keep: each one's crowded/quiet ratio (target 1.3 or less), and
// the quiet probe against the same bench built before the login shell came
// in (one run per probe then; target 1.2 or less).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "core/process_runner.hpp"
#include "platform/process.hpp"
#include "workstacks/agent_cli_probes.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ws = korvanta::workstacks;

using kvh_bench::elapsed_ms;
using kvh_bench::median;

constexpr std::chrono::seconds kProbeLimit{2};
const fs::path kAgentCli = "tests/doubles/bin/agent-cli";

// Which fake tools the folder holds: none, tools that sleep past the probe's
// limit, or tools that answer their version at once.
enum class Tools { none, sleeping, answering };

// A temporary HOME whose .profile makes a folder of fake tools the login
// shell's whole path; HOME is put back at the end.
class ToolFolder {
public:
    explicit ToolFolder(Tools tools) {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        std::string pattern = (fs::temp_directory_path() / "kvh-route-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        fs::create_directories(root_ / "tools");
        fs::create_directories(root_ / "home");
        std::ofstream(root_ / "home" / ".profile") << "export PATH='" << (root_ / "tools").string() << "'\n";
        if (tools != Tools::none) {
            std::ofstream scenario(root_ / "tools" / "agent-cli-scenario");
            for (std::string_view name : ws::kAgentCliNames) {
                fs::create_symlink(fs::absolute(kAgentCli), root_ / "tools" / name);
                if (tools == Tools::sleeping) scenario << name << " sleep 30\n";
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
    ToolFolder folder(Tools::sleeping);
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
    ToolFolder folder(Tools::none);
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

// Idle processes that are no part of any run: `count` sleeps started by the
// bench, killed and reaped at the end.
class IdleCrowd {
public:
    explicit IdleCrowd(int count) {
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* argv[] = {program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) break;
            pids_.push_back(pid);
        }
    }
    ~IdleCrowd() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) (void)::waitpid(pid, nullptr, 0);
    }
    IdleCrowd(const IdleCrowd&) = delete;
    IdleCrowd& operator=(const IdleCrowd&) = delete;

    bool full(int count) const { return static_cast<int>(pids_.size()) == count; }

private:
    std::vector<pid_t> pids_;
};

constexpr int kCrowd = 1500;

korvanta::platform::ProcessCommand shell_command(std::string script) {
    korvanta::platform::ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    command.stdin_mode = korvanta::platform::ProcessCommand::Stdin::null;
    return command;
}

// The tree kill once the child has ended (range(1): after it left a job
// running with its streams closed), in microseconds.
void BM_CommandEnd(benchmark::State& state) {
    namespace platform = korvanta::platform;
    IdleCrowd crowd(static_cast<int>(state.range(0)));
    if (!crowd.full(static_cast<int>(state.range(0)))) {
        state.SkipWithError("idle processes not started");
        return;
    }
    const bool leaves_job = state.range(1) != 0;
    const auto command = shell_command(leaves_job ? "sleep 600 </dev/null >/dev/null 2>&1 &" : "exit 0");
    std::vector<double> end_us;
    for (auto _ : state) {
        auto child = platform::spawn_process(command, platform::Capture::pipe, platform::Capture::pipe);
        if (!child) {
            state.SkipWithError("no child");
            break;
        }
        (void)platform::wait_process(child->pid);
        const auto started = std::chrono::steady_clock::now();
        platform::kill_process_tree(*child);
        end_us.push_back(elapsed_ms(started) * 1000);
        ::close(child->stdout_fd);
        ::close(child->stderr_fd);
    }
    state.counters["end_median_us"] = median(end_us);
}
BENCHMARK(BM_CommandEnd)
    ->ArgsProduct({{0, kCrowd}, {0, 1}})
    ->ArgNames({"idle", "job"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// One whole short run through the runner: start, output, end.
void BM_ChildRun(benchmark::State& state) {
    IdleCrowd crowd(static_cast<int>(state.range(0)));
    if (!crowd.full(static_cast<int>(state.range(0)))) {
        state.SkipWithError("idle processes not started");
        return;
    }
    std::vector<double> wall;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto run = korvanta::core::run_child_process(shell_command("echo 1.0.0"), std::chrono::seconds(10), "sh");
        wall.push_back(elapsed_ms(started));
        if (!run || run->exit_code != 0) {
            state.SkipWithError("run failed");
            break;
        }
    }
    state.counters["run_median_ms"] = median(wall);
}
BENCHMARK(BM_ChildRun)->Arg(0)->Arg(kCrowd)->ArgName("idle")->Unit(benchmark::kMillisecond)->Iterations(200);

// One native version probe of an installed tool (Codex CLI's row).
void BM_NativeVersionProbe(benchmark::State& state) {
    if (!fs::exists(kAgentCli)) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    ToolFolder folder(Tools::answering);
    IdleCrowd crowd(static_cast<int>(state.range(0)));
    if (!folder.ready() || !crowd.full(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no temporary folder or idle processes");
        return;
    }
    const ws::AgentCliRow& row = ws::agent_cli_catalog().front();
    std::vector<double> wall;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const ws::CapabilityCandidate candidate = ws::probe_agent_cli(row, false, kProbeLimit);
        wall.push_back(elapsed_ms(started));
        if (!candidate.available) {
            state.SkipWithError("tool not found");
            break;
        }
    }
    state.counters["probe_median_ms"] = median(wall);
}
BENCHMARK(BM_NativeVersionProbe)->Arg(0)->Arg(kCrowd)->ArgName("idle")->Unit(benchmark::kMillisecond)->Iterations(60);

// The routing's detection (WSL included) with every tool answering.
void BM_RoutingDetection(benchmark::State& state) {
    if (!fs::exists(kAgentCli)) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    ToolFolder folder(Tools::answering);
    IdleCrowd crowd(static_cast<int>(state.range(0)));
    if (!folder.ready() || !crowd.full(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no temporary folder or idle processes");
        return;
    }
    std::vector<double> wall;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto candidates = ws::probe_agent_clis(true, kProbeLimit);
        wall.push_back(elapsed_ms(started));
        if (!candidates || std::ranges::count_if(*candidates, [](const auto& c) { return c.available; }) != 8) {
            state.SkipWithError(candidates ? "a tool not found" : candidates.error().c_str());
            break;
        }
    }
    state.counters["routing_median_ms"] = median(wall);
}
BENCHMARK(BM_RoutingDetection)->Arg(0)->Arg(kCrowd)->ArgName("idle")->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
