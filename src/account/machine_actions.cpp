/*
 * Runs the four requests that act on one machine of the account, driven by a single table of
 * methods, path pieces and messages. A public function names its action, the shared sender refuses
 * id 0, obtains the desktop token, builds the call and sends it, and the caller then turns status
 * and body into its own result. A step that fails ends the action and its text becomes the
 * caller's error. Nothing is kept here between calls.
 */
#include "account/machine_actions.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

// Rows stand in the order of MachineAction's enumerators, because the enumerator's value is the
// index: changing one order without the other would send the wrong request, for instance a DELETE
// in place of a revocation. An empty suffix ends the path at the id.
constexpr std::array kMachineActions = {
    MachineActionSpec{"POST", "/api/account/machines/", "/share", "Machine synchronisee requise avant partage.",
                      "Impossible de creer le rapport partageable: "},
    MachineActionSpec{"POST", "/api/account/machines/", "/share/revoke", "Machine synchronisee requise avant revocation.",
                      "Impossible de revoquer le rapport partageable: "},
    MachineActionSpec{"DELETE", "/api/account/machines/", "", "Machine synchronisee requise avant suppression.",
                      "Impossible de supprimer la machine: "},
    MachineActionSpec{"GET", "/api/desktop/machines/", "/recallsmith.md", "Machine synchronisee requise pour RecallSmith.",
                      "Impossible de charger RecallSmith: "},
};

constexpr std::string_view kRecallSmithUnreadable = "Reponse RecallSmith illisible: ";
constexpr std::string_view kRecallSmithRefused = "RecallSmith refuse (";

// The shared road up to the reply: the id, the token, one request.
std::expected<ServiceReply, std::string> send_machine_action(MachineAction action, std::uint64_t machine_id,
                                                             const ServiceEndpoints& endpoints,
                                                             std::string_view unreadable_prefix,
                                                             std::optional<std::uint64_t> max_reply_bytes = {}) {
    const MachineActionSpec& spec = machine_action_spec(action);
    // Zero means that no synchronised machine is known; it is refused before the token is looked
    // up, so the person reads about the machine first.
    if (machine_id == 0) return std::unexpected(std::string(spec.no_machine_message));
    auto token = KVH_TRY(desktop_token_for_call(kTokenAbsentPairMessage));
    ServiceCall call{.method = std::string(spec.method),
                     .path = machine_action_path(action, machine_id),
                     .bearer_token = std::move(token),
                     .max_reply_bytes = max_reply_bytes};
    return send_service_call(endpoints, call, spec.send_prefix, unreadable_prefix);
}

std::expected<nlohmann::json, std::string> json_machine_action(MachineAction action, std::uint64_t machine_id,
                                                               const ServiceEndpoints& endpoints) {
    auto reply = KVH_TRY(send_machine_action(action, machine_id, endpoints, kServiceUnreadablePrefix));
    return read_service_response(reply.status, reply.body);
}

}  // namespace

const MachineActionSpec& machine_action_spec(MachineAction action) {
    // The index is not range-checked: the action must be one of the four enumerators.
    return kMachineActions[static_cast<std::size_t>(action)];
}

std::string machine_action_path(MachineAction action, std::uint64_t machine_id) {
    const MachineActionSpec& spec = machine_action_spec(action);
    // For machine 42, share gives "/api/account/machines/42/share" and remove gives
    // "/api/account/machines/42".
    return std::string(spec.path_prefix) + std::to_string(machine_id) + std::string(spec.path_suffix);
}

std::expected<nlohmann::json, std::string> create_share_report_with_token(std::uint64_t machine_id,
                                                                          const ServiceEndpoints& endpoints) {
    return json_machine_action(MachineAction::share, machine_id, endpoints);
}

std::expected<nlohmann::json, std::string> revoke_machine_share_with_token(std::uint64_t machine_id,
                                                                           const ServiceEndpoints& endpoints) {
    return json_machine_action(MachineAction::revoke_share, machine_id, endpoints);
}

std::expected<nlohmann::json, std::string> delete_machine_with_token(std::uint64_t machine_id,
                                                                     const ServiceEndpoints& endpoints) {
    auto reply = KVH_TRY(send_machine_action(MachineAction::remove, machine_id, endpoints, kServiceUnreadablePrefix));
    // Tested before the general reader so that a body of nothing but white space still counts as
    // success: 204 without a body gives {"ok":true}, while 404 without a body goes on to
    // read_service_response.
    if (reply.status >= 200 && reply.status <= 299 && core::trim_ascii_white_space(reply.body).empty())
        return nlohmann::json{{"ok", true}};
    return read_service_response(reply.status, reply.body);
}

std::expected<std::string, std::string> fetch_desktop_recallsmith_with_token(std::uint64_t machine_id,
                                                                             const ServiceEndpoints& endpoints) {
    auto reply = KVH_TRY(send_machine_action(MachineAction::recallsmith, machine_id, endpoints, kRecallSmithUnreadable,
                                             kRecallSmithMaxBytes));
    // Converted before the status is looked at, because both outcomes use it: a refusal quotes the
    // text after the status, a success returns it.
    std::string text = core::utf8_lossy(reply.body);
    if (reply.status < 200 || reply.status > 299)
        return std::unexpected(refusal_text(kRecallSmithRefused, reply.status, text));
    return text;
}

}  // namespace korvanta::account
