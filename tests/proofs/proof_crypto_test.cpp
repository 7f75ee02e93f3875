/*
 * Checks the Ed25519 functions against published vectors and against edge cases of the curve: keys
 * and signatures built from the identity point, a scalar at the group order, and encodings that
 * name no point. Test data is written as hexadecimal text and turned into raw bytes by unhex; hex
 * goes the other way for comparing results.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/document_checks.hpp"
#include "proofs/proof_crypto.hpp"

namespace korvanta::proofs {
namespace {

// Takes two digits at a time, so "72" gives the one byte 'r' and an empty text gives an empty
// message. An odd last digit is dropped silently, and std::stoi throws on a pair that does not
// start with a hex digit.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string hex(std::string_view bytes) {
    std::string out;
    core::push_hex_bytes(bytes, out);
    return out;
}

// The point x = 0, y = 1: y is stored little-endian, so the 1 comes first. It serves below both as
// public key and as the first half of a signature.
const std::string kIdentity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
// The group order L, little-endian.
const std::string kOrder = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// RFC 8032 section 7.1, test 1 and test 2.
TEST(Ed25519, SignsAsTheRfcVectors) {
    struct Case {
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
    };
    for (const Case& c : cases) {
        SeedBytes seed{};
        const std::string raw = unhex(c.seed);
        // std::copy checks no bounds, so a seed text must not decode to more bytes than the seed
        // holds.
        std::copy(raw.begin(), raw.end(), seed.begin());
        auto public_key = ed25519_public_key(seed);
        ASSERT_TRUE(public_key.has_value());
        // The length is given because key bytes may be zero, and a C string would end at the first
        // one.
        const std::string pk(reinterpret_cast<const char*>(public_key->data()), 32);
        EXPECT_EQ(hex(pk), c.public_key);
        const std::string message = unhex(c.message);
        auto signature = ed25519_sign(seed, message);
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(hex(*signature), c.signature);
        EXPECT_TRUE(ed25519_verify(pk, message, *signature));
        std::string tampered = *signature;
        // Byte 10 lies in the first 32 bytes, the point R; the scalar S in the second half stays
        // as signed.
        tampered[10] ^= 1;
        EXPECT_FALSE(ed25519_verify(pk, message, tampered));
        EXPECT_FALSE(ed25519_verify(pk, message + "x", *signature));
    }
}

// The ordinary equation, no strict-mode rejection of small-order keys, and
// S at the group order refused.
TEST(Ed25519, SmallOrderKeysVerifyAndSAtTheOrderFails) {
    // Verification compares S times the base point with R plus a hash multiple of the key. With S
    // = 0 and both R and the key the identity, the two sides agree whatever the hash, so the
    // message does not matter.
    const std::string zero(32, '\0');
    EXPECT_TRUE(ed25519_verify(kIdentity, "any message", kIdentity + zero));
    EXPECT_TRUE(ed25519_verify(kIdentity, std::string(64, 'a'), kIdentity + zero));
    // L times the base point is the identity too: only the range check refuses it.
    EXPECT_FALSE(ed25519_verify(kIdentity, "any message", kIdentity + kOrder));
}

TEST(Ed25519, PointDecoding) {
    struct Case {
        const char* encoded;
        bool decodes;
    };
    // The top bit of the last byte is the sign of x, the other 255 bits are y. A y of p or more is
    // refused rather than reduced, so p does not pass as 0. For y = 1 and y = p - 1, x is 0 and
    // has no negative, so a set sign bit is refused.
    const Case cases[] = {
        {"0100000000000000000000000000000000000000000000000000000000000000", true},   // identity
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},   // RFC key
        {"0300000000000000000000000000000000000000000000000000000000000000", true},   // y = 3
        {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2: no root
        {"0700000000000000000000000000000000000000000000000000000000000000", false},  // y = 7: no root
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p - 1, x = 0
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // x = 0 with its sign bit
        {"0100000000000000000000000000000000000000000000000000000000000080", false},  // identity, sign bit set
    };
    for (const Case& c : cases) EXPECT_EQ(ed25519_point_decodes(unhex(c.encoded)), c.decodes) << c.encoded;
    // 31 bytes are refused for their length, before any question of the curve.
    EXPECT_FALSE(ed25519_point_decodes(std::string(31, '\1')));
}

}  // namespace
}  // namespace korvanta::proofs
