#pragma once
// A lane start as the page sends it, a session put straight into the lane
// state (for the rules that need no server), a public relay as its producer
// seals it, and cleanup between tests.
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "action_lane/lane_actions.hpp"
#include "action_lane/lane_clock.hpp"
#include "action_lane/lane_session.hpp"
#include "action_lane/lane_state.hpp"
#include "core/canonical_json.hpp"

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

// A time as a relay writes it: UTC, milliseconds, "Z".
inline std::string utc_stamp(core::u128 ms) {
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// Digest and id as a relay producer sets them: the digest of the canonical
// text without the two sealing members.
inline void seal_relay(json& relay) {
    json body = relay;
    body.erase("handoff_id");
    body.erase("plan_sha256");
    const std::string digest = core::canonical_json_digest(body);
    relay["plan_sha256"] = digest;
    relay["handoff_id"] = "handoff-" + digest.substr(0, 24);
}

// What a public relay asks for one preparation tool.
struct RelayParts {
    std::string workflow;
    std::string objective;
    std::string target;
    std::string observation_tool;
    std::string preparation_tool;
    json required_evidence;
    json limits;
};

// The relay made at CREATED and valid TTL seconds, sealed.
inline json sealed_relay(const RelayParts& parts, core::u128 created, std::uint64_t ttl = 900) {
    json r = {
        {"schema_version", "korvanta.local_handoff.v1"},
        {"contract_version", "2026-08-15.candidate.2"},
        {"control_plane_contract", "korvanta.control-plane.v1"},
        {"source", "public_site_mcp"},
        {"destination", "local_helmora"},
        {"workflow", parts.workflow},
        {"objective", parts.objective},
        {"target", parts.target},
        {"created_at", utc_stamp(created)},
        {"expires_at", utc_stamp(created + static_cast<core::u128>(ttl) * 1000)},
        {"ttl_seconds", ttl},
        {"local_mapping",
         {{"observation_tool", parts.observation_tool},
          {"preparation_tool", parts.preparation_tool},
          {"control_tool", "korvanta_action_go"},
          {"authorization_channel", "conversation_go"}}},
        {"required_evidence", parts.required_evidence},
        {"execution",
         {{"authorized", false},
          {"commands_included", false},
          {"endpoint_included", false},
          {"token_included", false},
          {"human_only_attested", false},
          {"local_revalidation_required", true},
          {"exact_plan_go_required", true}}},
        {"canonicalization", "sorted-json-utf8-v1"},
        {"limits", parts.limits},
    };
    seal_relay(r);
    return r;
}

// The runtime's routes to one fake Ollama at BASE_URL: its API only, no WSL,
// Docker or Ollama command line.
inline RuntimeRoutes loopback_runtime_routes(const std::string& base_url) {
    RuntimeRoutes routes;
    routes.endpoints.api_base_url = base_url;
    routes.endpoints.wsl_api_base_url = base_url;
    routes.endpoints.wsl_program = "/nonexistent/wsl.exe";
    routes.endpoints.wsl_is_host = false;
    routes.endpoints.docker_program = "/nonexistent/docker";
    routes.endpoints.ollama_program = "/nonexistent/ollama";
    routes.pull.endpoints = routes.endpoints;
    routes.pull.api_bases = {base_url};
    return routes;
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
