/*
 * Derives, signs and verifies with OpenSSL's raw Ed25519 keys, and decodes curve points by hand
 * with big numbers. Each call builds its OpenSSL objects from the bytes it is given and frees them
 * through unique_ptr on every return, so calls share no state and need no order. A failure comes
 * back as nullopt or false, with no reason attached.
 */
#include "proofs/proof_crypto.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace korvanta::proofs {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Only a cast: nothing is copied, so the pointer lives no longer than the text behind the view.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Null when OpenSSL refuses; both callers test it before use. OpenSSL keeps its own copy of the
// seed.
Pkey private_key(const SeedBytes& seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

Bn bn() { return Bn(BN_new()); }

Bn bn_word(BN_ULONG value) {
    Bn n = bn();
    if (n) BN_set_word(n.get(), value);
    return n;
}

}  // namespace

std::optional<PublicKeyBytes> ed25519_public_key(const SeedBytes& seed) {
    Pkey key = private_key(seed);
    if (!key) return std::nullopt;
    PublicKeyBytes out{};
    // In: the room in the buffer. Out: the bytes written, hence the second test on it.
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size()) return std::nullopt;
    return out;
}

std::optional<std::string> ed25519_sign(const SeedBytes& seed, std::string_view message) {
    Pkey key = private_key(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return std::nullopt;
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // The digest argument stays null because Ed25519 hashes the message itself, and the one-shot
    // call is used because pure Ed25519 takes the whole message at once.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes_of(message),
                       message.size()) != 1 ||
        size != 64)
        return std::nullopt;
    return signature;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    // Views carry any length, so both sizes are settled before OpenSSL sees the pointers.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // A mismatch gives 0 and other errors may be negative, so only 1 counts as valid.
    return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

// RFC 8032 5.1.3: y below p, x recovered from x^2 = (y^2 - 1) / (d y^2 + 1),
// and no "negative zero" x.
bool ed25519_point_decodes(std::string_view encoded) {
    if (encoded.size() != 32) return false;
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx) return false;
    BN_CTX* c = ctx.get();
    std::array<unsigned char, 32> little{};
    std::copy(encoded.begin(), encoded.end(), little.begin());
    // The top bit of the last byte is the sign of x, not part of y; it is kept, then cleared
    // before y is read.
    const bool x_odd = (little[31] & 0x80) != 0;
    little[31] &= 0x7f;

    Bn p = bn_word(1), y = bn(), d = bn(), u = bn(), v = bn(), t = bn(), x = bn(), e = bn(), one = bn_word(1);
    if (!p || !y || !d || !u || !v || !t || !x || !e || !one) return false;
    // p = 2^255 - 19
    BN_lshift(p.get(), p.get(), 255);
    BN_sub_word(p.get(), 19);
    if (BN_lebin2bn(little.data(), little.size(), y.get()) == nullptr) return false;
    // A y of p or more would be a second encoding of a smaller one: p itself would stand for 0.
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    // d = -121665 / 121666
    Bn num = bn_word(121665), den = bn_word(121666);
    if (!num || !den) return false;
    // p - 121665 is -121665 modulo p, kept non-negative.
    BN_sub(num.get(), p.get(), num.get());
    if (BN_mod_inverse(den.get(), den.get(), p.get(), c) == nullptr) return false;
    BN_mod_mul(d.get(), num.get(), den.get(), p.get(), c);
    // u = y^2 - 1, v = d y^2 + 1
    BN_mod_sqr(t.get(), y.get(), p.get(), c);
    BN_mod_sub(u.get(), t.get(), one.get(), p.get(), c);
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), c);
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), c);
    // x = u v^3 (u v^7)^((p-5)/8)
    Bn v3 = bn(), v7 = bn();
    if (!v3 || !v7) return false;
    // t is scratch from here: v^2, then v^6, then u v^7, the base of the power.
    BN_mod_sqr(t.get(), v.get(), p.get(), c);
    BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), c);
    BN_mod_sqr(t.get(), v3.get(), p.get(), c);
    BN_mod_mul(v7.get(), t.get(), v.get(), p.get(), c);
    BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), c);
    // p is 5 modulo 8, so the shift by 3 divides exactly: e = 2^252 - 3.
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 5);
    BN_rshift(e.get(), e.get(), 3);
    BN_mod_exp(x.get(), t.get(), e.get(), p.get(), c);
    BN_mod_mul(x.get(), x.get(), v3.get(), p.get(), c);
    BN_mod_mul(x.get(), x.get(), u.get(), p.get(), c);
    // v x^2 against u and -u
    Bn vx2 = bn(), minus_u = bn();
    if (!vx2 || !minus_u) return false;
    BN_mod_sqr(t.get(), x.get(), p.get(), c);
    BN_mod_mul(vx2.get(), v.get(), t.get(), p.get(), c);
    // Reduced again so that u = 0 gives 0 and not p; the comparisons below need both sides in
    // 0..p-1.
    BN_mod_sub(minus_u.get(), p.get(), u.get(), p.get(), c);
    if (BN_cmp(vx2.get(), u.get()) == 0) {
        // x is a root
    } else if (BN_cmp(vx2.get(), minus_u.get()) == 0) {
        // x times 2^((p-1)/4)
        Bn two = bn_word(2), root = bn();
        if (!two || !root) return false;
        // 2 is not a square modulo p, so 2^((p-1)/4) squares to -1; multiplying x by it turns v
        // x^2 from -u into u.
        BN_copy(e.get(), p.get());
        BN_sub_word(e.get(), 1);
        BN_rshift(e.get(), e.get(), 2);
        BN_mod_exp(root.get(), two.get(), e.get(), p.get(), c);
        BN_mod_mul(x.get(), x.get(), root.get(), p.get(), c);
    } else {
        // Neither sign matches: u/v has no square root, so no point has this y.
        return false;
    }
    // The parity of a non-zero x needs no test, since p - x has the other parity and is a root
    // too. Zero has no such twin: y = 1 with the sign bit set gives u = 0, x = 0, and is refused.
    return !(BN_is_zero(x.get()) && x_odd);
}

}  // namespace korvanta::proofs
