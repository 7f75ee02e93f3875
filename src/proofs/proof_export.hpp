#pragma once
// The two proof bundle commands: the export (checks, the native confirmation
// and folder picker, then under the export lock the key, the bundle, a new
// file written, read back and checked, and a receipt naming the file alone)
// and the verification of a bundle the page read from a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace korvanta::proofs {

inline constexpr std::string_view kExportRequestSchema = "korvanta.proof_export_request.v1";
inline constexpr std::string_view kVerifyRequestSchema = "korvanta.proof_export_verify_request.v1";
inline constexpr std::string_view kExportReceiptSchema = "korvanta.proof_export_receipt.v1";

struct ExportBrevantProofRequest {
    std::string schema;
    nlohmann::json passport;
};
std::expected<ExportBrevantProofRequest, std::string> read_export_proof_request(const nlohmann::json& value);

struct VerifyBrevantProofRequest {
    std::string schema;
    nlohmann::json document;
};
std::expected<VerifyBrevantProofRequest, std::string> read_verify_proof_request(const nlohmann::json& value);

// The six members of a refused dialog's receipt.
nlohmann::ordered_json build_cancelled_proof_receipt(std::string_view reason);

struct WrittenBundle {
    std::string filename;
    std::uint64_t bytes = 0;
};
// Creates the bundle's file, never over another, writes and flushes it, reads
// it back and checks it; a file that fails after its creation is removed.
std::expected<WrittenBundle, std::string> write_proof_bundle_file(const std::filesystem::path& folder,
                                                                  const nlohmann::json& bundle);

std::expected<nlohmann::ordered_json, std::string> export_brevant_proof_bundle(
    core::AppHandle& app, const ExportBrevantProofRequest& request);
std::expected<nlohmann::json, std::string> verify_brevant_proof_bundle(const VerifyBrevantProofRequest& request);

}  // namespace korvanta::proofs
