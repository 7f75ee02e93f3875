#include "ledger/evidence_entry.hpp"

#include <array>
#include <optional>

#include "contributions/receipts.hpp"
#include "core/document_checks.hpp"
#include "core/text.hpp"
#include "ledger/json_reads.hpp"

namespace korvanta::ledger {

namespace {

using Result = std::expected<Json, std::string>;
using namespace reads;

bool is_hex64(const Json& value, const char* pointer) {
    const Json* v = at(value, pointer);
    return v != nullptr && v->is_string() && core::is_sha256_hex(v->get_ref<const std::string&>()).has_value();
}

Json actor(std::string_view kind, std::string_view id) { return Json{{"kind", kind}, {"id", id}}; }

bool id_chars(std::string_view text, std::string_view extra) {
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// ---- Local action lane receipts ----

Result local_action_arm(const Json& receipt) {
    if (auto gate = check_local_action_receipt_evidence(receipt); !gate) return fail(gate.error());
    const bool started = receipt.at(Json::json_pointer("/execution/started")).get<bool>();
    auto action =
        check_evidence_enum(receipt, "/action", {"install_model", "benchmark_model", "export_report"}, "Action locale");
    if (!action) return fail(action.error());
    auto state = check_evidence_enum(receipt, "/state", {"completed", "failed", "rejected"}, "Etat Action Lane");
    if (!state) return fail(state.error());
    auto status = check_evidence_enum(receipt, "/human_decision/status",
                                      {"explicitly_approved_in_native_ui", "explicitly_rejected_in_native_ui"},
                                      "Decision humaine Action Lane");
    if (!status) return fail(status.error());
    const Json* consumed = at(receipt, "/capability/consumed_at_ms");
    Json claims = {
        {"request_id", copy_or(receipt, "/request_id", nullptr)},
        {"session_id_sha256", receipt["session_id_sha256"]},
        {"client_id", copy_or(receipt, "/client_id", nullptr)},
        {"action", *action},
        {"state", *state},
        {"plan_sha256", receipt["plan_sha256"]},
        {"target", copy_or(receipt, "/target", nullptr)},
        {"success", copy_or(receipt, "/execution/success", false)},
        {"capability_issued", copy_or(receipt, "/capability/issued", false)},
        {"capability_consumed", consumed != nullptr && !consumed->is_null()},
        {"capability_secret_stored", false},
        {"raw_prompt_stored", false},
        {"raw_model_output_stored", false},
        {"export_content_stored", false},
    };
    return Json{
        {"actor", started ? actor("korvanta_component", "local_action_lane") : actor("human_operator", "local_owner")},
        {"workstack_id", nullptr},
        {"proof_level", started ? "signed_local_action_execution_receipt" : "signed_local_action_human_decision"},
        {"source_integrity_sha256", receipt["integrity"]["digest"]},
        {"claims", std::move(claims)},
        {"execution",
         {{"started", started},
          {"latency_ms", copy_or(receipt, "/execution/elapsed_ms", 0)},
          {"api_cost_eur", 0},
          {"cost_status", started ? "local_action_no_api_cost" : "not_incurred"}}},
        {"validation", {{"source_contract_valid", true}, {"independent_run_verification", started}}},
        {"human_decision", {{"status", *status}, {"native_ui", true}}},
    };
}

// ---- Parlavel receipts ----

Result parlavel_arm(const Json& receipt) {
    if (auto valid = contributions::validate_parlavel_receipt(receipt); !valid) return fail(valid.error());
    auto action = check_evidence_enum(receipt, "/action", {"export", "revoke"}, "Action Parlavel");
    if (!action) return fail(action.error());
    auto status = check_evidence_enum(receipt, "/human_decision/status",
                                      {"explicitly_approved_in_native_ui", "explicitly_revoked_in_native_ui"},
                                      "Decision Parlavel");
    if (!status) return fail(status.error());
    const bool exported = *action == "export";
    Json claims = {
        {"action", *action},
        {"contribution_id", receipt["contribution_id"]},
        {"observation_sha256", receipt["observation_sha256"]},
        {"document_sha256", receipt["document_sha256"]},
        {"destination", copy_or(receipt, "/file/destination", nullptr)},
        {"filename", copy_or(receipt, "/file/filename", nullptr)},
        {"file_deleted", copy_or(receipt, "/file/deleted", false)},
        {"path_stored", false},
        {"network_sent", false},
        {"field_test_proof", false},
        {"community_verified", false},
        {"leaderboard_eligible", false},
        {"prompt_stored", false},
        {"model_output_stored", false},
        {"machine_key_stored", false},
    };
    return Json{
        {"actor", actor("human_operator", "local_owner")},
        {"workstack_id", nullptr},
        {"proof_level", exported ? "signed_local_opt_in_export_receipt" : "signed_local_opt_in_revocation_receipt"},
        {"source_integrity_sha256", receipt["integrity"]["digest"]},
        {"claims", std::move(claims)},
        {"execution",
         {{"started", true}, {"latency_ms", 0}, {"api_cost_eur", 0}, {"cost_status", "local_export_no_api_cost"}}},
        {"validation", {{"source_contract_valid", true}, {"independent_run_verification", true}}},
        {"human_decision", {{"status", *status}, {"native_ui", true}}},
    };
}

using Arm = Result (*)(const Json&);

struct Dispatch {
    std::string_view event_type;
    Arm arm;  // null: the arm is not part of this build yet
};

constexpr std::array kDispatch = {
    Dispatch{"board_observed", nullptr},
    Dispatch{"workstack_compiled", nullptr},
    Dispatch{"capability_routing_proposed", nullptr},
    Dispatch{"workstack_arena_codex_pilot_verified", nullptr},
    Dispatch{"workstack_human_review_recorded", nullptr},
    Dispatch{"trialworks_experiment_compiled", nullptr},
    Dispatch{"trialworks_isolation_probed", nullptr},
    Dispatch{"trialworks_reference_pilot_verified", nullptr},
    Dispatch{"trialworks_ollama_candidate_verified", nullptr},
    Dispatch{"trialworks_stack_run_verified", nullptr},
    Dispatch{"trialworks_stack_failure_recorded", nullptr},
    Dispatch{"trialworks_stack_scoreboard_compiled", nullptr},
    Dispatch{"trialworks_stack_compass_compiled", nullptr},
    Dispatch{"trialworks_stack_finish_review_recorded", nullptr},
    Dispatch{"local_action_decision_recorded", local_action_arm},
    Dispatch{"local_action_execution_recorded", local_action_arm},
    Dispatch{"parlavel_export_recorded", parlavel_arm},
    Dispatch{"parlavel_revocation_recorded", parlavel_arm},
};

bool scan(const Json& entries, std::string_view event_type, const char* pointer, std::string_view text) {
    if (!entries.is_array()) return false;
    for (const Json& entry : entries) {
        if (!is_text(entry, "/event_type", {event_type})) continue;
        if (is_text(entry, pointer, {text})) return true;
    }
    return false;
}

}  // namespace

Result build_evidence_entry(std::string_view event_type, const Json& source) {
    for (const Dispatch& d : kDispatch) {
        if (d.event_type == event_type && d.arm != nullptr) return d.arm(source);
    }
    return fail("Type de preuve Evidence Ledger inconnu.");
}

std::expected<std::string, std::string> check_evidence_enum(const Json& source, const char* pointer,
                                                            std::initializer_list<std::string_view> allowed,
                                                            std::string_view label) {
    if (is_text(source, pointer, allowed)) return source.at(Json::json_pointer(pointer)).get<std::string>();
    return fail(std::string(label) + " invalide pour Evidence Ledger.");
}

Result check_evidence_workstack_id(const Json& source, const char* pointer) {
    const Json* value = at(source, pointer);
    const std::string_view raw =
        value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : "";
    const std::string_view id = core::trim_unicode_white_space(raw);
    if (id.size() < 3 || id.size() > 128 || !id.starts_with("ws-") || !id_chars(id, "_-")) {
        return fail("Identifiant Vodavarur invalide pour Evidence Ledger.");
    }
    return Json(std::string(id));
}

std::expected<std::string, std::string> check_evidence_candidate_id(std::string_view text) {
    const std::string_view id = core::trim_unicode_white_space(text);
    if (id.empty() || id.size() > 320 || id.starts_with('/') || id.find("..") != std::string_view::npos ||
        id.find("//") != std::string_view::npos || !id_chars(id, "-./:_")) {
        return fail("Identifiant de candidat Evidence Ledger invalide.");
    }
    return std::string(id);
}

bool is_trialworks_experiment_id(std::string_view text) {
    return text.size() >= 3 && text.size() <= 64 && text.starts_with("tw-") && id_chars(text, "_-");
}

std::size_t count_available_entries(const Json& array) {
    std::size_t count = 0;
    if (!array.is_array()) return 0;
    for (const Json& item : array) {
        if (item.is_object() && item.contains("available") && item["available"] == true) ++count;
    }
    return count;
}

std::vector<std::string> collect_role_names(const Json* value) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& item : *value) {
        if (item == "planner" || item == "worker" || item == "independent_verifier") out.push_back(item);
    }
    return out;
}

Json collect_plan_digests(const Json& array) {
    Json out = Json::array();
    if (!array.is_array()) return out;
    for (const Json& item : array) {
        if (item.is_object() && item.contains("plan_digest")) out.push_back(item["plan_digest"]);
    }
    return out;
}

Json collect_lens_plan_digests(const Json& document, std::string_view lens) {
    const std::string pointer = "/lenses/" + std::string(lens) + "/arrangements";
    const Json* found = nullptr;
    try {
        found = at(document, pointer.c_str());
    } catch (const Json::exception&) {
        found = nullptr;
    }
    return found != nullptr && found->is_array() ? collect_plan_digests(*found) : Json::array();
}

bool find_duplicate_evidence(const Json& entries, std::string_view event_type, std::string_view digest) {
    return scan(entries, event_type, "/evidence/source_document_sha256", digest);
}

bool find_finish_review_evidence(const Json& entries, std::string_view run_digest) {
    return scan(entries, "trialworks_stack_finish_review_recorded", "/evidence/claims/source_run_integrity_sha256",
                run_digest);
}

bool find_human_review_evidence(const Json& entries, std::string_view arena_digest) {
    return scan(entries, "workstack_human_review_recorded", "/evidence/claims/source_arena_integrity_sha256",
                arena_digest);
}

std::expected<void, std::string> check_local_action_receipt_evidence(const Json& receipt) {
    constexpr std::array kFalseFlags = {
        "/privacy/raw_source_stored",  "/privacy/raw_prompt_stored",     "/privacy/raw_model_output_stored",
        "/privacy/credentials_stored", "/privacy/export_content_stored", "/privacy/capability_secret_stored",
        "/capability/secret_stored",   "/capability/secret_exposed",
    };
    bool conforming = is_text(receipt, "/schema", {"korvanta.local_action_receipt.v0"}) &&
                      is_text(receipt, "/contract_version", {"2026-07-28-native-consent-v1"}) &&
                      is_text(receipt, "/action", {"benchmark_model", "install_model", "export_report"}) &&
                      is_text(receipt, "/state", {"failed", "rejected", "completed"}) &&
                      is_hex64(receipt, "/plan_sha256") && is_hex64(receipt, "/session_id_sha256");
    for (const char* flag : kFalseFlags) conforming = conforming && is_false(receipt, flag);
    if (!conforming) return fail("Recu Vovaz Action Lane non conforme.");
    const Json* started = at(receipt, "/execution/started");
    if (started == nullptr || !started->is_boolean()) return fail("Etat execution Vovaz Action Lane absent.");
    if (started->get<bool>()) {
        if (!is_text(receipt, "/state", {"completed", "failed"}) ||
            !is_text(receipt, "/human_decision/status", {"explicitly_approved_in_native_ui"}) ||
            !is_uint(at(receipt, "/capability/consumed_at_ms"))) {
            return fail("Execution Vovaz Action Lane non prouvee.");
        }
    } else if (!is_text(receipt, "/state", {"rejected"}) ||
               !is_text(receipt, "/human_decision/status", {"explicitly_rejected_in_native_ui"})) {
        return fail("Decision Vovaz Action Lane non prouvee.");
    }
    if (auto sealed = check_evidence_integrity(receipt, "du recu Vovaz Action Lane"); !sealed) {
        return fail(sealed.error());
    }
    return {};
}

}  // namespace korvanta::ledger
