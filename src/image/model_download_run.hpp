#pragma once
// The model download run: its record, the slot of ImageModelLibraryState
// that holds the current or last run with its cancel flag, the guard that
// keeps one download at a time, the transitions the download task writes
// through, the two polling commands and the confirmation before a start.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "image/download_policy.hpp"

namespace korvanta::image {

inline constexpr std::string_view kDownloadRunSchema = "korvanta.comfyui_model_download.v1";
inline constexpr std::string_view kDownloadStateUnavailable = "État de téléchargement IA Image indisponible.";
inline constexpr std::string_view kDownloadAlreadyActive = "Un téléchargement IA Image est déjà en cours.";

struct ModelDownloadRun {
    std::string run_id;
    std::string status;
    std::string headline;
    std::string summary;
    std::uint64_t started_at_ms = 0;
    std::optional<std::uint64_t> completed_at_ms;
    // model
    std::string model_id;
    std::string label;
    std::string filename;
    std::uint64_t expected_size_bytes = 0;
    std::string license_id;
    std::string revision;
    // progress
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t resumed_from_bytes = 0;
    std::uint16_t percent_tenths = 0;
    // integrity
    std::string expected_sha256;
    std::optional<std::string> observed_sha256;
    bool size_verified = false;
    bool sha256_verified = false;
    bool atomic_rename_completed = false;
    // evidence
    bool partial_file_preserved = false;
    std::optional<std::string> failure_class;

    bool active() const;
};
nlohmann::ordered_json to_json(const ModelDownloadRun& run);

// ⌊min(bytes, total) × 1000 ÷ total⌋, 0 when total is 0.
std::uint16_t percent_tenths(std::uint64_t bytes, std::uint64_t total);

// What ImageModelLibraryState's mutex guards.
struct DownloadSlot {
    ModelDownloadRun run;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvanta::image
