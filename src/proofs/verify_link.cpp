/*
 * Builds a signed summary of a passport and the ledger, packs it into a link, and reads such a
 * link back. On export, the ledger and the signing key are fetched, build_verify_link_payload
 * makes the envelope, verify_verify_link_envelope checks it as a recipient would, and
 * encode_verify_link turns it into text. On verification, decode_verify_link recovers the envelope
 * and the same checker judges it, so both directions share one set of rules. Nothing is kept
 * between calls, and failures travel back as French messages in std::expected.
 */
#include "proofs/verify_link.hpp"

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "ledger/evidence_append.hpp"
#include "proofs/proof_checks.hpp"

namespace korvanta::proofs {

using nlohmann::json;

namespace {

constexpr std::string_view kEnvelopeVersion = "korvanta.verify_link.v1";
// This one sits inside the payload and so under the signed digest; the envelope version above is
// outside it.
constexpr std::string_view kPayloadSchema = "korvanta.verify_link.payload.v1";
constexpr std::string_view kLinkBuildRequestSchema = "korvanta.verify_link_build_request.v1";
constexpr std::string_view kLinkVerifyRequestSchema = "korvanta.verify_link_verify_request.v1";

// The returned std::unexpected converts to an expected of whatever value type the caller has, so
// the same helper serves functions that give JSON and functions that give a string.
std::unexpected<std::string> link_failure(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

// Both documents must pass their export checks before anything is copied from them, and the
// digests those checks return are the ones written into the payload. Despite the name, the result
// is the whole signed envelope, not the payload alone.
std::expected<json, std::string> build_verify_link_payload(const json& passport, const json& ledger,
                                                           const ProofSigningKey& key, std::uint64_t signed_at_ms) {
    auto passport_digest = KVH_TRY(check_passport_for_proof_export(passport));
    auto ledger_digest = KVH_TRY(check_ledger_for_proof_export(ledger));
    // The assurance block has to agree with verify_verify_link_envelope, which demands false for
    // five of these flags and true for local_only. Changing one here alone makes each export fail
    // at its own check. A machine or binding field that the passport lacks keeps its key with a
    // null value.
    const json payload = {
        {"schema", kPayloadSchema},
        {"signed_at_ms", signed_at_ms},
        {"machine",
         {{"cpu", core::json_copy_or_null(core::json_at(passport, "/machine/cpu"))},
          {"gpu", core::json_copy_or_null(core::json_at(passport, "/machine/gpu"))},
          {"ram_gb", core::json_copy_or_null(core::json_at(passport, "/machine/ram_gb"))},
          {"vram_gb", core::json_copy_or_null(core::json_at(passport, "/machine/vram_gb"))}}},
        {"binding",
         {{"app_version", core::json_copy_or_null(core::json_at(passport, "/binding/app_version"))},
          {"build_id", core::json_copy_or_null(core::json_at(passport, "/binding/build_id"))},
          {"os", core::json_copy_or_null(core::json_at(passport, "/binding/os"))}}},
        {"digests",
         {{"passport_sha256", passport_digest},
          {"ledger_sha256", ledger_digest},
          {"ledger_head_sha256", core::json_copy_or_null(core::json_at(ledger, "/head_digest"))},
          {"ledger_entries", ledger_entry_count(ledger)}}},
        {"assurance",
         {{"hardware_attested", false},
          {"korvanta_server_notarized", false},
          {"level", "local_installation_continuity"},
          {"local_only", true},
          {"machine_identity_verified", false},
          {"network_verified", false},
          {"owner_identity_verified", false}}},
        {"limitations",
         json::array({"La signature prouve l'integrite de cette synthese et la continuite de la cle de cette "
                      "installation locale.",
                      "Elle ne prouve ni l'identite du proprietaire, ni l'authenticite du materiel, ni une "
                      "notarisation par Korvanta.",
                      "Le dossier de preuve complet reste l'artefact d'audit ; ce lien en est la carte verifiable."})},
    };
    // The digest is taken over the canonical form, so a reader that parses the link and meets the
    // keys in another order still computes the same value.
    const std::string digest = core::canonical_json_digest(payload);
    // The signature covers the hex text of the digest, not the payload bytes, and the verifier
    // must pass that same text. If signing fails, sign gives an empty string, which the 64-byte
    // length check refuses during export.
    return json{{"v", kEnvelopeVersion},
                {"payload", payload},
                {"payload_sha256", digest},
                {"signature",
                 {{"alg", "Ed25519"},
                  {"key_id", proof_key_id(key.public_key_bytes())},
                  {"public_key_base64", core::base64_encode(key.public_key_bytes())},
                  {"value_base64", core::base64_encode(key.sign(digest))}}},
                {"signed_at_ms", signed_at_ms}};
}

// The size limit applies to the JSON text before encoding. At the full 49,152 bytes, base64url
// gives 65,536 characters, and the address with its marker adds 34, so the link stays under the
// 98,304 that decode_verify_link accepts. Raising one limit means checking the other.
std::expected<std::string, std::string> encode_verify_link(const json& envelope) {
    std::string text;
    // dump throws when a string holds invalid UTF-8, which text copied from the passport could
    // bring in; the catch turns that into an ordinary failure.
    try {
        text = envelope.dump();
    } catch (const json::exception&) {
        return link_failure("Lien de verification non serialisable.");
    }
    if (text.size() > kEnvelopeMaxBytes) return link_failure("Synthese trop volumineuse pour un lien de verification.");
    // The data goes after the "#", a part of an address that browsers do not send to the server
    // when they open a page.
    return std::string(kVerifyPageAddress) + "#p=" + core::base64url_encode(text);
}

// Only unpacks the link: a returned value is parsed JSON of any shape, and its contents still have
// to go through verify_verify_link_envelope.
std::expected<json, std::string> decode_verify_link(std::string_view link) {
    // Trimming comes first, so blanks or line ends picked up when pasting do not count towards the
    // length limit.
    const std::string_view trimmed = core::trim_unicode_white_space(link);
    if (trimmed.empty() || trimmed.size() > kLinkMaxBytes)
        return link_failure("Lien de verification vide ou trop long.");
    // The first marker counts and the text before it is ignored, so a bare fragment starting with
    // "#p=" is read as well.
    const std::size_t at = trimmed.find("#p=");
    if (at == std::string_view::npos) return link_failure("Lien de verification sans fragment #p=.");
    // The 3 skips the marker itself. The loop below drops trailing padding, so "e30=" and "e30"
    // both decode to an empty JSON object.
    std::string_view fragment = trimmed.substr(at + 3);
    while (!fragment.empty() && fragment.back() == '=') fragment.remove_suffix(1);
    auto bytes = core::base64url_decode(fragment);
    if (!bytes) return link_failure("Fragment de verification illisible.");
    auto parsed = core::parse_json_value(*bytes);
    if (!parsed) return link_failure("Contenu de verification invalide.");
    return std::move(*parsed);
}

// The checks run from form to content to signature, and the first failure decides the message. The
// public key comes from the envelope itself, so success ties the payload to the holder of that key
// and says nothing about who that is.
std::expected<json, std::string> verify_verify_link_envelope(const json& envelope) {
    if (core::text_at(envelope, "/v").value_or("") != kEnvelopeVersion || core::json_at(envelope, "/v") == nullptr)
        return link_failure("Version de lien de verification incompatible.");
    const json* payload = core::json_at(envelope, "/payload");
    if (payload == nullptr) return link_failure("Synthese absente du lien de verification.");
    const json* schema = core::json_at(*payload, "/schema");
    if (!payload->is_object() || schema == nullptr || !schema->is_string() || *schema != kPayloadSchema)
        return link_failure("Synthese de verification incompatible.");
    // Lower-casing lets a digest written in upper-case hex pass. From here on the lower-case form
    // is used, both for the comparison and as the signed message.
    const std::string digest = lower_ascii(core::text_at(envelope, "/payload_sha256").value_or(""));
    if (!core::is_hex_digest(digest, core::HexCase::lower))
        return link_failure("Empreinte de synthese absente ou invalide.");
    // The signature covers only the digest, so this comparison is what ties the payload to it.
    // Without it, a changed payload could travel with an old digest and its still valid signature.
    if (core::canonical_json_digest(*payload) != digest)
        return link_failure("Integrite de la synthese de verification invalide.");
    // Each of these claims must be present, boolean and false. A missing flag, a null or the
    // string "false" is refused, and so is a correctly signed payload that sets one to true.
    for (std::string_view pointer :
         {"/assurance/hardware_attested", "/assurance/machine_identity_verified", "/assurance/owner_identity_verified",
          "/assurance/korvanta_server_notarized", "/assurance/network_verified"}) {
        const json* flag = core::json_at(*payload, pointer);
        // The type test must precede get<bool>, which throws on a value that is not boolean.
        if (flag == nullptr || !flag->is_boolean() || flag->get<bool>())
            return std::unexpected("Synthese de verification refusee: " + std::string(pointer) + " doit rester faux.");
    }
    const json* local = core::json_at(*payload, "/assurance/local_only");
    if (local == nullptr || !local->is_boolean() || !local->get<bool>())
        return link_failure("Synthese refusee: la synthese doit rester locale.");
    const json* alg = core::json_at(envelope, "/signature/alg");
    if (alg == nullptr || !alg->is_string() || *alg != "Ed25519")
        return link_failure("Algorithme de signature du lien invalide.");
    const auto public_key = core::base64_decode(core::text_at(envelope, "/signature/public_key_base64").value_or(""));
    if (!public_key) return link_failure("Cle publique du lien illisible.");
    // The length is tested first; then the 32 bytes must also decode to a point of the curve
    // before they are used as a key.
    if (public_key->size() != 32 || !ed25519_point_decodes(*public_key))
        return link_failure("Cle publique du lien invalide.");
    // The id is computed again from the key and the stated one must equal it, so a link cannot
    // show the id of one key while carrying another.
    const std::string key_id = proof_key_id(*public_key);
    const json* stated_id = core::json_at(envelope, "/signature/key_id");
    if (stated_id == nullptr || !stated_id->is_string() || *stated_id != key_id)
        return link_failure("Identifiant de cle du lien incoherent.");
    const auto signature = core::base64_decode(core::text_at(envelope, "/signature/value_base64").value_or(""));
    if (!signature) return link_failure("Signature du lien illisible.");
    if (signature->size() != 64) return link_failure("Signature du lien invalide.");
    if (!ed25519_verify(*public_key, digest, *signature)) return link_failure("Signature locale du lien non reconnue.");
    // The assurance values here are literals rather than copies, and key_id is the computed one.
    // The machine, binding, digests and limitations come from the payload whose digest was just
    // matched; an absent one is reported as null.
    return json{{"assurance", "local_installation_continuity"},
                {"binding", core::json_copy_or_null(core::json_at(*payload, "/binding"))},
                {"digests", core::json_copy_or_null(core::json_at(*payload, "/digests"))},
                {"hardware_attested", false},
                {"key_id", key_id},
                {"korvanta_server_notarized", false},
                {"limitations", core::json_copy_or_null(core::json_at(*payload, "/limitations"))},
                {"machine", core::json_copy_or_null(core::json_at(*payload, "/machine"))},
                {"network_used", false},
                {"owner_identity_verified", false},
                {"payload_sha256", digest},
                {"schema", "korvanta.verify_link_verification.v1"},
                {"signed_at_ms", core::json_copy_or_null(core::json_at(envelope, "/signed_at_ms"))},
                {"valid", true}};
}

// The passport is taken as raw JSON without looking inside; build_verify_link_payload checks its
// content later.
std::expected<BuildVerifyLinkRequest, std::string> read_build_verify_link_request(const json& value) {
    auto object = KVH_TRY(core::record_object_form(value, "BuildVerifyLinkRequest", {"schema", "passport"}, 2));
    core::RecordReader r(object, "BuildVerifyLinkRequest");
    r.exact_keys({"schema", "passport"});
    BuildVerifyLinkRequest out{.schema = r.string("schema")};
    // raw gives a pointer instead of recording an error, so an absent passport has to be reported
    // by hand, and only when nothing failed before.
    if (r.ok()) {
        if (const json* passport = r.raw("passport")) out.passport = *passport;
        else r.fail(core::missing_field_text("passport"));
    }
    return r.finish(std::move(out));
}

std::expected<VerifyVerifyLinkRequest, std::string> read_verify_verify_link_request(const json& value) {
    auto object = KVH_TRY(core::record_object_form(value, "VerifyVerifyLinkRequest", {"schema", "link"}, 2));
    core::RecordReader r(object, "VerifyVerifyLinkRequest");
    r.exact_keys({"schema", "link"});
    VerifyVerifyLinkRequest out{.schema = r.string("schema"), .link = r.string("link")};
    return r.finish(std::move(out));
}

// The request's schema and the ledger come before the key, so a failure in either creates no key
// file. Preparing the path must precede loading, since it makes the folder where a first key is
// written.
std::expected<json, std::string> export_brevant_verify_link(const BuildVerifyLinkRequest& request) {
    if (request.schema != kLinkBuildRequestSchema) return link_failure("Contrat de lien de verification invalide.");
    auto ledger = KVH_TRY(ledger::get_evidence_ledger());
    auto key_path = KVH_TRY(prepare_proof_signing_key_path());
    auto key = KVH_TRY(load_or_create_proof_signing_key(key_path));
    auto envelope =
        KVH_TRY(build_verify_link_payload(request.passport, ledger, key, static_cast<std::uint64_t>(core::now_ms())));
    // The new envelope goes through the recipient's checks before a link exists, so a failed
    // signature or an altered assurance flag stops the export here. The result also supplies the
    // key id and digest for the receipt.
    auto checked = KVH_TRY(verify_verify_link_envelope(envelope));
    auto link = KVH_TRY(encode_verify_link(envelope));
    // link_bytes is the length of the whole link, address and marker included, not of the
    // envelope's JSON.
    return json{{"assurance", "local_installation_continuity"},
                {"hardware_attested", false},
                {"key_id", checked["key_id"]},
                {"korvanta_server_notarized", false},
                {"link", link},
                {"link_bytes", link.size()},
                {"network_used", false},
                {"owner_identity_verified", false},
                {"payload_sha256", checked["payload_sha256"]},
                {"private_key_exported", false},
                {"schema", "korvanta.verify_link_receipt.v1"},
                {"status", "ready"}};
}

// Needs neither the local key nor the ledger, because the link carries its own public key; links
// made by another installation can be verified too.
std::expected<json, std::string> verify_brevant_verify_link(const VerifyVerifyLinkRequest& request) {
    if (request.schema != kLinkVerifyRequestSchema) return link_failure("Contrat de verification de lien invalide.");
    auto envelope = KVH_TRY(decode_verify_link(request.link));
    return verify_verify_link_envelope(envelope);
}

}  // namespace korvanta::proofs
