/*
 * Decides whether a release manifest may be accepted, by checking the RSA signature in its receipt
 * against a trust anchor. Verification goes through sizes, the anchor and its key, the receipt,
 * the manifest's digest and the signature, and parses the manifest once these have passed; the
 * first step that fails returns its French message. The anchor is given by the caller, or comes
 * from a process-wide test override under a mutex, or else from the build. On success the manifest
 * is returned with a member describing its authorisation.
 */
#include "account/release_trust.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/base64.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/try.hpp"

#ifdef KVH_RELEASE_TRUST_HEADER
// Defines kvh_release::kTrustDocument, kKeyId and kSpkiSha256.
#include KVH_RELEASE_TRUST_HEADER
#endif

namespace korvanta::account {

namespace {

// 384 bytes are 3072 bits, the shortest modulus accepted from an anchor.
constexpr std::size_t kMinModulusBytes = 384;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// A required member of the exact JSON type; no other keys allowed.
bool exact_keys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    // An equal count plus the presence of each listed key rules out extra members, provided the
    // list holds no key twice.
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (std::string_view key : keys)
        if (!object.contains(key)) return false;
    return true;
}

// Both helpers use at(), which throws on a missing key, and text() also throws on another type;
// the readers below establish keys and types before values are taken.
bool is_text(const nlohmann::json& object, std::string_view key) { return object.at(key).is_string(); }
std::string text(const nlohmann::json& object, std::string_view key) { return object.at(key).get<std::string>(); }

// Checks shape and types and leaves the values to verify_release_publication, which can then call
// text() and get<bool>() without meeting an exception.
std::optional<nlohmann::json> read_trust(std::string_view document) {
    auto value = core::parse_json_strict(document);
    if (!value || !exact_keys(*value, {"ok", "schema", "key_id", "algorithm", "spki_sha256", "public_key"}))
        return std::nullopt;
    // On a const value, operator[] with a missing key is undefined, so exact_keys has to pass at
    // each level before its members are indexed.
    const nlohmann::json& t = *value;
    if (!t["ok"].is_boolean() || !is_text(t, "schema") || !is_text(t, "key_id") || !is_text(t, "algorithm") ||
        !is_text(t, "spki_sha256"))
        return std::nullopt;
    const nlohmann::json& key = t["public_key"];
    if (!exact_keys(key, {"jwk", "modulus_base64", "exponent_base64"}) || !is_text(key, "modulus_base64") ||
        !is_text(key, "exponent_base64"))
        return std::nullopt;
    const nlohmann::json& jwk = key["jwk"];
    if (!exact_keys(jwk, {"kty", "alg", "use", "key_ops", "n", "e"})) return std::nullopt;
    for (const char* member : {"kty", "alg", "use", "n", "e"})
        if (!is_text(jwk, member)) return std::nullopt;
    if (!jwk["key_ops"].is_array()) return std::nullopt;
    for (const auto& op : jwk["key_ops"])
        if (!op.is_string()) return std::nullopt;
    return t;
}

// Does for the receipt what read_trust does for the anchor: after it, the seven members exist with
// their expected types.
std::optional<nlohmann::json> read_receipt(std::string_view receipt) {
    auto value = core::parse_json_strict(receipt);
    if (!value ||
        !exact_keys(*value, {"ok", "schema", "key_id", "algorithm", "manifest_sha256", "signed_at", "signature_base64"}))
        return std::nullopt;
    if (!(*value)["ok"].is_boolean()) return std::nullopt;
    for (const char* member : {"schema", "key_id", "algorithm", "manifest_sha256", "signed_at", "signature_base64"})
        if (!is_text(*value, member)) return std::nullopt;
    return *value;
}

// The decoded bytes, or "{label} illisible." / "{label} non canonique.".
std::expected<std::string, std::string> base64_text_of(std::expected<std::string, core::Base64Fault> decoded,
                                                       std::string_view label) {
    if (decoded) return std::move(*decoded);
    return std::unexpected(std::string(label) +
                           (decoded.error() == core::Base64Fault::not_canonical ? " non canonique." : " illisible."));
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

bool rsa_sha256_verify(std::string_view modulus, std::string_view exponent, std::string_view message,
                       std::string_view signature) {
    if (modulus.size() * 8 < 2048) return false;
    auto bn = [](std::string_view bytes) {
        return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr);
    };
    BIGNUM* n = bn(modulus);
    BIGNUM* e = bn(exponent);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // The chain stops at the first failure and leaves raw null. The free functions below accept
    // null, so one clean-up serves however far it got. The builder keeps pointers to n and e until
    // the parameters are made, hence their release comes after.
    if (n && e && bld && from && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) && (params = OSSL_PARAM_BLD_to_param(bld)) &&
        EVP_PKEY_fromdata_init(from) == 1)
        EVP_PKEY_fromdata(from, &raw, EVP_PKEY_PUBLIC_KEY, params);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // Compared with 1 because EVP_DigestVerify can return a negative value on error, which would
    // count as true by itself. The pctx belongs to ctx and is freed with it.
    bool valid = ctx && EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key.get()) == 1 &&
                 EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                 EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return valid;
}

}  // namespace

namespace {
std::mutex& test_anchor_mutex() {
    static std::mutex mutex;
    return mutex;
}
// A local static exists from its first use, whatever the initialisation order of other files. Hold
// test_anchor_mutex around each access, as both users below do.
std::optional<ReleaseTrustAnchor>& test_anchor() {
    static std::optional<ReleaseTrustAnchor> anchor;
    return anchor;
}
}  // namespace

// Passing nullopt removes the override, and the build's own anchor applies again.
void set_release_trust_test_anchor(std::optional<ReleaseTrustAnchor> anchor) {
    std::lock_guard lock(test_anchor_mutex());
    test_anchor() = std::move(anchor);
}

std::optional<ReleaseTrustAnchor> compiled_release_trust() {
    {
        std::lock_guard lock(test_anchor_mutex());
        // The copy is made while the lock is held, so a concurrent change cannot touch what the
        // caller receives.
        if (test_anchor()) return test_anchor();
    }
#ifdef KVH_RELEASE_TRUST_HEADER
    return ReleaseTrustAnchor{std::string(kvh_release::kTrustDocument), std::string(kvh_release::kKeyId),
                              std::string(kvh_release::kSpkiSha256)};
#else
    // A build without a trust header has no anchor, which the two-argument verification reports as
    // kReleaseKeyNotConfigured.
    return std::nullopt;
#endif
}

bool is_utc_timestamp_text(std::string_view t) {
    // The form YYYY-MM-DDThh:mm:ssZ has exactly 20 characters; the upper bound leaves room for
    // fractions of a second. An offset such as +02:00 is refused, as the last character must be Z.
    // Length and alphabet are checked, not the calendar.
    if (t.size() < 20 || t.size() > 64 || t.back() != 'Z') return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == 'T' || c == 'Z')) return false;
    return true;
}

std::expected<std::string, std::string> decode_base64_strict(std::string_view t, std::string_view label) {
    // Empty text is turned into the unreadable fault without calling the decoder, so an empty
    // field gives "illisible" and not zero bytes.
    return base64_text_of(t.empty() ? std::unexpected(core::Base64Fault::unreadable) : core::base64_decode(t), label);
}

std::expected<std::string, std::string> decode_base64url_strict(std::string_view t, std::string_view label) {
    return base64_text_of(t.empty() ? std::unexpected(core::Base64Fault::unreadable) : core::base64url_decode(t),
                          label);
}

std::expected<nlohmann::json, std::string> verify_release_publication(std::string_view manifest,
                                                                      std::string_view receipt,
                                                                      const ReleaseTrustAnchor& anchor) {
    // Sizes come first, so that parsing and hashing work on bounded input. The download keeps one
    // byte past the cap, which is what makes an oversized body fail here.
    if (manifest.empty() || manifest.size() > kReleaseManifestMaxBytes)
        return refuse("Manifeste de release vide ou trop volumineux.");
    if (receipt.empty() || receipt.size() > kReleaseReceiptMaxBytes)
        return refuse("Recu de publication absent ou trop volumineux.");
    auto trust = read_trust(anchor.document);
    if (!trust) return refuse("Ancre de publication Korvanta illisible.");
    const nlohmann::json& t = *trust;
    // The document must agree with the key id and fingerprint that the anchor carries beside it,
    // so a mix of two anchors is refused.
    if (!t["ok"].get<bool>() || text(t, "schema") != "korvanta-release-trust/v1" ||
        text(t, "algorithm") != "RSASSA-PKCS1-v1_5-SHA256" || text(t, "key_id") != anchor.key_id ||
        text(t, "spki_sha256") != anchor.spki_sha256)
        return refuse("Ancre de publication Korvanta incoherente.");
    const nlohmann::json& jwk = t["public_key"]["jwk"];
    bool verify_op = false;
    // Other operations may be listed too; "verify" has to be among them.
    for (const auto& op : jwk["key_ops"]) verify_op = verify_op || op.get<std::string>() == "verify";
    if (text(jwk, "kty") != "RSA" || text(jwk, "alg") != "RS256" || text(jwk, "use") != "sig" || !verify_op)
        return refuse("Cle de publication Korvanta invalide.");
    // The anchor holds the key twice, in base64 and in the JWK's base64url. The decoded bytes are
    // compared, since the two alphabets and their padding can differ for the same number; an
    // exponent of 65537 is the bytes 01 00 01 in both.
    auto modulus = KVH_TRY(decode_base64_strict(text(t["public_key"], "modulus_base64"), "Module RSA de publication"));
    auto exponent =
        KVH_TRY(decode_base64_strict(text(t["public_key"], "exponent_base64"), "Exposant RSA de publication"));
    if (modulus.size() < kMinModulusBytes) return refuse("Representations de la cle de publication incoherentes.");
    auto jwk_n = KVH_TRY(decode_base64url_strict(text(jwk, "n"), "Module JWK de publication"));
    if (jwk_n != modulus) return refuse("Representations de la cle de publication incoherentes.");
    auto jwk_e = KVH_TRY(decode_base64url_strict(text(jwk, "e"), "Exposant JWK de publication"));
    if (jwk_e != exponent) return refuse("Representations de la cle de publication incoherentes.");

    auto r = read_receipt(receipt);
    if (!r) return refuse("Recu de publication Korvanta illisible.");
    // The receipt must name the anchor's key and algorithm, so one issued for another key is
    // refused before any cryptography.
    if (!(*r)["ok"].get<bool>() || text(*r, "schema") != "korvanta-release-signature/v1" ||
        text(*r, "key_id") != text(t, "key_id") || text(*r, "algorithm") != text(t, "algorithm") ||
        !is_utc_timestamp_text(text(*r, "signed_at")))
        return refuse("Recu de publication Korvanta invalide.");
    // Taken over the bytes as downloaded: a change in white space alone gives another digest.
    // Comparing it before the signature lets an altered manifest have its own message.
    const std::string digest = core::sha256_hex(manifest);
    if (digest != text(*r, "manifest_sha256")) return refuse("Le manifeste public a change apres son autorisation.");
    auto signature = KVH_TRY(decode_base64_strict(text(*r, "signature_base64"), "Signature de publication"));
    // An RSA signature is as long as its modulus, so a 384-byte modulus requires 384 bytes here.
    if (signature.size() != modulus.size()) return refuse("Longueur de signature de publication invalide.");
    if (!rsa_sha256_verify(modulus, exponent, manifest, signature))
        return refuse("Signature cryptographique de publication invalide.");

    // Parsed after the signature has been checked, so the manifest's content is not interpreted
    // before its bytes are authorised.
    auto value = core::parse_json_value(manifest);
    if (!value) return refuse("Manifeste public autorise mais JSON invalide.");
    if (!value->is_object()) return refuse("Manifeste public autorise mais structure invalide.");
    auto ok = value->find("ok");
    auto product = value->find("product");
    // The end() tests must precede the dereferences. JSON comparison respects types, so "ok" given
    // as 1 or as the text "true" is refused.
    if (ok == value->end() || *ok != true || product == value->end() || *product != "Korvanta Vovaz Helmora")
        return refuse("Identite du manifeste public invalide.");
    (*value)["release_authorization"] = nlohmann::json{
        {"schema", "korvanta.release_authorization.v1"},
        {"valid", true},
        {"key_id", text(t, "key_id")},
        {"algorithm", text(t, "algorithm")},
        {"spki_sha256", text(t, "spki_sha256")},
        {"manifest_sha256", digest},
        {"signed_at", text(*r, "signed_at")},
        {"source", "korvanta_https_signed_manifest"},
    };
    // Assigning by key replaces a release_authorization that the manifest brought itself, so the
    // returned one describes the checks made here.
    return value;
}

std::expected<nlohmann::json, std::string> verify_release_publication(std::string_view manifest,
                                                                      std::string_view receipt) {
    // A test anchor, when set, comes back from this call ahead of the compiled one.
    auto anchor = compiled_release_trust();
    if (!anchor) return refuse(kReleaseKeyNotConfigured);
    return verify_release_publication(manifest, receipt, *anchor);
}

}  // namespace korvanta::account
