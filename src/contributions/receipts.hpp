#pragma once
// Receipts: the local receipts of an export or a local revocation (built,
// sealed and checked here), and the checks of the receipts the maker's web
// service returns. The server check tests form and binding only: nothing is
// recomputed and no signature is verified.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace korvanta::contributions {

inline constexpr std::string_view kReceiptSchema = "korvanta.parlavel.receipt.v1";
inline constexpr std::string_view kServerReceiptSchema = "korvanta.parlavel.server_receipt.v1";
inline constexpr std::string_view kServerRevocationSchema = "korvanta.parlavel.server_revocation.v1";
inline constexpr std::string_view kServerDigestVerification = "format_and_binding_only_not_cryptographic";

struct LocalReceiptFacts {
    std::string_view action;
    std::string_view contribution_id;
    std::string_view observation_sha256;
    std::string_view document_sha256;
    std::string_view destination;
    std::string_view filename;
    core::u128 recorded_at_ms = 0;
    bool file_deleted = false;
};

std::expected<nlohmann::json, std::string> build_parlavel_receipt(const LocalReceiptFacts& facts);
// The receipt's integrity digest, or the first broken rule's message.
std::expected<std::string, std::string> validate_parlavel_receipt(const nlohmann::json& receipt);

// True when `value` is an object with exactly these members.
bool has_exact_keys(const nlohmann::json& value, std::initializer_list<std::string_view> names);
// True when every member of the object is the boolean false.
bool all_values_false(const nlohmann::json& object);

// The declared server digest as written, or a message.
std::expected<std::string, std::string> check_server_submission_receipt(const nlohmann::json& receipt,
                                                                         std::string_view contribution_id,
                                                                         std::string_view observation_sha256,
                                                                         std::string_view document_sha256);
std::expected<std::string, std::string> check_server_revocation_receipt(const nlohmann::json& receipt,
                                                                        std::string_view contribution_id,
                                                                        std::string_view observation_sha256,
                                                                        std::string_view document_sha256);
std::expected<std::string, std::string> check_server_digest_declaration(const nlohmann::json& receipt);

}  // namespace korvanta::contributions
