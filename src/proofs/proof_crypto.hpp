#pragma once
// Ed25519 (RFC 8032, pure, no context) through OpenSSL, our own check that 32
// bytes decode to a curve point, and the Base64 forms proofs use: standard
// with canonical "=" padding, and base64url without padding.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::proofs {

using PublicKeyBytes = std::array<unsigned char, 32>;
using SeedBytes = std::array<unsigned char, 32>;

// The public key of a 32-byte seed; nullopt only when OpenSSL fails.
std::optional<PublicKeyBytes> ed25519_public_key(const SeedBytes& seed);
// The 64-byte signature of `message`, or nullopt when OpenSSL fails.
std::optional<std::string> ed25519_sign(const SeedBytes& seed, std::string_view message);
// The ordinary verification equation; S at or above the group order fails.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);
// Whether 32 bytes are the encoding of a point of the curve (RFC 8032 5.1.3).
bool ed25519_point_decodes(std::string_view encoded);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Only the canonical form: padding to a multiple of four, zero leftover bits,
// nothing outside the alphabet. The empty text is zero bytes.
std::optional<std::string> base64_decode_canonical(std::string_view text);
// "-" and "_", no padding.
std::string base64url_encode(std::string_view bytes);
// No padding accepted here (the caller strips it); zero leftover bits.
std::optional<std::string> base64url_decode_canonical(std::string_view text);

}  // namespace korvanta::proofs
