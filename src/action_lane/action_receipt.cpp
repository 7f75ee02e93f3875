/*
 * Assembles the receipt document from the facts of a closed request, reducing the plan to the few
 * target members its action names, and seals the whole as the last step. The channel of the
 * person's decision and the channel that confirmed the execution are compared separately, so a
 * native decision does not by itself mark the execution as natively confirmed.
 */
#include "action_lane/action_receipt.hpp"

#include <array>
#include <span>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/random_token.hpp"

namespace korvanta::action_lane {

using nlohmann::json;

namespace {

json time_value(core::u128 value) { return core::to_json_u64(value); }

// The plan's target members that the action names, each copied as it is
// (null where missing); null for an unknown action.
json target_summary(const std::string& action, const json& plan) {
    static constexpr std::array<const char*, 2> kModelMembers = {"model", "runtime"};
    static constexpr std::array<const char*, 4> kExportMembers = {"format", "filename", "destination",
                                                                  "content_sha256"};
    // A span lets one loop serve lists of two and four names; the arrays are static, so the view
    // stays valid after the branch that picked it.
    std::span<const char* const> names;
    if (action == "install_model" || action == "benchmark_model") {
        names = kModelMembers;
    } else if (action == "export_report") {
        names = kExportMembers;
    } else {
        return nullptr;
    }
    // Stays null when the plan is no object or its target is missing or no object; the summary
    // then still lists the names, each with null.
    const json* target = nullptr;
    if (plan.is_object()) {
        if (auto found = plan.find("target"); found != plan.end() && found->is_object()) target = &*found;
    }
    json summary = json::object();
    for (const char* name : names) {
        // Null goes in first so that the set of members depends on the action alone: for
        // install_model, a target holding only "model" gives that value and "runtime": null.
        summary[name] = nullptr;
        if (target != nullptr) {
            if (auto member = target->find(name); member != target->end()) summary[name] = *member;
        }
    }
    return summary;
}

// Only a JSON true counts; null, the number 1 and the text "true" all read as not successful,
// without a throw.
bool result_success(const json& result) {
    if (!result.is_object()) return false;
    auto found = result.find("success");
    return found != result.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::expected<json, std::string> build_local_action_receipt(const ReceiptFacts& facts, bool execution_started,
                                                            core::u128 elapsed_ms) {
    // "os_native_dialog" turns on the three flags taken from this value; "mcp_conversation_go"
    // leaves them false and sets conversation_confirmation_declared instead. Another channel
    // leaves all four false.
    const bool native_decision = facts.decision_channel == "os_native_dialog";
    // Without a capability, "issued" is false and the three times are null; consumed_at_ms is also
    // null for a capability that was issued but not spent.
    json capability = {
        {"issued", facts.capability.has_value()},
        {"issued_at_ms", facts.capability ? time_value(facts.capability->issued_at_ms) : json(nullptr)},
        {"expires_at_ms", facts.capability ? time_value(facts.capability->expires_at_ms) : json(nullptr)},
        {"consumed_at_ms", facts.capability && facts.capability->consumed_at_ms
                               ? time_value(*facts.capability->consumed_at_ms)
                               : json(nullptr)},
        {"secret_stored", false},
        {"secret_exposed", false},
    };
    json receipt = {
        {"schema", kLocalActionReceiptSchema},
        {"contract_version", kLaneContractVersion},
        {"receipt_id", "lar-" + core::random_hex(12)},
        {"request_id", facts.request_id},
        {"session_id_sha256", core::sha256_hex(facts.session_id)},
        {"client_id", facts.client_id},
        {"action", facts.action},
        {"state", facts.state},
        {"plan_sha256", facts.plan_sha256},
        {"target", target_summary(facts.action, facts.plan)},
        {"capability", std::move(capability)},
        {"human_decision",
         {{"status", facts.human_decision}, {"channel", facts.decision_channel}, {"native_ui", native_decision}}},
        {"authorization",
         {{"source", facts.decision_channel},
          {"conversation_confirmation_declared", facts.decision_channel == "mcp_conversation_go"},
          {"human_only_attested", false},
          {"one_shot", true},
          {"plan_bound", true},
          {"desktop_required", native_decision},
          {"native_ui_required", native_decision}}},
        {"execution",
         {{"started", execution_started},
          {"success", result_success(facts.result)},
          {"elapsed_ms", time_value(execution_started ? elapsed_ms : 0)},
          {"confirmation_channel", facts.execution_confirmation_channel},
          {"native_ui_confirmed", facts.execution_confirmation_channel == "os_native_dialog"}}},
        {"result", facts.result},
        {"privacy",
         {{"raw_source_stored", false},
          {"raw_prompt_stored", false},
          {"raw_model_output_stored", false},
          {"credentials_stored", false},
          {"export_content_stored", false},
          {"capability_secret_stored", false}}},
    };
    // The receipt has to be complete here, since a member set or changed afterwards would not be
    // covered by the seal.
    if (!core::seal_integrity(receipt, false)) {
        return std::unexpected("Recu Vovaz Action Lane impossible.");
    }
    return receipt;
}

}  // namespace korvanta::action_lane
