#pragma once
// The installation's one Ed25519 signing key: its file in the application
// data folder (the seed sealed as the desktop token is, in a 0600 file of a
// 0700 folder), its creation on first use under the store lock beside its
// file with a writer that never replaces one, its loading, and its key id.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "proofs/proof_crypto.hpp"

namespace korvanta::proofs {

inline constexpr std::string_view kProofKeyFileName = "proof-export-ed25519-v1.key";
// The fixed temporary name earlier writers used; what they left there is
// cleared before a key is made.
inline constexpr std::string_view kProofKeyTempFileName = "proof-export-ed25519-v1.tmp";

// The seed, wiped when the key is dropped, and its public key.
class ProofSigningKey {
public:
    ProofSigningKey(const SeedBytes& seed, const PublicKeyBytes& public_key);
    ~ProofSigningKey();
    ProofSigningKey(ProofSigningKey&& other) noexcept;
    ProofSigningKey& operator=(ProofSigningKey&&) = delete;
    ProofSigningKey(const ProofSigningKey&) = delete;
    ProofSigningKey& operator=(const ProofSigningKey&) = delete;

    const PublicKeyBytes& public_key() const { return public_key_; }
    std::string_view public_key_bytes() const;
    // The 64-byte signature (empty only when OpenSSL fails).
    std::string sign(std::string_view message) const;

private:
    SeedBytes seed_;
    PublicKeyBytes public_key_;
};

// "local-proof-" and the first 24 hex digits of the key's SHA-256.
std::string proof_key_id(std::string_view public_key);

std::expected<std::filesystem::path, std::string> proof_signing_key_path();
// The same, its folder created (0700) when missing.
std::expected<std::filesystem::path, std::string> prepare_proof_signing_key_path();
// Loads the key at the path, or makes one when there is no file. A damaged
// file is never replaced; when another caller or process made a key first,
// that key is loaded.
std::expected<ProofSigningKey, std::string> load_or_create_proof_signing_key(const std::filesystem::path& path);
// The local key's id; nothing when there is no readable, sound key. Never
// creates anything.
std::optional<std::string> read_local_proof_key_id();

}  // namespace korvanta::proofs
