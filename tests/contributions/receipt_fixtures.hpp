/*
 * Builds the two JSON receipts a server answers with, one for an accepted submission and one for a
 * revocation, around fixed identifiers and digests. Callers pass the contribution id, both digests
 * and a time, so a receipt can be bound to the constants here or to a real registry entry. Both
 * receipts embed the same digest declaration. Tests start from these complete values and change a
 * part of them to provoke a refusal.
 */
#pragma once
// Receipts as the maker's web service writes them, bound to a contribution.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace korvanta::contributions::test_env {

// The accepted form: "pv-" followed by 24 lowercase hex digits.
inline const std::string kId = "pv-0123456789abcdef01234567";
// The parentheses matter: with braces, std::string would take 64 and 'a' as a list of two
// characters.
inline const std::string kObservation(64, 'a');
inline const std::string kDocument = std::string(32, 'b') + std::string(32, 'c');
// The same hex digits as kDocument in the other case: equal as a number, different as text.
inline const std::string kDocumentUpper = std::string(32, 'B') + std::string(32, 'C');
inline const std::string kServerDigest(64, 'd');

// The digest is a constant, not computed from the receipt around it, so a test can change a
// receipt without resealing it.
inline nlohmann::json digest_declaration() {
    return {{"algorithm", "SHA-256"},
            {"digest", kServerDigest},
            {"scope", "opaque_server_receipt_correlation"},
            {"verification", "format_and_binding_only_not_cryptographic"}};
}

// The member counts matter to the tests: 14 at the top level, 5 under verification and 7 under
// privacy. The submission test adds one more to each and expects a refusal.
inline nlohmann::json server_submission_receipt(const std::string& id, const std::string& observation,
                                                const std::string& document, std::uint64_t accepted_at) {
    return {{"schema", "korvanta.parlavel.server_receipt.v1"},
            {"contract_version", "2026-07-28"},
            {"status", "accepted"},
            {"contribution_id", id},
            {"observation_sha256", observation},
            {"document_sha256", document},
            {"accepted_at_ms", accepted_at},
            {"verification",
             {{"document_integrity", true},
              {"machine_account_match", true},
              {"benchmark_account_match", true},
              {"server_deduplicated", true},
              {"cohort_key", std::string(64, 'e')}}},
            {"network", {{"received", true}, {"transport", "authenticated_https_candidate"}}},
            {"proof", {{"field_test_proof", false}, {"community_verified", false}, {"leaderboard_eligible", false}}},
            {"privacy",
             {{"account_identifier_returned", false},
              {"machine_identifier_returned", false},
              {"subject_key_returned", false},
              {"ip_stored_in_parlavel_record", false},
              {"user_agent_stored_in_parlavel_record", false},
              {"raw_prompt_stored", false},
              {"model_output_stored", false}}},
            {"revocation", {{"available_to_authenticated_owner", true}}},
            {"retention", {{"maximum_days", 180}, {"revocation_supported", true}}},
            {"server_digest_declaration", digest_declaration()}};
}

// Eleven members, with a shorter privacy block than the submission's: three guarantees instead of
// seven.
inline nlohmann::json server_revocation_receipt(const std::string& id, const std::string& observation,
                                                const std::string& document, std::uint64_t revoked_at) {
    return {{"schema", "korvanta.parlavel.server_revocation.v1"},
            {"contract_version", "2026-07-28"},
            {"status", "revoked"},
            {"contribution_id", id},
            {"observation_sha256", observation},
            {"document_sha256", document},
            {"revoked_at_ms", revoked_at},
            {"reason", "authenticated_owner_request"},
            {"proof", {{"field_test_proof", false}, {"community_verified", false}, {"leaderboard_eligible", false}}},
            {"privacy",
             {{"account_identifier_returned", false},
              {"machine_identifier_returned", false},
              {"subject_key_returned", false}}},
            {"server_digest_declaration", digest_declaration()}};
}

}  // namespace korvanta::contributions::test_env
