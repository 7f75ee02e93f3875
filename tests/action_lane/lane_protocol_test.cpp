/*
 * Feeds JSON-RPC text straight to the lane and control handlers, without a socket, and checks the
 * raw HTTP answers. The helpers lane() and control() call a handler and pass its text to split(),
 * which cuts it into status, head and body. Many answers are compared as exact text, so member
 * order and spacing are part of what is checked. The tests whose tools read or change requests
 * first put a session into the shared lane state and use LaneReset to clear it.
 */
#include "action_lane/lane_protocol.hpp"

#include <gtest/gtest.h>

#include "action_lane/lane_fixture.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::LaneReset;
using nlohmann::json;

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// The text must contain the blank line that ends the headers. The head keeps the CRLF of its last
// header, so a search for "\r\nName: value\r\n" also finds that one. "HTTP/1.1 " is nine
// characters long, so the three at index 9 are the status, such as 200.
Answer split(const std::string& raw) {
    Answer out;
    const std::size_t end = raw.find("\r\n\r\n");
    out.head = raw.substr(0, end + 2);
    out.body = raw.substr(end + 4);
    out.status = std::stoi(raw.substr(9, 3));
    return out;
}

// The default id is the one put_session stores, but messages that do not touch the lane's requests
// are also sent with no session in place.
Answer lane(std::string_view body, std::string_view session = "als-0123456789abcdef01234567") {
    return split(handle_lane_jsonrpc(body, session));
}
// The null last argument is enough for what is sent here: protocol messages, and one GO that is
// refused for its absent request id.
Answer control(std::string_view body) { return split(handle_control_jsonrpc(body, "als-x", nullptr)); }

TEST(LaneJsonRpc, MessageChecksOnBothEndpoints) {
    struct Row {
        std::string body;
        std::string answer;  // the exact body
    };
    // Text that is not JSON gives -32700, while an array or a wrong version gives -32600. The id
    // is echoed as soon as the message is an object, even when it is itself an object, and is null
    // if absent. The number 2.0 is not the string "2.0", and that row has no id yet gets an error,
    // so the version is checked before a message counts as a notification. An explicit null id is
    // still a request and gets a result.
    const Row rows[] = {
        {"", R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"{", R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":7,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"JSON-RPC 2.0 required"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":2.0,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"JSON-RPC 2.0 required"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"a","method":5})",
         R"({"error":{"code":-32600,"message":"JSON-RPC method required"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"ping"})", R"({"id":{"k":[1]},"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"Tools/List"})",
         R"({"error":{"code":-32601,"message":"MCP method not found: Tools/List"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
         R"({"id":3,"jsonrpc":"2.0","result":{"resources":[]}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"resources/templates/list"})",
         R"({"id":4,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})", R"({"id":5,"jsonrpc":"2.0","result":{"prompts":[]}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        for (const Answer& answer : {lane(row.body), control(row.body)}) {
            // JSON-RPC errors travel in an HTTP 200 as well; the failure shows only in the body.
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, row.answer);
        }
    }
}

TEST(LaneJsonRpc, NotificationsAreAcceptedAndDoNothing) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    // Neither body has an id. The second names a tool that prepares a request when called with an
    // id, so the empty request list checked at the end shows that the call was dropped and not
    // merely left unanswered.
    for (const char* body :
         {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"korvanta_prepare_report_export"}})"}) {
        const Answer answer = lane(body, session);
        EXPECT_EQ(answer.status, 202);
        EXPECT_EQ(answer.body, "null");
        EXPECT_NE(answer.head.find("HTTP/1.1 202 Accepted\r\n"), std::string::npos);
    }
    EXPECT_EQ(lane_test::with_session([](LaneSession& s) { return s.requests.size(); }), 0u);
}

TEST(LaneJsonRpc, InitializeOfEachEndpoint) {
    struct Row {
        std::string params;
        std::string version;
    };
    // Two older versions are accepted and echoed. An unsupported one, a number instead of a
    // string, and absent params all fall back to 2025-11-25.
    const Row rows[] = {
        {R"(,"params":{"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"(,"params":{"protocolVersion":"2024-11-05"})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":20251125})", "2025-11-25"},
        {"", "2025-11-25"},
    };
    for (const Row& row : rows) {
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + row.params + "}";
        const json l = json::parse(lane(body).body)["result"];
        const json c = json::parse(control(body).body)["result"];
        EXPECT_EQ(l["protocolVersion"], row.version);
        EXPECT_EQ(c["protocolVersion"], row.version);
        // The header keeps 2025-11-25 even for rows where the body agrees on an older version.
        EXPECT_NE(lane(body).head.find("\r\nMCP-Protocol-Version: 2025-11-25\r\n"), std::string::npos);
    }
    const json l = lane_initialize_result(nullptr);
    EXPECT_EQ(l["serverInfo"], json({{"name", "Korvanta Vovaz Action Lane"}, {"version", "0.1.0"}}));
    EXPECT_EQ(l["capabilities"], json({{"tools", {{"listChanged", false}}}}));
    // Pins the text by its length in bytes, so an edit that changes the length has to change this
    // number too.
    EXPECT_EQ(l["instructions"].get<std::string>().size(), 333u);
    const json c = control_initialize_result(nullptr);
    EXPECT_EQ(c["serverInfo"]["name"], "Korvanta Vovaz Action Control");
    EXPECT_EQ(c["serverInfo"]["description"].get<std::string>().size(), 59u);
    EXPECT_EQ(c["instructions"].get<std::string>().size(), 275u);
}

TEST(LaneJsonRpc, LaneToolCatalogue) {
    const json tools = json::parse(lane(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").body)["result"]["tools"];
    ASSERT_EQ(tools.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(tools[i]["name"].get<std::string>());
        EXPECT_EQ(tools[i]["name"], kLaneToolNames[i]);
        // The tool at index 3 is the one marked read-only and idempotent, so the order of the
        // catalogue matters to these checks as well as to the names.
        EXPECT_EQ(tools[i]["annotations"]["readOnlyHint"], i == 3);
        EXPECT_EQ(tools[i]["annotations"]["idempotentHint"], i == 3);
        EXPECT_EQ(tools[i]["annotations"]["destructiveHint"], false);
        EXPECT_EQ(tools[i]["annotations"]["title"], tools[i]["title"]);
        EXPECT_EQ(tools[i]["inputSchema"]["additionalProperties"], false);
    }
    EXPECT_EQ(tools[0]["inputSchema"]["required"], json::array({"model"}));
    // The same 18 members that sealed_relay in the fixture produces: 16 written in its literal,
    // plus plan_sha256 and handoff_id added by seal_relay.
    EXPECT_EQ(tools[0]["inputSchema"]["properties"]["public_handoff"]["required"].size(), 18u);
    // With no argument to demand, the schema leaves the member out instead of giving an empty
    // list.
    EXPECT_FALSE(tools[2]["inputSchema"].contains("required"));
    EXPECT_EQ(tools[2]["inputSchema"]["properties"]["format"], json({{"type", "string"}, {"const", "markdown"}}));
    EXPECT_EQ(tools[4]["inputSchema"]["properties"]["request_id"]["minLength"], 8);
}

TEST(LaneJsonRpc, ToolCallsAnswerErrorsAsJsonRpc) {
    LaneReset reset;
    const std::string session = lane_test::put_session();
    // The model is not in the session's allowed list, so the refusal comes back as a JSON-RPC
    // error with the call's id, not as a tool result.
    const json bad = json::parse(
        lane(
            R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"korvanta_prepare_model_install","arguments":{"model":"phi4:14b"}}})",
            session)
            .body);
    EXPECT_EQ(
        bad,
        json::parse(
            R"({"error":{"code":-32602,"message":"Modele absent du snapshot autorise par l'application."},"id":9,"jsonrpc":"2.0"})"));
    const json good = json::parse(
        lane(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"korvanta_prepare_report_export"}})",
             session)
            .body);
    EXPECT_EQ(good["result"]["structuredContent"]["action"], "export_report");
    const json go = json::parse(
        control(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"korvanta_action_go"}})").body);
    EXPECT_EQ(go["error"]["code"], -32602);
    // no arguments at all: the request id is missing
    EXPECT_EQ(go["error"]["message"], "Identifiant de demande invalide.");
}

TEST(LaneJsonRpc, AnswerHeadersInOrder) {
    const Answer answer = lane(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    // Compared whole, so a header added, dropped or moved fails. The length 36 is that of
    // {"id":1,"jsonrpc":"2.0","result":{}}.
    EXPECT_EQ(answer.head,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 36\r\n"
              "Connection: close\r\n"
              "Cache-Control: no-store, max-age=0\r\n"
              "Pragma: no-cache\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "Access-Control-Allow-Methods: POST, GET\r\n"
              "Access-Control-Allow-Headers: Authorization, Content-Type, MCP-Protocol-Version\r\n"
              "Access-Control-Max-Age: 60\r\n"
              "Vary: Origin\r\n"
              "Access-Control-Allow-Origin: null\r\n"
              "MCP-Protocol-Version: 2025-11-25\r\n"
              "Access-Control-Expose-Headers: MCP-Protocol-Version\r\n");
    // The last argument asks for the challenge header, which the ping answer above does not carry.
    const std::string realm = lane_cors_response(401, "Unauthorized", json{{"error", "bearer_token_required"}}, true);
    EXPECT_NE(realm.find("\r\nWWW-Authenticate: Bearer realm=\"korvanta-local-action\"\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvanta::action_lane
