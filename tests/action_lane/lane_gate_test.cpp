/*
 * Checks which requests the lane's HTTP gate lets through and which error code each refusal
 * carries. Two tests talk to a running lane over a socket; the third calls LaneGate::screen
 * directly, so that it can choose the peer address. LiveLane opens the lane and keeps its status
 * document, whose tokens, port and expiry are used to build the requests and the expected answers.
 * The lane state is shared by the whole process, so the socket tests create a LaneReset before the
 * lane.
 */
#include "action_lane/lane_gate.hpp"

#include <gtest/gtest.h>

#include "action_lane/lane_fixture.hpp"
#include "mcp_bridge/bridge_fixture.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::LaneReset;
using mcp_bridge::bridge_test::raw_exchange;
using mcp_bridge::bridge_test::RawAnswer;
using nlohmann::json;

// A lane opened without its dialog, served by its own thread on 127.0.0.1.
struct LiveLane {
    LiveLane() {
        auto started = open_action_lane(lane_test::checked_start(), nullptr);
        EXPECT_TRUE(started.has_value()) << started.error();
        status = json::parse(started->dump());
        const std::string url = status["base_url"];
        port = std::stoi(url.substr(url.rfind(':') + 1));
    }
    // Headers are spliced in as given, so each must end with CRLF. No Host is added, which lets a
    // row leave it out or send a foreign one.
    RawAnswer send(std::string_view method, std::string_view target, std::string headers = "",
                   std::string_view body = "") const {
        std::string request =
            std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + headers + "Connection: close\r\n";
        // The length is written only for a real body, so a row with an empty one can declare its
        // own, such as 70000, or send Transfer-Encoding without a second length beside it.
        if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return raw_exchange(port, request + "\r\n" + std::string(body));
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string bearer(std::string_view which) const {
        return "Authorization: Bearer " + status[std::string(which)].get<std::string>() + "\r\n";
    }
    json status;
    int port = 0;
};

// Gives the text of a string "error" member and an empty string for anything else: no body, a body
// that is not JSON (the parse is told not to throw), or a JSON-RPC error, whose "error" is an
// object. Accepted rows therefore expect "".
std::string code_of(const RawAnswer& answer) {
    if (answer.body.empty()) return "";
    const json body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : "";
}

TEST(LaneGate, OneRowPerStepThroughARealSocket) {
    // Declared before the lane so that its constructor ends a lane left by an earlier test and its
    // destructor stops this one.
    LaneReset reset;
    const LiveLane lane;
    const std::string host = lane.host();
    const std::string json_type = "Content-Type: application/json; charset=utf-8\r\n";
    const std::string lane_token = lane.bearer("token");
    const std::string control_token = lane.bearer("control_token");
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    struct Row {
        std::string method, target, headers, body;
        int status;
        std::string code;
    };
    // Rows with several defects fix the order of the checks. The 70000-byte row has a foreign
    // Origin and no Host but gets 413, so size is judged first; "/mcp?x=1" has no token but gets
    // 400, not 401. A bare "?" counts as a query. Each token opens its own endpoint and not the
    // other. The scheme "Bearer" is matched with its case, while the content type is not.
    const Row rows[] = {
        {"POST", "/mcp", host + lane_token + json_type + "Transfer-Encoding: chunked\r\n", "", 400,
         "transfer_encoding_not_supported"},
        {"POST", "/mcp", "Origin: http://evil.test\r\nContent-Length: 70000\r\n", "", 413, "request_too_large"},
        {"GET", "/v1/health", "", "", 421, "loopback_host_required"},
        {"GET", "/v1/health", "Host: example.org\r\n", "", 421, "loopback_host_required"},
        {"GET", "/v1/health", "Host: localhost:" + std::to_string(lane.port) + "\r\n", "", 200, ""},
        {"GET", "/v1/health", host + "Origin: http://evil.test\r\n", "", 403, "origin_not_allowed"},
        {"GET", "/v1/health", host + "Origin: null\r\n", "", 403, "origin_not_allowed"},
        {"GET", "/v1/health", host + "Origin: https://127.0.0.1\r\n", "", 403, "origin_not_allowed"},
        {"GET", "/v1/health", host + "Origin: http://127.0.0.1:5173\r\n", "", 200, ""},
        {"POST", "/mcp?x=1", host + json_type, ping, 400, "query_parameters_forbidden"},
        {"GET", "/v1/health?", host, "", 400, "query_parameters_forbidden"},
        {"GET", "/mcp", host + lane_token, "", 405, "streamable_http_post_required"},
        {"OPTIONS", "/mcp", host, "", 405, "streamable_http_post_required"},
        {"OPTIONS", "/v1/health", host, "", 404, "endpoint_not_found"},
        {"POST", "/v1/health", host + json_type, ping, 404, "endpoint_not_found"},
        {"POST", "/mcp/", host + lane_token + json_type, ping, 404, "endpoint_not_found"},
        {"GET", "/v1/models", host, "", 404, "endpoint_not_found"},
        {"POST", "/mcp", host + json_type, ping, 401, "bearer_token_required"},
        {"POST", "/control/mcp", host + lane_token + json_type, ping, 401, "bearer_token_required"},
        {"POST", "/mcp", host + control_token + json_type, ping, 401, "bearer_token_required"},
        {"POST", "/mcp", host + "Authorization: bearer " + lane.status["token"].get<std::string>() + "\r\n" + json_type,
         ping, 401, "bearer_token_required"},
        {"POST", "/mcp", host + lane_token + "Content-Type: text/plain\r\n", ping, 415, "application_json_required"},
        {"POST", "/mcp", host + lane_token, ping, 415, "application_json_required"},
        {"POST", "/mcp", host + lane_token + json_type, ping, 200, ""},
        {"POST", "/control/mcp", host + control_token + "Content-Type: APPLICATION/JSON\r\n", ping, 200, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target + " " + row.headers);
        const RawAnswer answer = lane.send(row.method, row.target, row.headers, row.body);
        EXPECT_EQ(answer.status, row.status) << answer.head << answer.body;
        EXPECT_EQ(code_of(answer), row.code);
        EXPECT_TRUE(answer.has_header("Access-Control-Allow-Origin: null")) << answer.head;
        EXPECT_TRUE(answer.has_header("MCP-Protocol-Version: 2025-11-25"));
        // Compares two booleans, so the challenge header must be present on a 401 and absent on
        // the other answers.
        EXPECT_EQ(answer.has_header("WWW-Authenticate: Bearer realm=\"korvanta-local-action\""), row.status == 401);
        EXPECT_EQ(answer.head.find("Access-Control-Allow-Origin: http"), std::string::npos);
    }

    const json health = json::parse(lane.send("GET", "/v1/health", host).body);
    EXPECT_EQ(health, json({{"actions_execute_over_mcp", false},
                            {"bind", "127.0.0.1"},
                            {"expires_at_ms", lane.status["expires_at_ms"]},
                            {"schema", "korvanta.local_action_lane_health.v0"},
                            {"status", "ready"}}));
    const RawAnswer control = lane.send("GET", "/v1/control/health", host);
    EXPECT_EQ(
        control.body,
        R"({"authorization_channel":"conversation_go","bind":"127.0.0.1","expires_at_ms":)" +
            lane.status["expires_at_ms"].dump() +
            R"(,"human_only_attested":false,"one_shot":true,"schema":"korvanta.local_action_control_health.v1","status":"ready"})");
}

TEST(LaneGate, RefusedRequestsCountTowardTheCap) {
    LaneReset reset;
    const LiveLane lane;
    // These requests carry no token and are refused with 401, yet they use up the allowance: 359
    // of them plus the health read below make 360, and the next request meets the limit.
    for (int i = 0; i < 359; ++i) {
        ASSERT_EQ(lane.send("POST", "/mcp", lane.host(), "{}").status, 401) << i;
    }
    EXPECT_EQ(lane.send("GET", "/v1/health", lane.host()).status, 200) << "the 360th is served";
    // A valid token does not lift the limit. The POST has no Content-Type and would otherwise get
    // 415, so the cap is tested before the content type.
    for (const auto& [method, target] : {std::pair{"GET", "/v1/health"}, std::pair{"POST", "/mcp"}}) {
        const RawAnswer answer = lane.send(method, target, lane.host() + lane.bearer("token"));
        EXPECT_EQ(answer.status, 429);
        EXPECT_EQ(code_of(answer), "session_request_limit");
    }
}

TEST(LaneGate, PeerTestComesFirstAndStillCounts) {
    LaneServerContext context;
    context.lane_token = std::string(64, 'a');
    context.control_token = std::string(64, 'b');
    context.expires_at_ms = lane_now_ms() + 60000;
    LaneGate gate(std::move(context));
    shell::PendingHttpRequest pending;
    pending.method = "GET";
    pending.target = "/v1/health";
    pending.headers = {{"Host", "127.0.0.1:1"}};
    for (const char* peer : {"192.168.1.20", "::ffff:10.0.0.1", "fe80::1"}) {
        pending.peer = peer;
        // Only the body matters to code_of, so the status and head of the RawAnswer are left as 0
        // and empty.
        EXPECT_EQ(code_of({0, "", shell::response_from_raw_http(*gate.screen(pending)).body}), "loopback_only") << peer;
    }
    // A connection whose peer address is unknown is treated as not loopback.
    pending.peer.reset();
    EXPECT_EQ(code_of({0, "", shell::response_from_raw_http(*gate.screen(pending)).body}), "loopback_only");
    pending.peer = "::1";
    EXPECT_EQ(shell::response_from_raw_http(*gate.screen(pending)).status, 200);
    while (gate.requests() < 400) (void)gate.screen(pending);
    // Five calls were made before the loop, which brings the count to 400, past the cap of 360. A
    // foreign peer still gets loopback_only here, so the peer test runs before the cap.
    pending.peer = "10.1.2.3";
    EXPECT_EQ(code_of({0, "", shell::response_from_raw_http(*gate.screen(pending)).body}), "loopback_only");
    pending.peer = "127.8.9.10";
    EXPECT_EQ(code_of({0, "", shell::response_from_raw_http(*gate.screen(pending)).body}), "session_request_limit");
    // 400 from the loop plus the two refusals above: both kinds are counted.
    EXPECT_EQ(gate.requests(), 402u);
}

}  // namespace
}  // namespace korvanta::action_lane
