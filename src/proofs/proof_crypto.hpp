#pragma once
// Ed25519 (RFC 8032, pure, no context) through OpenSSL, and our own check
// that 32 bytes decode to a curve point.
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

}  // namespace korvanta::proofs
