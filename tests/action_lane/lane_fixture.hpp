#pragma once
// A lane start as the page sends it, a session put straight into the lane
// state (for the rules that need no server), and cleanup between tests.
#include <nlohmann/json.hpp>
#include <string>

#include "action_lane/lane_clock.hpp"
#include "action_lane/lane_session.hpp"
#include "action_lane/lane_state.hpp"

namespace korvanta::action_lane::lane_test {

using nlohmann::json;

inline json start_request() {
    return {{"schema", "korvanta.local_action_lane_start.v0"},
            {"client", {{"id", "codex-windows"}, {"label", "Codex Windows"}}},
            {"allowed_models",
             json::array({
                 {{"model", "qwen3:0.6b"},
                  {"runtime", "native"},
                  {"installed", false},
                  {"estimated_download_gb", 0.6},
                  {"estimated_upper_gb", 1.1},
                  {"required_free_gb", 4.1}},
                 {{"model", "llama3.1:8b"}, {"runtime", "wsl"}, {"installed", true}, {"benchmark_timeout_seconds", 90}},
                 {{"model", "mistral:7b"}, {"runtime", "native"}, {"installed", true}},
                 {{"model", "mistral:7b"}, {"runtime", "wsl"}, {"installed", false}},
             })},
            {"export_snapshot",
             {{"format", "markdown"},
              {"filename", "korvanta-pc-20261218.md"},
              {"destination", "downloads"},
              {"content", "# Rapport\n\nPret.\n"}}},
            {"ttl_seconds", 900}};
}

inline CheckedLaneStart checked_start(const json& request = start_request()) {
    return *parse_lane_start_request(*read_start_local_action_lane_request(request));
}

// A session without a server: what preparation and the tools read (a
// status read tears it down).
inline std::string put_session(const CheckedLaneStart& start = checked_start()) {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    LaneSession session;
    session.expires_at_ms = lane_now_ms() + static_cast<core::u128>(start.ttl_seconds) * 1000;
    session.allowed_models = start.allowed_models;
    session.export_snapshot = start.export_snapshot;
    // No server thread: nothing to wait for at stop.
    session.flags = {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    session.base_url = "http://127.0.0.1:9";
    session.session_id = "als-0123456789abcdef01234567";
    session.client_id = start.client_id;
    session.client_label = start.client_label;
    state.session = std::move(session);
    return "als-0123456789abcdef01234567";
}

template <class F>
inline auto with_session(F&& f) {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    return f(*state.session);
}

// Ends any lane and puts the clock back.
struct LaneReset {
    LaneReset() { clear(); }
    ~LaneReset() { clear(); }
    static void clear() {
        {
            LaneState& state = action_lane_state();
            std::lock_guard lock(state.mutex);
            if (state.session) state.session->executing_request_id.reset();
        }
        (void)stop_local_action_lane();
        force_stop_lane();
        testing::shift_lane_clock(0);
    }
};

}  // namespace korvanta::action_lane::lane_test
