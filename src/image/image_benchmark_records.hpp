#pragma once
// The image benchmark run: the record the page polls and the slot of
// ImageBenchmarkState that holds it beside ComfyUI's prompt id.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "image/image_benchmark.hpp"

namespace korvanta::image {

inline constexpr std::string_view kBenchmarkRunSchema = "korvanta.comfyui_image_benchmark_run.v1";

struct RunCheckpoint {
    std::string label;
    std::string id_sha256;
};

struct ImageBenchmarkMetrics {
    std::optional<std::uint64_t> total_elapsed_ms;
    std::uint32_t history_polls = 0;
    bool queue_was_empty = true;
    bool completion_observed = false;
    bool performance_measured = false;
    bool quality_measured = false;
};

struct ImageBenchmarkEvidence {
    std::string source = "comfyui_loopback_fixed_workflow";
    std::string network_scope = "127.0.0.1_only";
    bool native_confirmation_recorded = true;
    bool fixed_workflow_sent = true;
    bool request_body_sent = true;
    bool checkpoint_catalog_read = true;
    bool queue_count_read = true;
    bool queue_details_read = false;
    bool exact_prompt_history_read = false;
    bool other_history_read = false;
    bool image_generated = false;
    bool image_bytes_read_by_korvanta = false;
    bool output_metadata_exported = false;
    bool raw_history_persisted = false;
    bool workflow_exported = false;
    bool model_download_started = false;
    bool cloud_api_used = false;
    bool credentials_sent = false;
    bool preview_may_exist_in_comfyui_temp = true;
    bool may_still_be_running = false;
};

struct ImageBenchmarkRun {
    std::string schema_version = std::string(kBenchmarkRunSchema);
    std::string run_id;
    std::string status;
    std::string headline;
    std::string summary;
    core::u128 started_at_ms = 0;
    std::optional<core::u128> completed_at_ms;
    RunCheckpoint checkpoint;
    ImageBenchmarkProtocol protocol;
    std::string workflow_sha256;
    std::optional<std::string> prompt_id_sha256;
    ImageBenchmarkMetrics metrics;
    ImageBenchmarkEvidence evidence;
    std::optional<std::string> failure_class;
};

// The state's content: the run, ComfyUI's prompt id (never shown to the
// page), the port, and the monotonic instant the run began, from which its
// time is measured.
struct ImageBenchmarkSlot {
    ImageBenchmarkRun run;
    std::optional<std::string> prompt_id;
    std::uint16_t port = 0;
    std::chrono::steady_clock::time_point started;
};

nlohmann::ordered_json to_json(const ImageBenchmarkRun& run);

}  // namespace korvanta::image
