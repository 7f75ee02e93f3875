#pragma once
// The image benchmark's read-only preflight: the plan (runtime, installed
// checkpoints, queue length, the fixed protocol and what is never done),
// the native confirmation's texts and the fixed txt2img workflow with its
// digest; and the bounded loopback reads the benchmark makes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_runtime_probe.hpp"

namespace korvanta::image {

inline constexpr std::string_view kBenchmarkPlanSchema = "korvanta.comfyui_image_benchmark_plan.v1";
inline constexpr std::string_view kBenchmarkProtocolId = "korvanta-comfyui-txt2img-512-v1";
inline constexpr std::size_t kMaxCheckpointItems = 128;
inline constexpr std::size_t kMaxCheckpointIdChars = 240;
inline constexpr std::uint64_t kMaxQueueRemaining = 10000;
inline constexpr std::uint64_t kCheckpointListMaxBytes = 262144;
inline constexpr std::uint64_t kPromptAnswerMaxBytes = 524288;
inline constexpr std::string_view kPositivePrompt =
    "studio photograph of a small red robot beside a green plant, neutral background, soft light";
inline constexpr std::string_view kNegativePrompt = "text, watermark, logo, low quality, blurry";

inline constexpr std::string_view kCheckpointIdRefused = "Identifiant de checkpoint ComfyUI refusé.";
inline constexpr std::string_view kComfyuiClientUnavailable = "Impossible de préparer le client ComfyUI local.";
inline constexpr std::string_view kBenchmarkNotAllowed = "Le préflight IA Image n'autorise pas ce rendu.";
inline constexpr std::string_view kSelectCheckpoint = "Sélectionnez un checkpoint installé avant de continuer.";
inline constexpr std::string_view kQueueCounterRefused = "ComfyUI n'a pas retourné un compteur de file borné.";

struct ImageBenchmarkRequest {
    std::optional<std::uint16_t> port;
    std::optional<std::string> checkpoint;
};

struct ImageBenchmarkEndpoint {
    std::string host_class = "loopback_ipv4";
    std::uint16_t port = kComfyuiDefaultPort;
    bool redirects_allowed = false;
    bool proxy_allowed = false;
};

struct ImageBenchmarkRuntime {
    std::string comfyui_version;
    std::string device_name;
    std::string device_type;
};

struct ImageBenchmarkQueue {
    std::uint64_t remaining = 0;
    bool empty = true;
    bool details_read = false;
};

struct ImageBenchmarkCheckpoint {
    std::string id;
    std::string label;
    std::string id_sha256;

    bool operator==(const ImageBenchmarkCheckpoint&) const = default;
};

struct CheckpointList {
    std::vector<ImageBenchmarkCheckpoint> items;
    bool truncated = false;
    bool raw_response_persisted = false;
};

struct ImageBenchmarkProtocol {
    std::string id = std::string(kBenchmarkProtocolId);
    std::uint16_t width = 512;
    std::uint16_t height = 512;
    std::uint16_t steps = 20;
    double cfg = 7.0;
    std::string sampler = "euler";
    std::string scheduler = "normal";
    std::uint64_t seed = 4242424242ULL;
    std::uint8_t batch_size = 1;
    std::string output_node = "PreviewImage";
    std::string prompt_kind = "fixed_non_personal";
    std::string performance_scope = "wall_clock_model_load_sample_decode";
    bool quality_scored = false;
};

struct ImageBenchmarkBoundaries {
    bool loopback_only = true;
    bool installed_checkpoint_required = true;
    bool model_download_started = false;
    bool cloud_api_used = false;
    bool api_key_sent = false;
    bool custom_node_used = false;
    bool personal_prompt_used = false;
    bool existing_workflow_read = false;
    bool existing_history_read = false;
    bool existing_queue_details_read = false;
    bool image_bytes_read_by_korvanta = false;
    bool output_path_exported = false;
    bool raw_response_persisted = false;
    bool preview_may_exist_in_comfyui_temp = true;
};

struct ImageBenchmarkPlan {
    std::string schema_version = std::string(kBenchmarkPlanSchema);
    std::string status;
    std::string headline;
    std::string summary;
    bool action_available = false;
    ImageBenchmarkEndpoint endpoint;
    std::optional<ImageBenchmarkRuntime> runtime;
    ImageBenchmarkQueue queue;
    CheckpointList checkpoints;
    std::optional<ImageBenchmarkCheckpoint> selected_checkpoint;
    ImageBenchmarkProtocol protocol;
    ImageBenchmarkBoundaries boundaries;
    std::vector<std::string> limits;
};

struct ImageBenchmarkConfirmation {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string cancel_label;
};

// `port` 0 to 65535 and `checkpoint` text or null (unknown keys ignored);
// also the array [port, checkpoint].
std::expected<ImageBenchmarkRequest, std::string> read_image_benchmark_request(const nlohmann::json& value);

// Nothing for a blank text, the normalised id, or kCheckpointIdRefused.
std::expected<std::optional<std::string>, std::string> normalize_checkpoint_id(std::string_view text);
// ASCII letters compared without case, then bytes; a prefix first.
bool checkpoint_sort_less(std::string_view a, std::string_view b);
// The installed checkpoints of a "/models/checkpoints" answer: texts the
// normalisation accepts, sorted, without repeats, at most 128.
CheckpointList parse_checkpoint_list(const nlohmann::json& answer);

ImageBenchmarkProtocol image_benchmark_protocol();
std::vector<std::string> image_benchmark_limits();
std::optional<ImageBenchmarkRuntime> runtime_from_probe(const ComfyuiRuntimeProbeResult& probe);

// The plan's frame: texts, endpoint, runtime, queue from the count, no
// checkpoints, no selection, no action.
ImageBenchmarkPlan plan_image_benchmark(std::string status, std::string headline, std::string summary,
                                        std::uint16_t port, std::optional<ImageBenchmarkRuntime> runtime,
                                        std::uint64_t queue_remaining);
ImageBenchmarkPlan runtime_not_detected_plan(std::uint16_t port);
// The decision rules once a runtime answered.
ImageBenchmarkPlan decide_image_benchmark_plan(std::uint16_t port, ImageBenchmarkRuntime runtime,
                                               CheckpointList checkpoints, std::uint64_t queue_remaining,
                                               const std::optional<std::string>& requested);

std::expected<ImageBenchmarkConfirmation, std::string> build_image_benchmark_confirmation(
    const ImageBenchmarkPlan& plan);

// The fixed graph in ComfyUI's API prompt form, for one checkpoint id.
nlohmann::json build_txt2img_benchmark_workflow(std::string_view checkpoint_id);
// Compact, members in byte order at every depth, floats with their point.
std::string workflow_text(const nlohmann::json& workflow);

nlohmann::ordered_json to_json(const ImageBenchmarkProtocol& protocol);
nlohmann::ordered_json to_json(const ImageBenchmarkPlan& plan);

// The benchmark's loopback client (not the probe's).
struct ComfyuiClientSettings {
    std::chrono::milliseconds connect_timeout{900};
    std::chrono::milliseconds total_timeout{5000};
};

// One bounded GET of a JSON answer, or its French failure text.
std::expected<nlohmann::json, std::string> get_comfyui_json(const ComfyuiClientSettings& client, std::uint16_t port,
                                                            const std::string& path, std::uint64_t max_bytes);

struct BenchmarkSettings {
    ProbeSettings probe;
    ComfyuiClientSettings client;
};

// The preflight: probe, checkpoints, queue length, requested checkpoint,
// plan. Reads only.
std::expected<ImageBenchmarkPlan, std::string> prepare_image_benchmark(const ImageBenchmarkRequest& request,
                                                                       const BenchmarkSettings& settings = {});

// The asynchronous command.
std::expected<ImageBenchmarkPlan, std::string> prepare_comfyui_image_benchmark(const ImageBenchmarkRequest& request,
                                                                               const BenchmarkSettings& settings = {});

}  // namespace korvanta::image
