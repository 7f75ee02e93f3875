/*
 * Reports whether headless Chromium can launch in the bubblewrap sandbox, given an isolation
 * result that already names an accepted backend. A run takes a process-wide guard, builds a fresh
 * probe folder, asks a script which installers exist, tries the browser, then removes the folder.
 * A failed launch is still a report: its message is turned into one blocker, and the installers
 * found choose the guidance shown. The builder seals the report and passes it through the
 * validator before it can leave, so the two must change together. Requests that break the
 * contract, a busy guard and folder trouble end the run with an error instead.
 */
#include "agent_bench/trialworks_runtime.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/record_fields.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/browser-tooling.sh, embedded at build time.
extern const std::string_view kBrowserToolingScript;

using nlohmann::json;
namespace fs = std::filesystem;

namespace {


// ---- Records ----

using RuntimeRQ = ProbeTrialWorksRuntimeRequest;
constexpr std::array kRuntimeRequestFields = {
    core::field<&RuntimeRQ::schema>("schema"),
    core::json_field<&RuntimeRQ::isolation_result>("isolation_result"),
};
constexpr core::RecordFields<RuntimeRQ> kRuntimeRequest{"ProbeTrialWorksRuntimeRequest", kRuntimeRequestFields};

using RuntimeRR = ProbeTrialWorksRuntimeResult;
// One table serves both read_runtime_result and to_json, so a member added to the record has to be
// listed here to be read and written.
constexpr std::array kRuntimeResultFields = {
    core::field<&RuntimeRR::schema>("schema"),
    core::field<&RuntimeRR::contract_version>("contract_version"),
    core::field<&RuntimeRR::probed_at_ms>("probed_at_ms"),
    core::field<&RuntimeRR::host_environment>("host_environment"),
    core::field<&RuntimeRR::target_environment>("target_environment"),
    core::field<&RuntimeRR::selected_backend>("selected_backend"),
    core::json_field<&RuntimeRR::isolation_ref>("isolation_ref"),
    core::json_field<&RuntimeRR::requirements>("requirements"),
    core::json_field<&RuntimeRR::readiness>("readiness"),
    core::json_field<&RuntimeRR::guidance>("guidance"),
    core::json_field<&RuntimeRR::security>("security"),
    core::json_field<&RuntimeRR::integrity>("integrity"),
};
constexpr core::RecordFields<RuntimeRR> kRuntimeResult{"ProbeTrialWorksRuntimeResult", kRuntimeResultFields};

// ---- Report pieces ----

constexpr std::array<std::string_view, 4> kRuntimeBlockers = {kBlockerChromiumMissing, kBlockerBubblewrapMissing,
                                                              kBlockerTimedOut, kBlockerLaunchFailed};

// The builder writes each of these as false and the validator demands false for each, both by
// walking this list, so a name added here reaches both sides.
constexpr std::array<std::string_view, 6> kRuntimeNeverDone = {"installation_started", "network_request_attempted",
                                                               "worker_started",       "credentials_read",
                                                               "paths_returned",       "raw_browser_output_returned"};

constexpr std::string_view kGuidanceTitle = "Chromium requis dans Linux/WSL";

// A launched browser wins over any tooling, and Playwright for Python wins over npx: with both
// installers present the Python command is offered. With neither, the starting values stand: mode
// "manual" and a null command. The validator accepts a command text only beside "copy_command", so
// mode and command must be set together.
json guidance_for(bool launched, const InstallerTooling& tooling) {
    std::string_view mode = "manual";
    std::string_view title = kGuidanceTitle;
    std::string_view detail =
        "Installez d'abord Node.js 22+ ou Playwright Python dans Linux/WSL, puis installez Chromium avec Playwright.";
    json command = nullptr;
    if (launched) {
        mode = "none";
        title = "Aucune installation requise";
        detail = "Chromium fonctionne déjà dans le runtime isolé.";
    } else if (tooling.python_playwright_available) {
        mode = "copy_command";
        detail =
            "Playwright Python est disponible dans ce runtime. La commande installe Chromium et ses dépendances après "
            "votre confirmation.";
        command = kPythonInstallCommand;
    } else if (tooling.npx_available) {
        mode = "copy_command";
        detail =
            "npx est disponible dans ce runtime. La commande officielle Playwright installe Chromium et ses "
            "dépendances après votre confirmation.";
        command = kNpxInstallCommand;
    }
    // Confirmation is required even when there is nothing to install, as the validator expects
    // true in both cases. The network and administrator flags are simply the opposite of launched.
    return json{{"mode", mode},
                {"title", title},
                {"detail", detail},
                {"command", std::move(command)},
                {"requires_user_confirmation", true},
                {"network_required_if_run", !launched},
                {"administrator_may_be_required", !launched}};
}

// ---- The guard ----

// One preflight in the whole process, taken without waiting. A holder that
// leaves by an exception leaves it taken for good: the folder's state is
// then unknown.
std::mutex g_preflight_mutex;
// Nothing here sets this back to false, so after one preflight ended by an exception the later
// ones are answered as busy until the process restarts.
std::atomic<bool> g_preflight_poisoned{false};

// Holds the preflight mutex for the life of one run and marks the state as poisoned when that run
// is unwound by an exception. An ordinary return, including one that carries an error, just
// releases it.
class PreflightGuard {
public:
    // Answers nothing both when another run holds the mutex and when the state is poisoned; in the
    // second case the local lock gives the mutex back on return. The flag is read after the lock
    // is held, so a holder that was just unwound has already set it.
    static std::optional<PreflightGuard> try_take() {
        std::unique_lock lock(g_preflight_mutex, std::try_to_lock);
        if (!lock.owns_lock() || g_preflight_poisoned.load()) return std::nullopt;
        return PreflightGuard(std::move(lock));
    }
    // Needed to hand the guard out through the optional. The moved-from guard no longer owns the
    // lock, so its destructor neither poisons nor unlocks.
    PreflightGuard(PreflightGuard&&) noexcept = default;
    PreflightGuard& operator=(PreflightGuard&&) = delete;
    ~PreflightGuard() {
        // The body runs before lock_ is destroyed, so the flag is set while the mutex is still
        // held. The count is compared with the one at the start, not with zero: a guard taken
        // while another exception is already unwinding starts at 1 and ends at 1, which is a
        // normal exit.
        if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) g_preflight_poisoned.store(true);
    }

private:
    explicit PreflightGuard(std::unique_lock<std::mutex> lock)
        : lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
};

}  // namespace

std::expected<ProbeTrialWorksRuntimeRequest, std::string> read_runtime_request(const json& value) {
    return core::read_fields_whole(value, kRuntimeRequest);
}

std::expected<ProbeTrialWorksRuntimeResult, std::string> read_runtime_result(const json& value) {
    return core::read_fields_whole(value, kRuntimeResult);
}

nlohmann::ordered_json to_json(const ProbeTrialWorksRuntimeResult& result) {
    return core::write_fields(result, kRuntimeResult);
}

// ---- Pure rules ----

std::string browser_tooling_script() { return std::string(kBrowserToolingScript); }

// Accepts ASCII letters, digits, dot, underscore and hyphen, up to the byte limit. The characters
// of "Ubuntu-22.04" pass, while a space, a slash or any byte of an accented letter refuses the
// whole text. Explicit ranges keep the answer independent of the locale.
bool is_distro_id(std::string_view text) {
    if (text.empty() || text.size() > kDistroIdMaxBytes) return false;
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// A run that could not start, timed out or exited with a non-zero code yields the default record,
// whatever it had printed. Unreadable output is parsed as empty text, so it gives no values
// either.
InstallerTooling judge_browser_tooling(const std::expected<core::ProcessOutput, std::string>& run) {
    InstallerTooling tooling;
    if (!run || run->timed_out || run->exit_code != 0) return tooling;
    const auto output = core::parse_key_value_output(core::decode_command_output(run->stdout_bytes).value_or(""));
    // Only the exact text "true" counts; a missing key, "True" or "1" is taken as not available.
    auto is_true = [&](const char* key) {
        auto it = output.find(key);
        return it != output.end() && it->second == "true";
    };
    tooling.npx_available = is_true("npx_available");
    tooling.python_playwright_available = is_true("python_playwright_available");
    // The identifier comes from script output and ends up in the report, so it is copied only
    // after passing the character check; a bad one is dropped without affecting the two flags.
    if (auto it = output.find("distro_id"); it != output.end() && is_distro_id(it->second)) {
        tooling.distro_id = it->second;
    }
    return tooling;
}

// Sorts a browser refusal by searching its wording, with ASCII case ignored. The first match wins:
// a text holding both "chromium headless manque" and "timeout" is reported as missing Chromium.
// These fragments must stay in step with the messages of the browser preflight, because a reworded
// one falls through to the general launch failure.
std::string_view runtime_blocker(std::string_view refusal) {
    const std::string lower = core::ascii_lower(refusal);
    if (lower.find("chromium headless manque") != std::string::npos) return kBlockerChromiumMissing;
    if (lower.find("bubblewrap manque") != std::string::npos) return kBlockerBubblewrapMissing;
    if (lower.find("timeout") != std::string::npos || lower.find("interrompu") != std::string::npos) {
        return kBlockerTimedOut;
    }
    return kBlockerLaunchFailed;
}

// Pure assembly: the time, the platform and both probe outcomes are passed in, so the same
// arguments describe the same report. An error in browser becomes content of the report, whereas
// an unaccepted backend or a missing isolation digest returns an error.
std::expected<json, std::string> build_runtime_preflight_report(const json& isolation_result,
                                                                const InstallerTooling& tooling,
                                                                const std::expected<json, std::string>& browser,
                                                                std::uint64_t probed_at_ms,
                                                                const core::SandboxPlatform& platform) {
    auto backend = KVH_TRY(require_wsl_bwrap_backend(isolation_result));
    // Only the presence of a text is checked here; its form as a hex digest is checked by the
    // validator, which refuses the finished report otherwise.
    const auto isolation_digest = json_text(json_at(isolation_result, "/integrity/digest"));
    if (!isolation_digest) return refusal(runtime_msg::kIsolationDigest);

    const bool launched = browser.has_value();
    json origin = nullptr;
    std::uint64_t duration_ms = 0;
    json blockers = json::array();
    if (launched) {
        // A missing origin stays null and a missing duration stays 0. Neither is patched up: for a
        // launched browser the validator refuses both, so an incomplete success does not become a
        // ready report.
        if (auto text = json_text(json_member(*browser, "browser_origin"))) origin = std::string(*text);
        duration_ms = json_unsigned(json_member(*browser, "duration_ms")).value_or(0);
    } else {
        blockers.push_back(runtime_blocker(browser.error()));
    }
    const json* isolation_schema = json_member(isolation_result, "schema");
    json security{
        {"probe_attempted", true}, {"browser_launch_attempted", true}, {"browser_launch_canary_succeeded", launched}};
    for (std::string_view name : kRuntimeNeverDone) security[std::string(name)] = false;
    json report{
        {"schema", kRuntimeResultSchema},
        {"contract_version", kRuntimeContractVersion},
        {"probed_at_ms", probed_at_ms},
        {"host_environment", platform.host_environment},
        {"target_environment", platform.environment},
        {"selected_backend", backend},
        {"isolation_ref",
         {{"schema", isolation_schema != nullptr ? *isolation_schema : json(nullptr)},
          {"integrity_digest", std::string(*isolation_digest)},
          {"backend_ready", true}}},
        {"requirements",
         {{"bubblewrap", {{"ready", true}, {"verified_by_isolation_canary", true}}},
          {"chromium",
           {{"family", kBrowserFamily},
            {"launch_canary_passed", launched},
            {"origin", std::move(origin)},
            {"duration_ms", duration_ms}}},
          {"installer_tooling",
           {{"npx_available", tooling.npx_available},
            {"python_playwright_available", tooling.python_playwright_available},
            {"distro_id", tooling.distro_id}}}}},
        {"readiness",
         {{"runtime_ready", launched},
          {"browser_runtime_ready", launched},
          {"worker_browser_execution_ready", launched},
          {"scientific_eligible", false},
          {"blockers", std::move(blockers)}}},
        {"guidance", guidance_for(launched, tooling)},
        {"security", std::move(security)},
    };
    // Sealing comes after the last change to the report, since the digest covers its content, and
    // before validation, which requires the digest to be there and to match.
    KVH_TRY(seal_trialworks_integrity(report));
    KVH_TRY(validate_runtime_preflight_report(report));
    return report;
}

// Checks that the report agrees with itself. runtime_ready is the pivot: the launch, readiness,
// guidance and security members are each compared with it, and any disagreement gives the same
// kMisleading message. The integrity block is looked at only once the content has passed.
std::expected<void, std::string> validate_runtime_preflight_report(const json& report) {
    using namespace runtime_msg;
    const json* blockers = json_at(report, "/readiness/blockers");
    // The length and first element are read through this pointer further down, so a missing or
    // non-array value has to stop here.
    if (blockers == nullptr || !blockers->is_array()) return refusal(kBlockersMissing);
    const bool ready = json_is_true(json_at(report, "/readiness/runtime_ready"));
    auto at = [&](std::string_view pointer) { return json_at(report, pointer); };

    bool truthful = json_is_text(json_member(report, "schema"), kRuntimeResultSchema) &&
                    core::bwrap_backend_accepted(json_text(json_member(report, "selected_backend")).value_or("")) &&
                    json_is_true(at("/isolation_ref/backend_ready")) &&
                    json_is_hex_digest(at("/isolation_ref/integrity_digest")) &&
                    json_is_true(at("/requirements/bubblewrap/ready")) &&
                    json_is_bool(at("/requirements/chromium/launch_canary_passed"), ready) &&
                    json_is_bool(at("/readiness/browser_runtime_ready"), ready) &&
                    json_is_bool(at("/readiness/worker_browser_execution_ready"), ready) &&
                    json_is_false(at("/readiness/scientific_eligible"));

    const auto origin = json_text(at("/requirements/chromium/origin"));
    const bool timed = json_unsigned(at("/requirements/chromium/duration_ms")).value_or(0) > 0;
    // Ready needs a known origin, a duration above 0 and no blockers. Not ready needs the reverse:
    // no origin text, a duration of 0 or none, and exactly one blocker from the known list. Two
    // known blockers, for example, are refused.
    if (ready) {
        truthful = truthful && origin && (*origin == kOriginSystem || *origin == kOriginPlaywrightCache) && timed &&
                   blockers->empty();
    } else {
        // The order of the conditions matters: the size is tested before element 0 is read, and
        // its type before get_ref, which throws on a non-string.
        truthful =
            truthful && !origin && !timed && blockers->size() == 1 && (*blockers)[0].is_string() &&
            std::ranges::find(kRuntimeBlockers, (*blockers)[0].get_ref<const std::string&>()) != kRuntimeBlockers.end();
    }

    const auto mode = json_text(at("/guidance/mode"));
    truthful = truthful && mode && (ready ? *mode == "none" : (*mode == "copy_command" || *mode == "manual"));
    const json* command = at("/guidance/command");
    // The command is shown to be copied and run, so it must equal one of the two built-in texts
    // exactly. In the other modes it must be null or absent.
    if (mode && *mode == "copy_command") {
        const auto text = json_text(command);
        truthful = truthful && text && (*text == kPythonInstallCommand || *text == kNpxInstallCommand);
    } else {
        truthful = truthful && (command == nullptr || command->is_null());
    }
    truthful = truthful && json_is_true(at("/guidance/requires_user_confirmation")) &&
               json_is_bool(at("/guidance/network_required_if_run"), !ready) &&
               json_is_bool(at("/guidance/administrator_may_be_required"), !ready) &&
               json_is_true(at("/security/probe_attempted")) &&
               json_is_true(at("/security/browser_launch_attempted")) &&
               json_is_bool(at("/security/browser_launch_canary_succeeded"), ready);
    for (std::string_view name : kRuntimeNeverDone) {
        truthful = truthful && json_is_false(at("/security/" + std::string(name)));
    }
    if (!truthful) return refusal(kMisleading);

    if (!json_is_hex_digest(at("/integrity/digest"))) return refusal(kDigestMissing);
    if (!report.is_object()) return refusal(kNotObject);
    if (!core::integrity_matches(report, /*normalize=*/false)) return refusal(kDigestMismatch);
    return {};
}

// ---- The preflight ----

InstallerTooling probe_browser_tooling(const fs::path& folder, const RuntimePreflightEndpoints& endpoints) {
    // A failed script has no error path out of here: it comes back as the default tooling record,
    // and the preflight goes on to the browser.
    return judge_browser_tooling(core::run_sandbox_script(
        folder, browser_tooling_script(), endpoints.tooling_time_limit, kToolingLabel, endpoints.tooling_shell));
}

// Refusals before the guard touch no files. Once the guard is taken it is held until return, so
// the removal, creation and use of the shared probe folder cannot overlap with another run in this
// process.
std::expected<ProbeTrialWorksRuntimeResult, std::string> run_runtime_preflight_in(
    const fs::path& data_dir, const ProbeTrialWorksRuntimeRequest& request,
    const RuntimePreflightEndpoints& endpoints) {
    using namespace runtime_msg;
    // Contract and backend are checked before the guard, so a bad request gets its own message
    // even while another preflight is running.
    if (request.schema != kRuntimeRequestSchema) return refusal(kContract);
    const json& isolation = request.isolation_result.get();
    KVH_TRY(require_wsl_bwrap_backend(isolation));
    auto guard = PreflightGuard::try_take();
    if (!guard) return refusal(kBusy);
    // An empty path joined with the folder name would be a relative path, and the removal below
    // would then act in the current working folder.
    if (data_dir.empty()) return refusal(kDataDir, "dossier applicatif introuvable");

    const fs::path probe = data_dir / kRuntimeProbeFolder;
    auto state = KVH_TRY_PREFIXED(kFolderUnreadable, core::examine_folder(probe));
    // An untrusted entry is refused and left in place; only a plain folder reaches the recursive
    // removal.
    if (state == core::FolderState::untrusted) return refusal(kFolderUntrusted);
    // A folder left by an earlier run, for instance one that stopped halfway through creation, is
    // cleared here so that the probe starts empty.
    if (state == core::FolderState::plain_folder) {
        KVH_TRY_PREFIXED(kOldProbe, core::remove_tree(probe));
    }
    // The data folder may already exist, but the two folders below it must be newly made.
    KVH_TRY_PREFIXED(kCreateProbe, core::ensure_dir(data_dir));
    if (auto made = core::make_new_folder(probe); !made) return refusal(kCreateProbe, made.error().text);
    if (auto made = core::make_new_folder(probe / kBrowserEvaluationFolder); !made) {
        return refusal(kCreateProbe, made.error().text);
    }

    const InstallerTooling tooling = probe_browser_tooling(probe, endpoints);
    // The outcome is kept as it is, without an early return, because a refusal is what the report
    // turns into a blocker.
    const auto browser = run_browser_preflight(probe, endpoints.browser);
    // Kept unopened as well: unwrapping an error here would return before the probe folder is
    // removed on the next line. It is opened only after that.
    auto report = build_runtime_preflight_report(isolation, tooling, browser, core::to_json_u64(core::now_ms()));
    (void)core::remove_tree(probe);
    const json built = KVH_TRY(std::move(report));
    // The checked JSON goes through the same field table as any other reading of a result, so a
    // member of the wrong shape surfaces as an error rather than in the record.
    return KVH_TRY_PREFIXED(kNotSerializable, read_runtime_result(built));
}

std::expected<ProbeTrialWorksRuntimeResult, std::string> run_runtime_preflight(
    const ProbeTrialWorksRuntimeRequest& request) {
    return run_runtime_preflight_in(core::app_data_dir(), request);
}

std::expected<ProbeTrialWorksRuntimeResult, std::string> probe_trialworks_runtime(
    const ProbeTrialWorksRuntimeRequest& request) {
    // The lambda holds the request by reference, so the caller's object has to stay alive until
    // the task has finished; block_on keeps this call waiting for it.
    return KVH_TRY_PREFIXED(runtime_msg::kInterrupted, core::TaskRuntime::instance().block_on(
                                                           [&request] { return run_runtime_preflight(request); }));
}

}  // namespace korvanta::agent_bench
