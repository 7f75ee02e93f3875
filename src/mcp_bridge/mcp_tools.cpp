/*
 * Answers MCP requests over JSON-RPC from a JSON payload and an expiry time that the caller passes
 * in; no mutable state is kept here. handle_jsonrpc_request checks the envelope and hands the
 * method to dispatch_mcp_method, which returns either a result or an McpError that is wrapped with
 * the request's id. Both tools/call and resources/read end in build_mcp_tool_result, so a resource
 * carries the same document as the tool it maps to. The two response helpers take their headers
 * from bridge_policy, so a header change belongs there.
 */
#include "mcp_bridge/mcp_tools.hpp"

#include <array>

#include "core/json_records.hpp"
#include "core/text.hpp"
#include "mcp_bridge/bridge_payload.hpp"

namespace korvanta::mcp_bridge {

namespace {

using nlohmann::json;

// Holds views, not strings, so every entry must point at text that lives as long as the program,
// as the literals in kTools do.
struct ToolText {
    std::string_view name, title, description;
};

// Row order is the order clients see in tools/list. The index into kToolNames ties a row to the
// branch with the same index in build_mcp_tool_result, so a new tool needs a name, a row here and
// a branch there. A row without a branch would be listed, yet calling it would answer "Unknown
// read-only tool".
constexpr std::array<ToolText, 8> kTools = {{
    {kToolNames[0], "État du helmora",
     "Retourne l'identité du snapshot Korvanta actif, son expiration et sa frontière de permissions. Ne scanne pas "
     "la machine."},
    {kToolNames[1], "Profil matériel",
     "Lit le profil matériel déjà capturé dans l'instantané de capacités actif. Ne déclenche aucune sonde système."},
    {kToolNames[2], "Zovadidi Vorade",
     "Lit le dernier diagnostic Zovadidi Vorade et l'état des runtimes présents dans le snapshot."},
    {kToolNames[3], "Modèles installés",
     "Liste les modèles Ollama observés lors du snapshot avec leur runtime déclaré. N'installe et ne supprime rien."},
    {kToolNames[4], "Recommandation locale",
     "Lit la recommandation de modèle déjà calculée par Korvanta et sa provenance. Ne recalcule pas la "
     "compatibilité."},
    {kToolNames[5], "Preuves de benchmark",
     "Retourne uniquement les preuves de benchmark incluses dans l'instantané actif, sans prompt ni sortie brute."},
    {kToolNames[6], "Instantané de capacités IA",
     "Lit l'instantané de capacités complet et son checksum de cohérence. Le document reste local, non signé et sans "
     "provenance attestée."},
    {kToolNames[7], "Handoff Vantrel",
     "Lit le handoff borné destiné à Vantrel. Aucun backtest, stratégie ou ordre de trading n'est exécuté."},
}};

// The tool member names the tool whose result becomes the resource's content. It is an internal
// link and is not sent in resources/list.
struct ResourceText {
    std::string_view uri, name, description, tool;
};

constexpr std::array<ResourceText, 4> kResources = {{
    {"korvanta://passport/current", "Instantané de capacités IA actif",
     "Instantané local non signé ; son checksum atteste seulement la cohérence du JSON.", kToolNames[6]},
    {"korvanta://models/installed", "Modèles installés", "Modèles observés lors de la génération du snapshot.",
     kToolNames[3]},
    {"korvanta://recommendation/current", "Recommandation courante", "Dernière recommandation calculée par Korvanta.",
     kToolNames[4]},
    {"korvanta://vantrel/handoff", "Handoff Vantrel", "Profil borné en lecture seule pour Vantrel.", kToolNames[7]},
}};

constexpr std::string_view kInstructions =
    "Serveur MCP local Korvanta strictement en lecture seule. Utilise ses outils pour consulter l'instantané courant "
    "du matériel, du Zovadidi Vorade, des modèles installés, des benchmarks et de la recommandation. Le checksum du "
    "document prouve sa cohérence, jamais sa provenance. Le serveur ne déclenche aucun scan, modèle, benchmark, "
    "téléchargement, fichier, backtest ou ordre de trading. Toute action locale reste dans l'application desktop avec "
    "consentement humain.";

// Turns a missing member or one of another type into an empty array, so callers can take its size
// and clients find an array in that place.
json array_member(const json& object, std::string_view key) {
    json value = core::json_copy_or_null(core::json_member(object, key));
    return value.is_array() ? value : json::array();
}

json tool_names() {
    json names = json::array();
    for (std::string_view name : kToolNames) names.push_back(name);
    return names;
}

// Built wholly from constants: nothing is asked of the two other servers it describes. The tool
// counts 5 and 3 are literals and have to be edited by hand when those servers change.
json control_plane() {
    return {
        {"contract", "korvanta.control-plane.v1"},
        {"observation", {{"server", kMcpServerName}, {"read_only", true}}},
        {"preparation",
         {{"server", "Korvanta Vovaz Action Lane"},
          {"separate_server", true},
          {"tool_count", 5},
          {"may_authorize", false},
          {"may_execute", false}}},
        {"control",
         {{"server", "Korvanta Vovaz Action Control"},
          {"separate_server", true},
          {"tool_count", 3},
          {"authorization_channel", "conversation_go"},
          {"confirmation_literal", "GO"},
          {"one_shot", true},
          {"human_only_attested", false},
          {"desktop_required_after_go", false}}},
        {"endpoint_included", false},
        {"token_included", false},
    };
}

// Indents by two spaces. The strict handler makes dump throw on text that is not valid UTF-8;
// catching it here lets callers answer with a -32603 error instead of letting the exception leave
// the request handler.
std::optional<std::string> pretty(const json& value) {
    try {
        return value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// -32602 is JSON-RPC's "invalid params" code. Returning the expected type itself lets the callers
// write a plain return.
std::expected<json, McpError> params_error(std::string message) {
    return std::unexpected(McpError{-32602, std::move(message)});
}

// Checks run from the outside in: params object, name, arguments, then the tool itself. An unknown
// tool that also carries arguments is therefore refused for its arguments first.
std::expected<json, McpError> call_tool(const json* params, const json& payload, std::uint64_t expires_at_ms) {
    if (params == nullptr || !params->is_object()) return params_error("tools/call params object required");
    const auto name = params->find("name");
    if (name == params->end() || !name->is_string()) return params_error("tools/call name required");
    const std::string& tool = name->get_ref<const std::string&>();
    // Arguments may be left out or be an empty object. Anything else is refused, so {"arguments":
    // {}} passes while null, [] and {"a": 1} do not. This matches the input schema that
    // bridge_tool_catalog publishes.
    if (const auto args = params->find("arguments"); args != params->end() && !(args->is_object() && args->empty())) {
        return params_error(core::echoed_text(tool) + " accepts no arguments");
    }
    auto result = build_mcp_tool_result(tool, payload, expires_at_ms);
    if (!result) return params_error("Unknown read-only tool: " + core::echoed_text(tool));
    auto text = pretty(*result);
    if (!text) return std::unexpected(McpError{-32603, "Tool result serialization failed"});
    // The same document goes out twice: as indented text in a content block and as JSON in
    // structuredContent. Both come from one result, so they cannot disagree.
    return json{{"content", json::array({{{"type", "text"}, {"text", *text}}})},
                {"structuredContent", *result},
                {"isError", false}};
}

std::expected<json, McpError> read_resource(const json* params, const json& payload, std::uint64_t expires_at_ms) {
    // Absent params, params that are not an object and a missing uri all become null here, so the
    // single string check below covers them.
    const json uri = params != nullptr && params->is_object()
                         ? core::json_copy_or_null(core::json_member(*params, "uri"))
                         : json(nullptr);
    if (!uri.is_string()) return params_error("resources/read uri required");
    const std::string& text_uri = uri.get_ref<const std::string&>();
    for (const ResourceText& resource : kResources) {
        // The match is exact and case-sensitive; a trailing slash is enough to make a uri unknown.
        if (resource.uri != text_uri) continue;
        // The optional is dereferenced without a check, which holds because each row of kResources
        // names a tool that build_mcp_tool_result has a branch for. Keep that true when adding a
        // resource.
        auto text = pretty(*build_mcp_tool_result(resource.tool, payload, expires_at_ms));
        if (!text) return std::unexpected(McpError{-32603, "Resource serialization failed"});
        return json{
            {"contents", json::array({{{"uri", text_uri}, {"mimeType", "application/json"}, {"text", *text}}})}};
    }
    return params_error("Unknown Korvanta resource: " + core::echoed_text(text_uri));
}

// Never fails: params that are absent or unusable just leave the default protocol version in
// place.
json initialize_result(const json* params) {
    std::string version(kMcpProtocolVersion);
    if (params != nullptr && params->is_object()) {
        const json asked = core::json_copy_or_null(core::json_member(*params, "protocolVersion"));
        if (asked.is_string()) {
            const auto& text = asked.get_ref<const std::string&>();
            // A listed version is echoed back and any other falls back to kMcpProtocolVersion.
            // Asking for "2025-06-18" returns "2025-06-18"; asking for "1.0" returns the default,
            // and it is then up to the client to go on or stop.
            if (text == "2025-11-25" || text == "2025-06-18" || text == "2025-03-26") version = text;
        }
    }
    return {{"protocolVersion", version},
            {"capabilities",
             {{"tools", {{"listChanged", false}}}, {"resources", {{"subscribe", false}, {"listChanged", false}}}}},
            {"serverInfo", {{"name", kMcpServerName}, {"version", kMcpServerVersion}}},
            {"instructions", kInstructions}};
}

}  // namespace

// The realm is set only on request. Answers made by handle_jsonrpc_request leave it out, even when
// they carry a JSON-RPC error.
shell::LoopbackResponsePolicy bridge_policy(std::optional<std::string> origin, bool bearer_realm) {
    shell::LoopbackResponsePolicy policy;
    policy.origin = std::move(origin);
    policy.protocol_version_header = std::string(kMcpProtocolVersion);
    if (bearer_realm) policy.bearer_realm = std::string(kBridgeRealm);
    policy.allow_methods = "GET, POST, OPTIONS";
    policy.allow_headers = "Authorization, Content-Type, Accept, MCP-Protocol-Version, MCP-Session-Id";
    policy.allow_null_origin = false;
    policy.allow_private_network = true;
    return policy;
}

bool is_json_content_type(std::string_view value) {
    // 16 is the length of "application/json". Comparing only that prefix, without regard to case,
    // lets parameters follow, so "Application/JSON; charset=utf-8" is accepted.
    return value.size() >= 16 && core::ascii_lower(value.substr(0, 16)) == "application/json";
}

// The schema describes an object with no properties and none allowed, the same rule call_tool
// enforces. The title is written both at the top level and inside the annotations.
json bridge_tool_catalog(std::string_view name, std::string_view title, std::string_view description) {
    return {{"name", name},
            {"title", title},
            {"description", description},
            {"inputSchema", {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}},
            {"annotations",
             {{"title", title},
              {"readOnlyHint", true},
              {"destructiveHint", false},
              {"idempotentHint", true},
              {"openWorldHint", false}}}};
}

json bridge_tool_list() {
    json tools = json::array();
    for (const ToolText& tool : kTools) tools.push_back(bridge_tool_catalog(tool.name, tool.title, tool.description));
    return tools;
}

json bridge_resource_list() {
    json resources = json::array();
    for (const ResourceText& resource : kResources) {
        resources.push_back({{"uri", resource.uri},
                             {"name", resource.name},
                             {"description", resource.description},
                             {"mimeType", "application/json"}});
    }
    return resources;
}

// Names are compared exactly. Members missing from the payload come out as null instead of being
// dropped, so a tool's document keeps the same keys whatever the payload holds. Only the status
// tool uses expires_at_ms.
std::optional<json> build_mcp_tool_result(std::string_view name, const json& payload, std::uint64_t expires_at_ms) {
    const json passport = core::json_copy_or_null(core::json_member(payload, "passport"));
    const json generated_at = core::json_copy_or_null(core::json_member(payload, "generated_at"));
    // The key serves both as the payload member to read and as the name of the list in the result.
    // With two entries under installed_models the result has count 2 and the list; without that
    // member it has count 0 and []. The count has to be read before the list is moved into the
    // result.
    const auto counted = [&](std::string_view schema, std::string_view key) {
        json list = array_member(payload, key);
        json out = {{"schema", schema}, {"snapshot_generated_at", generated_at}, {"count", list.size()}};
        out[std::string(key)] = std::move(list);
        return out;
    };
    // The digest is copied from the passport's integrity member, not computed again here.
    if (name == kToolNames[0]) {
        return json{{"schema", "korvanta.local_mcp_status.v1"},
                    {"server",
                     {{"name", kMcpServerName},
                      {"version", kMcpServerVersion},
                      {"protocol_version", kMcpProtocolVersion},
                      {"transport", "streamable_http"}}},
                    {"snapshot",
                     {{"generated_at", generated_at},
                      {"expires_at_ms", expires_at_ms},
                      {"passport_sha256", core::json_copy_or_null(core::json_member_of(
                                              core::json_member(passport, "integrity"), "digest"))}}},
                    {"read_only", true},
                    {"permissions", core::json_copy_or_null(core::json_member(payload, "permissions"))},
                    {"privacy", core::json_copy_or_null(core::json_member(payload, "privacy"))},
                    {"tools", tool_names()},
                    {"control_plane", control_plane()}};
    }
    // Only three members of the binding are copied. Any others it holds stay out of this answer,
    // though the tool that returns the whole passport does include them.
    if (name == kToolNames[1]) {
        const json binding = core::json_copy_or_null(core::json_member(passport, "binding"));
        return json{{"schema", "korvanta.local_mcp_machine_profile.v1"},
                    {"snapshot_generated_at", generated_at},
                    {"machine", core::json_copy_or_null(core::json_member(passport, "machine"))},
                    {"provenance", core::json_copy_or_null(core::json_member(passport, "machine_provenance"))},
                    {"binding",
                     {{"app_version", core::json_copy_or_null(core::json_member(binding, "app_version"))},
                      {"build_id", core::json_copy_or_null(core::json_member(binding, "build_id"))},
                      {"os", core::json_copy_or_null(core::json_member(binding, "os"))}}}};
    }
    if (name == kToolNames[2]) {
        return json{{"schema", "korvanta.local_mcp_hardware_doctor.v1"},
                    {"snapshot_generated_at", generated_at},
                    {"hardware_doctor", core::json_copy_or_null(core::json_member(passport, "hardware_doctor"))},
                    {"runtime_readiness", core::json_copy_or_null(core::json_member(passport, "runtime_readiness"))}};
    }
    if (name == kToolNames[3]) return counted("korvanta.local_mcp_installed_models.v1", "installed_models");
    if (name == kToolNames[4]) {
        return json{{"schema", "korvanta.local_mcp_recommendation.v1"},
                    {"snapshot_generated_at", generated_at},
                    {"recommendation", core::json_copy_or_null(core::json_member(payload, "recommendation"))},
                    {"model_autopilot", core::json_copy_or_null(core::json_member(passport, "model_autopilot"))}};
    }
    // The two flags are constants added here, not derived from the proofs, so they hold only as
    // long as the payload's proofs carry neither prompts nor outputs.
    if (name == kToolNames[5]) {
        json out = counted("korvanta.local_mcp_benchmark_proofs.v1", "benchmark_proofs");
        out["raw_prompts_included"] = false;
        out["raw_model_outputs_included"] = false;
        return out;
    }
    // The passport goes out as it is, without the schema and date wrapper of the other tools. A
    // null passport is still a result, unlike the nullopt at the end, which means that no tool has
    // this name.
    if (name == kToolNames[6]) return passport;
    if (name == kToolNames[7]) {
        return json{{"schema", "korvanta.local_mcp_vantrel_handoff.v1"},
                    {"snapshot_generated_at", generated_at},
                    {"handoff", core::json_copy_or_null(core::json_member(payload, "vantrel"))}};
    }
    return std::nullopt;
}

// Method names are matched exactly. handle_jsonrpc_request calls this only for requests that have
// an id, so every outcome here is sent back to the client.
std::expected<json, McpError> dispatch_mcp_method(std::string_view method, const json* params, const json& payload,
                                                  std::uint64_t expires_at_ms) {
    if (method == "initialize") return initialize_result(params);
    if (method == "ping") return json::object();
    if (method == "tools/list") return json{{"tools", bridge_tool_list()}};
    if (method == "tools/call") return call_tool(params, payload, expires_at_ms);
    if (method == "resources/list") return json{{"resources", bridge_resource_list()}};
    if (method == "resources/read") return read_resource(params, payload, expires_at_ms);
    // Templates and prompts have no entries, but an empty list tells a client so without the
    // -32601 error that an unknown method gets.
    if (method == "resources/templates/list") return json{{"resourceTemplates", json::array()}};
    if (method == "prompts/list") return json{{"prompts", json::array()}};
    return std::unexpected(McpError{-32601, "MCP method not found: " + core::echoed_text(method)});
}

json jsonrpc_result_response(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json jsonrpc_error_response(const json& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string bridge_json_response(std::uint16_t status, std::string_view reason, const json& body,
                                 const std::optional<std::string>& origin, bool bearer_realm) {
    return shell::json_response(status, reason, body, bridge_policy(origin, bearer_realm));
}

// The limit counts bytes, not characters: a string of 100 two-byte letters just fits, 101 do not.
// For arrays and objects the serialized text counts, brackets and quotes included, so [1,2]
// measures 5.
bool jsonrpc_id_repeatable(const json& id) {
    if (id.is_null() || id.is_number() || id.is_boolean()) return true;
    if (id.is_string()) return id.get_ref<const std::string&>().size() <= 200;
    return id.dump().size() <= 200;
}

std::string bridge_text_response(std::uint16_t status, std::string_view reason, std::string_view body,
                                 const std::optional<std::string>& origin) {
    return shell::write_hardened_response(status, reason, body, bridge_policy(origin, false));
}

// The id is settled before the version and the method are checked, so that those later errors can
// carry it.
std::string handle_jsonrpc_request(std::string_view body, const json& payload, std::uint64_t expires_at_ms,
                                   const std::optional<std::string>& origin) {
    const auto answer = [&](const json& value) { return bridge_json_response(200, "OK", value, origin, false); };
    // Duplicate keys and nesting past the core's limit are parse errors.
    auto parsed = core::parse_json_strict(body);
    // No id can be read from a body that does not parse, so the error carries null.
    if (!parsed) return answer(jsonrpc_error_response(nullptr, -32700, "JSON-RPC parse error"));
    const json& request = *parsed;
    if (!request.is_object()) return answer(jsonrpc_error_response(nullptr, -32600, "Invalid JSON-RPC request"));
    // The iterator is kept because a missing id and an explicit null mean different things below:
    // the first marks a notification, the second is answered with a null id.
    const auto id_member = request.find("id");
    const json id = id_member == request.end() ? json(nullptr) : *id_member;
    if (!jsonrpc_id_repeatable(id)) return answer(jsonrpc_error_response(nullptr, -32600, "Invalid JSON-RPC request"));
    const json version = core::json_copy_or_null(core::json_member(request, "jsonrpc"));
    if (!version.is_string() || version.get_ref<const std::string&>() != "2.0") {
        return answer(jsonrpc_error_response(id, -32600, "JSON-RPC 2.0 required"));
    }
    const json method = core::json_copy_or_null(core::json_member(request, "method"));
    if (!method.is_string()) return answer(jsonrpc_error_response(id, -32600, "JSON-RPC method required"));
    // A notification gets an empty 202 and its method is not run, so tools/call without an id does
    // nothing. The check stands after the version and method checks, so a malformed notification
    // still gets an error body.
    if (id_member == request.end()) return bridge_text_response(202, "Accepted", "", origin);
    const auto params_member = request.find("params");
    // Points into the parsed request, which outlives the dispatch. nullptr means that params was
    // absent, while an explicit null arrives as a pointer to a null value.
    const json* params = params_member == request.end() ? nullptr : &*params_member;
    auto result = dispatch_mcp_method(method.get_ref<const std::string&>(), params, payload, expires_at_ms);
    if (!result) return answer(jsonrpc_error_response(id, result.error().code, result.error().message));
    return answer(jsonrpc_result_response(id, std::move(*result)));
}

}  // namespace korvanta::mcp_bridge
