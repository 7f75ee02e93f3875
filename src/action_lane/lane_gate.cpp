/*
 * Screens every HTTP request to the lane server, passes authorised POSTs to one of two JSON-RPC
 * handlers, and runs the server from bind to shutdown. The screen step works without the body and
 * either returns a whole answer or lets the request through; answer_mcp then reads the body and
 * picks the handler by path. Both work from the one context, whose lane token opens /mcp and whose
 * control token opens /control/mcp. When serving ends, the tokens are wiped before the listener is
 * closed.
 */
#include "action_lane/lane_gate.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "action_lane/lane_clock.hpp"
#include "action_lane/lane_protocol.hpp"
#include "core/secret.hpp"
#include "core/try.hpp"
#include "mcp_bridge/bridge_server.hpp"
#include "mcp_bridge/mcp_tools.hpp"

namespace korvanta::action_lane {

namespace {

using nlohmann::json;

std::string refusal(std::uint16_t status, std::string_view reason, std::string_view code, bool realm = false) {
    return lane_cors_response(status, reason, json{{"error", code}}, realm);
}

std::string read_refusal(const std::string& code) {
    const auto [status, reason] = shell::read_refusal_status(code);
    return refusal(status, reason, code);
}

}  // namespace

LaneGate::LaneGate(LaneServerContext context) : context_(std::move(context)) {}

// Covers gates that never reach lane_server_thread, such as one whose bind failed.
LaneGate::~LaneGate() { forget_tokens(); }

void LaneGate::forget_tokens() {
    core::wipe_secret(context_.lane_token);
    core::wipe_secret(context_.control_token);
}

std::optional<std::string> LaneGate::screen(const shell::PendingHttpRequest& pending) {
    // Counted before any check, so refused requests and health reads use up the session's
    // allowance too. The 360th request still passes the limit below; the 361st gets 429.
    const std::uint64_t arrived = ++requests_;
    // A peer with no known address is refused just like a remote one.
    if (!pending.peer || !mcp_bridge::is_loopback_peer(*pending.peer)) {
        return refusal(403, "Forbidden", "loopback_only");
    }
    if (arrived > kLaneRequestLimit) return refusal(429, "Too Many Requests", "session_request_limit");
    auto head = shell::read_http_head(pending, kLaneRequestBytes);
    if (!head) return read_refusal(head.error());
    const auto host = shell::header_value(*head, "host");
    if (!host || !shell::is_loopback_host(*host)) return refusal(421, "Misdirected Request", "loopback_host_required");
    // Origin may be absent, since clients other than browsers usually send none; only one that is
    // present and not loopback is refused.
    const auto origin = shell::header_value(*head, "origin");
    if (origin && !shell::is_loopback_origin(*origin)) return refusal(403, "Forbidden", "origin_not_allowed");
    // The routes below compare the whole target, so this check is what makes /v1/health?x=1 answer
    // 400 instead of 404.
    if (head->target.find('?') != std::string::npos) return refusal(400, "Bad Request", "query_parameters_forbidden");

    const std::uint64_t expires = core::to_json_u64(context_.expires_at_ms);
    // Both health routes answer before the bearer check and so need no token. A POST to either one
    // matches no route and gets 404, not 405.
    if (head->target == "/v1/health" && head->method == "GET") {
        return lane_cors_response(200, "OK",
                                  json{{"actions_execute_over_mcp", false},
                                       {"bind", "127.0.0.1"},
                                       {"expires_at_ms", expires},
                                       {"schema", "korvanta.local_action_lane_health.v0"},
                                       {"status", "ready"}},
                                  false);
    }
    if (head->target == "/v1/control/health" && head->method == "GET") {
        return lane_cors_response(200, "OK",
                                  json{{"authorization_channel", "conversation_go"},
                                       {"bind", "127.0.0.1"},
                                       {"expires_at_ms", expires},
                                       {"human_only_attested", false},
                                       {"one_shot", true},
                                       {"schema", "korvanta.local_action_control_health.v1"},
                                       {"status", "ready"}},
                                  false);
    }
    if (head->target != "/mcp" && head->target != "/control/mcp") {
        return refusal(404, "Not Found", "endpoint_not_found");
    }
    if (head->method != "POST") return refusal(405, "Method Not Allowed", "streamable_http_post_required");
    const std::string& token = head->target == "/mcp" ? context_.lane_token : context_.control_token;
    // An empty token authorises nobody, whatever the header holds.
    if (token.empty() || !shell::has_bearer_token(*head, token)) {
        return refusal(401, "Unauthorized", "bearer_token_required", true);
    }
    const auto type = shell::header_value(*head, "content-type");
    if (!type || !mcp_bridge::is_json_content_type(*type)) {
        return refusal(415, "Unsupported Media Type", "application_json_required");
    }
    return std::nullopt;
}

std::string LaneGate::answer_mcp(const shell::PendingHttpRequest& pending) {
    // The head is parsed again because screen keeps nothing but the request count. The body is
    // then read into this same head, from which the handlers take it.
    auto head = shell::read_http_head(pending, kLaneRequestBytes);
    if (!head) return read_refusal(head.error());
    if (auto body = shell::read_http_body(pending, kLaneRequestBytes, *head); !body) return read_refusal(body.error());
    if (head->target == "/control/mcp") {
        return handle_control_jsonrpc(head->body, context_.session_id, context_.app);
    }
    return handle_lane_jsonrpc(head->body, context_.session_id);
}

std::string LaneGate::refusal_text(std::uint16_t status, std::string_view reason, std::string_view code) {
    return refusal(status, reason, code);
}

std::expected<std::unique_ptr<LaneServer>, std::string> bind_lane_server(LaneServerContext context) {
    auto server = std::make_unique<LaneServer>();
    // Gate, routes and transport are built in this order because each later one is given a
    // reference to the one before. LaneServer declares them in the same order, so destruction runs
    // in reverse and the transport goes first. A failed bind returns its error and frees what was
    // already built.
    server->gate = std::make_unique<LaneGate>(std::move(context));
    server->routes = std::make_unique<LaneRoutes>(*server->gate);
    server->transport =
        KVH_TRY(shell::LoopbackTransport::bind(0, mcp_bridge::bridge_transport_limits(), *server->routes));
    return server;
}

void lane_server_thread(std::unique_ptr<LaneServer> server, const std::function<void()>& ready) {
    const LaneFlags flags = server->gate->context().flags;
    const core::u128 expires = server->gate->context().expires_at_ms;
    // Raised before ready is called, so whoever ready wakes already finds the flag set.
    flags.server_running->store(true);
    if (ready) ready();
    // Stop and expiry are looked at every 5 ms; either ends the serving.
    server->transport->run_until(
        [&] { return flags.stop_requested->load() || lane_now_ms() >= expires; }, std::chrono::milliseconds(5));
    server->gate->forget_tokens();
    server->transport.reset();
    // Lowered last: once a watcher sees false, the tokens are wiped and the transport is gone.
    flags.server_running->exchange(false);
}

}  // namespace korvanta::action_lane
