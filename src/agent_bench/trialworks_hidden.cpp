#include "agent_bench/trialworks_hidden.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_contract.hpp"
#include "core/document_checks.hpp"

namespace korvanta::agent_bench {

using nlohmann::json;

namespace {

inline constexpr std::size_t kHiddenSuiteIdMaxBytes = 64;
inline constexpr std::uint64_t kHoldoutMaxSeeds = 16;
inline constexpr std::uint64_t kHoldoutMaxDurationMs = 60'000;


bool is_holdout_hex(std::string_view text) { return core::is_sha256_hex(text).has_value(); }

bool holdout_integer_within(const json* value, std::uint64_t low, std::uint64_t high) {
    auto number = json_integer(value);
    return number && *number >= low && *number <= high;
}

// The value rules of the proof, member by member in the order of
// kHoldoutProofKeys; false at the first one broken.
bool holdout_values_hold(const json& proof, std::string_view expected_submission_digest) {
    auto at = [&](std::string_view key) { return json_member(&proof, key); };
    auto origin = json_text(at("browser_origin"));
    auto suite_id = json_text(at("suite_id"));
    auto submission = json_text(at("submission_digest"));
    return json_is_text(at("kind"), kHoldoutProofKind) && json_is_text(at("controller_kind"), kHoldoutControllerKind) &&
           json_is_text(at("browser_family"), kBrowserFamily) &&
           (origin == kOriginSystem || origin == kOriginPlaywrightCache) && json_is_true(at("started")) &&
           json_is_true(at("succeeded")) && json_is_false(at("timed_out")) &&
           holdout_integer_within(at("duration_ms"), 1, kHoldoutMaxDurationMs) &&
           json_is_true(at("independent_process")) && json_is_true(at("workspace_read_only")) &&
           json_is_true(at("execution_copy_ephemeral")) && json_is_true(at("network_namespace_enforced")) &&
           json_is_true(at("worker_generation_completed_before_suite_read")) &&
           json_is_false(at("vault_file_mounted")) && json_is_true(at("runtime_seed_inputs_injected")) &&
           json_is_true(at("check_families_public_in_source")) && json_is_false(at("vault_encrypted_at_rest")) &&
           json_is_false(at("same_user_process_isolation_enforced")) && suite_id && is_hidden_suite_id(*suite_id) &&
           json_is_hex_digest(at("suite_digest")) &&
           holdout_integer_within(at("hidden_seeds_total"), kHoldoutMinSeeds, kHoldoutMaxSeeds) &&
           holdout_integer_within(at("private_checks_total"), kHoldoutPrivateChecks, kHoldoutPrivateChecks) &&
           holdout_integer_within(at("private_checks_passed"), kHoldoutPrivateChecks, kHoldoutPrivateChecks) &&
           holdout_integer_within(at("viewports_total"), kHoldoutViewports, kHoldoutViewports) &&
           json_is_false(at("observations_returned")) && json_is_false(at("screenshots_returned")) &&
           json_is_false(at("hidden_seeds_returned")) && json_is_false(at("private_check_ids_returned")) &&
           json_is_false(at("paths_returned")) && json_is_hex_digest(at("attestation_digest")) && submission &&
           *submission == expected_submission_digest;
}

}  // namespace

bool is_hidden_suite_id(std::string_view id) {
    return is_prefixed_id(id, kHiddenSuiteIdPrefix, kHiddenSuiteIdMaxBytes);
}

std::expected<void, std::string> check_holdout_material(std::string_view submission_digest,
                                                        const HiddenSuiteMaterial& material) {
    if (!is_holdout_hex(submission_digest) || !is_holdout_hex(material.suite_digest) ||
        !is_holdout_hex(material.receipt_digest) || material.hidden_seeds.size() < kHoldoutMinSeeds ||
        material.private_checks_total != kHoldoutPrivateChecks) {
        return refusal(holdout_msg::kMaterialInvalid);
    }
    return {};
}

std::expected<void, std::string> validate_holdout_proof(const json& proof,
                                                        std::string_view expected_submission_digest) {
    using namespace holdout_msg;
    if (!proof.is_object()) return refusal(kProofAbsent);
    const bool exact_names =
        proof.size() == kHoldoutProofKeys.size() &&
        std::ranges::all_of(kHoldoutProofKeys, [&](std::string_view key) { return proof.contains(key); });
    if (!exact_names) return refusal(kProofFields);
    if (!holdout_values_hold(proof, expected_submission_digest)) return refusal(kProofIncoherent);
    return {};
}

std::expected<void, std::string> check_holdout_against_vault(const json& proof, std::string_view submission_digest,
                                                             const HiddenSuiteMaterial& material) {
    if (auto valid = validate_holdout_proof(proof, submission_digest); !valid) return valid;
    auto suite_id = json_text(json_member(&proof, "suite_id"));
    auto suite_digest = json_text(json_member(&proof, "suite_digest"));
    auto seeds = json_integer(json_member(&proof, "hidden_seeds_total"));
    auto checks = json_integer(json_member(&proof, "private_checks_total"));
    if (suite_id != material.suite_id || suite_digest != material.suite_digest ||
        seeds != static_cast<std::uint64_t>(material.hidden_seeds.size()) || checks != material.private_checks_total) {
        return refusal(holdout_msg::kProofVaultMismatch);
    }
    return {};
}

std::string new_holdout_nonce(const RandomBytesSource& source) { return new_controller_nonce(source); }

}  // namespace korvanta::agent_bench
