/*
 * Drives the bridge's JSON-RPC endpoint in process: a request string goes to
 * handle_jsonrpc_request, and the raw HTTP reply is cut back into status, head and parsed body by
 * post(). Most tests build the message with request() and send it through call(), which keeps the
 * body alone; those that need the status or malformed input use post() directly. The tool tests
 * also run build_mcp_tool_result and compare it with the reply's content. Such a comparison holds
 * when both sides get the same payload and the same expiry, which post() fixes at 1234.
 */
#include "mcp_bridge/mcp_tools.hpp"

#include <gtest/gtest.h>

#include "mcp_bridge/bridge_fixture.hpp"

namespace korvanta::mcp_bridge {
namespace {

using nlohmann::json;

// The body is null when the reply carries none, so an empty body and a literal JSON null look the
// same here; the status tells them apart.
struct Answer {
    int status = 0;
    std::string head;
    json body;
};

Answer post(const std::string& body, const json& payload = bridge_test::valid_payload(),
            std::optional<std::string> origin = std::nullopt) {
    const std::string raw = handle_jsonrpc_request(body, payload, 1234, origin);
    Answer answer;
    // "HTTP/1.1 " is nine characters long, so the three status digits sit at offsets 9 to 11:
    // "HTTP/1.1 202 Accepted" gives 202.
    answer.status = std::stoi(raw.substr(9, 3));
    const std::size_t end = raw.find("\r\n\r\n");
    // The first CRLF of the blank-line marker stays in the head, so a test can search for a header
    // line together with its line end, even for the last header.
    answer.head = raw.substr(0, end + 2);
    const std::string text = raw.substr(end + 4);
    // json::parse throws on empty text, hence the detour to null for a reply without a body.
    answer.body = text.empty() ? json() : json::parse(text);
    return answer;
}

json call(const json& request, const json& payload = bridge_test::valid_payload()) {
    return post(request.dump(), payload).body;
}

// A null params leaves the member out instead of sending "params": null, which is how the last
// initialize case asks without parameters.
json request(std::string_view method, json params = nullptr, json id = 1) {
    json out = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) out["params"] = std::move(params);
    return out;
}

TEST(McpJsonRpc, EveryProblemIsAnErrorObjectInAnHttp200) {
    // The rows follow the order of the checks. Duplicate keys and 200 nested arrays fail at
    // parsing, where no id is known yet, so the id is null. Arrays are refused whole, even one
    // holding a valid call. After that the request's id comes back as sent, even an array such as
    // [1]. For tools/call the arguments are judged before the name: "nope" with {"a":1} is told it
    // accepts no arguments, and without arguments that it is unknown. An explicit null for
    // arguments is refused too, unlike a missing member.
    const std::tuple<std::string, int, std::string, json> cases[] = {
        {"{", -32700, "JSON-RPC parse error", nullptr},
        {R"({"a":1,"a":2})", -32700, "JSON-RPC parse error", nullptr},
        {std::string(200, '[') + std::string(200, ']'), -32700, "JSON-RPC parse error", nullptr},
        {"[]", -32600, "Invalid JSON-RPC request", nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, "Invalid JSON-RPC request", nullptr},
        {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", -32600, "JSON-RPC 2.0 required", 7},
        {R"({"id":"x","method":"ping"})", -32600, "JSON-RPC 2.0 required", "x"},
        {R"({"jsonrpc":"2.0","id":[1],"method":5})", -32600, "JSON-RPC method required", json::array({1})},
        {R"({"jsonrpc":"2.0","id":1,"method":"Tools/List"})", -32601, "MCP method not found: Tools/List", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", -32602, "tools/call params object required", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})", -32602, "tools/call name required", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"korvanta_get_machine_profile","arguments":null}})",
         -32602, "korvanta_get_machine_profile accepts no arguments", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope","arguments":{"a":1}}})", -32602,
         "nope accepts no arguments", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})", -32602,
         "Unknown read-only tool: nope", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":[]})", -32602, "resources/read uri required", 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"korvanta://x"}})", -32602,
         "Unknown Korvanta resource: korvanta://x", 1},
    };
    for (const auto& [body, code, message, id] : cases) {
        const Answer answer = post(body);
        EXPECT_EQ(answer.status, 200) << body.substr(0, 60);
        // The whole object is compared, so an extra member next to code and message would fail as
        // well.
        EXPECT_EQ(answer.body,
                  (json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}))
            << body.substr(0, 60);
    }
}

TEST(McpJsonRpc, NotificationsGetNoBodyAndANullIdIsARequest) {
    // Params of 5 would be an error in a request, but without an id there is nobody to answer, so
    // the reply is an empty 202.
    const Answer notification = post(R"({"jsonrpc":"2.0","method":"tools/call","params":5})");
    EXPECT_EQ(notification.status, 202);
    EXPECT_TRUE(notification.body.is_null());
    EXPECT_NE(notification.head.find("HTTP/1.1 202 Accepted\r\n"), std::string::npos);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":null,"method":"ping"})").body,
              (json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", json::object()}}));
}

TEST(McpJsonRpc, InitializeAnswersAKnownVersionOrItsOwn) {
    // A version the server knows is echoed. Another version, a value that is not a string and
    // missing params all get the server's own, 2025-11-25, instead of an error.
    const std::pair<json, std::string> cases[] = {
        {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
        {json{{"protocolVersion", "2024-11-05"}}, "2025-11-25"},
        {json{{"protocolVersion", 5}}, "2025-11-25"},
        {nullptr, "2025-11-25"},
    };
    for (const auto& [params, version] : cases) {
        const json result = call(request("initialize", params))["result"];
        EXPECT_EQ(result["protocolVersion"], version);
        EXPECT_EQ(result["serverInfo"], (json{{"name", "Korvanta Vovaz Helmora"}, {"version", "0.1.0"}}));
        // Pins the length of the instructions in bytes; a change of wording that alters the length
        // has to update this number.
        EXPECT_EQ(result["instructions"].get<std::string>().size(), 472u);
        EXPECT_EQ(result["capabilities"], (json{{"tools", {{"listChanged", false}}},
                                                {"resources", {{"subscribe", false}, {"listChanged", false}}}}));
    }
}

TEST(McpJsonRpc, ListsInCatalogueOrderAndEmptyTemplatesAndPrompts) {
    const json tools = call(request("tools/list"))["result"]["tools"];
    // Stops the test on a wrong count, because the loop below reads eight entries by index.
    ASSERT_EQ(tools.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(tools[i]["name"], kToolNames[i]);
    // The schema announces what tools/call enforces: an object with no properties, and none
    // allowed beyond them.
    EXPECT_EQ(tools[1]["inputSchema"],
              (json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}));
    EXPECT_EQ(tools[1]["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(call(request("resources/list"))["result"]["resources"][1]["uri"], "korvanta://models/installed");
    EXPECT_EQ(call(request("resources/templates/list"))["result"], (json{{"resourceTemplates", json::array()}}));
    EXPECT_EQ(call(request("prompts/list"))["result"], (json{{"prompts", json::array()}}));
}

TEST(McpTools, EveryToolCallCarriesItsResultTwice) {
    for (std::string_view name : kToolNames) {
        const json result = call(request("tools/call", {{"name", name}, {"arguments", json::object()}}))["result"];
        // Reading a missing key of a const json through [] is undefined in nlohmann, so the test
        // stops here if the member is absent.
        ASSERT_TRUE(result.contains("structuredContent")) << name;
        EXPECT_EQ(result["isError"], false);
        EXPECT_EQ(result["content"][0]["type"], "text");
        // The text copy must match the structured one down to the two-space indentation of
        // dump(2).
        EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump(2)) << name;
    }
}

TEST(McpTools, ResultsSelectThePayloadAsStored) {
    json payload = bridge_test::valid_payload();
    std::string digest = payload["passport"]["integrity"]["digest"];
    digest[0] = 'A';  // letter case as stored, checked or not
    payload["passport"]["integrity"]["digest"] = digest;
    const json status = *build_mcp_tool_result(kToolNames[0], payload, 99);
    // The digest must come out with the capital A put in above: the result copies the stored text
    // without folding its case. The expiry is the argument 99, not a payload field.
    EXPECT_EQ(status["snapshot"],
              (json{{"generated_at", payload["generated_at"]}, {"expires_at_ms", 99}, {"passport_sha256", digest}}));
    EXPECT_EQ(status["control_plane"]["endpoint_included"], false);
    EXPECT_EQ(status["control_plane"]["control"]["confirmation_literal"], "GO");
    // This tool returns the passport itself, without a snapshot around it.
    EXPECT_EQ(*build_mcp_tool_result(kToolNames[6], payload, 99), payload["passport"]);

    // One list is absent and the other has the wrong type, a string; both must read as an empty
    // list with count 0 instead of failing.
    json missing = payload;
    missing.erase("installed_models");
    missing["benchmark_proofs"] = "none";
    const json models = *build_mcp_tool_result(kToolNames[3], missing, 99);
    EXPECT_EQ(models["count"], 0);
    EXPECT_EQ(models["installed_models"], json::array());
    EXPECT_EQ((*build_mcp_tool_result(kToolNames[5], missing, 99))["count"], 0);
    EXPECT_EQ((*build_mcp_tool_result(kToolNames[1], json::object(), 99))["machine"], nullptr);
    // An unknown name gives no value, as opposed to a result with empty fields.
    EXPECT_FALSE(build_mcp_tool_result("korvanta_other", payload, 99).has_value());
}

TEST(McpTools, EachResourceIsItsToolsResultAsText) {
    // One payload serves both sides of the comparison, so they cannot differ through the fixture.
    const json payload = bridge_test::valid_payload();
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"korvanta://passport/current", kToolNames[6]},
        {"korvanta://models/installed", kToolNames[3]},
        {"korvanta://recommendation/current", kToolNames[4]},
        {"korvanta://vantrel/handoff", kToolNames[7]},
    };
    for (const auto& [uri, tool] : cases) {
        const json contents = call(request("resources/read", {{"uri", uri}}), payload)["result"]["contents"];
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_EQ(contents[0]["mimeType"], "application/json");
        // The text is parsed before comparing, so its indentation plays no part; 1234 has to stay
        // equal to the expiry used in post().
        EXPECT_EQ(json::parse(contents[0]["text"].get<std::string>()), *build_mcp_tool_result(tool, payload, 1234))
            << uri;
    }
}

TEST(McpJsonRpc, ContentTypeTestIsAFoldedPrefix) {
    // Just the leading characters count, in any letter case: "application/json-seq" passes because
    // it begins with "application/json", while "application/jso" is one letter short.
    const std::pair<std::string_view, bool> cases[] = {
        {"Application/JSON; charset=UTF-8", true},
        {"application/json", true},
        {"application/json-seq", true},
        {"application/jso", false},
        {"text/json", false},
        {"", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(is_json_content_type(value), expected) << value;
}

}  // namespace
}  // namespace korvanta::mcp_bridge
