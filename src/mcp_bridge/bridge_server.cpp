/*
 * Answers the requests of one open bridge and runs its serving loop. A transport request becomes a
 * pending record through pending_of, passes BridgeGate::screen, and goes on to answer_mcp only
 * when it is a POST on /mcp; the other routes are answered by screen itself from texts fixed at
 * start. bind_bridge_server builds the gate, routes and listener, and bridge_server_thread then
 * owns them until stop or expiry. The token lives in the gate and is wiped when serving ends.
 */
#include "mcp_bridge/bridge_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "core/secret.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "mcp_bridge/mcp_tools.hpp"

namespace korvanta::mcp_bridge {

namespace {

using nlohmann::json;

// The body is a JSON object with the code under "error". Only the 401 answers set realm.
std::string refusal(std::uint16_t status, std::string_view reason, std::string_view code,
                    const std::optional<std::string>& origin = std::nullopt, bool realm = false) {
    return bridge_json_response(status, reason, json{{"error", code}}, origin, realm);
}

std::string read_refusal(const std::string& code) {
    const auto [status, reason] = shell::read_refusal_status(code);
    return refusal(status, reason, code);
}

// Atomic because the server thread reads it at each expiry check while a test may change it from
// another thread.
std::atomic<std::int64_t> clock_shift{0};

}  // namespace

std::uint64_t bridge_now_ms() {
    // A negative shift wraps when converted to the unsigned type and the addition wraps back, so a
    // shift of -5000 gives now minus 5000.
    return core::to_json_u64(core::now_ms() + static_cast<core::u128>(clock_shift.load()));
}

namespace testing {
void shift_bridge_clock(std::int64_t ms) { clock_shift.store(ms); }
}  // namespace testing

bool is_loopback_peer(std::string_view address) {
    const std::string text(address);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

BridgeGate::BridgeGate(std::string token, BridgeDocuments documents, std::uint64_t expires_at_ms)
    : token_(std::move(token)), documents_(std::move(documents)), expires_at_ms_(expires_at_ms) {}

// Covers a gate that never reaches the serving thread, for example when binding the port fails.
BridgeGate::~BridgeGate() { forget_token(); }

void BridgeGate::forget_token() {
    core::wipe_secret(token_);
}

std::optional<std::string> BridgeGate::screen(const shell::PendingHttpRequest& pending) {
    // Counted before any check, so refused requests use up the session's allowance too: the 240th
    // request can still pass and the 241st gets 429.
    const std::uint64_t arrived = ++requests_;
    if (!pending.peer || !is_loopback_peer(*pending.peer)) return refusal(403, "Forbidden", "loopback_only");
    if (arrived > kBridgeRequestLimit) return refusal(429, "Too Many Requests", "session_request_limit");
    auto head = shell::read_http_head(pending, kBridgeRequestBytes);
    if (!head) return read_refusal(head.error());
    const auto host = shell::header_value(*head, "host");
    if (!host || !shell::is_loopback_host(*host)) {
        return refusal(421, "Misdirected Request", "loopback_host_required");
    }
    // A missing Origin is accepted, since clients outside a browser normally send none. Once it
    // has passed, the origin is handed to every later answer.
    const auto origin = shell::header_value(*head, "origin");
    if (origin && !shell::is_loopback_origin(*origin)) return refusal(403, "Forbidden", "origin_not_allowed");
    // With queries ruled out, the targets below can be compared as whole strings.
    if (head->target.find('?') != std::string::npos) {
        return refusal(400, "Bad Request", "query_parameters_forbidden", origin);
    }
    // Answered before the token checks because a browser's preflight request carries no
    // Authorization header.
    if (head->method == "OPTIONS") return bridge_json_response(204, "No Content", nullptr, origin, false);
    if (head->target == "/mcp") {
        if (head->method != "POST") {
            return refusal(405, "Method Not Allowed", "streamable_http_post_required", origin);
        }
        if (!shell::has_bearer_token(*head, token_)) {
            return refusal(401, "Unauthorized", "bearer_token_required", origin, true);
        }
        const auto type = shell::header_value(*head, "content-type");
        if (!type || !is_json_content_type(*type)) {
            return refusal(415, "Unsupported Media Type", "application_json_required", origin);
        }
        // No answer yet: the caller must go on to answer_mcp, which reads the body.
        return std::nullopt;
    }
    if (head->method != "GET") return refusal(405, "Method Not Allowed", "read_only_get_required", origin);
    // Health is the one GET route answered without a token, so it has to stay above the bearer
    // check.
    if (head->target == "/v1/health") {
        return bridge_json_response(200, "OK",
                                    json{{"schema", "korvanta.local_capability_bridge_health.v1"},
                                         {"status", "ready"},
                                         {"read_only", true},
                                         {"bind", "127.0.0.1"},
                                         {"expires_at_ms", expires_at_ms_}},
                                    origin, false);
    }
    // Checked before the route lookup, so an unknown path without the token gets 401 and not 404.
    if (!shell::has_bearer_token(*head, token_)) {
        return refusal(401, "Unauthorized", "bearer_token_required", origin, true);
    }
    const std::string* stored = head->target == "/v1/models"         ? &documents_.models_json
                                : head->target == "/v1/passport"     ? &documents_.passport_json
                                : head->target == "/v1/vantrel"      ? &documents_.handoff_json
                                : head->target == "/v1/capabilities" ? &documents_.capabilities_json
                                                                     : nullptr;
    if (stored == nullptr) return refusal(404, "Not Found", "endpoint_not_found", origin);
    return bridge_text_response(200, "OK", *stored, origin);
}

// Does not repeat the checks on peer, token or content type, so it must only follow a screen that
// returned nullopt. The head is read again because screen keeps none.
std::string BridgeGate::answer_mcp(const shell::PendingHttpRequest& pending) {
    auto head = shell::read_http_head(pending, kBridgeRequestBytes);
    if (!head) return read_refusal(head.error());
    shell::PendingHttpRequest counted = pending;
    // Wraps the request's reader to count what each call appends: if out grows from 100 to 150
    // bytes, 50 are added, even when the read then fails. A request without a reader counts as
    // having an empty body.
    counted.read_body = [this, &pending](std::string& out, std::size_t max) {
        const std::size_t before = out.size();
        const bool ok = !pending.read_body || pending.read_body(out, max);
        body_bytes_ += out.size() - before;
        return ok;
    };
    if (auto body = shell::read_http_body(counted, kBridgeRequestBytes, *head); !body)
        return read_refusal(body.error());
    return handle_jsonrpc_request(head->body, documents_.payload, expires_at_ms_, shell::header_value(*head, "origin"));
}

std::string BridgeGate::serve(const shell::PendingHttpRequest& pending) {
    if (auto answer = screen(pending)) return std::move(*answer);
    return answer_mcp(pending);
}

shell::PendingHttpRequest pending_of(const shell::HttpRequest& request, const std::string* body) {
    shell::PendingHttpRequest pending;
    pending.method = request.method;
    pending.target = request.target;
    pending.headers = request.headers;
    // An empty peer leaves the field unset, which screen refuses as not loopback.
    if (!request.peer.empty()) pending.peer = request.peer;
    const std::string length = request.header("Content-Length");
    if (!length.empty()) {
        // Nineteen digits are at most 9999999999999999999, below the 64-bit maximum of
        // 18446744073709551615, so stoull cannot overflow.
        const bool digits = length.size() <= 19 &&
                            std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
        // An unreadable length is as large as a length can be: refused by the size estimate.
        pending.declared_length = digits ? std::stoull(length) : std::numeric_limits<std::uint64_t>::max();
    }
    if (body != nullptr) {
        // Holds only the pointer, so the body must outlive every use of the returned record.
        pending.read_body = [body](std::string& out, std::size_t max) {
            out.append(*body, 0, std::min(max, body->size()));
            return true;
        };
    }
    return pending;
}

std::string BridgeGate::refusal_text(std::uint16_t status, std::string_view reason, std::string_view code) {
    return refusal(status, reason, code);
}

shell::LoopbackLimits bridge_transport_limits() {
    shell::LoopbackLimits limits;
    limits.max_body_bytes = kBridgeRequestBytes;
    limits.max_event_streams = 0;
    limits.stream_queue_bytes = 0;
    // The single worker is what makes GatedRoutes serve requests one at a time.
    limits.workers = 1;
    limits.pollers = 1;
    limits.listen_backlog = 64;
    return limits;
}

std::expected<std::unique_ptr<BridgeServer>, std::string> bind_bridge_server(std::string token,
                                                                             BridgeDocuments documents,
                                                                             std::uint64_t expires_at_ms) {
    // Each part refers to the one before it, so the order is fixed. All three sit on the heap, so
    // handing the server to another thread leaves those references valid.
    auto server = std::make_unique<BridgeServer>();
    server->gate = std::make_unique<BridgeGate>(std::move(token), std::move(documents), expires_at_ms);
    server->routes = std::make_unique<BridgeRoutes>(*server->gate);
    server->transport = KVH_TRY(shell::LoopbackTransport::bind(0, bridge_transport_limits(), *server->routes));
    return server;
}

void bridge_server_thread(std::unique_ptr<BridgeServer> server, BridgeFlags flags, const std::function<void()>& ready) {
    // Raised before ready is called, so whoever waits for ready already finds the flag set.
    flags.running->store(true);
    if (ready) ready();
    const std::uint64_t expires = server->gate->expires_at_ms();
    // Stop and expiry are looked at every 10 ms; either ends the serving.
    server->transport->run_until([&] { return flags.stop->load() || bridge_now_ms() >= expires; },
                                 std::chrono::milliseconds(10));
    // The running flag goes down last because await_closed takes it to mean that the port is
    // closed.
    server->gate->forget_token();
    server->transport.reset();
    flags.running->store(false);
}

}  // namespace korvanta::mcp_bridge
