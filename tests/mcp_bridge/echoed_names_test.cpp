// The bridge quotes a name its client sent by the first 200 characters
// only, then "…": a 60 KB method, tool or resource name gives a short answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp_bridge/bridge_fixture.hpp"
#include "mcp_bridge/mcp_tools.hpp"

namespace korvanta::mcp_bridge::echoed_names_test {
namespace {

using nlohmann::json;

std::string first_200(const std::string& name) { return name.substr(0, 200) + "…"; }

TEST(BridgeEchoedNames, ALongNameIsQuotedByItsFirst200Characters) {
    const std::string method(60000, 'm');
    const std::string tool(60000, 't');
    const std::string uri = "korvanta://" + std::string(60000, 'u');
    const auto call = [](std::string_view method_name, json params) {
        return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method_name}, {"params", std::move(params)}};
    };
    struct Case {
        json request;
        std::string message;
    };
    const Case cases[] = {
        {call(method, json::object()), "MCP method not found: " + first_200(method)},
        {call("tools/call", {{"name", tool}}), "Unknown read-only tool: " + first_200(tool)},
        {call("tools/call", {{"name", tool}, {"arguments", {{"a", 1}}}}), first_200(tool) + " accepts no arguments"},
        {call("resources/read", {{"uri", uri}}), "Unknown Korvanta resource: " + first_200(uri)},
        {call("tools/call", {{"name", std::string(200, 't')}}), "Unknown read-only tool: " + std::string(200, 't')},
    };
    for (const Case& c : cases) {
        const std::string raw = handle_jsonrpc_request(c.request.dump(), bridge_test::valid_payload(), 1234, {});
        EXPECT_LT(raw.size(), 2000u) << c.message.substr(0, 40);
        const json body = json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
        EXPECT_EQ(body["error"]["message"], c.message);
    }
}

// The id is repeated only when an answer may hold it whole: a 60 KB one is
// answered as an invalid request with a null id.
TEST(BridgeEchoedNames, AnIdIsRepeatedOnlyWhenShort) {
    struct Case {
        json id;
        json answered_id;
    };
    const Case cases[] = {
        {json(std::string(200, 'i')), json(std::string(200, 'i'))},
        {json(7), json(7)},
        {json(std::string(60000, 'i')), json(nullptr)},
        {json::array({std::string(60000, 'i')}), json(nullptr)},
        {json::object({{"k", 1}}), json::object({{"k", 1}})},
    };
    for (const Case& c : cases) {
        const json request{{"jsonrpc", "2.0"}, {"id", c.id}, {"method", "ping"}};
        const std::string raw = handle_jsonrpc_request(request.dump(), bridge_test::valid_payload(), 1234, {});
        EXPECT_LT(raw.size(), 2000u);
        const json body = json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
        EXPECT_EQ(body["id"], c.answered_id);
        EXPECT_EQ(body.contains("error"), c.answered_id.is_null()) << body.dump().substr(0, 200);
    }
}

// The one header the bridge sends back: a loopback Origin written with a
// 60 KB port is not repeated.
TEST(BridgeEchoedNames, ALongOriginIsNotSentBack) {
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string own = "http://127.0.0.1:8080";
    const std::string padded = "http://127.0.0.1:" + std::string(60000, '0') + "8080";
    const std::string answered = handle_jsonrpc_request(request, bridge_test::valid_payload(), 1234, own);
    EXPECT_NE(answered.find("Access-Control-Allow-Origin: " + own + "\r\n"), std::string::npos);
    const std::string padded_answer = handle_jsonrpc_request(request, bridge_test::valid_payload(), 1234, padded);
    EXPECT_EQ(padded_answer.find("Access-Control-Allow-Origin"), std::string::npos);
    EXPECT_LT(padded_answer.size(), 2000u);
}

}  // namespace
}  // namespace korvanta::mcp_bridge::echoed_names_test
