/*
 * Turns records of prepared actions into JSON views and handles the issue and expiry of their
 * capabilities. A record is first copied into a view that leaves out the capability's id and
 * binding hash, and the view is then written as JSON. A lapsed approval still reads "approved"
 * until the expiry pass runs, so callers run that pass before they trust a state. Nothing here
 * takes a lock; the caller guards the list.
 */
#include "action_lane/lane_requests.hpp"

#include "core/document_checks.hpp"
#include "core/random_token.hpp"
#include "core/secret.hpp"

namespace korvanta::action_lane {

namespace {
using nlohmann::ordered_json;
}  // namespace

// An unknown state counts as not final, so the lane status would still count such a request as
// pending.
bool is_final_state(std::string_view state) {
    return state == "failed" || state == "expired" || state == "rejected" || state == "completed" ||
           state == "cancelled";
}

LocalActionRequestView build_local_action_request(const LocalActionRequest& request) {
    LocalActionRequestView view;
    view.request_id = request.request_id;
    view.session_id = request.session_id;
    view.client_id = request.client_id;
    view.client_label = request.client_label;
    view.action = request.action;
    view.state = request.state;
    view.created_at_ms = request.created_at_ms;
    view.updated_at_ms = request.updated_at_ms;
    view.plan = request.plan;
    view.plan_sha256 = request.plan_sha256;
    view.human_decision = request.human_decision;
    view.decision_channel = request.decision_channel;
    view.execution_confirmation_channel = request.execution_confirmation_channel;
    // Without a capability the expiry stays empty, written later as null, and the consumed flag
    // stays false.
    if (request.capability) {
        view.capability_expires_at_ms = request.capability->expires_at_ms;
        view.capability_consumed = request.capability->consumed_at_ms.has_value();
    }
    view.result = request.result;
    return view;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
ordered_json serialize_local_action_request_view(const LocalActionRequestView& view) {
    ordered_json out = ordered_json::object();
    out["schema"] = kRequestViewSchema;
    out["contract_version"] = kLaneContractVersion;
    out["request_id"] = view.request_id;
    out["session_id"] = view.session_id;
    out["client_id"] = view.client_id;
    out["client_label"] = view.client_label;
    out["action"] = view.action;
    out["state"] = view.state;
    out["created_at_ms"] = core::to_json_u64(view.created_at_ms);
    out["updated_at_ms"] = core::to_json_u64(view.updated_at_ms);
    out["plan"] = view.plan;
    out["plan_sha256"] = view.plan_sha256;
    out["human_decision"] = view.human_decision;
    out["decision_channel"] = view.decision_channel;
    out["execution_confirmation_channel"] = view.execution_confirmation_channel;
    out["capability_expires_at_ms"] =
        view.capability_expires_at_ms ? ordered_json(core::to_json_u64(*view.capability_expires_at_ms)) : nullptr;
    out["capability_consumed"] = view.capability_consumed;
    out["result"] = view.result ? *view.result : ordered_json(nullptr);
    // Fixed statements, not computed from the request: a change that adds such content to the view
    // makes them untrue.
    out["privacy"] = {{"capability_secret_exposed", false}, {"credentials_exposed", false},
                      {"export_content_exposed", false},    {"queue_persisted", false},
                      {"raw_model_output_exposed", false},  {"raw_prompt_exposed", false}};
    return out;
}

std::string serialize_local_action_request(const LocalActionRequestView& view) {
    return serialize_local_action_request_view(view).dump();
}

void expire_lapsed_capabilities(std::vector<LocalActionRequest>& requests, core::u128 now_ms) {
    for (LocalActionRequest& request : requests) {
        // The expiry instant itself counts as lapsed: issued at 1000, a capability expires at
        // 121000, so it holds at 120999 and lapses at 121000. A request already executing is left
        // alone, however late it is.
        if (request.state != kStateApproved || !request.capability || now_ms < request.capability->expires_at_ms) {
            continue;
        }
        request.state = kStateExpired;
        request.updated_at_ms = now_ms;
        request.human_decision = "capability_expired";
        request.decision_channel = "system_timeout";
        request.execution_confirmation_channel = "none";
    }
}

// Replaces any earlier capability and leaves the state to the caller. The plan digest must already
// be set, because it is copied here; consumed_at_ms stays empty, which means unused.
void bind_local_capability(LocalActionRequest& request, core::u128 now_ms) {
    std::string secret = core::random_hex(32);
    LocalCapability capability;
    capability.capability_id = "cap-" + core::random_hex(12);
    capability.binding_sha256 = core::sha256_hex(secret);
    // Overwritten before it is freed: the secret is never kept.
    core::wipe_secret(secret);
    capability.plan_sha256 = request.plan_sha256;
    capability.session_id = request.session_id;
    capability.client_id = request.client_id;
    capability.issued_at_ms = now_ms;
    capability.expires_at_ms = now_ms + kCapabilityTtlMs;
    request.capability = std::move(capability);
}

}  // namespace korvanta::action_lane
