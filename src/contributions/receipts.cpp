/*
 * Builds the sealed receipts of local actions and checks both these and the receipts of the web
 * service. A new local receipt is filled in, sealed and then put through the same validator that
 * the registry applies to stored ones. The server checks go from the outside in: exact members,
 * binding to the contribution id and its two hashes, fixed promises, and last the declared digest.
 * The functions share no state; they return a digest or the message of the first rule that failed.
 */
#include "contributions/receipts.hpp"

#include <nlohmann/json.hpp>

#include "contributions/contribution_document.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/try.hpp"

namespace korvanta::contributions {

using nlohmann::json;

namespace {

// The builder writes these two texts and the validator compares against them, so changing one
// makes receipts already stored in a registry fail.
constexpr std::string_view kApprovedStatus = "explicitly_approved_in_native_ui";
constexpr std::string_view kRevokedStatus = "explicitly_revoked_in_native_ui";

// Tests what a local receipt claims, once its integrity has been checked. The file block is not
// examined here; check_registry_receipt_binding compares its destination and file name with the
// export entry.
bool local_receipt_contract_holds(const json& r) {
    const json* action = core::json_member(r, "action");
    const bool is_export = core::json_is_text(action, "export");
    if (!is_export && !core::json_is_text(action, "revoke")) return false;
    if (!core::json_is_text(core::json_member(r, "contract_version"), kContractVersion)) return false;
    const auto id = core::json_text(core::json_member(r, "contribution_id"));
    // A test of the prefix, which a bare "pv-" would pass. For registry entries the stricter
    // is_contribution_id applies, since the receipt's id must equal the entry's.
    if (!id || id->size() < 3 || !id->starts_with("pv-")) return false;
    for (std::string_view key : {"observation_sha256", "document_sha256"}) {
        const json* digest = core::json_member(r, key);
        if (digest == nullptr || !core::json_is_hex_digest(digest)) return false;
    }
    const json* network = core::json_member(r, "network");
    const json* proof = core::json_member(r, "proof");
    // The flag must be the boolean false: a receipt of a local action may not claim that something
    // was sent.
    if (!core::json_is_false(core::json_member_of(network, "sent"))) return false;
    for (std::string_view flag : {"field_test_proof", "community_verified", "leaderboard_eligible"}) {
        if (!core::json_is_false(core::json_member_of(proof, flag))) return false;
    }
    const json* decision = core::json_member(r, "human_decision");
    if (!core::json_is_true(core::json_member_of(decision, "native_ui"))) return false;
    // The status has to fit the action, so an export receipt that carries the revoked status is
    // refused.
    return core::json_is_text(core::json_member_of(decision, "status"), is_export ? kApprovedStatus : kRevokedStatus);
}

// Ties a server receipt to one contribution: the id and both hashes must match the expected values
// exactly, so a well-formed receipt of another contribution is refused.
bool binding_holds(const json& r, std::string_view schema, std::string_view status, std::string_view id,
                   std::string_view observation, std::string_view document) {
    return core::json_is_text(core::json_member(r, "schema"), schema) &&
           core::json_is_text(core::json_member(r, "contract_version"), kContractVersion) &&
           core::json_is_text(core::json_member(r, "status"), status) &&
           core::json_is_text(core::json_member(r, "contribution_id"), id) &&
           core::json_is_text(core::json_member(r, "observation_sha256"), observation) &&
           core::json_is_text(core::json_member(r, "document_sha256"), document);
}

// The members are tested first, for two reasons: the second test then runs on an object, and an
// empty block, which all_values_false would accept, is already refused.
bool all_false_block(const json& r, std::string_view key, std::initializer_list<std::string_view> names) {
    const json* block = core::json_member(r, key);
    return block != nullptr && has_exact_keys(*block, names) && all_values_false(*block);
}

}  // namespace

// Produces a receipt that has passed its own validator, or a message. The result is returned and
// not stored; keeping it is up to the caller.
std::expected<json, std::string> build_parlavel_receipt(const LocalReceiptFacts& f) {
    // Anything other than "export" gets the revoked status here. An unknown action does not get
    // through, because the validation below accepts "export" and "revoke" alone.
    const std::string_view status = f.action == "export" ? kApprovedStatus : kRevokedStatus;
    const std::uint64_t at = core::to_json_u64(f.recorded_at_ms);
    // These four facts decide the receipt id, so the same action on the same document at the same
    // millisecond gives the same id, and a later time gives another. The destination, file name
    // and deletion flag do not influence it.
    const json seed{{"action", f.action},
                    {"contribution_id", f.contribution_id},
                    {"document_sha256", f.document_sha256},
                    {"recorded_at_ms", at}};
    json privacy = json::object();
    // The flags are written out as false from the shared list, so the receipt states each of them
    // explicitly.
    for (std::string_view flag : kPrivacyFlags) privacy[std::string(flag)] = false;
    json receipt{{"schema", kReceiptSchema},
                 {"contract_version", kContractVersion},
                 {"receipt_id", "pvrec-" + core::canonical_json_digest(seed).substr(0, 24)},
                 {"action", f.action},
                 {"contribution_id", f.contribution_id},
                 {"observation_sha256", f.observation_sha256},
                 {"document_sha256", f.document_sha256},
                 {"recorded_at_ms", at},
                 {"file", json{{"destination", f.destination},
                               {"filename", f.filename},
                               {"path_included", false},
                               {"deleted", f.file_deleted}}},
                 {"network", json{{"sent", false}}},
                 {"proof", json{{"field_test_proof", false},
                                {"community_verified", false},
                                {"leaderboard_eligible", false}}},
                 {"human_decision", json{{"status", status}, {"native_ui", true}}},
                 {"privacy", std::move(privacy)}};
    // Sealing comes after the last member is set and before the validation, which starts with the
    // integrity check. A member changed after this point would call for a new seal.
    KVH_TRY(seal_contribution_integrity(receipt));
    KVH_TRY(validate_parlavel_receipt(receipt));
    return receipt;
}

// Integrity comes first, so the later tests read content that matches its seal. The returned
// digest is the one that the integrity check yields.
std::expected<std::string, std::string> validate_parlavel_receipt(const json& receipt) {
    auto digest = KVH_TRY(check_contribution_integrity(receipt, kReceiptSchema, "du recu Parlavel"));
    if (!local_receipt_contract_holds(receipt)) return std::unexpected(std::string("Recu Parlavel non conforme."));
    KVH_TRY(check_contribution_privacy(receipt));
    return digest;
}

// Object keys are unique, so an equal count plus the presence of each name rules out extra
// members. For the names a and b, {a, b, c} fails on its size and {a, c} fails on the missing b.
// The names passed in must be distinct for this to hold.
bool has_exact_keys(const json& value, std::initializer_list<std::string_view> names) {
    if (!value.is_object() || value.size() != names.size()) return false;
    for (std::string_view name : names) {
        if (!value.contains(name)) return false;
    }
    return true;
}

// A null or a 0 does not count as false. An empty object passes, so a caller that needs certain
// flags must test the members as well.
bool all_values_false(const json& object) {
    for (const auto& item : object.items()) {
        if (!core::json_is_false(&item.value())) return false;
    }
    return true;
}

// Accepts a submission receipt when its members, binding and promises are exactly the expected
// ones. An additional member is refused too, so a change of the service's format needs a change
// here.
std::expected<std::string, std::string> check_server_submission_receipt(const json& r, std::string_view id,
                                                                         std::string_view observation,
                                                                         std::string_view document) {
    // The exact member test also carries the code below: indexing a const JSON object with a
    // missing key is undefined behaviour, and this test proves that verification, network,
    // revocation and retention exist.
    const bool bound =
        has_exact_keys(r, {"schema", "contract_version", "status", "contribution_id", "observation_sha256",
                           "document_sha256", "accepted_at_ms", "verification", "network", "proof", "privacy",
                           "revocation", "retention", "server_digest_declaration"}) &&
        binding_holds(r, kServerReceiptSchema, "accepted", id, observation, document) &&
        core::uint_at(r, "/accepted_at_ms").has_value();
    if (!bound) return std::unexpected(std::string("Recu de soumission serveur detache de la contribution."));
    const json& v = r["verification"];
    // The order inside the condition matters: cohort_key is indexed last, after the member test
    // has shown that it is there.
    if (!has_exact_keys(v, {"document_integrity", "machine_account_match", "benchmark_account_match",
                            "server_deduplicated", "cohort_key"}) ||
        !core::json_is_true(core::json_member(v, "document_integrity")) ||
        !core::json_is_true(core::json_member(v, "machine_account_match")) ||
        !core::json_is_true(core::json_member(v, "benchmark_account_match")) ||
        !core::json_is_true(core::json_member(v, "server_deduplicated")) || !core::json_is_hex_digest(&v["cohort_key"]))
        return std::unexpected(std::string("Verification du recu serveur incomplete."));
    const json& n = r["network"];
    if (!has_exact_keys(n, {"received", "transport"}) || !core::json_is_true(core::json_member(n, "received")) ||
        !core::json_is_text(core::json_member(n, "transport"), "authenticated_https_candidate"))
        return std::unexpected(std::string("Trace reseau serveur invalide."));
    // A receipt that sets one of these flags to true claims more than an accepted submission
    // shows, and is refused.
    if (!all_false_block(r, "proof", {"field_test_proof", "community_verified", "leaderboard_eligible"}))
        return std::unexpected(std::string("Le recu serveur surestime la preuve."));
    if (!all_false_block(r, "privacy",
                         {"account_identifier_returned", "machine_identifier_returned", "subject_key_returned",
                          "ip_stored_in_parlavel_record", "user_agent_stored_in_parlavel_record", "raw_prompt_stored",
                          "model_output_stored"}))
        return std::unexpected(std::string("Garanties de confidentialite serveur invalides."));
    const json& revocation = r["revocation"];
    const json& retention = r["retention"];
    // The retention must be exactly 180 days: 179 and 181 both fail, and so does a value that
    // cannot be read as an unsigned number, since an empty optional differs from 180.
    if (!has_exact_keys(revocation, {"available_to_authenticated_owner"}) ||
        !core::json_is_true(core::json_member(revocation, "available_to_authenticated_owner")) ||
        !has_exact_keys(retention, {"maximum_days", "revocation_supported"}) ||
        core::uint_at(retention, "/maximum_days") != std::optional<std::uint64_t>(180) ||
        !core::json_is_true(core::json_member(retention, "revocation_supported")))
        return std::unexpected(std::string("Retention ou revocation serveur non conforme."));
    return check_server_digest_declaration(r);
}

// The counterpart for revocations, with its own schema, status, date and fixed reason. Its privacy
// block has three flags where the submission receipt has seven, so the two lists cannot be shared.
std::expected<std::string, std::string> check_server_revocation_receipt(const json& r, std::string_view id,
                                                                        std::string_view observation,
                                                                        std::string_view document) {
    const bool bound = has_exact_keys(r, {"schema", "contract_version", "status", "contribution_id",
                                          "observation_sha256", "document_sha256", "revoked_at_ms", "reason", "proof",
                                          "privacy", "server_digest_declaration"}) &&
                       binding_holds(r, kServerRevocationSchema, "revoked", id, observation, document) &&
                       core::uint_at(r, "/revoked_at_ms").has_value() &&
                       core::json_is_text(core::json_member(r, "reason"), "authenticated_owner_request");
    if (!bound) return std::unexpected(std::string("Recu de revocation serveur detache de la contribution."));
    if (!all_false_block(r, "proof", {"field_test_proof", "community_verified", "leaderboard_eligible"}))
        return std::unexpected(std::string("La revocation serveur surestime la preuve."));
    if (!all_false_block(r, "privacy",
                         {"account_identifier_returned", "machine_identifier_returned", "subject_key_returned"}))
        return std::unexpected(std::string("Confidentialite de revocation serveur invalide."));
    return check_server_digest_declaration(r);
}

// Both server receipts end with this check. Algorithm, scope and verification must be the expected
// texts, so the service cannot announce a stronger meaning for its digest than the one handled
// here.
std::expected<std::string, std::string> check_server_digest_declaration(const json& r) {
    const json* d = core::json_member(r, "server_digest_declaration");
    if (d == nullptr || !has_exact_keys(*d, {"algorithm", "digest", "scope", "verification"}) ||
        !core::json_is_text(core::json_member(*d, "algorithm"), "SHA-256") ||
        !core::json_is_text(core::json_member(*d, "scope"), "opaque_server_receipt_correlation") ||
        !core::json_is_text(core::json_member(*d, "verification"), kServerDigestVerification))
        return std::unexpected(std::string("Declaration de digest serveur non conforme."));
    const json& digest = (*d)["digest"];
    if (!core::json_is_hex_digest(&digest))
        return std::unexpected(std::string("Digest declare du recu serveur invalide."));
    // The conversion cannot meet another type, since the digest test above accepts just a
    // hexadecimal text.
    return digest.get<std::string>();
}

}  // namespace korvanta::contributions
