#pragma once
// The verify link: a signed summary of the passport and the ledger (payload
// and envelope), carried base64url-encoded after "#p=" in the address of the
// maker's verification page; its encoding, reading and verification, pure,
// and the two commands.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "proofs/proof_signing_key.hpp"

namespace korvanta::proofs {

// The maker's verification page; the program never opens it.
inline constexpr std::string_view kVerifyPageAddress = "https://korvanta.example/verify";
inline constexpr std::size_t kEnvelopeMaxBytes = 49'152;
inline constexpr std::size_t kLinkMaxBytes = 98'304;

std::expected<nlohmann::json, std::string> build_verify_link_payload(const nlohmann::json& passport,
                                                                     const nlohmann::json& ledger,
                                                                     const ProofSigningKey& key,
                                                                     std::uint64_t signed_at_ms);
std::expected<std::string, std::string> encode_verify_link(const nlohmann::json& envelope);
std::expected<nlohmann::json, std::string> decode_verify_link(std::string_view link);
std::expected<nlohmann::json, std::string> verify_verify_link_envelope(const nlohmann::json& envelope);

struct BuildVerifyLinkRequest {
    std::string schema;
    nlohmann::json passport;
};
std::expected<BuildVerifyLinkRequest, std::string> read_build_verify_link_request(const nlohmann::json& value);

struct VerifyVerifyLinkRequest {
    std::string schema;
    std::string link;
};
std::expected<VerifyVerifyLinkRequest, std::string> read_verify_verify_link_request(const nlohmann::json& value);

std::expected<nlohmann::json, std::string> export_brevant_verify_link(const BuildVerifyLinkRequest& request);
std::expected<nlohmann::json, std::string> verify_brevant_verify_link(const VerifyVerifyLinkRequest& request);

}  // namespace korvanta::proofs
