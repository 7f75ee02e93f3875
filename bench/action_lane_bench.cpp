// The local action lane: how soon a stopped lane's port refuses
// connections, measured from the stop command's call; and one preparation
// (plan, digest, queue) through the lane endpoint's JSON-RPC handler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "action_lane/lane_protocol.hpp"
#include "action_lane/lane_session.hpp"
#include "action_lane/lane_fixture.hpp"
#include "mcp_bridge/bridge_fixture.hpp"

namespace {

namespace al = korvanta::action_lane;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

int port_of(const json& status) {
    const std::string url = status["base_url"];
    return std::stoi(url.substr(url.rfind(':') + 1));
}

void BM_LaneStopToPortRefused(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        auto started = al::open_action_lane(al::lane_test::checked_start(), nullptr);
        if (!started) {
            state.SkipWithError("lane not started");
            break;
        }
        const int port = port_of(json::parse(started->dump()));
        state.ResumeTiming();
        const auto stopped_at = Clock::now();
        (void)al::stop_local_action_lane();
        int fd;
        while ((fd = korvanta::mcp_bridge::bridge_test::connect_loopback(port)) >= 0) ::close(fd);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stopped_at).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["max_ms"] = ms.back();
    state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_LaneStopToPortRefused)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PrepareInstallThroughTheHandler(benchmark::State& state) {
    const std::string session = al::lane_test::put_session();
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"korvanta_prepare_model_install","arguments":{"model":"qwen3:0.6b"}}})";
    for (auto _ : state) {
        state.PauseTiming();
        al::lane_test::with_session([](al::LaneSession& s) {
            s.requests.clear();
            return 0;
        });
        state.ResumeTiming();
        benchmark::DoNotOptimize(al::handle_lane_jsonrpc(body, session));
    }
    al::force_stop_lane();
}
BENCHMARK(BM_PrepareInstallThroughTheHandler)->Unit(benchmark::kMicrosecond);

}  // namespace
