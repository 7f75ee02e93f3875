#pragma once
// The Chromium runtime preflight of the agent benchmark: with an isolation
// result that passed, a fresh probe folder, one run of the tooling script
// (which Playwright installers the distribution has), one browser preflight,
// and a sealed report saying whether Chromium starts in the verified
// sandbox, what blocks it and which install command the person may copy.
// Nothing is ever installed: the command is only text.
//
// Records first, then the pure rules (tooling output, blocker, report, its
// check), then the preflight and the command.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_browser.hpp"
#include "core/json_value.hpp"
#include "core/sandbox.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kRuntimeRequestSchema = "korvanta.trialworks_runtime_probe_request.v1";
inline constexpr std::string_view kRuntimeResultSchema = "korvanta.trialworks_runtime_probe_result.v1";
inline constexpr std::string_view kRuntimeContractVersion = "2026-07-24";
inline constexpr std::string_view kRuntimeProbeFolder = "trialworks-runtime-probe-v1";

inline constexpr std::string_view kToolingLabel = "outils TrialWorks";
inline constexpr std::chrono::milliseconds kToolingTimeLimit{8'000};
inline constexpr std::size_t kDistroIdMaxBytes = 40;

inline constexpr std::string_view kPythonInstallCommand = "python3 -m playwright install --with-deps chromium";
inline constexpr std::string_view kNpxInstallCommand = "npx --yes playwright install --with-deps chromium";

inline constexpr std::string_view kBlockerChromiumMissing = "chromium_runtime_missing";
inline constexpr std::string_view kBlockerBubblewrapMissing = "bubblewrap_missing";
inline constexpr std::string_view kBlockerTimedOut = "chromium_probe_timed_out";
inline constexpr std::string_view kBlockerLaunchFailed = "chromium_launch_canary_failed";

namespace runtime_msg {
inline constexpr std::string_view kContract = "Contrat du préflight Chromium invalide.";
inline constexpr std::string_view kBusy = "Un préflight Chromium est déjà en cours.";
inline constexpr std::string_view kDataDir = "Dossier du préflight Chromium indisponible: ";
inline constexpr std::string_view kFolderUnreadable = "Dossier du préflight Chromium illisible: ";
inline constexpr std::string_view kFolderUntrusted = "Le dossier du préflight Chromium n'est pas fiable.";
inline constexpr std::string_view kOldProbe = "Ancien préflight Chromium non supprimable: ";
inline constexpr std::string_view kCreateProbe = "Création du préflight Chromium impossible: ";
inline constexpr std::string_view kNotSerializable = "Résultat du préflight Chromium non sérialisable: ";
inline constexpr std::string_view kInterrupted = "Préflight Chromium interrompu : ";

inline constexpr std::string_view kIsolationDigest = "Empreinte du préflight d'isolation absente.";
inline constexpr std::string_view kBlockersMissing = "Blocages du préflight Chromium absents.";
inline constexpr std::string_view kMisleading = "Résultat du préflight Chromium trompeur.";
inline constexpr std::string_view kDigestMissing = "Empreinte du préflight Chromium absente.";
inline constexpr std::string_view kNotObject = "Préflight Chromium invalide.";
inline constexpr std::string_view kDigestMismatch = "Empreinte du préflight Chromium incohérente.";
}  // namespace runtime_msg

// ---- Records ----

// The command's `request` (an object, unknown members ignored, or an array
// of the two fields).
struct ProbeTrialWorksRuntimeRequest {
    std::string schema;
    core::JsonValue isolation_result;
};

std::expected<ProbeTrialWorksRuntimeRequest, std::string> read_runtime_request(const nlohmann::json& value);

// What the tooling script found; the default when it gave no answer.
struct InstallerTooling {
    std::string distro_id = "unknown";
    bool npx_available = false;
    bool python_playwright_available = false;
};

// The command's answer, written in this order; the six free members keep
// their keys in byte order.
struct ProbeTrialWorksRuntimeResult {
    std::string schema;
    std::string contract_version;
    std::uint64_t probed_at_ms = 0;
    std::string host_environment;
    std::string target_environment;
    std::string selected_backend;
    core::JsonValue isolation_ref;
    core::JsonValue requirements;
    core::JsonValue readiness;
    core::JsonValue guidance;
    core::JsonValue security;
    core::JsonValue integrity;
};

std::expected<ProbeTrialWorksRuntimeResult, std::string> read_runtime_result(const nlohmann::json& value);
nlohmann::ordered_json to_json(const ProbeTrialWorksRuntimeResult& result);

// ---- Pure rules ----

std::string browser_tooling_script();

// The tooling answer from one run (nothing: it could not be started); the
// default after a time-out or a non-zero exit. Read with
// parse_key_value_output (keys trimmed too).
InstallerTooling judge_browser_tooling(const std::expected<core::ProcessOutput, std::string>& run);

// 1 to 40 ASCII letters, digits, ".", "_" and "-".
bool is_distro_id(std::string_view text);

// The blocker of a refused browser preflight, from its lower-cased text.
std::string_view runtime_blocker(std::string_view refusal);

// The sealed, checked report from the request's isolation result, the
// tooling answer and the browser preflight's record or refusal, at the given
// clock, under the platform's host and target names.
std::expected<nlohmann::json, std::string> build_runtime_preflight_report(
    const nlohmann::json& isolation_result, const InstallerTooling& tooling,
    const std::expected<nlohmann::json, std::string>& browser, std::uint64_t probed_at_ms,
    const core::SandboxPlatform& platform = core::kSandboxPlatform);

// Success, or the message of the first rule broken. Reads only.
std::expected<void, std::string> validate_runtime_preflight_report(const nlohmann::json& report);

// ---- The preflight ----

struct RuntimePreflightEndpoints {
    core::SandboxShellEndpoints tooling_shell;
    BrowserPreflightEndpoints browser;
    std::chrono::milliseconds tooling_time_limit = core::sandbox_step_time_limit(kToolingTimeLimit);
};

// The tooling script in `folder` (8 s); never fails.
InstallerTooling probe_browser_tooling(const std::filesystem::path& folder,
                                       const RuntimePreflightEndpoints& endpoints = {});

// The preflight in the data folder `data_dir`: request checks, the guard
// (taken without waiting), the probe folder made afresh, tooling, browser,
// report, the folder removed.
std::expected<ProbeTrialWorksRuntimeResult, std::string> run_runtime_preflight_in(
    const std::filesystem::path& data_dir, const ProbeTrialWorksRuntimeRequest& request,
    const RuntimePreflightEndpoints& endpoints = {});

// The same on the application data folder.
std::expected<ProbeTrialWorksRuntimeResult, std::string> run_runtime_preflight(
    const ProbeTrialWorksRuntimeRequest& request);

// The command: run_runtime_preflight as one job of the task runtime's
// blocking pool, waited for.
std::expected<ProbeTrialWorksRuntimeResult, std::string> probe_trialworks_runtime(
    const ProbeTrialWorksRuntimeRequest& request);

}  // namespace korvanta::agent_bench
