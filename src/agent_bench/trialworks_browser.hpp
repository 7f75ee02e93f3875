#pragma once
// The sandboxed browser of the agent benchmark: the helpers every browser
// run shares (the file written for the browser, the script's key=value
// output, the refusal text), the preflight that proves a headless Chromium
// starts inside bubblewrap with every namespace unshared and renders a local
// page, and the check of a visible evaluation's proof.
//
// The preflight runs on the caller's thread and holds no lock; its callers
// keep their own single-run guards.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/sandbox.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kBrowserPageName = "browser-preflight.html";
// The DOM the sandboxed browser dumps beside the page, and what only a
// browser that ran the page's script writes into it.
inline constexpr std::string_view kBrowserDomName = "browser-preflight.dom";
inline constexpr std::string_view kBrowserDomReady = "data-trialworks-browser-preflight=\"ready\"";
inline constexpr std::string_view kBrowserEvaluationFolder = "evaluation";
inline constexpr std::string_view kBrowserPreflightMarker = "trialworks-visible-browser-preflight-ok";
inline constexpr std::string_view kBrowserFamily = "chromium";
inline constexpr std::string_view kOriginSystem = "system";
inline constexpr std::string_view kOriginPlaywrightCache = "playwright_cache";
inline constexpr std::string_view kPreflightRunLabel = "preflight du navigateur TrialWorks";
inline constexpr std::string_view kPreflightRefusalLabel = "Le preflight TrialWorks";
inline constexpr std::chrono::milliseconds kBrowserPreflightTimeLimit{18'000};
// Words of standard error kept in a refusal.
inline constexpr std::size_t kRefusalWords = 24;

namespace browser_msg {
inline constexpr std::string_view kWriteFailed = "Ecriture de la preuve navigateur impossible: ";
inline constexpr std::string_view kChromiumMissing =
    "Chromium headless manque dans Linux/WSL. Installe Chromium dans ce runtime avant d'executer le code TrialWorks.";
inline constexpr std::string_view kBubblewrapMissing =
    "Bubblewrap manque dans Linux/WSL. Le code candidat ne sera pas execute sans isolation validee.";
inline constexpr std::string_view kTimedOut = " interrompu par le timeout.";
inline constexpr std::string_view kRefusedWith = " a refuse le navigateur isole: ";
inline constexpr std::string_view kRefused = " a refuse le navigateur isole.";
inline constexpr std::string_view kCause = " Cause : ";
inline constexpr std::string_view kWriteThrough = "ecriture dans la soumission";
inline constexpr std::string_view kDomAbsent = "DOM du navigateur absent";
inline constexpr std::string_view kDomUnreadable = "DOM du navigateur illisible";
inline constexpr std::string_view kDomNotRendered = "DOM du navigateur sans le rendu de la page";

inline constexpr std::string_view kProofAbsent = "Preuve navigateur absente.";
inline constexpr std::string_view kProofFields = "Champs de preuve navigateur inattendus.";
inline constexpr std::string_view kInputModesAbsent = "Modes d'entree navigateur absents.";
inline constexpr std::string_view kCapturesAbsent = "Captures navigateur absentes.";
inline constexpr std::string_view kProofIncoherent = "Preuve navigateur TrialWorks incoherente.";
inline constexpr std::string_view kCaptureIncoherent = "Capture navigateur TrialWorks incoherente.";
}  // namespace browser_msg

// ---- The texts the visible evaluation puts into the judged page ----

// The visible gameplay contract, one copy for the visible and the hidden
// evaluation.
std::string_view visible_contract_text();
// Runs before the page's own scripts: keeps the browser functions the
// controller uses and the count of uncaught errors out of the page's reach.
std::string_view trialworks_prelude_script();
// The controller, with "__TRIALWORKS_NONCE__" inside a string literal and
// "__TRIALWORKS_VISIBLE_CONTRACT__" in expression position.
std::string_view trialworks_controller_template();

// ---- Shared helpers of the browser runs ----

// Creates the file or truncates it and writes every byte; opened with
// O_NOFOLLOW, so a link planted at the path is refused, never written
// through. On failure, the file's name and why, in French.
std::expected<void, std::string> write_plain_file(const std::filesystem::path& path, std::string_view bytes);
// write_plain_file, with kWriteFailed before its reason.
std::expected<void, std::string> write_browser_file(const std::filesystem::path& path, std::string_view bytes);

// Why a sandboxed browser run failed, in French: "statut de sortie N"
// ("(signal S)" added when N is 128 + S; "sortie inattendue" for status 0,
// whose lines were not the expected ones), then ", " and at most 200
// characters (core::echoed_text) of what its standard error said, white
// space runs made single spaces.
std::string browser_failure_cause(const core::ProcessOutput& output);

// LABEL " a refuse le navigateur isole." then " Cause : " and the cause.
std::string refusal_with_cause(std::string_view label, std::string_view cause);

// How a browser run's refusal ends when no named cause fits.
enum class RefusalTail {
    first_words,  // LABEL kRefusedWith and the first words of standard error (kRefused when none)
    cause,        // refusal_with_cause with browser_failure_cause
};

// The French refusal of a browser run: the time-out first, then a bound of
// the sandbox, then a missing Chromium, then a missing bubblewrap, named by
// standard error, else the tail.
std::string browser_refusal_message(std::string_view label, const core::ProcessOutput& output, RefusalTail tail);

// The first 24 white-space-separated words of the text, joined by single
// spaces.
std::string first_words(std::string_view text);

// ---- The preflight ----

// The shell lines that find bubblewrap (else "<tag>_error=bubblewrap_missing"
// on standard error, status 72) and the browser (else
// "<tag>_error=chromium_runtime_missing", status 73), set $browser_exec and
// $origin, and append the browser's own binds to "$@".
std::string browser_find_binds(std::string_view error_tag);

// The page's exact bytes and the script, whole: the sandbox layer's system
// options, the search for bubblewrap and the browser with the browser's own
// binds, the layer's runtime options, then the launch.
std::string_view browser_preflight_page();
std::string browser_preflight_script();

struct BrowserPreflightEndpoints {
    core::SandboxShellEndpoints shell;
    std::chrono::milliseconds time_limit = core::sandbox_step_time_limit(kBrowserPreflightTimeLimit);
};

// What a finished (or killed) preflight run gave, judged: the record
// {browser_family, browser_origin, duration_ms, network_namespace_enforced}
// or the refusal.
std::expected<nlohmann::json, std::string> judge_browser_preflight(const core::ProcessOutput& output,
                                                                   std::uint64_t duration_ms);

// Whether the DOM at `path` is the page as a browser rendered it: read as
// a sandbox's file (no link, regular, 65,536 bytes at most) and holding
// kBrowserDomReady, which the page's script sets. Else the refusal, its
// cause kDomAbsent, kDomUnreadable or kDomNotRendered.
std::expected<void, std::string> check_preflight_dom(const std::filesystem::path& path);

// In `work_folder`, whose "evaluation" sub-folder must exist: writes the
// page there and removes an earlier DOM, runs the script (18 s), judges its
// lines, then the DOM the browser wrote. Blocking.
std::expected<nlohmann::json, std::string> run_browser_preflight(const std::filesystem::path& work_folder,
                                                                 const BrowserPreflightEndpoints& endpoints = {});

// ---- The proof of a visible evaluation ----

// Nothing when `value` is an object with exactly these keys; else
// kProofAbsent (not an object) or kProofFields.
std::expected<void, std::string> require_proof_fields(const nlohmann::json& value,
                                                      std::span<const std::string_view> keys);

// Nothing when the proof says exactly what a trusted evaluation of the
// public contract says, for that submission digest (byte for byte); else
// the message of the first rule broken. Reads only.
std::expected<void, std::string> validate_browser_proof(const nlohmann::json& proof,
                                                        std::string_view expected_submission_digest);

// ---- The visible evaluation's nonce and screenshots ----

inline constexpr std::size_t kControllerNonceBytes = 16;
inline constexpr std::size_t kCaptureMinBytes = 128;
inline constexpr std::size_t kCaptureMaxBytes = 5'242'880;

namespace browser_msg {
inline constexpr std::string_view kCaptureMissing = "Capture TrialWorks absente: ";
inline constexpr std::string_view kCaptureOutOfBounds = "Capture TrialWorks hors limites.";
inline constexpr std::string_view kCaptureUnreadable = "Capture TrialWorks illisible: ";
inline constexpr std::string_view kCaptureNotPng = "Capture TrialWorks non PNG.";
inline constexpr std::string_view kCaptureDimensions = "Dimensions de capture TrialWorks incoherentes.";
}  // namespace browser_msg

// Fills the buffer with random bytes. The system source in the product; a
// fixed one only in tests.
using RandomBytesSource = std::function<void(std::span<unsigned char>)>;
void system_random_bytes(std::span<unsigned char> out);

// 16 bytes of `source` as 32 lower-case hex digits; a new one per call.
std::string new_controller_nonce(const RandomBytesSource& source = system_random_bytes);

// The screenshot record {label, width, height, bytes, sha256} of the PNG at
// `path`, which must be a regular file (a final link is not followed) of
// 128 to 5,242,880 bytes, sized before it is read, whose IHDR width and
// height are the expected ones; else the French message of the first rule
// broken.
std::expected<nlohmann::json, std::string> check_browser_captures(const std::filesystem::path& path,
                                                                  std::string_view label, std::uint32_t width,
                                                                  std::uint32_t height);

// ---- The visible evaluation ----

inline constexpr std::string_view kBrowserEvaluatorMarker = "trialworks-visible-browser-evaluator-ok";
inline constexpr std::string_view kEvaluationRunLabel = "evaluateur navigateur du candidat Ollama";
inline constexpr std::string_view kEvaluationRefusalLabel = "L'evaluateur navigateur TrialWorks";
inline constexpr std::string_view kBrowserWriteTestName = ".korvanta-browser-write-test";
inline constexpr std::chrono::milliseconds kBrowserEvaluationTimeLimit{55'000};

// Every occurrence of `from` in `text` replaced by `to`, left to right.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to);

// The controller with this run's nonce and the contract put in.
std::string visible_controller_text(std::string_view nonce);

// The members a passed browser evaluation's proof opens with: its kind and
// controller kind, the browser, started and succeeded within the time,
// its duration, and the sandbox's isolation claims.
nlohmann::json passed_sandbox_run(std::string_view kind, std::string_view controller_kind, std::string_view origin,
                                  std::uint64_t duration_ms);

// The shell assignment of $stage: the inner lines both evaluations run
// before the browser starts (the sandbox's shape, the four files, the
// instrumented page after its doctype, the submission digest), reading
// $prelude, $controller, $digest_file and $check_root.
std::string browser_stage_lines();

// The script: the sandbox layer's options, the browser's search, then the
// submission read-only at /submission, "evaluation" writable at /evaluation
// and the three viewport runs inside one sandbox.
std::string browser_evaluation_script();

struct BrowserEvaluationEndpoints {
    core::SandboxShellEndpoints shell;
    std::chrono::milliseconds time_limit = core::sandbox_step_time_limit(kBrowserEvaluationTimeLimit);
    RandomBytesSource random = system_random_bytes;
};

// The visible evaluation of the submission in `run_folder`/workspace, whose
// "evaluation" sub-folder must exist: writes the nonce, the prelude and the
// controller there, runs the three viewports in one sandbox (55 s), checks
// the script's lines, the write test and the screenshots, and returns the
// BrowserProof once validate_browser_proof accepts it, or the French
// message of the first thing that failed. Blocking; the submission is never
// written and everything stays in the run folder.
std::expected<nlohmann::json, std::string> run_browser_evaluation(const std::filesystem::path& run_folder,
                                                                  std::string_view expected_submission_digest,
                                                                  const BrowserEvaluationEndpoints& endpoints = {});

}  // namespace korvanta::agent_bench
