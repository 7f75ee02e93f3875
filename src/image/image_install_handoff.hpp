#pragma once
// The hand-off to the official ComfyUI Desktop download: the plan from a
// few machine facts, the native confirmation's texts and the receipt. The
// launch plans again from a fresh machine scan, asks the person, then opens
// one constant official address; it never downloads or runs the installer.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::image {

inline constexpr std::string_view kHandoffPlanSchema = "korvanta.image_install_handoff.v1";
inline constexpr std::string_view kHandoffReceiptSchema = "korvanta.image_install_handoff_receipt.v1";
inline constexpr std::string_view kComfyDownloadOrigin = "https://download.comfy.org";
// The official Windows x64 installer: the only address the launch opens.
inline constexpr std::string_view kComfyWindowsInstallerUrl = "https://download.comfy.org/windows/nsis/x64";
inline constexpr std::string_view kComfyDesktopWindowsDocsUrl = "https://docs.comfy.org/installation/desktop/windows";
inline constexpr std::uint32_t kHandoffStorageMinimumGb = 15;

inline constexpr std::string_view kHandoffNotAllowed =
    "Le préflight IA Image n'autorise pas le téléchargement officiel.";
inline constexpr std::string_view kHandoffCancelledByUser =
    "image_install_handoff_cancelled_by_user: téléchargement officiel annulé dans la boîte de dialogue système";

struct ImageInstallHandoffRequest {
    std::optional<std::string> os_name;
    std::optional<std::string> gpu_name;
    std::optional<std::string> gpu_vendor;
    std::optional<std::uint32_t> vram_gb;
    std::optional<std::uint32_t> storage_free_gb;
    std::optional<std::string> driver_version;
    std::optional<std::string> cuda_version;
};

struct InstallHandoffSource {
    std::string product = "ComfyUI Desktop Windows";
    std::string publisher = "Comfy Org";
    std::string origin = std::string(kComfyDownloadOrigin);
    std::string download_url = std::string(kComfyWindowsInstallerUrl);
    std::string documentation_url = std::string(kComfyDesktopWindowsDocsUrl);
    std::string release_channel = "beta";
    std::string version_policy = "official_latest_unpinned";
    bool artifact_sha256_verified_by_korvanta = false;
    std::string support_ruleset = "comfyui.desktop.windows.official.2026-08-08";
    std::string support_checked_on = "2026-08-08";
};

struct InstallHandoffPreflight {
    std::string os_name;
    bool os_supported = false;
    std::string gpu_name;
    std::string gpu_vendor;  // "nvidia", "amd", "intel" or "unknown"
    bool gpu_supported = false;
    std::optional<std::uint32_t> dedicated_vram_gb;
    bool driver_confirmed = false;
    std::optional<std::uint32_t> storage_free_gb;
    std::uint32_t storage_minimum_gb = kHandoffStorageMinimumGb;
    bool storage_sufficient = false;
    bool network_required = true;
};

struct InstallHandoffBoundaries {
    bool browser_handoff_only = true;
    bool user_supplied_url_allowed = false;
    bool installer_executed_by_korvanta = false;
    bool application_install_confirmed = false;
    bool model_download_started = false;
    bool custom_node_install_started = false;
    bool driver_change_started = false;
    bool personal_files_scanned = false;
};

struct ImageInstallHandoffPlan {
    std::string schema_version = std::string(kHandoffPlanSchema);
    std::string status;
    std::string title = "Installation guidée IA Image";
    std::string headline;
    std::string summary;
    bool action_available = false;
    std::string action_label;
    InstallHandoffSource source;
    InstallHandoffPreflight preflight;
    std::vector<std::string> warnings;
    std::vector<std::string> blockers;
    InstallHandoffBoundaries boundaries;
};

// The native dialog's four texts.
struct HandoffConfirmation {
    std::string title;
    std::string text;
    std::string confirm_label;
    std::string cancel_label;
};

struct ImageInstallHandoffReceipt {
    std::string schema_version = std::string(kHandoffReceiptSchema);
    std::string status = "official_download_handoff_opened";
    std::string source_origin = std::string(kComfyDownloadOrigin);
    bool confirmed_by_native_dialog = true;
    bool browser_handoff_started = true;
    bool installer_download_may_start = true;
    bool installer_executed_by_korvanta = false;
    bool application_install_confirmed = false;
    bool model_download_started = false;
    bool custom_node_install_started = false;
    bool driver_change_started = false;
};

// An object (unknown keys ignored) or the array of the 7 members in order.
std::expected<ImageInstallHandoffRequest, std::string> read_image_install_handoff_request(const nlohmann::json& value);

// The plan rules; pure, never fails.
ImageInstallHandoffPlan prepare_image_install_handoff(const ImageInstallHandoffRequest& request);
// The dialog of a plan whose action is available; kHandoffNotAllowed else.
std::expected<HandoffConfirmation, std::string> build_handoff_confirmation(const ImageInstallHandoffPlan& plan);
ImageInstallHandoffReceipt build_handoff_receipt();
// The scan's own facts; driver and CUDA versions from raw_scan's gpu_probe
// when they are texts, trimmed, not blank.
ImageInstallHandoffRequest handoff_request_from_scan(const inspection::MachineScan& scan);

nlohmann::ordered_json to_json(const ImageInstallHandoffPlan& plan);
nlohmann::ordered_json to_json(const ImageInstallHandoffReceipt& receipt);

// The machine scan the launch plans from; empty: the whole machine probe
// (inspection::build_machine_scan). Run on the blocking pool.
using HandoffScan = std::function<std::expected<inspection::MachineScan, std::string>()>;

// A scan the launch takes in place of the probe (the page host's stand-in
// machines); nullopt restores the probe.
void set_handoff_scan_override(std::optional<inspection::MachineScan> scan);

// The launch command: fresh scan, plan, native confirmation, then the
// constant installer address opened; answers the receipt.
// The address goes to core::open_url.
std::expected<ImageInstallHandoffReceipt, std::string> launch_official_comfyui_handoff(core::AppHandle& app,
                                                                                       const HandoffScan& scan = {});

}  // namespace korvanta::image
