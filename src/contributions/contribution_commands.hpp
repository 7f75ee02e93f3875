#pragma once
// The local Parlavel commands: prepare and approve a preview, export it as a
// file, withdraw an export locally, rotate the pseudonym and report the
// status. Each holds the ParlavelState lock around its whole use of the
// previews and of the registry, and hands receipts to the evidence recorder
// only after releasing it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "contributions/contribution_records.hpp"
#include "contributions/parlavel_state.hpp"
#include "core/folder.hpp"
#include "core/time.hpp"

namespace korvanta::contributions {

inline constexpr core::u128 kPreviewLifetimeMs = 900'000;
inline constexpr core::u128 kApprovalLifetimeMs = 120'000;
inline constexpr std::size_t kMaxPreviews = 16;
inline constexpr std::size_t kStatusExports = 20;
inline constexpr std::string_view kApproveSchema = "korvanta.parlavel.approve_request.v1";
inline constexpr std::string_view kExportSchema = "korvanta.parlavel.export_request.v1";
inline constexpr std::string_view kRevokeSchema = "korvanta.parlavel.revoke_request.v1";
inline constexpr std::string_view kRotateSchema = "korvanta.parlavel.rotate_request.v1";
inline constexpr std::string_view kDownloadsSubfolder = "Korvanta";
// The ledger status while no evidence ledger records receipts.
inline constexpr std::string_view kLedgerUnavailable = "evidence_ledger_unavailable";
inline constexpr std::string_view kLedgerFailed = "receipt_persistence_failed";

// What tests change: the clock. The default is the system clock.
struct ParlavelSettings {
    std::function<core::u128()> now = [] { return core::now_ms(); };
};

// The Downloads folder Parlavel exports under ("Korvanta" inside it): the
// override when set (the page host's), else the system's.
void set_parlavel_downloads_folder_override(std::optional<std::filesystem::path> folder);
std::filesystem::path parlavel_downloads_folder();

using Json = nlohmann::json;
using JsonResult = std::expected<nlohmann::json, std::string>;

Json contribution_preview_state(const PendingPreview& preview, core::u128 now);
void prune_contribution_previews(std::unordered_map<std::string, PendingPreview>& previews, core::u128 now);

// The folder of a destination's exports ("exports" in the Parlavel folder,
// "Korvanta" in the Downloads folder): its path, and the folder opened, made
// when missing (the Parlavel folder's child never through a link; the
// Downloads folder may be one). Under FolderMode::existing nothing is made.
std::expected<std::filesystem::path, std::string> parlavel_export_dir(std::string_view destination);
std::expected<core::OpenFolder, std::string> open_parlavel_export_folder(
    const core::OpenFolder& parlavel, std::string_view destination, core::FolderMode mode = core::FolderMode::make);
// Writes the document as the new file `name` of the folder (never over
// anything); its byte count.
std::expected<std::uint64_t, std::string> write_parlavel_file(const core::OpenFolder& folder, std::string_view name,
                                                              const Json& document);
// The same at a path, its folder opened (made when missing) as
// core::open_folder opens it.
std::expected<std::uint64_t, std::string> write_parlavel_file(const std::filesystem::path& target, const Json& document);

// The recorder's outcome as the answers' `ledger` member.
Json ledger_status(EvidenceRecorder& recorder, const Json& receipt);

JsonResult prepare_benchmark_contribution(ParlavelState& state, const PrepareContributionRequest& request,
                                          const ParlavelSettings& settings = {});
JsonResult approve_benchmark_contribution(ParlavelState& state, const ApproveContributionRequest& request,
                                          const ParlavelSettings& settings = {});
JsonResult export_contribution_file(ParlavelState& state, const ExportContributionRequest& request,
                                    const ParlavelSettings& settings = {});
JsonResult export_benchmark_contribution(ParlavelState& state, const ExportContributionRequest& request,
                                         const ParlavelSettings& settings = {});
JsonResult build_revocation_document(std::string_view contribution_id, std::string_view observation_sha256,
                                     std::string_view document_sha256, core::u128 revoked_at_ms);
JsonResult revoke_contribution_locally(ParlavelState& state, const RevokeContributionRequest& request,
                                       const ParlavelSettings& settings = {});
JsonResult revoke_benchmark_contribution(ParlavelState& state, const RevokeContributionRequest& request,
                                         const ParlavelSettings& settings = {});
JsonResult rotate_parlavel_pseudonym(ParlavelState& state, const RotatePseudonymRequest& request,
                                     const ParlavelSettings& settings = {});
JsonResult get_parlavel_status(ParlavelState& state, const ParlavelSettings& settings = {});

}  // namespace korvanta::contributions
