#pragma once
// Where ComfyUI Desktop keeps its models, and the install plan of one
// catalogue model: the final and partial names, what is already there, the
// free space of the volume with the fixed reserve. The plan changes nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/download_policy.hpp"
#include "image/model_catalog.hpp"
#include "image/model_library_settings.hpp"

namespace korvanta::image {

inline constexpr std::string_view kInstallPlanSchema = "korvanta.comfyui_model_install_plan.v1";
inline constexpr std::uint64_t kStorageReserveBytes = 2147483648ULL;
inline constexpr std::uint64_t kConfigMaxBytes = 131072;

struct ConfigLookupFailure {
    std::string code;
    std::string title;
    std::string detail;
};

// The models folder (absolute) from ComfyUI Desktop's config.json under the
// roaming application-data folder: APPDATA when set, else the platform's.
std::expected<std::filesystem::path, ConfigLookupFailure> read_comfyui_desktop_config();

// Names of one model in the checkpoints folder of `models_folder`.
struct ModelPaths {
    std::filesystem::path checkpoints;
    std::filesystem::path final_file;
    std::filesystem::path partial_file;  // "." + filename + ".korvanta.part"
};
ModelPaths model_paths(const std::filesystem::path& models_folder, std::string_view filename);

// One mounted disk of the mount table.
struct MountedDisk {
    std::filesystem::path mount_point;
    std::uint64_t available_bytes = 0;
};
// Mount points of a mount table text (/proc/self/mounts form, octal escapes
// decoded), in the table's order.
std::vector<std::filesystem::path> parse_mount_points(std::string_view table);
// The disk whose mount point is the longest whole-component prefix of
// `path` (a later one winning a tie), or nullopt.
std::optional<std::size_t> volume_for_path(const std::filesystem::path& path,
                                           const std::vector<std::filesystem::path>& mount_points);
// Free bytes of the volume holding `folder` or its nearest existing parent;
// nullopt when unknown.
std::optional<std::uint64_t> available_bytes_for(const std::filesystem::path& folder,
                                                 const std::filesystem::path& mount_table);

struct PlanStorage {
    std::optional<std::uint64_t> available_bytes;
    std::uint64_t model_size_bytes = 0;
    std::uint64_t bytes_to_download = 0;
    std::uint64_t reserve_bytes = kStorageReserveBytes;
    std::uint64_t required_bytes = 0;
    bool sufficient = false;
};

struct PlanExisting {
    std::string status;  // "absent", "verified", "conflict", "unknown"
    bool detected = false;
    std::optional<std::uint64_t> size_bytes;
    bool size_matches = false;
    bool sha256_verified = false;
};

struct PlanPartial {
    bool detected = false;
    std::uint64_t bytes = 0;
    bool resumable = false;
};

struct ModelInstallPlan {
    std::string status;
    std::string headline;
    std::string summary;
    bool action_available = false;
    std::string action_label;
    CatalogModel model;
    bool store_detected = false;
    PlanStorage storage;
    PlanExisting existing;
    PlanPartial partial;
    std::vector<std::string> warnings;
    // Kept for the download, never written.
    std::optional<ModelPaths> paths;
};
nlohmann::ordered_json to_json(const ModelInstallPlan& plan);

// bytes_to_download, required_bytes and sufficient from the sizes.
PlanStorage plan_storage(std::uint64_t model_size, std::uint64_t partial_bytes,
                         std::optional<std::uint64_t> available);

std::expected<ModelInstallPlan, std::string> plan_comfyui_model_install(
    std::string_view model_id, const ModelLibrarySettings& settings = model_library_settings());

// Why the folders above `final_file` cannot take a download (a link, or
// something other than a folder), read without following links or writing;
// nullopt when they can (the checkpoints folder may be missing).
std::optional<ModelDownloadFailure> checkpoint_destination_refusal(const std::filesystem::path& final_file);
// That check, then the creation of a missing checkpoints folder.
std::expected<void, ModelDownloadFailure> prepare_checkpoint_destination(const std::filesystem::path& final_file);

// `prepare_comfyui_model_install`: the plan on the blocking pool.
std::expected<ModelInstallPlan, std::string> prepare_comfyui_model_install(
    const ImageModelRequest& request, const ModelLibrarySettings& settings = model_library_settings());

}  // namespace korvanta::image
