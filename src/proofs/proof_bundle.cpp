/*
 * Builds a signed proof bundle from a passport and a ledger, and validates a finished bundle into
 * a report. The build checks both sources, assembles the unsigned document, hashes and signs it,
 * adds integrity and signature, then runs validate_proof_bundle on the result, so builder and
 * validator must agree on the fixed texts and flags. Validation stops at the first broken rule:
 * form, size and flags come first, then the embedded documents and their references, then the
 * digest, the key and the signature.
 */
#include "proofs/proof_bundle.hpp"

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/try.hpp"
#include "proofs/proof_checks.hpp"

namespace korvanta::proofs {

using nlohmann::json;

namespace {

// The builder writes these texts and the validator compares them exactly, so changing one makes
// bundles exported with the old value fail validation.
constexpr std::string_view kApplication = "Korvanta Vovaz Helmora";
constexpr std::string_view kAssuranceLevel = "local_installation_continuity";
constexpr std::string_view kKeyStorage = "local_app_data_not_exported";
constexpr std::string_view kSignedScope = "document_without_integrity_and_signature";
constexpr std::string_view kSignedPayload = "integrity.digest_ascii";
constexpr std::string_view kSignatureKind = "local_installation_signature_not_identity_attestation";

}  // namespace

// The caller must pass the document before integrity and signature are added, since validation
// hashes it without those two members. The signature is made over the digest's text, not its raw
// bytes, so verification needs the same characters in the same letter case.
SignedDigest sign_document_digest(const json& unsigned_document, const ProofSigningKey& key) {
    SignedDigest out;
    out.digest = core::canonical_json_digest(unsigned_document);
    out.signature_base64 = core::base64_encode(key.sign(out.digest));
    return out;
}

std::expected<json, std::string> build_proof_bundle(const json& passport, const json& ledger,
                                                    const ProofSigningKey& key, std::uint64_t generated_at_ms) {
    auto built = KVH_TRY(build_and_validate_proof_bundle(passport, ledger, key, generated_at_ms));
    // The move is needed because a member of a local is not moved implicitly: a plain return would
    // copy the whole document.
    return std::move(built.bundle);
}

std::expected<BuiltBundle, std::string> build_and_validate_proof_bundle(const json& passport, const json& ledger,
                                                                        const ProofSigningKey& key,
                                                                        std::uint64_t generated_at_ms) {
    // Both sources are checked before anything is assembled. The digests returned here feed the
    // export id and the references, and validation obtains them again from the embedded copies.
    const std::string passport_digest = KVH_TRY(check_passport_for_proof_export(passport));
    const std::string ledger_digest = KVH_TRY(check_ledger_for_proof_export(ledger));
    const std::size_t entries = ledger_entry_count(ledger);
    const std::string head(core::text_at(ledger, "/head_digest").value_or(""));

    const json basis = {{"generated_at_ms", generated_at_ms},
                        {"passport_sha256", passport_digest},
                        {"ledger_sha256", ledger_digest},
                        {"ledger_head_sha256", head}};
    // The id depends on the four values of basis alone, so exporting the same documents with the
    // same time gives the same id. It has 30 characters: the 6 of the prefix and the first 24 of
    // the digest.
    const std::string export_id = "proof-" + core::canonical_json_digest(basis).substr(0, 24);

    // Integrity and signature are absent at this stage because the digest must cover exactly the
    // members present here. A flag added here is covered by the digest, but its value is enforced
    // only if validation lists its pointer too.
    json bundle = {
        {"schema", kBundleSchema},
        {"bundle_version", "1.0.0"},
        {"export_id", export_id},
        {"generated_at_ms", generated_at_ms},
        {"issuer", {{"application", kApplication}, {"scope", "local_installation"}, {"network_notary", false}}},
        {"documents", {{"passport", passport}, {"evidence_ledger", ledger}}},
        {"references",
         {{"passport_sha256", passport_digest},
          {"ledger_sha256", ledger_digest},
          {"ledger_head_sha256", head.empty() ? json(nullptr) : json(head)},
          {"ledger_entries", entries}}},
        {"assurance",
         {{"level", kAssuranceLevel},
          {"tamper_evident_after_export", true},
          {"signature_created_in_native_core", true},
          {"private_key_exported", false},
          {"hardware_attested", false},
          {"machine_identity_verified", false},
          {"owner_identity_verified", false},
          {"korvanta_server_notarized", false},
          {"network_verified", false}}},
        {"privacy",
         {{"local_only", true},
          {"network_used", false},
          {"raw_prompts_included", false},
          {"raw_model_outputs_included", false},
          {"account_tokens_included", false},
          {"personal_files_included", false},
          {"private_key_included", false}}},
        {"limitations",
         json::array({"La signature prouve l'integrite du dossier apres export et la continuite de la cle de cette "
                      "installation locale.",
                      "La signature ne prouve ni l'identite du proprietaire, ni l'authenticite du materiel, ni une "
                      "notarisation par Korvanta.",
                      "Les documents sources conservent leur propre niveau d'assurance : coherence locale, pas "
                      "provenance materielle."})},
        {"signer",
         {{"key_id", proof_key_id(key.public_key_bytes())},
          {"public_key_base64", core::base64_encode(key.public_key_bytes())},
          {"key_storage", kKeyStorage}}},
    };
    // From here on no covered member may change, or the digest would no longer match; the two
    // members added below are the ones that validation skips.
    const SignedDigest signed_digest = sign_document_digest(bundle, key);
    bundle["integrity"] = {{"algorithm", core::kIntegrityAlgorithm},
                           {"canonicalization", core::kIntegrityCanonicalization},
                           {"scope", kSignedScope},
                           {"digest", signed_digest.digest}};
    bundle["signature"] = {{"algorithm", "Ed25519"},
                           {"signed_payload", kSignedPayload},
                           {"signature_base64", signed_digest.signature_base64},
                           {"kind", kSignatureKind}};
    // A bundle over the size limit or with references that disagree is thus refused at export. The
    // report holds its own values, so moving the bundle out afterwards leaves it intact.
    auto report = KVH_TRY(validate_proof_bundle(bundle));
    return BuiltBundle{std::move(bundle), std::move(report)};
}

std::expected<json, std::string> validate_proof_bundle(const json& document) {
    // 1. contract strings
    if (!document.is_object() || !core::json_is_text(core::json_at(document, "/schema"), kBundleSchema) ||
        !core::json_is_text(core::json_at(document, "/bundle_version"), "1.0.0") ||
        !core::json_is_text(core::json_at(document, "/issuer/application"), kApplication) ||
        !core::json_is_text(core::json_at(document, "/issuer/scope"), "local_installation") ||
        !core::json_is_text(core::json_at(document, "/assurance/level"), kAssuranceLevel) ||
        !core::json_is_text(core::json_at(document, "/signer/key_storage"), kKeyStorage))
        return std::unexpected(std::string("Dossier de preuve Korvanta incompatible."));
    // 2. size
    std::size_t size = 0;
    // With its default settings dump throws on text that is not valid UTF-8; the catch turns that
    // into a refusal. The size is that of the compact form, whatever layout the document was read
    // from.
    try {
        size = document.dump().size();
    } catch (const json::exception&) {
        return std::unexpected(std::string("Dossier de preuve non serialisable."));
    }
    // The limit itself is allowed: 4194304 bytes pass, 4194305 do not. Both embedded documents
    // count towards it.
    if (size > kBundleMaxBytes) return std::unexpected(std::string("Dossier de preuve trop volumineux."));
    // 3. sensitive keys
    if (find_sensitive_proof_field(document))
        return std::unexpected(std::string("Dossier refuse: un champ sensible ou brut est present."));
    // 4, 5. flags
    for (std::string_view pointer :
         {"/assurance/hardware_attested", "/assurance/machine_identity_verified", "/assurance/owner_identity_verified",
          "/assurance/korvanta_server_notarized", "/assurance/network_verified", "/assurance/private_key_exported",
          "/issuer/network_notary", "/privacy/network_used", "/privacy/raw_prompts_included",
          "/privacy/raw_model_outputs_included", "/privacy/account_tokens_included", "/privacy/personal_files_included",
          "/privacy/private_key_included"}) {
        // A missing or non-boolean flag is refused like a wrong one, so leaving out a disclaimer
        // does not get a bundle through.
        KVH_TRY(require_proof_flag(document, pointer, false));
    }
    for (std::string_view pointer : {"/assurance/tamper_evident_after_export",
                                     "/assurance/signature_created_in_native_core", "/privacy/local_only"}) {
        KVH_TRY(require_proof_flag(document, pointer, true));
    }
    // 6. documents
    const json* passport = core::json_at(document, "/documents/passport");
    if (passport == nullptr) return std::unexpected(std::string("Instantane absent du dossier."));
    const json* ledger = core::json_at(document, "/documents/evidence_ledger");
    if (ledger == nullptr) return std::unexpected(std::string("Evidence Ledger absent du dossier."));
    // 7. both documents again
    const std::string passport_digest = KVH_TRY(check_passport_for_proof_export(*passport));
    const std::string ledger_digest = KVH_TRY(check_ledger_for_proof_export(*ledger));
    // 8. references
    const std::string_view incoherent = "References du dossier de preuve incoherentes.";
    if (!core::json_is_text(core::json_at(document, "/references/passport_sha256"), passport_digest) ||
        !core::json_is_text(core::json_at(document, "/references/ledger_sha256"), ledger_digest))
        return std::unexpected(std::string(incoherent));
    const json* entries = core::json_at(*ledger, "/entries");
    const std::optional<std::uint64_t> count = core::uint_at(document, "/references/ledger_entries");
    if (entries != nullptr && entries->is_array()) {
        // With 3 entries in the ledger the reference must be the unsigned integer 3; a missing
        // count fails as well.
        if (!count || *count != entries->size()) return std::unexpected(std::string(incoherent));
    } else if (count) {
        return std::unexpected(std::string(incoherent));
    }
    // 9. head
    const json* head_reference = core::json_at(document, "/references/ledger_head_sha256");
    const json* head = core::json_at(*ledger, "/head_digest");
    const bool head_is_text = head != nullptr && head->is_string();
    // The heads must both be text and equal, or both be something other than text: a null
    // reference passes when the ledger has no head, while text on one side alone fails.
    if (head_reference != nullptr && head_reference->is_string()) {
        if (!head_is_text || *head != *head_reference)
            return std::unexpected(std::string("Tete Evidence Ledger du dossier incoherente."));
    } else if (head_is_text) {
        return std::unexpected(std::string("Tete Evidence Ledger du dossier incoherente."));
    }
    // 10. integrity and signature contract
    const std::string digest = lower_ascii(core::text_at(document, "/integrity/digest").value_or(""));
    if (!core::is_hex_digest(digest, core::HexCase::lower) ||
        !core::json_is_text(core::json_at(document, "/integrity/algorithm"), core::kIntegrityAlgorithm) ||
        !core::json_is_text(core::json_at(document, "/integrity/canonicalization"), core::kIntegrityCanonicalization) ||
        !core::json_is_text(core::json_at(document, "/integrity/scope"), kSignedScope) ||
        !core::json_is_text(core::json_at(document, "/signature/algorithm"), "Ed25519") ||
        !core::json_is_text(core::json_at(document, "/signature/signed_payload"), kSignedPayload) ||
        !core::json_is_text(core::json_at(document, "/signature/kind"), kSignatureKind))
        return std::unexpected(std::string("Contrat de signature du dossier invalide."));
    // 11. digest over the rest
    if (!document.is_object()) return std::unexpected(std::string("Dossier de preuve invalide."));
    // This comparison ties the content to the signature, which covers the digest's text alone:
    // without it, a changed member would leave the signature valid.
    if (canonical_digest_without(document, {"integrity", "signature"}) != digest)
        return std::unexpected(std::string("Integrite du dossier de preuve invalide."));
    // 12. public key
    const auto public_key = core::base64_decode(core::text_at(document, "/signer/public_key_base64").value_or(""));
    if (!public_key) return std::unexpected(std::string("Cle publique du dossier illisible."));
    // An Ed25519 public key is 32 bytes that encode a curve point, so the length alone is not
    // enough.
    if (public_key->size() != 32 || !ed25519_point_decodes(*public_key))
        return std::unexpected(std::string("Cle publique du dossier invalide."));
    // 13. key id
    const std::string key_id = proof_key_id(*public_key);
    // The id is derived again from the key's bytes, so a document cannot carry one key and name
    // another.
    if (!core::json_is_text(core::json_at(document, "/signer/key_id"), key_id))
        return std::unexpected(std::string("Identifiant de cle du dossier incoherent."));
    // 14. signature
    const auto signature = core::base64_decode(core::text_at(document, "/signature/signature_base64").value_or(""));
    if (!signature) return std::unexpected(std::string("Signature du dossier illisible."));
    if (signature->size() != 64) return std::unexpected(std::string("Signature du dossier invalide."));
    // The key comes from the bundle itself: success shows that the holder of that key signed this
    // digest, not who the holder is.
    if (!ed25519_verify(*public_key, digest, *signature))
        return std::unexpected(std::string("Signature locale du dossier non reconnue."));
    // 15. report
    const json* export_id = core::json_at(document, "/export_id");
    const json* generated_at = core::json_at(document, "/generated_at_ms");
    const json* ledger_entries = core::json_at(document, "/references/ledger_entries");
    // The export id and the time have no test of their own and are copied as they stand, null when
    // absent, but the digest covers them. The closing false flags are constants, not results of a
    // test.
    return json{{"schema", kVerificationSchema},
                {"valid", true},
                {"export_id", export_id != nullptr ? *export_id : json(nullptr)},
                {"generated_at_ms", generated_at != nullptr ? *generated_at : json(nullptr)},
                {"document_sha256", digest},
                {"signature_algorithm", "Ed25519"},
                {"key_id", key_id},
                {"assurance", kAssuranceLevel},
                {"ledger_entries", ledger_entries != nullptr ? *ledger_entries : json(0)},
                {"passport_sha256", passport_digest},
                {"ledger_sha256", ledger_digest},
                {"hardware_attested", false},
                {"owner_identity_verified", false},
                {"korvanta_server_notarized", false},
                {"network_used", false}};
}

}  // namespace korvanta::proofs
