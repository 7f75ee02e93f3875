// The local action lane: how soon a stopped lane's port refuses
// connections, measured from the stop command's call; one preparation
// (plan, digest, queue) through the lane endpoint's JSON-RPC handler; and
// from a conversational GO through the control endpoint's handler to the
// runtime's first request (the fake Ollama on loopback).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "action_lane/lane_actions.hpp"
#include "action_lane/lane_decisions.hpp"
#include "action_lane/lane_fixture.hpp"
#include "action_lane/lane_protocol.hpp"
#include "action_lane/lane_tools.hpp"
#include "core/app_paths.hpp"
#include "doubles/fake_ollama.hpp"
#include "model_runtime/measured_chat.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "action_lane/lane_session.hpp"
#include "action_lane/lane_fixture.hpp"
#include "mcp_bridge/bridge_fixture.hpp"

namespace {

namespace al = korvanta::action_lane;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using korvanta::mcp_bridge::bridge_test::port_of;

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

void BM_GoToFirstRuntimeRequest(benchmark::State& state) {
    korvanta::test::TempDir data;
    korvanta::core::set_app_data_dir_override(data.path() / "data");
    korvanta::testing::FakeOllama server;
    server.set_models(json::parse(R"([{"name":"mistral:7b","size":4100000000}])"));
    // Only the native API on loopback; no WSL, Docker or Ollama command line.
    al::RuntimeRoutes routes = al::lane_test::loopback_runtime_routes(server.base_url());
    korvanta::model_runtime::ActiveInstalls registry;
    al::testing::set_lane_action_ports(
        [&](korvanta::core::AppHandle& app) { return al::runtime_lane_action_ports(app, registry, routes); });
    korvanta::test::FakeApp app;
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string session = al::lane_test::put_session();
        auto view = al::prepare_local_action(session, "korvanta_prepare_benchmark", {{"model", "mistral:7b"}});
        if (!view) {
            state.SkipWithError("benchmark not prepared");
            break;
        }
        const json prepared = json(al::serialize_local_action_request_view(*view));
        const std::string id = prepared["request_id"];
        const std::string body =
            json{{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "tools/call"},
                 {"params",
                  {{"name", "korvanta_action_go"},
                   {"arguments", {{"request_id", id}, {"plan_sha256", prepared["plan_sha256"]}, {"confirmation", "GO"}}}}}}
                .dump();
        const std::size_t before = server.requests().size();
        state.ResumeTiming();
        const auto went_at = Clock::now();
        benchmark::DoNotOptimize(al::handle_control_jsonrpc(body, session, &app));
        while (server.requests().size() == before) std::this_thread::yield();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - went_at).count());
        state.PauseTiming();
        // The run ends and closes its request before the next session.
        for (int i = 0; i < 3000; ++i) {
            auto now = al::get_local_action_request(session, id);
            if (!now || now->state != "executing") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        al::force_stop_lane();
        state.ResumeTiming();
    }
    al::testing::set_lane_action_ports(nullptr);
    korvanta::core::set_app_data_dir_override(std::nullopt);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["max_ms"] = ms.back();
    state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_GoToFirstRuntimeRequest)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
