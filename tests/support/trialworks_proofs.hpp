#pragma once
// What passing runs of the suite's checks answer, as the checks of their
// proofs and the candidate's result read them: the visible evaluation's
// proof, the holdout's proof, and the candidate's consent and budget.
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

namespace korvanta::test::trialworks_proofs {

using nlohmann::json;

// The visible evaluation's proof for `submission_digest`.
inline json passing_browser_proof(const std::string& submission_digest) {
    auto capture = [](const char* label, int width, int height) {
        return json{
            {"label", label}, {"width", width}, {"height", height}, {"bytes", 4096}, {"sha256", std::string(64, 'a')}};
    };
    return json{{"kind", "chromium_visible_gameplay_gate"},
                {"controller_kind", "trusted_public_contract_controller_v1"},
                {"browser_family", "chromium"},
                {"browser_origin", "system"},
                {"started", true},
                {"succeeded", true},
                {"timed_out", false},
                {"duration_ms", 5300},
                {"independent_process", true},
                {"workspace_read_only", true},
                {"execution_copy_ephemeral", true},
                {"network_namespace_enforced", true},
                {"hidden_suite_used", false},
                {"public_contract_only", true},
                {"seeds_total", 3},
                {"viewports_total", 3},
                {"input_modes", {"keyboard", "mouse", "touch"}},
                {"checks_total", 39},
                {"checks_passed", 39},
                {"screenshots",
                 {capture("desktop", 1440, 900), capture("android-portrait", 390, 844),
                  capture("android-landscape", 844, 390)}},
                {"submission_digest", submission_digest}};
}

// The holdout's proof on the suite "hs-0123456789abcdef01234567" (four
// hidden seeds, five private checks) for `submission_digest`.
inline json passing_holdout_proof(const std::string& suite_digest, const std::string& attestation_digest,
                                  const std::string& submission_digest) {
    return json{
        {"kind", "chromium_hidden_holdout_gate_v1"},
        {"controller_kind", "trusted_local_holdout_controller_v1"},
        {"browser_family", "chromium"},
        {"browser_origin", "system"},
        {"started", true},
        {"succeeded", true},
        {"timed_out", false},
        {"duration_ms", 4200},
        {"independent_process", true},
        {"workspace_read_only", true},
        {"execution_copy_ephemeral", true},
        {"network_namespace_enforced", true},
        {"worker_generation_completed_before_suite_read", true},
        {"vault_file_mounted", false},
        {"runtime_seed_inputs_injected", true},
        {"check_families_public_in_source", true},
        {"vault_encrypted_at_rest", false},
        {"same_user_process_isolation_enforced", false},
        {"suite_id", "hs-0123456789abcdef01234567"},
        {"suite_digest", suite_digest},
        {"hidden_seeds_total", 4},
        {"private_checks_total", 5},
        {"private_checks_passed", 5},
        {"viewports_total", 3},
        {"observations_returned", false},
        {"screenshots_returned", false},
        {"hidden_seeds_returned", false},
        {"private_check_ids_returned", false},
        {"paths_returned", false},
        {"attestation_digest", attestation_digest},
        {"submission_digest", submission_digest},
    };
}

// The consent a candidate run asks for, every member as required.
inline json candidate_consent() {
    return json{{"confirmed", true},
                {"scope", "ollama_local_hidden_holdout_candidate_v3"},
                {"candidate_model_allowed", true},
                {"external_network_access", false},
                {"loopback_ollama_allowed", true},
                {"paid_api_allowed", false},
                {"hidden_suite_allowed", true},
                {"generated_code_execution_allowed", true}};
}

// A digest or other text with its ASCII letters in upper case.
inline std::string upper_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace korvanta::test::trialworks_proofs
