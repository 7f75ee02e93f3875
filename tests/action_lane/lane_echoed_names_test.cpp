// Both endpoints of the lane quote a name their client sent by the first
// 200 characters only, then "…".
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "action_lane/lane_protocol.hpp"

namespace korvanta::action_lane::echoed_names_test {
namespace {

using nlohmann::json;

// Appends the ellipsis whatever the length, so it suits only names over 200 bytes; a shorter
// expected name has to be written out.
std::string first_200(const std::string& name) { return name.substr(0, 200) + "…"; }

TEST(LaneEchoedNames, ALongNameIsQuotedByItsFirst200Characters) {
    const std::string method(60000, 'm');
    const std::string tool(60000, 't');
    const auto call = [](std::string_view method_name, json params) {
        return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method_name}, {"params", std::move(params)}}.dump();
    };
    const auto lane = [](const std::string& body) { return handle_lane_jsonrpc(body, "als-x"); };
    // The control handler takes a third argument, null here; wrapping both handlers gives them the
    // one signature that Case::endpoint stores.
    const auto control = [](const std::string& body) { return handle_control_jsonrpc(body, "als-x", nullptr); };
    struct Case {
        std::function<std::string(const std::string&)> endpoint;
        std::string body;
        std::string message;
    };
    // The last row pins the boundary: a name of exactly 200 characters comes back whole, with no
    // ellipsis, so shortening starts at 201.
    const Case cases[] = {
        {lane, call(method, json::object()), "MCP method not found: " + first_200(method)},
        {control, call(method, json::object()), "MCP method not found: " + first_200(method)},
        {lane, call("tools/call", {{"name", tool}}), "Unknown Action Lane tool: " + first_200(tool)},
        {control, call("tools/call", {{"name", tool}}), "Unknown Action Control tool: " + first_200(tool)},
        {lane, call("tools/call", {{"name", std::string(200, 't')}}),
         "Unknown Action Lane tool: " + std::string(200, 't')},
    };
    for (const Case& c : cases) {
        const std::string raw = c.endpoint(c.body);
        // Checked on the whole reply, headers included, so a 60000-character name echoed anywhere
        // in it fails, not just one in the message.
        EXPECT_LT(raw.size(), 2000u) << c.message.substr(0, 40);
        // The JSON starts after the blank line that ends the headers; 4 is the length of that
        // separator.
        const json body = json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
        EXPECT_EQ(body["error"]["message"], c.message);
    }
}

}  // namespace
}  // namespace korvanta::action_lane::echoed_names_test
