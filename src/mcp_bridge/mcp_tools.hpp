#pragma once
// The read-only MCP server's tools, resources and JSON-RPC handling: each
// tool selects members of the stored bridge payload; every protocol problem
// is a JSON-RPC error in an HTTP 200 answer.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/loopback_mcp.hpp"

namespace korvanta::mcp_bridge {

inline constexpr std::string_view kBridgeRealm = "Korvanta Vovaz Capability Bridge";

// The answer policy of every bridge answer.
shell::LoopbackResponsePolicy bridge_policy(std::optional<std::string> origin, bool bearer_realm);

bool is_json_content_type(std::string_view value);

nlohmann::json bridge_tool_catalog(std::string_view name, std::string_view title, std::string_view description);
nlohmann::json bridge_tool_list();
nlohmann::json bridge_resource_list();
// nullopt for a name that is none of the eight tools.
std::optional<nlohmann::json> build_mcp_tool_result(std::string_view name, const nlohmann::json& payload,
                                                    std::uint64_t expires_at_ms);

struct McpError {
    int code = 0;
    std::string message;
};
std::expected<nlohmann::json, McpError> dispatch_mcp_method(std::string_view method, const nlohmann::json* params,
                                                            const nlohmann::json& payload, std::uint64_t expires_at_ms);
// An id an answer may repeat: a number, a text of at most 200 bytes, or
// another value whose JSON text is at most 200 bytes. A longer one is
// answered as an invalid request with a null id.
bool jsonrpc_id_repeatable(const nlohmann::json& id);
nlohmann::json jsonrpc_result_response(const nlohmann::json& id, nlohmann::json result);
nlohmann::json jsonrpc_error_response(const nlohmann::json& id, int code, std::string_view message);

std::string bridge_json_response(std::uint16_t status, std::string_view reason, const nlohmann::json& body,
                                 const std::optional<std::string>& origin, bool bearer_realm);
std::string bridge_text_response(std::uint16_t status, std::string_view reason, std::string_view body,
                                 const std::optional<std::string>& origin);

// The whole HTTP answer to one POST body on /mcp.
std::string handle_jsonrpc_request(std::string_view body, const nlohmann::json& payload, std::uint64_t expires_at_ms,
                                   const std::optional<std::string>& origin);

}  // namespace korvanta::mcp_bridge
