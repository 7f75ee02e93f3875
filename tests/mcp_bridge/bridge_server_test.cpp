/*
 * Checks the bridge's HTTP gate mostly from the outside: a real server runs on a loopback port in
 * its own thread, and the tests write requests to it and compare status, error code and headers.
 * Two tests hand the gate a request built in memory instead, because a peer address or an exact
 * declared length is easier to set there. Each test builds its own bridge, so the gate's request
 * and byte counters start fresh. The order in which the gate refuses things is part of what is
 * checked, so moving a check in the gate can break rows that look unrelated.
 */
#include "mcp_bridge/bridge_server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "mcp_bridge/bridge_fixture.hpp"
#include "mcp_bridge/capability_bridge.hpp"

namespace korvanta::mcp_bridge {
namespace {

using bridge_test::raw_exchange;
using nlohmann::json;

// A real bridge on 127.0.0.1 served by its own thread, its gate in view.
class LiveBridge {
public:
    // The gate pointer and the port are read before the server is moved into the thread, since the
    // local pointer is empty afterwards. The deadline is 600000 ms, ten minutes, from now, so
    // expiry does not interfere with a test.
    LiveBridge() {
        const json payload = bridge_test::valid_payload();
        BridgeDocuments documents;
        documents.capabilities_json = *validate_bridge_payload(payload);
        documents.passport_json = payload["passport"].dump();
        documents.models_json = R"({"schema":"korvanta.local_capability_models.v1"})";
        documents.handoff_json = R"({"schema":"korvanta.local_vantrel_handoff.v1"})";
        documents.payload = payload;
        auto server = bind_bridge_server(token, std::move(documents), bridge_now_ms() + 600000);
        EXPECT_TRUE(server.has_value());
        gate = (*server)->gate.get();
        port = (*server)->transport->port();
        capabilities = *validate_bridge_payload(payload);
        // The lambda is mutable because it moves the captured server on into the thread function.
        // The flags are copied, but both copies point to the same atomics, which is how the
        // destructor reaches the running server.
        thread_ = std::thread([server = std::move(*server), flags = flags]() mutable {
            bridge_server_thread(std::move(server), flags, nullptr);
        });
    }
    // The flag must be set before the join, or the join would wait for a server nobody told to
    // stop. Without the join, destroying a running std::thread would end the process.
    ~LiveBridge() {
        flags.stop->store(true);
        thread_.join();
    }

    // Adds no Host header, so a caller can leave it out or give a false one. Each header passed in
    // must end with its own CRLF. Content-Length is written only for a non-empty body, which lets
    // a row with an empty body declare a length of its own.
    bridge_test::RawAnswer send(std::string_view method, std::string_view target, std::string headers = "",
                                std::string_view body = "") {
        std::string request =
            std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + headers + "Connection: close\r\n";
        if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return raw_exchange(port, request + "\r\n" + std::string(body));
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string bearer() const { return "Authorization: Bearer " + token + "\r\n"; }

    const std::string token = std::string(64, 'f');
    BridgeFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    // Not owned: the gate belongs to the server that the thread holds, so the pointer is good only
    // until the destructor joins.
    BridgeGate* gate = nullptr;
    int port = 0;
    std::string capabilities;

private:
    std::thread thread_;
};

// Gives an empty string both for an empty body and for a JSON object without an error key, so 204
// and 200 rows can share the same expected value.
std::string error_of(const bridge_test::RawAnswer& answer) {
    return answer.body.empty() ? "" : json::parse(answer.body).value("error", "");
}

TEST(BridgeGate, OneRowPerStepThroughARealSocket) {
    LiveBridge bridge;
    const std::string host = bridge.host();
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    struct Row {
        std::string method, target, headers, body;
        int status;
        std::string error;
    };
    // The rows follow the gate's order, and many carry a second defect to prove which check comes
    // first. A foreign Origin without Host gets 421, not 403; GET /mcp without a token gets 405,
    // not 401. An unknown path gets 401 without the token and 404 with it, so only token holders
    // learn which paths exist. The trailing slash in /v1/health/ makes it a different path, which
    // needs the token.
    const Row rows[] = {
        {"POST", "/mcp", host + "Transfer-Encoding: chunked\r\n", "", 400, "transfer_encoding_not_supported"},
        {"POST", "/mcp", host + "Content-Length: 70000\r\n", "", 413, "request_too_large"},
        {"GET", "/v1/health", "Origin: http://evil.test\r\n", "", 421, "loopback_host_required"},
        {"GET", "/v1/health", "Host: example.org\r\n", "", 421, "loopback_host_required"},
        {"GET", "/v1/health", host + "Origin: http://evil.test\r\n", "", 403, "origin_not_allowed"},
        {"GET", "/v1/health?x=1", host, "", 400, "query_parameters_forbidden"},
        {"OPTIONS", "/anything", host + "Origin: http://localhost:5173\r\n", "", 204, ""},
        {"GET", "/mcp", host, "", 405, "streamable_http_post_required"},
        {"DELETE", "/mcp", host, "", 405, "streamable_http_post_required"},
        {"POST", "/mcp", host + json_type, ping, 401, "bearer_token_required"},
        {"POST", "/mcp", host + bridge.bearer() + "Content-Type: text/plain\r\n", ping, 415,
         "application_json_required"},
        {"POST", "/mcp", host + bridge.bearer() + "Content-Type: Application/JSON; charset=UTF-8\r\n", ping, 200, ""},
        {"POST", "/v1/health", host + json_type, "{}", 405, "read_only_get_required"},
        {"GET", "/v1/health", host, "", 200, ""},
        {"GET", "/v1/other", host, "", 401, "bearer_token_required"},
        {"GET", "/v1/capabilities", host + bridge.bearer(), "", 200, ""},
        {"GET", "/v1/other", host + bridge.bearer(), "", 404, "endpoint_not_found"},
        {"GET", "/v1/health/", host, "", 401, "bearer_token_required"},
    };
    for (const Row& row : rows) {
        const auto answer = bridge.send(row.method, row.target, row.headers, row.body);
        const std::string label = row.method + " " + row.target + " " + row.headers;
        EXPECT_EQ(answer.status, row.status) << label;
        EXPECT_EQ(error_of(answer), row.error) << label;
        EXPECT_TRUE(answer.has_header("MCP-Protocol-Version: 2025-11-25")) << label;
        EXPECT_TRUE(answer.has_header("Cache-Control: no-store, max-age=0")) << label;
        // Compares two booleans, so the challenge header must be there on a 401 and absent on any
        // other status.
        EXPECT_EQ(answer.has_header("WWW-Authenticate: Bearer realm=\"Korvanta Vovaz Capability Bridge\""),
                  row.status == 401)
            << label;
        EXPECT_EQ(answer.head.find("Access-Control-Allow-Origin: http://evil"), std::string::npos) << label;
    }
    const auto preflight = bridge.send("OPTIONS", "/mcp", host + "Origin: http://localhost:5173\r\n");
    EXPECT_TRUE(preflight.has_header("Access-Control-Allow-Origin: http://localhost:5173"));
    EXPECT_TRUE(preflight.has_header("Access-Control-Allow-Private-Network: true"));
    EXPECT_TRUE(preflight.body.empty());
    // Compared as text, not as parsed JSON: the endpoint must return the validated document byte
    // for byte.
    EXPECT_EQ(bridge.send("GET", "/v1/capabilities", host + bridge.bearer()).body, bridge.capabilities);
    EXPECT_EQ(json::parse(bridge.send("GET", "/v1/health", host).body)["status"], "ready");
}

// Both orders are tried for each header. The right token after a wrong one gives 200 and the
// reverse gives 401, so neither "first wins" nor "any match wins" would pass.
TEST(BridgeGate, RepeatedHeadersCountTheLastOne) {
    LiveBridge bridge;
    const std::string wrong = "Authorization: Bearer " + std::string(64, '0') + "\r\n";
    EXPECT_EQ(bridge.send("GET", "/v1/models", bridge.host() + wrong + bridge.bearer()).status, 200);
    EXPECT_EQ(bridge.send("GET", "/v1/models", bridge.host() + bridge.bearer() + wrong).status, 401);
    EXPECT_EQ(bridge.send("GET", "/v1/health", "Host: example.org\r\n" + bridge.host()).status, 200);
    EXPECT_EQ(bridge.send("GET", "/v1/health", bridge.host() + "Host: example.org\r\n").status, 421);
}

// What the transport refuses before the gate comes in the gate's form too.
TEST(BridgeGate, UnframableRequestsGetJsonRefusals) {
    LiveBridge bridge;
    // The first case ends its request line and its head with a bare LF. The second repeats
    // Content-Length with equal, correct values and is still refused, unlike a repeated Host or
    // Authorization, where the last one counts.
    const std::pair<std::string, std::pair<int, std::string>> cases[] = {
        {"GET /v1/health HTTP/1.1\n" + bridge.host() + "\n", {400, "request_malformed"}},
        {"POST /mcp HTTP/1.1\r\n" + bridge.host() + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
         {400, "request_malformed"}},
        {"GET /v1/health HTTP/1.1\r\n" + bridge.host() + "X-Pad: " + std::string(70000, 'p') + "\r\n\r\n",
         {413, "request_too_large"}},
    };
    for (const auto& [bytes, expected] : cases) {
        // Sent as raw bytes because send() would write proper line endings.
        const auto answer = bridge_test::raw_exchange(bridge.port, bytes);
        EXPECT_EQ(answer.status, expected.first) << bytes.substr(0, 40);
        EXPECT_EQ(error_of(answer), expected.second) << bytes.substr(0, 40);
        EXPECT_TRUE(answer.has_header("MCP-Protocol-Version: 2025-11-25"));
    }
}

TEST(BridgeGate, NonLoopbackPeersAreRefusedFirstAndCounted) {
    LiveBridge bridge;
    shell::PendingHttpRequest pending{"GET", "/v1/health", {{"Host", "127.0.0.1"}}, 0, std::nullopt, {}};
    const std::pair<std::optional<std::string>, int> cases[] = {
        {"10.0.0.5", 403},   {"192.168.1.2", 403}, {"2001:db8::1", 403}, {"::ffff:127.0.0.1", 403},
        {std::nullopt, 403}, {"127.8.9.10", 200},  {"::1", 200},
    };
    for (const auto& [peer, status] : cases) {
        pending.peer = peer;
        const std::string raw = bridge.gate->serve(pending);
        // "HTTP/1.1 " is nine characters long, so the three status digits start at offset 9.
        EXPECT_EQ(raw.substr(9, 3), std::to_string(status)) << peer.value_or("none");
        if (status == 403) EXPECT_TRUE(raw.ends_with(R"({"error":"loopback_only"})"));
    }
    // All seven calls count, the five refused ones included.
    EXPECT_EQ(bridge.gate->requests(), std::size(cases));
}

TEST(BridgeGate, HeadEstimateAtTheLimitIsReadAndOneMoreByteIsNot) {
    LiveBridge bridge;
    shell::PendingHttpRequest pending{
        "POST",
        "/mcp",
        {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + bridge.token}, {"Content-Type", "application/json"}},
        0,
        "127.0.0.1",
        {}};
    // Repeats the gate's own estimate: method, target, and name, value and 4 more for each header.
    // Here that is 8 + 17 + 88 + 32 = 145, so a declared body of 65391 bytes just fits in 65536
    // and 65392 does not.
    std::size_t head = pending.method.size() + pending.target.size();
    for (const auto& [name, value] : pending.headers) head += name.size() + value.size() + 4;
    for (const auto& [declared, status] : {std::pair<std::size_t, int>{65536 - head, 200}, {65537 - head, 413}}) {
        // The ping text is 40 characters long; trailing spaces bring it to the declared length and
        // leave it valid JSON.
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + std::string(declared - 40, ' ');
        pending.declared_length = declared;
        pending.read_body = [&body](std::string& out, std::size_t max) {
            out.append(body, 0, std::min(max, body.size()));
            return true;
        };
        const std::uint64_t before = bridge.gate->body_bytes_read();
        EXPECT_EQ(bridge.gate->serve(pending).substr(9, 3), std::to_string(status));
        EXPECT_EQ(bridge.gate->body_bytes_read() - before, status == 200 ? declared : 0u);
    }
    // Over the socket: refused from the head, and no body byte taken.
    const std::uint64_t before = bridge.gate->body_bytes_read();
    // 65537 exceeds the limit whatever the head adds. A thousand body bytes are really sent, yet
    // the counter must not move.
    const auto answer = bridge_test::raw_exchange(
        bridge.port, "POST /mcp HTTP/1.1\r\n" + bridge.host() + bridge.bearer() +
                         "Content-Type: application/json\r\nContent-Length: 65537\r\n\r\n" + std::string(1000, ' '));
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(bridge.gate->body_bytes_read(), before);
}

TEST(BridgeGate, The241stRequestIsRefusedWhateverItIs) {
    LiveBridge bridge;
    // GET and OPTIONS alternate to show that preflights use up the same allowance of 240.
    // Afterwards even OPTIONS gets 429, so the count is checked before the preflight answer.
    for (int i = 0; i < 240; ++i) {
        ASSERT_EQ(bridge.send(i % 2 == 0 ? "GET" : "OPTIONS", "/v1/health", bridge.host()).status,
                  i % 2 == 0 ? 200 : 204)
            << i;
    }
    for (const char* method : {"OPTIONS", "GET"}) {
        const auto answer = bridge.send(method, "/v1/health", bridge.host());
        EXPECT_EQ(answer.status, 429);
        EXPECT_EQ(error_of(answer), "session_request_limit");
    }
}

// curl's own framing: a chunked upload and a request without Host.
TEST(BridgeGate, CurlChunkedUploadAndMissingHostAreRefused) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl on this machine";
    LiveBridge bridge;
    const std::string base = "http://127.0.0.1:" + std::to_string(bridge.port);
    // Returns what the command printed. If the pipe cannot be opened the result is empty, which
    // then fails the comparison.
    const auto run = [](const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            ::pclose(pipe);
        }
        return out;
    };
    // The -w option appends a space and the status code to the body, so one string comparison
    // covers both.
    EXPECT_EQ(run("printf '{}' | /usr/bin/curl -s -w ' %{http_code}' -H 'Transfer-Encoding: chunked' "
                  "-H 'Content-Type: application/json' -H 'Authorization: Bearer " +
                  bridge.token + "' --data-binary @- " + base + "/mcp"),
              R"({"error":"transfer_encoding_not_supported"} 400)");
    // An empty 'Host:' makes curl leave the header out.
    EXPECT_EQ(run("/usr/bin/curl -s -w ' %{http_code}' -H 'Host:' " + base + "/v1/health"),
              R"({"error":"loopback_host_required"} 421)");
}

TEST(BridgeGate, ListensOnLoopbackOnly) {
    LiveBridge bridge;
    // The same port on another local address of this machine is not served.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(bridge.port));
    addr.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    fd = bridge_test::connect_loopback(bridge.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), 0x7F000001u);
    ::close(fd);
}

}  // namespace
}  // namespace korvanta::mcp_bridge
