/*
 * Holds the checks that a passport and a ledger must pass to enter a proof bundle, and the helpers
 * that bundle validation shares with them. Both document checks test the schema, then forbidden
 * member names, then integrity, stop at the first failure and on success return the digest that
 * the bundle refers to. The passport's digest is recomputed here, while the ledger's contract is
 * left to the ledger module's own validation.
 */
#include "proofs/proof_checks.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/sha256_stream.hpp"
#include "core/try.hpp"
#include "ledger/evidence_ledger.hpp"

namespace korvanta::proofs {

using nlohmann::json;

namespace {

// Spelled in lower case because keys are lower-cased before the lookup; an entry with a capital
// would match nothing. The whole name must match, so private_key is refused while the bundle's own
// private_key_included passes.
constexpr std::array<std::string_view, 19> kSensitiveProofKeys = {
    "token",
    "cookie",
    "prompt",
    "secret",
    "hostname",
    "password",
    "credential",
    "raw_prompt",
    "credentials",
    "output_text",
    "private_key",
    "access_token",
    "account_token",
    "authorization",
    "personal_path",
    "refresh_token",
    "output_preview",
    "raw_model_output",
    "ollama_storage_path",
};

// The error text reaches no user: the callers test for success alone and return their own message.
std::expected<void, std::string> require_text(const json& document, std::string_view pointer, std::string_view value) {
    if (core::text_at(document, pointer) != value) return std::unexpected(std::string("mismatch"));
    return {};
}

}  // namespace

// Must give the same digest as canonical_json_digest on the object without the skipped members,
// since signing hashes it that way. Members are skipped at the top level alone. Anything but an
// object yields empty text, which equals no digest.
std::string canonical_digest_without(const json& object, std::initializer_list<std::string_view> skipped) {
    if (!object.is_object()) return {};
    core::Sha256Stream digest;
    // The members in the object's own order, which is the byte order of
    // their names: the canonical text of the object less the skipped ones.
    std::string text = "{";
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(skipped.begin(), skipped.end(), it.key()) != skipped.end()) continue;
        // The comma depends on what was written, not on position, as the first member may be a
        // skipped one. With integrity skipped, {"a":1,"integrity":{},"z":2} is hashed as {"a":1
        // then ,"z":2 then }.
        if (!first) text.push_back(',');
        first = false;
        core::write_canonical_json(json(it.key()), text);
        text.push_back(':');
        core::write_canonical_json(it.value(), text);
        // Hashing member by member keeps one member's text in memory rather than the whole
        // document's.
        digest.update(text);
        text.clear();
    }
    text.push_back('}');
    digest.update(text);
    return digest.finish_hex();
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::size_t ledger_entry_count(const json& ledger) {
    if (!ledger.is_object()) return 0;
    auto it = ledger.find("entries");
    return it != ledger.end() && it->is_array() ? it->size() : 0;
}

// Looks at names at any depth, not at values: a text containing the word password passes, a member
// named Password does not.
bool find_sensitive_proof_field(const json& document) {
    if (document.is_object()) {
        for (auto it = document.begin(); it != document.end(); ++it) {
            const std::string key = lower_ascii(it.key());
            if (std::find(kSensitiveProofKeys.begin(), kSensitiveProofKeys.end(), key) != kSensitiveProofKeys.end())
                return true;
            if (find_sensitive_proof_field(it.value())) return true;
        }
        return false;
    }
    if (document.is_array()) {
        return std::any_of(document.begin(), document.end(),
                           [](const json& item) { return find_sensitive_proof_field(item); });
    }
    return false;
}

std::expected<void, std::string> require_proof_flag(const json& document, std::string_view pointer, bool expected) {
    const json* found = core::json_at(document, pointer);
    // The type is tested before get, which throws on a non-boolean; the number 0 thus ends in a
    // refusal, not an exception.
    if (found != nullptr && found->is_boolean() && found->get<bool>() == expected) return {};
    return std::unexpected("Contrat de preuve invalide: " + std::string(pointer) + " doit valoir " +
                           (expected ? "true" : "false") + ".");
}

std::expected<std::string, std::string> check_passport_for_proof_export(const json& passport) {
    if (!passport.is_object() || !require_text(passport, "/schema", kPassportSchema) ||
        !require_text(passport, "/document_kind", "capability_snapshot") ||
        !require_text(passport, "/passport_version", "1.6.0"))
        return std::unexpected(std::string("Instantane de capacites incompatible avec l'export Brevant."));
    std::size_t size = 0;
    try {
        size = passport.dump().size();
    } catch (const json::exception&) {
        return std::unexpected(std::string("Instantane de capacites non serialisable."));
    }
    if (size > kPassportMaxBytes) return std::unexpected(std::string("Instantane de capacites trop volumineux."));
    if (find_sensitive_proof_field(passport))
        return std::unexpected(std::string("Instantane refuse: un champ sensible ou brut est present."));
    // The integrity member lies outside the digest recomputed below, so its contract texts, and
    // identity_signature further down, are compared directly.
    if (!require_text(passport, "/integrity/algorithm", core::kIntegrityAlgorithm) ||
        !require_text(passport, "/integrity/canonicalization", core::kIntegrityCanonicalization) ||
        !require_text(passport, "/integrity/verification_semantics", "coherence_not_provenance"))
        return std::unexpected(std::string("Contrat d'integrite de l'instantane invalide."));
    // The passport names this flag native_rederived: the member its own
    // format writes.
    for (std::string_view pointer :
         {"/assurance/native_rederived", "/assurance/os_key_attested", "/assurance/machine_identity_proven",
          "/assurance/owner_identity_proven", "/assurance/provenance_verified", "/integrity/identity_signature"}) {
        KVH_TRY(require_proof_flag(passport, pointer, false));
    }
    for (std::string_view pointer :
         {"/privacy/local_generation", "/privacy/excludes_account_tokens", "/privacy/excludes_prompt_and_model_outputs",
          "/privacy/excludes_personal_files", "/privacy/excludes_ollama_storage_path",
          "/privacy/machine_key_is_local_pseudonymous_identifier"}) {
        KVH_TRY(require_proof_flag(passport, pointer, true));
    }
    // Upper-case hex is accepted, and the bundle's reference then carries the lower-case form.
    const std::string digest = lower_ascii(core::text_at(passport, "/integrity/digest").value_or(""));
    if (!core::is_hex_digest(digest))
        return std::unexpected(std::string("Checksum de l'instantane absent ou invalide."));
    if (!passport.is_object()) return std::unexpected(std::string("Instantane de capacites invalide."));
    if (canonical_digest_without(passport, {"integrity"}) != digest)
        return std::unexpected(std::string("Checksum de l'instantane incoherent."));
    return digest;
}

std::expected<std::string, std::string> check_ledger_for_proof_export(const json& ledger) {
    if (!ledger.is_object() || !require_text(ledger, "/schema", ledger::kLedgerSchema))
        return std::unexpected(std::string("Version Evidence Ledger incompatible avec l'export Brevant."));
    if (find_sensitive_proof_field(ledger))
        return std::unexpected(std::string("Evidence Ledger refuse: un champ sensible ou brut est present."));
    KVH_TRY(ledger::validate_evidence_ledger_contract(ledger));
    // Returned as the ledger writes it, without lower-casing, so the bundle's reference must match
    // it character for character.
    const std::string digest(core::text_at(ledger, "/integrity/digest").value_or(""));
    if (!core::is_hex_digest(digest)) return std::unexpected(std::string("Checksum Evidence Ledger absent."));
    return digest;
}

}  // namespace korvanta::proofs
