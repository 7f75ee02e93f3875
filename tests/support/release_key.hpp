/*
 * Derives everything from one generated RSA key: its modulus and exponent, the digest of its
 * encoded public half, and a key id cut from that digest. trust() and receipt() write JSON
 * carrying the same key id, so a receipt can be matched to its trust document, and anchor() pairs
 * a document with the id and digest to expect. Callers share the key through release_key(), and
 * the free functions above the struct do its encoding.
 */
#pragma once
// A release key pair made at test time (OpenSSL 3, RSA-3072): its trust
// document in both encodings, and receipts signed by its private half.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account/release_trust.hpp"
#include "core/document_checks.hpp"

namespace korvanta::test {

using nlohmann::json;

inline std::string b64(const std::string& bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the resize to its
    // returned length then drops. The 3 bytes 01 00 01 need 4 * 1 + 1 = 5 bytes of room and leave
    // the 4 characters "AQAB".
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())));
    return out;
}
inline std::string b64url(const std::string& bytes) {
    // A JWK holds base64url without padding, while the plain base64 fields of the trust document
    // keep theirs.
    std::string out = b64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}
inline std::string bn_bytes(EVP_PKEY* key, const char* name) {
    // Left null, so that OpenSSL allocates the number and BN_free below must release it.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string out(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}
inline std::string spki_digest(EVP_PKEY* key) {
    // A null pointer makes i2d_PUBKEY allocate the DER buffer, which is ours to free once hashed.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    std::string out = core::sha256_hex(std::string_view(reinterpret_cast<char*>(der), n));
    OPENSSL_free(der);
    return out;
}

// A release key made for the test run; the maker's key never leaves the maker.
struct TestReleaseKey {
    // Members initialise in declaration order: the key must stay first, and spki before key_id.
    EVP_PKEY* key = EVP_RSA_gen(3072);
    std::string n = bn_bytes(key, OSSL_PKEY_PARAM_RSA_N);
    std::string e = bn_bytes(key, OSSL_PKEY_PARAM_RSA_E);
    std::string spki = spki_digest(key);
    std::string key_id = "korvanta-release-rsa3072-" + spki.substr(0, 16);
    ~TestReleaseKey() { EVP_PKEY_free(key); }

    json trust() const {
        return json{{"ok", true},
                    {"schema", "korvanta-release-trust/v1"},
                    {"key_id", key_id},
                    {"algorithm", "RSASSA-PKCS1-v1_5-SHA256"},
                    {"spki_sha256", spki},
                    {"public_key",
                     {{"jwk",
                       {{"kty", "RSA"},
                        {"alg", "RS256"},
                        {"use", "sig"},
                        {"key_ops", {"verify"}},
                        {"n", b64url(n)},
                        {"e", b64url(e)}}},
                      {"modulus_base64", b64(n)},
                      {"exponent_base64", b64(e)}}}};
    }
    account::ReleaseTrustAnchor anchor(const json& document) const { return {document.dump(2), key_id, spki}; }
    std::string sign(std::string_view message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t len = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        // The first call, without a buffer, only asks for the signature's size (384 bytes for 3072
        // bits); the second signs.
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        std::string sig(len, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // The digest and the signature cover the manifest's exact bytes; the receipt's other fields
    // are not signed.
    json receipt(std::string_view manifest) const {
        return json{{"ok", true},
                    {"schema", "korvanta-release-signature/v1"},
                    {"key_id", key_id},
                    {"algorithm", "RSASSA-PKCS1-v1_5-SHA256"},
                    {"manifest_sha256", core::sha256_hex(manifest)},
                    {"signed_at", "2026-11-08T10:00:00Z"},
                    {"signature_base64", b64(sign(manifest))}};
    }
};

// Made on the first call and kept until exit, so the slow RSA generation runs once per process.
inline const TestReleaseKey& release_key() {
    static const TestReleaseKey key;
    return key;
}

}  // namespace korvanta::test
