#pragma once
// The image readiness verdict: whether this PC can start with local image
// generation in ComfyUI, and by which installation path. A pure rule set on
// the facts of a machine scan; it reads, starts and downloads nothing.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::image {

inline constexpr std::string_view kImageReadinessSchema = "korvanta.image_readiness.v1";
inline constexpr std::string_view kImageReadinessRuleset = "comfyui.official_docs.2026-08-08";
inline constexpr std::string_view kImageReadinessCheckedOn = "2026-08-08";

// The facts of one machine scan; every member optional.
struct ImageReadinessRequest {
    std::optional<std::string> os_name;
    std::optional<std::uint32_t> ram_gb;
    std::optional<std::string> gpu_name;
    std::optional<std::string> gpu_vendor;
    std::optional<std::string> gpu_category;
    std::optional<std::uint32_t> vram_gb;
    bool unified_memory = false;
    std::optional<std::uint32_t> storage_free_gb;
    std::optional<std::string> driver_version;
    std::optional<std::string> cuda_version;
    std::optional<std::string> rocm_version;
    std::optional<std::string> kernel_driver;
    std::optional<std::string> vram_confidence;
};

struct ImageInstallationPath {
    std::string key;
    std::string label;
    std::string support_level;
    std::string detail;
    std::string documentation_url;
};

struct ImageReadinessCheck {
    std::string key;
    std::string label;
    std::string status;
    std::string detail;
};

struct ImageReadinessAction {
    std::string key;
    std::string label;
    std::string detail;
};

// The fixed evidence block.
struct ImageReadinessEvidence {
    std::string source = "local_hardware_scan";
    std::string support_ruleset = std::string(kImageReadinessRuleset);
    std::string support_checked_on = std::string(kImageReadinessCheckedOn);
    bool image_performance_measured = false;
    bool compatibility_is_estimate = true;
    bool raw_files_scanned = false;
    bool model_download_started = false;
};

struct ImageReadinessReport {
    std::string schema_version = std::string(kImageReadinessSchema);
    std::string status;
    std::string title = "IA Image";
    std::string headline;
    std::string summary;
    ImageInstallationPath installation_path;
    std::vector<ImageReadinessCheck> checks;
    std::vector<ImageReadinessAction> next_actions;
    std::vector<std::string> limits;
    bool installation_available = false;
    bool benchmark_available = false;
    ImageReadinessEvidence evidence;
};

enum class OsFamily { windows, linux, macos, unknown };
enum class GpuFamily { nvidia, amd, intel, apple, unknown };

// From the lowered operating-system name.
OsFamily os_family_of(std::string_view os_name);
// From the lowered vendor and name: NVIDIA tests first, then AMD, Intel,
// Apple.
GpuFamily gpu_family_of(std::string_view gpu_vendor, std::string_view gpu_name);

// An object (unknown keys ignored) or the array of the 13 members in order.
std::expected<ImageReadinessRequest, std::string> read_image_readiness_request(const nlohmann::json& value);

ImageReadinessCheck readiness_check(std::string key, std::string label, std::string status, std::string detail);

// The rule set; never fails.
ImageReadinessReport build_image_readiness_report(const ImageReadinessRequest& request);

nlohmann::ordered_json to_json(const ImageReadinessReport& report);

// The synchronous command.
ImageReadinessReport assess_image_readiness(const ImageReadinessRequest& request);

}  // namespace korvanta::image
