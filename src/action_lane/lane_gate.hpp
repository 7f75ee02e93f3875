#pragma once
// One lane session's loopback server: the gate every request passes, in a
// fixed order, before a health route or one of the two MCP endpoints
// answers it, over the shell's loopback transport with one worker, so
// requests are served one at a time in arrival order.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "action_lane/lane_state.hpp"
#include "core/app_handle.hpp"
#include "mcp_bridge/bridge_server.hpp"
#include "shell/loopback_mcp.hpp"
#include "shell/loopback_transport.hpp"

namespace korvanta::action_lane {

inline constexpr std::uint64_t kLaneRequestLimit = 360;
inline constexpr std::size_t kLaneRequestBytes = 65536;

struct LaneServerContext {
    core::u128 expires_at_ms = 0;
    core::AppHandle* app = nullptr;
    std::string lane_token;
    std::string control_token;
    std::string session_id;
    LaneFlags flags;
};

class LaneGate {
public:
    explicit LaneGate(LaneServerContext context);
    ~LaneGate();
    LaneGate(const LaneGate&) = delete;
    LaneGate& operator=(const LaneGate&) = delete;

    // Counts the request and runs every step that needs no body: the whole
    // answer, or nullopt for an authorised POST on an MCP path.
    std::optional<std::string> screen(const shell::PendingHttpRequest& pending);
    // The body read under the limit, then the endpoint's JSON-RPC answer.
    std::string answer_mcp(const shell::PendingHttpRequest& pending);

    std::uint64_t requests() const { return requests_.load(); }
    const LaneServerContext& context() const { return context_; }
    // Overwrites both tokens: no request passes a bearer check afterwards.
    void forget_tokens();
    // A refusal's whole answer, in the lane's headers.
    static std::string refusal_text(std::uint16_t status, std::string_view reason, std::string_view code);

private:
    LaneServerContext context_;
    std::atomic<std::uint64_t> requests_{0};
};

using LaneRoutes = mcp_bridge::GatedRoutes<LaneGate>;

struct LaneServer {
    std::unique_ptr<LaneGate> gate;
    std::unique_ptr<LaneRoutes> routes;
    std::unique_ptr<shell::LoopbackTransport> transport;
};

// Binds 127.0.0.1 on a port the system picks.
std::expected<std::unique_ptr<LaneServer>, std::string> bind_lane_server(LaneServerContext context);

// The server thread's body: raises server_running, calls `ready`, serves
// until stop_requested or the expiry (looked at every few milliseconds),
// then forgets the tokens, closes the listener and lowers server_running.
void lane_server_thread(std::unique_ptr<LaneServer> server, const std::function<void()>& ready);

}  // namespace korvanta::action_lane
