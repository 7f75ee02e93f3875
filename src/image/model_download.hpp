#pragma once
// Starting a verified model download and the download task: the HTTPS
// transfer into the managed partial file with resume, the size checks, the
// hash worker and the no-replace rename into the checkpoints folder.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "image/image_states.hpp"
#include "image/model_download_state.hpp"
#include "image/model_install_plan.hpp"
#include "image/model_library_settings.hpp"

namespace korvanta::image {

inline constexpr std::string_view kDownloadUserAgent = "Korvanta-Vovaz-Helmora/Image-Model-Library-v1";
inline constexpr std::string_view kInstallRefusedByUser =
    "image_model_install_cancelled_by_user: téléchargement annulé dans la boîte de dialogue système";

// The text shown in the native dialog before a download.
struct InstallConfirmation {
    std::string title;
    std::string text;
    std::string confirm_label;
    std::string cancel_label;
};
// "3,97 Go", "512 Mo", as the page writes figures.
std::string download_size_text(std::uint64_t bytes);
std::expected<InstallConfirmation, std::string> build_install_confirmation(const ModelInstallPlan& plan);

// What the task needs of the catalogue entry and the plan.
struct ModelDownloadJob {
    std::filesystem::path final_file;
    std::filesystem::path partial_file;
    std::string source_url;
    std::uint64_t expected_size = 0;
    std::string expected_sha256;
};

// Plans again, installs a new run under the lock and spawns its task;
// answers the first copy of the run.
std::expected<ModelDownloadRun, std::string> start_comfyui_model_download(
    ImageModelLibraryState& state, const ImageModelRequest& request,
    const ModelLibrarySettings& settings = model_library_settings());

// `start_comfyui_model_install`: plan, confirmation, then the start.
std::expected<ModelDownloadRun, std::string> start_comfyui_model_install(
    core::AppHandle& app, ImageModelLibraryState& state, const ImageModelRequest& request,
    const ModelLibrarySettings& settings = model_library_settings());

// The task body; its outcome is the final status of the run.
void download_catalog_model(std::shared_ptr<DownloadSlotRef> slot, std::string run_id, ModelDownloadJob job,
                            std::shared_ptr<std::atomic<bool>> cancel, ModelLibrarySettings settings);

}  // namespace korvanta::image
