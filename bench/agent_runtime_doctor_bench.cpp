// The agent runtime doctor against the fake hermes of the tests, natively
// (no WSL): one inspection with the audit, thirteen launches of a tool that
// answers at once (target 1 s or less), then one in which every launch after
// the version probe hangs under short limits, against its bound (the sum of
// the limits of the launches made plus fourteen poll intervals; the figure
// to keep is over_bound_ms, target 0 or less). Run from the checkout's root
// (the fake tool is read from tests/doubles).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent_policy/agent_runtime_doctor.hpp"
#include "bench_stats.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace ap = korvanta::agent_policy;
using namespace std::chrono_literals;

using kvh_bench::elapsed_ms;
using kvh_bench::median;

const fs::path kFakeTool = "tests/doubles/bin/hermes";

const std::string kAnswering =
    "version 0 Hermes Agent v0.9.0\\n\n"
    "model.provider 0 nous-portal\\n\n"
    "model.default 1 \n"
    "model.model 0 qwen3:8b\\n\n"
    "agent.reasoning_effort 0 none\\n\n"
    "model.base_url 0 https://api.example.invalid/v1\\n\n"
    "auth 0 Logged in\\n\n"
    "acp 0 Hermes ACP check OK\\n\n"
    "gateway 0 Service is running\\n\n"
    "tools 0 web       enabled  browse\\n\n"
    "profile 0 \xE2\x97\x86 orchestrel\\n\n"
    "kanban 0 {\"by_status\": {\"ready\": 1}}\n"
    "security 0 {\"findings\": []}\n";

const std::string kHanging =
    "version 0 Hermes Agent v0.9.0\\n\n"
    "model.provider 0 nous-portal\\n\n"
    "model.default sleep\nmodel.model sleep\nagent.reasoning_effort sleep\nmodel.base_url sleep\nauth sleep\n"
    "acp sleep\ngateway sleep\ntools sleep\nprofile sleep\nkanban sleep\nsecurity sleep\n";

// A folder holding the fake tool, first on PATH and on the login shell's
// (a HOME of its own whose .profile adds it, as the doctor looks there);
// WSL is left out. PATH, HOME and the stand-in setting are put back at the
// end.
class HermesFolder {
public:
    explicit HermesFolder(const std::string& scenario) {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        std::string pattern = (fs::temp_directory_path() / "kvh-doctor-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        fs::create_symlink(fs::absolute(kFakeTool), root_ / "hermes");
        std::ofstream(root_ / "hermes-scenario") << scenario;
        std::ofstream(root_ / ".profile") << "PATH=\"" << root_.string() << ":$PATH\"\nexport PATH\n";
        ::setenv("PATH", (root_.string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("HOME", root_.c_str(), 1);
        korvanta::platform::set_wsl_standin_beside_executable(false);
    }
    ~HermesFolder() {
        korvanta::platform::set_wsl_standin_beside_executable(true);
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    HermesFolder(const HermesFolder&) = delete;
    HermesFolder& operator=(const HermesFolder&) = delete;

    bool ready() const { return !root_.empty(); }

private:
    fs::path root_;
    std::optional<std::string> saved_path_;
    std::optional<std::string> saved_home_;
};

void BM_InspectionOfAnAnsweringTool(benchmark::State& state) {
    if (!fs::exists(kFakeTool)) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    HermesFolder folder(kAnswering);
    if (!folder.ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<double> wall;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const ap::AgentRuntimeDoctorReport report = ap::inspect_hermes_agent(true);
        wall.push_back(elapsed_ms(started));
        if (report.evidence.commands_executed != 14 || report.status != "ready") {
            state.SkipWithError("the fake tool did not answer every launch");
            break;
        }
    }
    state.counters["wall_median_ms"] = median(wall);
}
BENCHMARK(BM_InspectionOfAnAnsweringTool)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InspectionOfAHangingTool(benchmark::State& state) {
    if (!fs::exists(kFakeTool)) {
        state.SkipWithError("run from the checkout's root");
        return;
    }
    HermesFolder folder(kHanging);
    if (!folder.ready()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const ap::DoctorLimits limits{.probe = 300ms, .audit = 600ms};
    std::vector<double> wall;
    std::vector<double> over;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const ap::AgentRuntimeDoctorReport report = ap::inspect_hermes_agent(true, limits);
        const double ms = elapsed_ms(started);
        // Two version probes, five reads, the authentication status and five
        // status commands at the probe limit, the audit at its own.
        const double bound =
            static_cast<double>((13 * limits.probe + limits.audit + 14 * ap::kHermesPollInterval).count());
        wall.push_back(ms);
        over.push_back(ms - bound);
        if (report.evidence.commands_executed != 14) {
            state.SkipWithError("unexpected launch count");
            break;
        }
    }
    state.counters["wall_median_ms"] = median(wall);
    state.counters["over_bound_ms"] = median(over);
}
BENCHMARK(BM_InspectionOfAHangingTool)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
