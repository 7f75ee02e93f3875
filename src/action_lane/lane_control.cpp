#include "action_lane/lane_control.hpp"

#include "action_lane/lane_decisions.hpp"
#include "action_lane/lane_protocol.hpp"
#include "action_lane/lane_start.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/try.hpp"

namespace korvanta::action_lane {

using nlohmann::json;

namespace {

std::unexpected<ToolError> control_refusal(std::string message, int code = -32602) {
    return std::unexpected(ToolError{code, std::move(message)});
}

json request_id_property() { return {{"type", "string"}, {"minLength", 8}, {"maxLength", 80}}; }

json request_id_only() {
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties", {{"request_id", request_id_property()}}},
            {"required", json::array({"request_id"})}};
}

// content (the answer as text indented by two), isError false, structuredContent.
json control_result(const json& answer) {
    std::string text;
    try {
        text = answer.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        text = "{}";
    }
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
            {"structuredContent", answer},
            {"isError", false}};
}

json view_value(const LocalActionRequestView& view) { return json(serialize_local_action_request_view(view)); }

std::expected<json, ToolError> action_go(const json& arguments, std::string_view session_id, core::AppHandle* app) {
    if (!arguments.is_object()) return control_refusal("Arguments de controle requis.");
    if (auto ok = check_plan_arguments(arguments, {"request_id", "plan_sha256", "confirmation"}); !ok) {
        return control_refusal(ok.error());
    }
    auto request_id =
        check_lane_identifier(core::text_at(arguments, "/request_id").value_or(""), "Identifiant de demande");
    if (!request_id) return control_refusal(request_id.error());
    const std::string plan_sha256(core::text_at(arguments, "/plan_sha256").value_or(""));
    if (!core::is_hex_digest(plan_sha256)) return control_refusal("Empreinte de plan invalide.");
    if (app == nullptr) return control_refusal("Controle natif indisponible dans cette fixture.", -32001);
    auto action =
        accept_conversation_go(*request_id, plan_sha256, core::text_at(arguments, "/confirmation").value_or(""));
    if (!action) return control_refusal(action.error());
    auto view = get_local_action_request(session_id, *request_id);
    if (!view) {
        // Marked executing, but no task will close it: freed at once.
        release_stuck_action(*request_id);
        return control_refusal(view.error());
    }
    spawn_lane_action_task(*app, std::move(*action));
    return json{
        {"authorization",
         {{"conversation_confirmation_declared", true},
          {"desktop_required", false},
          {"human_only_attested", false},
          {"native_ui_required", false},
          {"one_shot", true},
          {"source", "client_declared_explicit_user_go"}}},
        {"next", "Suis cette demande avec korvanta_get_action_execution. Aucun clic desktop n'est attendu."},
        {"request", view_value(*view)},
        {"schema", "korvanta.local_action_go_result.v1"},
        {"spawned", true},
    };
}

}  // namespace

json action_control_tool_catalog() {
    json go_schema = {
        {"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"request_id", request_id_property()},
          {"plan_sha256", {{"type", "string"}, {"minLength", 64}, {"maxLength", 64}}},
          {"confirmation", {{"type", "string"}, {"const", "GO"}}}}},
        {"required", json::array({"request_id", "plan_sha256", "confirmation"})},
    };
    return json::array({
        mcp_tool_descriptor(kControlToolNames[0], "Autoriser et lancer l'action exacte",
                            "Consomme un GO conversationnel lie a l'identifiant et au SHA-256 exacts, puis lance "
                            "l'action bornee dans le noyau Korvanta. Aucun clic desktop supplementaire n'est attendu.",
                            std::move(go_schema), false),
        mcp_tool_descriptor(kControlToolNames[1], "Suivre l'execution locale",
                            "Retourne l'etat expurge de la demande exacte, sans prompt, sortie brute, secret ni "
                            "contenu exporte.",
                            request_id_only(), true),
        mcp_tool_descriptor(kControlToolNames[2], "Annuler une action encore en attente",
                            "Annule une demande qui n'a pas encore commence. Une action deja executee ne peut pas "
                            "etre maquillee en annulation.",
                            request_id_only(), false),
    });
}

std::expected<json, ToolError> call_action_control_tool(const json* params, std::string_view session_id,
                                                        core::AppHandle* app) {
    if (params == nullptr || !params->is_object()) return control_refusal("tools/call params object required");
    const auto name = params->find("name");
    if (name == params->end() || !name->is_string()) return control_refusal("tools/call name required");
    const auto given = params->find("arguments");
    const json arguments = given == params->end() ? json::object() : *given;
    const std::string tool = name->get<std::string>();
    std::expected<json, ToolError> answer = control_refusal("Unknown Action Control tool: " + core::echoed_text(tool));
    if (tool == kControlToolNames[0]) {
        answer = action_go(arguments, session_id, app);
    } else if (tool == kControlToolNames[1] || tool == kControlToolNames[2]) {
        auto request_id = parse_request_id_argument(arguments);
        if (!request_id) return control_refusal(request_id.error());
        auto view = tool == kControlToolNames[1] ? get_local_action_request(session_id, *request_id)
                                                 : cancel_local_action_request(session_id, *request_id);
        if (!view) return control_refusal(view.error());
        answer = view_value(*view);
    }
    return control_result(KVH_TRY(std::move(answer)));
}

}  // namespace korvanta::action_lane
