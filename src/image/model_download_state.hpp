#pragma once
// The download slot's operations: the one-download guard, the polling and
// stop commands, and the transitions through which the download task moves
// its run. Each takes the lock for a short read or write only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "image/download_policy.hpp"
#include "image/image_states.hpp"
#include "image/model_download_run.hpp"

namespace korvanta::image {

using DownloadSlotRef = SharedSlot<DownloadSlot>;
using RunResult = std::expected<ModelDownloadRun, std::string>;

// Succeeds when no run is active; else kDownloadAlreadyActive.
std::expected<void, std::string> ensure_no_active_image_download(DownloadSlotRef& slot);

// `get_comfyui_model_download`: a copy of the current run, or nothing when
// there is none or `run_id` names another.
std::expected<std::optional<ModelDownloadRun>, std::string> get_comfyui_model_download(
    ImageModelLibraryState& state, const std::optional<std::string>& run_id);
// `cancel_comfyui_model_download`: raises the run's flag and marks it
// "cancel_requested"; a finished run is answered unchanged.
RunResult cancel_comfyui_model_download(ImageModelLibraryState& state, const std::string& run_id);

// Transitions, each for the caller's run only.
RunResult begin_download_transfer(DownloadSlotRef& slot, std::string_view run_id, std::uint64_t offset,
                                  std::uint64_t total);
RunResult restart_download_from_zero(DownloadSlotRef& slot, std::string_view run_id);
RunResult record_download_progress(DownloadSlotRef& slot, std::string_view run_id, std::uint64_t bytes,
                                   std::uint64_t total);
RunResult mark_download_verifying(DownloadSlotRef& slot, std::string_view run_id, std::uint64_t expected_size);
RunResult mark_download_completed(DownloadSlotRef& slot, std::string_view run_id, const std::string& digest);
// `on_disk`, when known, is what the kept partial file holds.
RunResult mark_download_cancelled(DownloadSlotRef& slot, std::string_view run_id, bool kept,
                                  std::optional<std::uint64_t> on_disk = std::nullopt);
// `partial_file_preserved` from whether something is at `partial_file`;
// `on_disk`, when known, is what that file holds.
RunResult mark_download_failed(DownloadSlotRef& slot, std::string_view run_id, const ModelDownloadFailure& failure,
                               const std::filesystem::path& partial_file,
                               std::optional<std::uint64_t> on_disk = std::nullopt);

}  // namespace korvanta::image
