#pragma once
// One open bridge's server: the gate every request passes, in a fixed order,
// before a read-only REST route or the MCP endpoint answers it; and the
// transport routes that put one bridge's requests through it one at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/loopback_mcp.hpp"
#include "shell/loopback_transport.hpp"

namespace korvanta::mcp_bridge {

inline constexpr std::size_t kBridgeRequestLimit = 240;
inline constexpr std::size_t kBridgeRequestBytes = 65536;

// The texts fixed at start (compact, keys in byte order) and the payload.
struct BridgeDocuments {
    std::string capabilities_json;
    std::string passport_json;
    std::string models_json;
    std::string handoff_json;
    nlohmann::json payload;
};

// The clock of the bridge's expiry: now_ms, moved by the tests.
std::uint64_t bridge_now_ms();
namespace testing {
void shift_bridge_clock(std::int64_t ms);
}  // namespace testing

// Whether an address is IPv4 127.0.0.0/8 or IPv6 ::1.
bool is_loopback_peer(std::string_view address);

class BridgeGate {
public:
    BridgeGate(std::string token, BridgeDocuments documents, std::uint64_t expires_at_ms);
    ~BridgeGate();
    BridgeGate(const BridgeGate&) = delete;
    BridgeGate& operator=(const BridgeGate&) = delete;

    // Counts the request and runs every step that needs no body: the whole
    // answer, or nullopt for a POST on /mcp that passed them (its body is
    // read by answer_mcp).
    std::optional<std::string> screen(const shell::PendingHttpRequest& pending);
    // The body read under the limit, then the JSON-RPC answer.
    std::string answer_mcp(const shell::PendingHttpRequest& pending);
    // Both, for one request record.
    std::string serve(const shell::PendingHttpRequest& pending);

    std::uint64_t requests() const { return requests_.load(); }
    // Body bytes taken from requests so far.
    std::uint64_t body_bytes_read() const { return body_bytes_.load(); }
    std::uint64_t expires_at_ms() const { return expires_at_ms_; }
    // Overwrites the token: no request passes a bearer check afterwards.
    void forget_token();
    // A refusal's whole answer, in the bridge's headers.
    static std::string refusal_text(std::uint16_t status, std::string_view reason, std::string_view code);

private:
    std::string token_;
    BridgeDocuments documents_;
    std::uint64_t expires_at_ms_;
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> body_bytes_{0};
};

shell::LoopbackLimits bridge_transport_limits();
// The record of a transport request; the body, when given, is what its
// reader hands out.
shell::PendingHttpRequest pending_of(const shell::HttpRequest& request, const std::string* body);

// A gate as the transport's routes: every request screened first, one
// worker, so requests are served one at a time in arrival order. Gate gives
// screen and answer_mcp (as BridgeGate's), and refusal_text(status, reason,
// code): the whole HTTP answer of a refusal in its own headers.
template <class Gate>
class GatedRoutes : public shell::LoopbackRoutes {
public:
    explicit GatedRoutes(Gate& gate) : gate_(gate) {}
    bool screens_head() const override { return true; }
    // 400 "request_malformed", 411 "length_required", and a head past the
    // transport's 64 KiB 413 "request_too_large", as the gate answers them.
    shell::HttpAnswer own_refusal(shell::HttpAnswer answer) const override {
        if (answer.status == 431 || answer.status == 413) {
            return shell::response_from_raw_http(Gate::refusal_text(413, "Payload Too Large", shell::kRequestTooLarge));
        }
        if (answer.status == 411) {
            return shell::response_from_raw_http(Gate::refusal_text(411, "Length Required", "length_required"));
        }
        return shell::response_from_raw_http(Gate::refusal_text(400, "Bad Request", "request_malformed"));
    }
    std::optional<shell::HttpAnswer> admit(const shell::HttpRequest& request) const override {
        const shell::PendingHttpRequest pending = pending_of(request, nullptr);
        if (auto answer = gate_.screen(pending)) return shell::response_from_raw_http(*answer);
        // A POST without a length has an empty body: answered here, as the
        // transport would ask for a length.
        if (request.header("Content-Length").empty()) return shell::response_from_raw_http(gate_.answer_mcp(pending));
        return std::nullopt;
    }
    // Every request without a body is answered by admit.
    shell::HttpAnswer get(const shell::HttpRequest&) override {
        return shell::response_from_raw_http(Gate::refusal_text(404, "Not Found", "endpoint_not_found"));
    }
    void post(const shell::HttpRequest& request, std::string body, shell::AnswerSink answer) override {
        answer(shell::response_from_raw_http(gate_.answer_mcp(pending_of(request, &body))));
    }

private:
    Gate& gate_;
};

using BridgeRoutes = GatedRoutes<BridgeGate>;

// The server of one open bridge: its gate and its listener on 127.0.0.1.
struct BridgeServer {
    std::unique_ptr<BridgeGate> gate;
    std::unique_ptr<BridgeRoutes> routes;
    std::unique_ptr<shell::LoopbackTransport> transport;
};

// Binds 127.0.0.1 on a port the system picks.
std::expected<std::unique_ptr<BridgeServer>, std::string> bind_bridge_server(std::string token,
                                                                             BridgeDocuments documents,
                                                                             std::uint64_t expires_at_ms);

struct BridgeFlags {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> running;
};

// The server thread's body: raises the running flag, calls `ready`, serves
// until the stop flag or the expiry (looked at every few milliseconds),
// then forgets the token, closes the listener and lowers the running flag.
void bridge_server_thread(std::unique_ptr<BridgeServer> server, BridgeFlags flags, const std::function<void()>& ready);

}  // namespace korvanta::mcp_bridge
