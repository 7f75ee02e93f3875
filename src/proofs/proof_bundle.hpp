#pragma once
// The signed proof bundle: the passport and the ledger packed with their
// digests, fixed assurance flags and limitations, the signer's public key,
// an integrity digest over everything but itself and the signature, and the
// Ed25519 signature of that digest's 64 characters. Its builder and its
// validation, both pure.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "proofs/proof_signing_key.hpp"

namespace korvanta::proofs {

inline constexpr std::string_view kBundleSchema = "korvanta.proof_bundle.v1";
inline constexpr std::string_view kVerificationSchema = "korvanta.proof_export_verification.v1";
inline constexpr std::size_t kBundleMaxBytes = 4'194'304;

// The bundle, signed and validated, or the first refusal.
std::expected<nlohmann::json, std::string> build_proof_bundle(const nlohmann::json& passport,
                                                              const nlohmann::json& ledger, const ProofSigningKey& key,
                                                              std::uint64_t generated_at_ms);
// The same with the report of the validation that ended the build (the
// validation of that very document).
struct BuiltBundle {
    nlohmann::json bundle;
    nlohmann::json report;
};
std::expected<BuiltBundle, std::string> build_and_validate_proof_bundle(const nlohmann::json& passport,
                                                                        const nlohmann::json& ledger,
                                                                        const ProofSigningKey& key,
                                                                        std::uint64_t generated_at_ms);
// The verification report of a sound bundle, or the first failure.
std::expected<nlohmann::json, std::string> validate_proof_bundle(const nlohmann::json& document);

// The integrity and signature pair of a signed document: the digest of the
// document without both members, and the signature of its 64 characters.
struct SignedDigest {
    std::string digest;
    std::string signature_base64;
};
SignedDigest sign_document_digest(const nlohmann::json& unsigned_document, const ProofSigningKey& key);

}  // namespace korvanta::proofs
