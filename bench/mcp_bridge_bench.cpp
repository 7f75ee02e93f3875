// The capability bridge: how soon a stopped bridge's port refuses
// connections, the latency of GET /v1/capabilities with a 1 MiB payload
// (200 sequential requests on one bridge), and the payload check of a 1 MiB
// payload beside one canonical digest of the same value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/canonical_json.hpp"
#include "mcp_bridge/bridge_fixture.hpp"
#include "mcp_bridge/bridge_payload.hpp"
#include "mcp_bridge/capability_bridge.hpp"

namespace {

namespace mb = korvanta::mcp_bridge;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A valid payload whose compact text is just under 1 MiB.
const json& mebibyte_payload() {
    // Built once, on the first call; every later caller gets the same object, so its construction
    // falls outside the loops that fetch it beforehand.
    static const json payload = [] {
        json p = mb::bridge_test::valid_payload();
        // The empty pad goes in first so that the measured base already counts its key and quotes.
        // Each 'x' needs no escape and adds one byte: with a base of 400, a pad of
        // kMaxPayloadBytes - 400 brings the text to the limit.
        p["vantrel"]["pad"] = "";
        const std::size_t base = mb::validate_bridge_payload(p)->size();
        p["vantrel"]["pad"] = std::string(mb::kMaxPayloadBytes - base, 'x');
        return p;
    }();
    return payload;
}

// Both results are dereferenced directly, so the payload must be one the bridge accepts. The
// answer goes through text and back to give plain json, from which callers read the port and the
// token.
json start(const json& payload) {
    auto request = mb::read_local_capability_bridge_request(json{{"payload", payload}});
    auto started = mb::start_capability_bridge(*request);
    return json::parse(started->dump());
}

using mb::bridge_test::port_of;

// Starting the bridge is left out of the timing. The samples are also taken by hand, because the
// median and the maximum need each iteration's own value.
void BM_StopToPortRefused(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        const int port = port_of(start(mb::bridge_test::valid_payload()));
        state.ResumeTiming();
        const auto stopped_at = Clock::now();
        (void)mb::stop_local_capability_bridge();
        // A connection that still succeeds is closed and tried again at once; the first negative
        // descriptor ends the wait. Without a sleep, the resolution is about one loopback connect.
        int fd;
        while ((fd = mb::bridge_test::connect_loopback(port)) >= 0) ::close(fd);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stopped_at).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["max_ms"] = ms.back();
    // With 20 iterations this is ms[10], the eleventh smallest sample.
    state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_StopToPortRefused)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_GetCapabilities1MiB(benchmark::State& state) {
    for (auto _ : state) {
        const json started = start(mebibyte_payload());
        const int port = port_of(started);
        // The port and the token come from this start's answer, so the request is good for this
        // bridge only.
        const std::string request = "GET /v1/capabilities HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + started["token"].get<std::string>() +
                                    "\r\nConnection: close\r\n\r\n";
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            const auto at = Clock::now();
            const auto answer = mb::bridge_test::raw_exchange(port, request);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            // The body may be up to 16 bytes short of the limit and still count as the full
            // payload.
            if (answer.status != 200 || answer.body.size() < mb::kMaxPayloadBytes - 16)
                state.SkipWithError("bad answer");
        }
        std::sort(ms.begin(), ms.end());
        state.counters["p50_ms"] = ms[100];
        // Of 200 sorted samples, index 197 leaves two slower ones, 198 and 199.
        state.counters["p99_ms"] = ms[197];
        (void)mb::stop_local_capability_bridge();
    }
}
// One iteration is enough, as the body makes its own 200 requests; the time reported for it also
// covers starting and stopping the bridge.
BENCHMARK(BM_GetCapabilities1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ValidateBridgePayload1MiB(benchmark::State& state) {
    // Fetched before the loop, so building the payload is not timed.
    const json& payload = mebibyte_payload();
    for (auto _ : state) benchmark::DoNotOptimize(mb::validate_bridge_payload(payload));
}
BENCHMARK(BM_ValidateBridgePayload1MiB)->Unit(benchmark::kMillisecond);

void BM_CanonicalDigestOfTheSamePayload(benchmark::State& state) {
    const json& payload = mebibyte_payload();
    for (auto _ : state) benchmark::DoNotOptimize(korvanta::core::canonical_json_digest(payload));
}
BENCHMARK(BM_CanonicalDigestOfTheSamePayload)->Unit(benchmark::kMillisecond);

}  // namespace
