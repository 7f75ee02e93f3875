#pragma once
// The read-only probe of a ComfyUI answering on a loopback port: one GET
// /system_stats to 127.0.0.1, bounded in time and size, turned into a
// result that says what was observed and what was not done.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::image {

inline constexpr std::string_view kRuntimeProbeSchema = "korvanta.comfyui_runtime_probe.v1";
inline constexpr std::uint16_t kComfyuiDefaultPort = 8188;
inline constexpr std::uint64_t kProbeMaxBodyBytes = 131072;
inline constexpr std::size_t kProbeMaxDevices = 8;
inline constexpr std::uint64_t kProbeMaxVramBytes = std::uint64_t{1} << 50;

inline constexpr std::string_view kComfyuiPortRefused = "Le port ComfyUI doit être compris entre 1 et 65535.";
inline constexpr std::string_view kProbeClientUnavailable = "Impossible de préparer la sonde ComfyUI locale.";
inline constexpr std::string_view kProbeBodyTooLarge = "Réponse ComfyUI refusée : taille supérieure à 128 Kio.";
inline constexpr std::string_view kComfyuiReadInterrupted = "Lecture de la réponse ComfyUI interrompue.";

struct ImageRuntimeProbeRequest {
    std::optional<std::uint16_t> port;
};

struct ProbeEndpoint {
    std::string host_class = "loopback_ipv4";
    std::uint16_t port = kComfyuiDefaultPort;
    std::string path = "/system_stats";
    std::string method = "GET";
    bool redirects_allowed = false;
};

struct ComfyuiRuntimeFacts {
    std::string comfyui_version;
    std::string os_family;
    std::optional<std::string> python_version;
    std::optional<std::string> pytorch_version;
    std::optional<bool> embedded_python;
};

struct ComfyuiDevice {
    std::string name;
    std::string device_type;
    std::optional<std::int64_t> index;
    std::optional<std::uint64_t> vram_total_bytes;
    std::optional<std::uint64_t> vram_free_bytes;
    std::optional<std::uint64_t> torch_vram_total_bytes;
    std::optional<std::uint64_t> torch_vram_free_bytes;
};

struct ProbeResponse {
    std::optional<std::uint16_t> http_status;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t bytes_read = 0;
    bool content_type_json = false;
    std::optional<std::string> failure_class;
};

struct ProbeEvidence {
    std::string source = "comfyui_system_stats_loopback";
    bool runtime_observed = false;
    bool installation_attested = false;
    bool image_performance_measured = false;
    bool image_generated = false;
    bool workflow_read = false;
    bool prompt_queue_read = false;
    bool history_read = false;
    bool model_list_read = false;
    bool user_data_read = false;
    bool personal_files_read = false;
    bool raw_response_persisted = false;
    bool argv_discarded = true;
    bool credentials_sent = false;
    bool request_body_sent = false;
    std::string network_scope = "127.0.0.1_only";
};

struct ComfyuiRuntimeProbeResult {
    std::string schema_version = std::string(kRuntimeProbeSchema);
    std::string status;
    std::string title = "Runtime ComfyUI local";
    std::string headline;
    std::string summary;
    std::uint64_t observed_at_ms = 0;
    ProbeEndpoint endpoint;
    std::optional<ComfyuiRuntimeFacts> runtime;
    std::vector<ComfyuiDevice> devices;
    ProbeResponse response;
    ProbeEvidence evidence;
    std::vector<std::string> limits;
};

// What the image benchmark takes from a detected runtime.
struct ProbeRuntimeIdentity {
    std::string comfyui_version;
    std::string device_name;
    std::string device_type;
};

// `port` optional, 0 to 65535 (unknown keys ignored).
std::expected<ImageRuntimeProbeRequest, std::string> read_image_runtime_probe_request(const nlohmann::json& value);

// The first word of a text, without a path separator, at most `limit`
// characters of [A-Za-z0-9+-._]; none otherwise.
std::optional<std::string> clean_version_token(const nlohmann::json& value, std::size_t limit);
// A text without path separators, cut to `limit` characters and trimmed;
// empty for a text holding "/" or "\" or a value that is not a text.
std::string clean_probe_text(const nlohmann::json& value, std::size_t limit);
// One element of "devices", or none when it is dropped.
std::optional<ComfyuiDevice> parse_comfyui_device(const nlohmann::json& element);

ComfyuiRuntimeProbeResult build_probe_not_detected(std::uint16_t port, std::chrono::steady_clock::duration elapsed,
                                                   std::optional<std::uint16_t> http_status, std::uint64_t bytes_read,
                                                   bool content_type_json, std::string failure_class);
// A detected result, or not detected with "unrecognized_response".
ComfyuiRuntimeProbeResult parse_comfyui_system_stats(std::uint16_t port, std::chrono::steady_clock::duration elapsed,
                                                     std::uint16_t http_status, std::uint64_t bytes_read,
                                                     bool content_type_json, const nlohmann::json& answer);
std::optional<ProbeRuntimeIdentity> probe_runtime_identity(const ComfyuiRuntimeProbeResult& result);

nlohmann::ordered_json to_json(const ComfyuiRuntimeProbeResult& result);

// The client's limits; tests shorten them.
struct ProbeSettings {
    std::chrono::milliseconds connect_timeout{750};
    std::chrono::milliseconds total_timeout{2500};
};

// The probe: a result for every answer or its absence; a French text for a
// port of 0, a client that cannot be prepared, a body above 128 KiB and a
// broken read.
std::expected<ComfyuiRuntimeProbeResult, std::string> probe_comfyui_system_stats(
    const ImageRuntimeProbeRequest& request, const ProbeSettings& settings = {});

// The asynchronous command.
std::expected<ComfyuiRuntimeProbeResult, std::string> probe_comfyui_runtime(const ImageRuntimeProbeRequest& request,
                                                                            const ProbeSettings& settings = {});

}  // namespace korvanta::image
