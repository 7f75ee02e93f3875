#pragma once
// Verification and removal of an installed catalogue model: the final file
// in the checkpoints folder checked for its exact size and SHA-256, and
// deleted only when it verified both before the confirmation and again just
// before the deletion, as the same file.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "image/image_states.hpp"
#include "image/model_catalog.hpp"
#include "image/model_library_settings.hpp"

namespace korvanta::image {

inline constexpr std::string_view kVerificationSchema = "korvanta.comfyui_model_verification.v1";
inline constexpr std::string_view kRemovalSchema = "korvanta.comfyui_model_removal.v1";
inline constexpr std::string_view kRemovalRefusedByUser =
    "image_model_removal_cancelled_by_user: suppression annulée dans la boîte de dialogue système";

// Which file was hashed: its device, inode and size.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct ModelVerification {
    CatalogModel model;
    std::string status;  // "verified", "mismatch", "not_found"
    std::optional<std::uint64_t> observed_size_bytes;
    std::optional<std::string> observed_sha256;
    bool size_verified = false;
    bool sha256_verified = false;
    // The file that was hashed; never written.
    std::optional<FileIdentity> identity;
};
nlohmann::ordered_json to_json(const ModelVerification& verification);

struct RemovalConfirmation {
    ModelVerification verification;
    std::string title;
    std::string text;
    std::string confirm_label;
    std::string cancel_label;
};

struct ModelRemoval {
    CatalogModel model;
    std::uint64_t removed_at_ms = 0;
};
nlohmann::ordered_json to_json(const ModelRemoval& removal);

// The final file, looked at without following links, hashed through the
// descriptor that was checked when its size matches.
std::expected<ModelVerification, std::string> verify_catalog_model_file(const CatalogModel& model,
                                                                        const std::filesystem::path& final_file);
std::expected<ModelVerification, std::string> verify_catalog_model(
    const ImageModelRequest& request, const ModelLibrarySettings& settings = model_library_settings());

std::expected<RemovalConfirmation, std::string> prepare_model_removal(
    ImageModelLibraryState& state, const ImageModelRequest& request,
    const ModelLibrarySettings& settings = model_library_settings());
// Deletes the final file when it verifies again and, when `confirmed` is
// given, is still the file that was confirmed.
std::expected<ModelRemoval, std::string> remove_catalog_model(
    ImageModelLibraryState& state, const ImageModelRequest& request, const std::optional<FileIdentity>& confirmed,
    const ModelLibrarySettings& settings = model_library_settings());

// The command bodies: the work on the blocking pool, the dialog between.
std::expected<ModelVerification, std::string> verify_comfyui_catalog_model(
    const ImageModelRequest& request, const ModelLibrarySettings& settings = model_library_settings());
std::expected<ModelRemoval, std::string> remove_comfyui_catalog_model(
    core::AppHandle& app, ImageModelLibraryState& state, const ImageModelRequest& request,
    const ModelLibrarySettings& settings = model_library_settings());

}  // namespace korvanta::image
