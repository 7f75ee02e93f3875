/*
 * Turns one HTTP body into one HTTP answer for either MCP endpoint. The envelope checks and the
 * method dispatch are shared in handle_message, while an Endpoint supplies what differs: the
 * initialize answer, the tool catalogue and the tool call. The two public handlers just build that
 * Endpoint, binding the session id, and for control the app handle, into its call function.
 * JSON-RPC errors travel inside a 200 answer; other HTTP statuses come from the gate, which shares
 * lane_cors_response, or from the 202 given to notifications.
 */
#include "action_lane/lane_protocol.hpp"

#include "action_lane/lane_control.hpp"
#include "action_lane/lane_tools.hpp"
#include "action_lane/public_handoff.hpp"
#include "core/json_records.hpp"
#include "mcp_bridge/mcp_tools.hpp"
#include "shell/loopback_mcp.hpp"

namespace korvanta::action_lane {

namespace {

using nlohmann::json;

// Sent to the client in the initialize answer, where it guides the client's behaviour but enforces
// nothing. The text speaks of five tools, so it has to stay in step with kLaneToolNames.
constexpr std::string_view kLaneInstructions =
    "Service de preparation separe du MCP read-only et du MCP Action Control. Ces cinq outils preparent, lisent ou "
    "annulent une demande et ne peuvent jamais l'executer. Pour agir, affiche le plan exact, demande GO dans la "
    "conversation puis utilise le serveur de controle et son jeton distinct. Le parcours natif reste disponible en "
    "repli.";
constexpr std::string_view kControlInstructions =
    "N'appelle korvanta_action_go qu'apres avoir affiche l'action, la cible et le SHA-256 exacts puis recu GO dans la "
    "conversation courante. Le backend enregistre une declaration du client, pas une preuve human-only. Un GO "
    "consomme une seule demande et aucun clic WebView ne suit.";
constexpr std::string_view kControlDescription = "GO conversationnel unique, execution locale bornee du coeur";

// Negotiates without ever refusing: a known version is echoed, anything else gets the lane's own.
// Asking for "2025-06-18" returns "2025-06-18"; an unlisted version, a non-string or absent params
// returns "2025-11-25".
json protocol_version_of(const json* params) {
    if (params != nullptr && params->is_object()) {
        const auto asked = params->find("protocolVersion");
        if (asked != params->end() && asked->is_string()) {
            const std::string& version = asked->get_ref<const std::string&>();
            if (version == "2025-11-25" || version == "2025-06-18" || version == "2025-03-26") return version;
        }
    }
    return kLaneProtocolVersion;
}

// Shared by the install and benchmark tools; only model is required. These limits are what
// tools/list advertises, and handle_message does not apply them: the arguments reach the tool call
// as the client sent them.
json model_schema() {
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties",
             {{"model", {{"type", "string"}, {"minLength", 2}, {"maxLength", 180}}},
              {"runtime", {{"type", "string"}, {"enum", json::array({"native", "wsl"})}}},
              {"public_handoff", public_relay_input_schema()}}},
            {"required", json::array({"model"})}};
}

// Shared by the tools that read and cancel a request, so a change to the bounds affects both.
json request_id_schema() {
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties", {{"request_id", {{"type", "string"}, {"minLength", 8}, {"maxLength", 80}}}}},
            {"required", json::array({"request_id"})}};
}

using Dispatch = std::function<std::expected<json, ToolError>(const json* params)>;

// What one endpoint plugs into handle_message. The params pointer is null when the message has no
// params member, so initialize and call must both accept null. Only call can fail; its ToolError
// becomes a JSON-RPC error.
struct Endpoint {
    std::function<json(const json*)> initialize;
    std::function<json()> catalog;
    Dispatch call;
};

// Checks run from the outside in: parse, object, id, version, method. Failures up to the id check
// answer with a null id, and later ones repeat the caller's id so that it can match the error to
// its request.
std::string handle_message(std::string_view body, const Endpoint& endpoint) {
    const auto answer = [](const json& value) { return lane_cors_response(200, "OK", value, false); };
    auto parsed = core::parse_json_strict(body);
    if (!parsed) return answer(mcp_bridge::jsonrpc_error_response(nullptr, -32700, "JSON-RPC parse error"));
    const json& message = *parsed;
    if (!message.is_object()) {
        return answer(mcp_bridge::jsonrpc_error_response(nullptr, -32600, "Invalid JSON-RPC request"));
    }
    // A missing id is replaced by null for the error answers, but id_member is kept because it
    // alone still tells a missing id from an explicit null.
    const auto id_member = message.find("id");
    const json id = id_member == message.end() ? json(nullptr) : *id_member;
    if (!mcp_bridge::jsonrpc_id_repeatable(id)) {
        return answer(mcp_bridge::jsonrpc_error_response(nullptr, -32600, "Invalid JSON-RPC request"));
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
        return answer(mcp_bridge::jsonrpc_error_response(id, -32600, "JSON-RPC 2.0 required"));
    }
    const auto method_member = message.find("method");
    if (method_member == message.end() || !method_member->is_string()) {
        return answer(mcp_bridge::jsonrpc_error_response(id, -32600, "JSON-RPC method required"));
    }
    // A message without an id is a JSON-RPC notification and gets no reply object. Returning
    // before the dispatch also means that no method runs: a tools/call sent without an id starts
    // nothing. Since the version and method checks come first, a malformed notification still gets
    // an error answer.
    if (id_member == message.end()) return lane_cors_response(202, "Accepted", nullptr, false);
    const std::string& method = method_member->get_ref<const std::string&>();
    const auto params_member = message.find("params");
    // Points into parsed, so it is valid only while this call lasts; a tool must not keep it.
    const json* params = params_member == message.end() ? nullptr : &*params_member;
    if (method == "initialize") return answer(mcp_bridge::jsonrpc_result_response(id, endpoint.initialize(params)));
    if (method == "ping") return answer(mcp_bridge::jsonrpc_result_response(id, json::object()));
    if (method == "tools/list") {
        return answer(mcp_bridge::jsonrpc_result_response(id, json{{"tools", endpoint.catalog()}}));
    }
    // A tool's refusal keeps its own code and message and is still sent with HTTP status 200.
    if (method == "tools/call") {
        auto result = endpoint.call(params);
        if (!result) return answer(mcp_bridge::jsonrpc_error_response(id, result.error().code, result.error().message));
        return answer(mcp_bridge::jsonrpc_result_response(id, std::move(*result)));
    }
    // The lane offers no resources or prompts. Empty lists let a client that asks for them carry
    // on, where the fallback below would give it error -32601.
    if (method == "resources/list") {
        return answer(mcp_bridge::jsonrpc_result_response(id, json{{"resources", json::array()}}));
    }
    if (method == "resources/templates/list") {
        return answer(mcp_bridge::jsonrpc_result_response(id, json{{"resourceTemplates", json::array()}}));
    }
    if (method == "prompts/list") {
        return answer(mcp_bridge::jsonrpc_result_response(id, json{{"prompts", json::array()}}));
    }
    // The method name is text chosen by the client, so it goes through echoed_text before being
    // repeated.
    return answer(mcp_bridge::jsonrpc_error_response(id, -32601, "MCP method not found: " + core::echoed_text(method)));
}

}  // namespace

// The version header carries the lane's own version, independently of the one that initialize
// agreed on. The realm is left out unless asked for, as the gate does for its 401 answer. POST
// serves the MCP paths and GET the health routes.
std::string lane_cors_response(std::uint16_t status, std::string_view reason, const json& body, bool realm) {
    shell::LoopbackResponsePolicy policy;
    policy.protocol_version_header = std::string(kLaneProtocolVersion);
    if (realm) policy.bearer_realm = std::string(kLaneRealm);
    policy.allow_methods = "POST, GET";
    policy.allow_headers = "Authorization, Content-Type, MCP-Protocol-Version";
    policy.allow_null_origin = true;
    policy.allow_private_network = false;
    return shell::json_response(status, reason, body, policy);
}

// The read_only argument sets two hints at once, so a tool that is not read-only is also declared
// not idempotent. The title appears both at the top level and inside the annotations. These are
// hints for the client and restrict nothing on the server.
json mcp_tool_descriptor(std::string_view name, std::string_view title, std::string_view description, json input_schema,
                         bool read_only) {
    return {{"name", name},
            {"title", title},
            {"description", description},
            {"inputSchema", std::move(input_schema)},
            {"annotations",
             {{"title", title},
              {"readOnlyHint", read_only},
              {"destructiveHint", false},
              {"idempotentHint", read_only},
              {"openWorldHint", false}}}};
}

// Names are taken from kLaneToolNames by position. Reordering that array without reordering these
// entries would put a name on another tool's description and schema.
json lane_tool_catalog() {
    // With no required list, the export tool can be called with empty arguments; a format, when
    // given, is declared as exactly "markdown".
    json export_schema = {
        {"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"format", {{"type", "string"}, {"const", "markdown"}}}, {"public_handoff", public_relay_input_schema()}}}};
    return json::array({
        mcp_tool_descriptor(kLaneToolNames[0], "Preparer une installation Ollama",
                            "Prepare une installation limitee a une reference du catalogue fige par l'application. "
                            "Aucune sonde ni commande systeme n'est lancee pendant cet appel MCP ; le preflight "
                            "runtime/stockage reste dans l'execution native approuvee.",
                            model_schema(), false),
        mcp_tool_descriptor(kLaneToolNames[1], "Preparer un benchmark local",
                            "Prepare un benchmark fixe depuis le snapshot de modeles fige au demarrage. Aucune sonde "
                            "ni commande systeme n'est lancee pendant cet appel MCP ; la presence du modele est "
                            "recontrolee seulement dans l'execution native approuvee.",
                            model_schema(), false),
        mcp_tool_descriptor(kLaneToolNames[2], "Preparer l'export du rapport",
                            "Prepare l'export du rapport deja fige dans l'application vers la destination choisie "
                            "dans le helmora. Le client ne fournit ni chemin ni contenu.",
                            std::move(export_schema), false),
        mcp_tool_descriptor(kLaneToolNames[3], "Lire une demande locale",
                            "Lit l'etat expurge d'une demande Action Lane. Aucun secret, contenu export ou sortie "
                            "brute n'est retourne.",
                            request_id_schema(), true),
        mcp_tool_descriptor(kLaneToolNames[4], "Annuler une demande locale",
                            "Annule une demande encore en attente ou approuvee. Ne peut pas interrompre une action "
                            "deja en execution.",
                            request_id_schema(), false),
    });
}

json control_tool_catalog() { return action_control_tool_catalog(); }

// Announces tools as the sole capability. With listChanged false, the client is told not to expect
// notices of catalogue changes.
json lane_initialize_result(const json* params) {
    return {{"protocolVersion", protocol_version_of(params)},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", "Korvanta Vovaz Action Lane"}, {"version", kLaneServerVersion}}},
            {"instructions", kLaneInstructions}};
}

json control_initialize_result(const json* params) {
    return {{"protocolVersion", protocol_version_of(params)},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo",
             {{"name", "Korvanta Vovaz Action Control"},
              {"version", kLaneServerVersion},
              {"description", kControlDescription}}},
            {"instructions", kControlInstructions}};
}

// The lambda holds a view of the session id, not a copy. That works because the Endpoint is used
// and destroyed within this call, while the caller's string is still alive.
std::string handle_lane_jsonrpc(std::string_view body, std::string_view session_id) {
    const Endpoint endpoint{lane_initialize_result, lane_tool_catalog,
                            [session_id](const json* params) { return call_lane_tool(params, session_id); }};
    return handle_message(body, endpoint);
}

// The app handle is passed on by this endpoint alone; the lane endpoint's tool call receives just
// the params and the session id.
std::string handle_control_jsonrpc(std::string_view body, std::string_view session_id, core::AppHandle* app) {
    const Endpoint endpoint{control_initialize_result, control_tool_catalog, [session_id, app](const json* params) {
                                return call_action_control_tool(params, session_id, app);
                            }};
    return handle_message(body, endpoint);
}

}  // namespace korvanta::action_lane
