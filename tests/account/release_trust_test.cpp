/*
 * Checks how a release manifest is accepted: verify_release_publication takes the manifest text, a
 * receipt and a trust anchor, and returns either the parsed manifest or a French message. A test
 * key supplies matching trust documents, receipts and signatures, so that a test can start from a
 * valid set and spoil one part of it. The exact messages also pin the order of the checks, from
 * size limits through trust, receipt, digest and signature to the manifest's own structure. The
 * last test covers the strict timestamp and Base64 decoders directly.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "account/release_trust.hpp"
#include "support/release_key.hpp"
#include "core/document_checks.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;

using test::b64;
using test::b64url;
using test::release_key;
using test::spki_digest;

// The text itself claims "valid":false. A verified result must replace that member, so the
// publisher's own claim never passes for the outcome of the check. Digest and signature cover
// these exact bytes, spacing and member order included.
const std::string kManifest =
    R"({"ok":true,"product":"Korvanta Vovaz Helmora","latest_version":"0.2.1","release_authorization":{"valid":false}})";

// Rebuilds the public key from the two Base64 numbers alone, so a digest or key id that was merely
// copied into the document, without matching its modulus and exponent, would fail here.
TEST(ReleaseTrust, DocumentDigestIsRecomputedFromItsModulusAndExponent) {
    const json doc = release_key().trust();
    auto n = decode_base64_strict(doc["public_key"]["modulus_base64"].get<std::string>(), "n");
    auto e = decode_base64_strict(doc["public_key"]["exponent_base64"].get<std::string>(), "e");
    ASSERT_TRUE(n && e);
    // The explicit length 3 is needed because the literal holds a zero byte; without it the string
    // would end after \x01. The bytes 01 00 01 are 65537.
    EXPECT_EQ(*e, std::string("\x01\x00\x01", 3));
    BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    // The builder refers to the two BIGNUMs until OSSL_PARAM_BLD_to_param copies their values, so
    // they must outlive that call.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* rebuilt = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &rebuilt, EVP_PKEY_PUBLIC_KEY, params);
    // rebuilt starts null, so this one assertion catches a failure in the building steps above
    // before the key is hashed.
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(spki_digest(rebuilt), doc["spki_sha256"].get<std::string>());
    // The key id is derived, not chosen: a fixed prefix followed by the first 16 characters of the
    // key's digest.
    EXPECT_EQ(doc["key_id"].get<std::string>(), "korvanta-release-rsa3072-" + spki_digest(rebuilt).substr(0, 16));
    EVP_PKEY_free(rebuilt);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
}

TEST(ReleaseTrust, ThisBuildHasNoReleaseKey) {
    ASSERT_FALSE(compiled_release_trust().has_value());
    // With no anchor argument the call falls back on the compiled trust, which is empty here. The
    // receipt "{}" would be refused too, so this message shows that the missing key is reported
    // first.
    EXPECT_EQ(test::refusal_of(verify_release_publication(kManifest, "{}")), "clé de publication non configurée");
}

TEST(ReleaseTrust, SignedManifestComesBackWithItsAuthorization) {
    const auto& key = release_key();
    auto out = verify_release_publication(kManifest, key.receipt(kManifest).dump(), key.anchor(key.trust()));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*out)["latest_version"], "0.2.1");
    // Compares the whole object, so a missing or an additional member fails. The nested pairs
    // become a JSON object because each starts with a string, and the outer parentheses keep their
    // commas from splitting the macro's arguments.
    EXPECT_EQ((*out)["release_authorization"],
              (json{{"schema", "korvanta.release_authorization.v1"}, {"valid", true}, {"key_id", key.key_id},
                    {"algorithm", "RSASSA-PKCS1-v1_5-SHA256"}, {"spki_sha256", key.spki},
                    {"manifest_sha256", core::sha256_hex(kManifest)}, {"signed_at", "2026-11-08T10:00:00Z"},
                    {"source", "korvanta_https_signed_manifest"}}));
}

// Each row departs from a good set in one place, and the expected text tells which check stopped
// it. When a check is moved, rows that break several rules at once, such as the empty manifest,
// may change message.
TEST(ReleaseTrust, TamperingTable) {
    const auto& key = release_key();
    struct Case {
        const char* name;
        std::string manifest;
        json receipt;
        json trust;
        std::string expected;
    };
    // A null value removes the member; other values replace it or add a new one. The signature is
    // not recomputed after the edit.
    auto receipt_with = [&](const char* member, json value, const std::string& manifest = kManifest) {
        json r = key.receipt(manifest);
        if (value.is_null()) {
            r.erase(member);
        } else {
            r[member] = std::move(value);
        }
        return r;
    };
    auto trust_with = [&](std::function<void(json&)> edit) {
        json t = key.trust();
        edit(t);
        return t;
    };
    // Changes the last character only: '0' becomes '1', anything else becomes '0'. The id keeps
    // its length and shape but always differs.
    const std::string other_key = std::string(key.key_id).replace(key.key_id.size() - 1, 1, key.key_id.back() == '0' ? "1" : "0");
    // 383 bytes: its Base64 ends with one "=".
    const std::string short_sig = b64(key.sign(kManifest).substr(1));
    std::string flipped = key.sign(kManifest);
    // Flipping one bit keeps the length at 384 bytes, so the signature passes the decoding and
    // length checks and fails in the cryptographic one.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    // This text and the next get receipts of their own, so digest and signature match and the
    // refusal must come from the checks on the manifest's content. In text_ok, ok is the string
    // "true", not the boolean.
    const std::string array_manifest = R"([1])";
    const std::string text_ok = R"({"ok":"true","product":"Korvanta Vovaz Helmora"})";
    const json good = key.receipt(kManifest);
    const std::vector<Case> cases = {
        {"empty manifest", "", good, key.trust(), "Manifeste de release vide ou trop volumineux."},
        {"manifest past 2 MiB", std::string(kReleaseManifestMaxBytes + 1, ' '), good, key.trust(),
         "Manifeste de release vide ou trop volumineux."},
        {"extra trust member", kManifest, good, trust_with([](json& t) { t["x"] = 1; }), "Ancre de publication Korvanta illisible."},
        {"trust key id not pinned", kManifest, good, trust_with([&](json& t) { t["key_id"] = other_key; }),
         "Ancre de publication Korvanta incoherente."},
        {"trust algorithm", kManifest, good, trust_with([](json& t) { t["algorithm"] = "RSASSA-PSS-SHA256"; }),
         "Ancre de publication Korvanta incoherente."},
        {"jwk without verify", kManifest, good, trust_with([](json& t) { t["public_key"]["jwk"]["key_ops"] = {"sign"}; }),
         "Cle de publication Korvanta invalide."},
        {"jwk modulus differs", kManifest, good,
         trust_with([&](json& t) { t["public_key"]["jwk"]["n"] = b64url(std::string(384, '\x7f')); }),
         "Representations de la cle de publication incoherentes."},
        {"modulus unpadded", kManifest, good,
         trust_with([](json& t) { t["public_key"]["exponent_base64"] = "AQAB="; }), "Exposant RSA de publication illisible."},
        {"receipt extra member", kManifest, receipt_with("note", "x"), key.trust(), "Recu de publication Korvanta illisible."},
        {"receipt without signed_at", kManifest, receipt_with("signed_at", nullptr), key.trust(),
         "Recu de publication Korvanta illisible."},
        {"receipt key id one digit off", kManifest, receipt_with("key_id", other_key), key.trust(),
         "Recu de publication Korvanta invalide."},
        {"receipt trust schema", kManifest, receipt_with("schema", "korvanta-release-trust/v1"), key.trust(),
         "Recu de publication Korvanta invalide."},
        {"receipt algorithm", kManifest, receipt_with("algorithm", "RS256"), key.trust(), "Recu de publication Korvanta invalide."},
        {"signed_at with offset", kManifest, receipt_with("signed_at", "2026-11-08T10:00:00+00:00"), key.trust(),
         "Recu de publication Korvanta invalide."},
        {"manifest re-indented", json::parse(kManifest).dump(2), good, key.trust(),
         "Le manifeste public a change apres son autorisation."},
        {"digest in capitals", kManifest, receipt_with("manifest_sha256", [&] {
             // The capitals name the same hash, yet the row expects a refusal: the digest is
             // compared as text. The cast to unsigned char is required, since toupper is undefined
             // for negative values.
             std::string d = core::sha256_hex(kManifest);
             for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return d;
         }()),
         key.trust(), "Le manifeste public a change apres son autorisation."},
        {"signature without padding", kManifest, receipt_with("signature_base64", short_sig.substr(0, short_sig.size() - 1)), key.trust(),
         "Signature de publication illisible."},
        {"signature of 383 bytes", kManifest, receipt_with("signature_base64", short_sig),
         key.trust(), "Longueur de signature de publication invalide."},
        {"signature one bit off", kManifest, receipt_with("signature_base64", b64(flipped)), key.trust(),
         "Signature cryptographique de publication invalide."},
        {"signed array", array_manifest, key.receipt(array_manifest), key.trust(),
         "Manifeste public autorise mais structure invalide."},
        {"signed ok as text", text_ok, key.receipt(text_ok), key.trust(), "Identite du manifeste public invalide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = verify_release_publication(c.manifest, c.receipt.dump(), key.anchor(c.trust));
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.expected);
    }
    // Kept out of the table because Case holds the receipt as JSON, and blank text is not JSON. It
    // is one byte past the limit.
    EXPECT_EQ(test::refusal_of(verify_release_publication(kManifest, std::string(kReleaseReceiptMaxBytes + 1, ' '),
                                                          key.anchor(key.trust()))),
              "Recu de publication absent ou trop volumineux.");
}

TEST(ReleaseTrust, TimestampAndBase64Rules) {
    EXPECT_TRUE(is_utc_timestamp_text("2026-11-08T10:00:00Z"));
    EXPECT_FALSE(is_utc_timestamp_text("2026-11-08T10:00Z"));
    // An offset of zero names the same instant as Z, but one spelling alone is accepted.
    EXPECT_FALSE(is_utc_timestamp_text("2026-11-08T10:00:00+00:00"));
    EXPECT_EQ(decode_base64_strict("AQAB", "L").value(), std::string("\x01\x00\x01", 3));
    EXPECT_EQ(test::refusal_of(decode_base64_strict("", "L")), "L illisible.");
    EXPECT_EQ(test::refusal_of(decode_base64_strict("AQA", "L")), "L illisible.");
    EXPECT_EQ(test::refusal_of(decode_base64_strict("A*AB", "L")), "L illisible.");
    EXPECT_EQ(test::refusal_of(decode_base64_strict("AQ=B", "L")), "L illisible.");
    // R is 17, or 010001. One byte uses its first two bits and leaves 0001, which must be zero;
    // the canonical spelling of this byte is "AQ==".
    EXPECT_EQ(test::refusal_of(decode_base64_strict("AR==", "L")), "L non canonique.");
    EXPECT_EQ(decode_base64url_strict("AQAB", "L").value(), std::string("\x01\x00\x01", 3));
    // The values 63, 62 and 60 give 11111111 11101111 and two spare zero bits, hence ff ef. The
    // URL alphabet takes no padding, so "AQ==" is refused below.
    EXPECT_EQ(decode_base64url_strict("_-8", "L").value(), std::string("\xff\xef", 2));
    EXPECT_EQ(test::refusal_of(decode_base64url_strict("AQ==", "L")), "L illisible.");
    EXPECT_EQ(test::refusal_of(decode_base64url_strict("AR", "L")), "L non canonique.");
}

}  // namespace
}  // namespace korvanta::account
