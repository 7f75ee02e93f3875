/*
 * Runs a headless browser in the sandbox for two jobs, a preflight and a visible evaluation, and
 * turns what each leaves behind into a JSON record or a French refusal. Both write their inputs
 * into the evaluation sub-folder, assemble a shell script around the shared browser search, run it
 * through the sandbox layer, and judge its status and key=value lines before reading what the
 * browser produced. The evaluation then builds a proof from fixed claims, checked screenshots and
 * the submission digest, and puts it through the public validator. Errors travel as std::expected,
 * and the first failed step ends the run.
 */
#include "agent_bench/trialworks_browser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "agent_bench/trialworks_contract.hpp"
#include "core/file_write.hpp"
#include "core/sandbox.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/browser-preflight.html, browser-find.sh
// (bubblewrap and the browser looked for, its own binds) and
// browser-preflight.sh (the launch), embedded at build time.
extern const std::string_view kBrowserPreflightPage;
extern const std::string_view kBrowserFind;
extern const std::string_view kBrowserPreflightBody;
// src/agent_bench/assets/visible-contract.json, trialworks-prelude.js and
// trialworks-controller.js.
extern const std::string_view kVisibleContractText;
extern const std::string_view kTrialWorksPreludeScript;
extern const std::string_view kTrialWorksControllerTemplate;
// src/agent_bench/assets/browser-stage.sh (the steps both evaluations take
// before the browser starts) and browser-evaluation.sh (both evaluations,
// the one $evaluation names).
extern const std::string_view kBrowserStage;
extern const std::string_view kBrowserEvaluationBody;

using nlohmann::json;
namespace fs = std::filesystem;

// ---- Shared helpers of the browser runs ----

std::expected<void, std::string> write_browser_file(const fs::path& path, std::string_view bytes) {
    KVH_TRY_PREFIXED(browser_msg::kWriteFailed, write_plain_file(path, bytes));
    return {};
}

std::expected<void, std::string> write_plain_file(const fs::path& path, std::string_view bytes) {
    // The error number comes in as an argument, so errno is read at the call, before building the
    // text can change it.
    auto failed = [&path](int err) { return std::unexpected(core::file_fault_text(path, err)); };
    // O_NOFOLLOW covers only the last path component, and O_CREAT makes the file but not its
    // folder, which must exist. The mode counts only when the file is created, and the umask
    // applies to it. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failed(errno);
    // The write's error is carried in the result rather than in errno, so closing the descriptor
    // first cannot replace it.
    if (auto written = core::write_all_bytes(fd, bytes); !written) {
        ::close(fd);
        return failed(written.error());
    }
    // Some file systems report a delayed write error only at close, so a failure here counts as a
    // failed write.
    if (::close(fd) != 0) return failed(errno);
    return {};
}

// Builds the cause in two parts: what the exit status says, then a shortened echo of standard
// error. Output that is empty or cannot be decoded leaves only the first part.
std::string browser_failure_cause(const core::ProcessOutput& output) {
    std::string cause;
    const int code = output.exit_code;
    // A zero status reaches this point when the run ended normally but its key=value lines were
    // not the expected ones.
    if (code == 0) {
        cause = "sortie inattendue";
    } else {
        cause = "statut de sortie " + std::to_string(code);
        // A shell reports a command killed by signal S as 128 + S. Status 137 gives "(signal 9)";
        // the range admits signals 1 to 64, so 128 and 193 get no suffix.
        if (code > 128 && code < 128 + 65) cause += " (signal " + std::to_string(code - 128) + ")";
    }
    std::string said;
    // Held by name: the words below point into it.
    const std::string stderr_text = core::decode_command_output(output.stderr_bytes).value_or("");
    for (std::string_view word : core::split_unicode_white_space(stderr_text)) {
        if (word.empty()) continue;
        if (!said.empty()) said += ' ';
        said += word;
        // A UTF-8 scalar takes at most 4 bytes, so past this size there are already more scalars
        // than the echo shows. With a limit of 200, 801 bytes hold at least 201 scalars. Stopping
        // here only saves work; echoed_text makes the real cut.
        if (said.size() > 4 * core::kEchoedScalars) break;
    }
    if (!said.empty()) cause += ", " + core::echoed_text(said);
    return cause;
}

std::string refusal_with_cause(std::string_view label, std::string_view cause) {
    using namespace browser_msg;
    // kRefused ends the first sentence and kCause brings its own leading space, giving for example
    // "Le preflight TrialWorks a refuse le navigateur isole. Cause : DOM du navigateur absent".
    return std::string(label) + std::string(kRefused) + std::string(kCause) + std::string(cause);
}

std::string browser_refusal_message(std::string_view label, const core::ProcessOutput& output, RefusalTail tail) {
    using namespace browser_msg;
    // The first rule that matches wins. A run stopped by the time limit may also have a failing
    // status or partial error text, so the time-out must be tested before those are interpreted.
    if (output.timed_out) return std::string(label) + std::string(kTimedOut);
    if (auto bound = core::sandbox_bound_of(output)) return core::sandbox_bound_message(label, *bound);
    if (auto fault = core::sandbox_start_fault(output)) return core::sandbox_not_started_message(label, *fault);
    const std::string text = core::decode_command_output(output.stderr_bytes).value_or("");
    // The search script prints these words after a caller-chosen tag, as in
    // "browser_error=chromium_runtime_missing", so a substring search finds them whatever the tag.
    // Both messages are complete sentences and leave the label out.
    if (text.find("chromium_runtime_missing") != std::string::npos) return std::string(kChromiumMissing);
    if (text.find("bubblewrap_missing") != std::string::npos) return std::string(kBubblewrapMissing);
    if (tail == RefusalTail::cause) return refusal_with_cause(label, browser_failure_cause(output));
    const std::string words = first_words(text);
    if (words.empty()) return std::string(label) + std::string(kRefused);
    return std::string(label) + std::string(kRefusedWith) + words;
}

std::string first_words(std::string_view text) {
    std::string words;
    std::size_t kept = 0;
    for (std::string_view word : core::split_unicode_white_space(text)) {
        if (word.empty()) continue;
        // Tested before the word is added, so the loop stops on word 25 with exactly 24 kept.
        // Empty pieces were skipped above and do not count.
        if (kept == kRefusalWords) break;
        if (kept++ > 0) words += ' ';
        words += word;
    }
    return words;
}

// These accessors hand out views of the embedded texts without copying them. The controller
// template still holds its placeholders; visible_controller_text fills them in.
std::string_view visible_contract_text() { return kVisibleContractText; }
std::string_view trialworks_prelude_script() { return kTrialWorksPreludeScript; }
std::string_view trialworks_controller_template() { return kTrialWorksControllerTemplate; }

// ---- The preflight ----

std::string_view browser_preflight_page() { return kBrowserPreflightPage; }

// The browser's binds go after the system folders, before /proc, /dev, /tmp
// and /etc.
std::string browser_find_binds(std::string_view error_tag) {
    // The assignment must come before the search lines, which use the tag in their error output.
    // The tag is inserted unquoted, so it has to be a plain shell word; both scripts built here
    // pass "browser".
    std::string binds = "error_tag=";
    binds += error_tag;
    binds += '\n';
    binds += kBrowserFind;
    return binds;
}

std::string browser_preflight_script() {
    return core::sandbox_script(browser_find_binds("browser"), kBrowserPreflightBody);
}

// Accepts a run only when it ended in time, with status 0, and printed the marker, the family and
// a known origin. Standard output that cannot be decoded becomes an empty text, has no fields, and
// is therefore refused.
std::expected<json, std::string> judge_browser_preflight(const core::ProcessOutput& output, std::uint64_t duration_ms) {
    const auto fields = core::parse_output_fields(core::decode_command_output(output.stdout_bytes).value_or(""));
    // A missing key counts as a mismatch, the same as a wrong value.
    auto is = [&](std::string_view key, std::string_view expected) {
        auto it = fields.find(std::string(key));
        return it != fields.end() && it->second == expected;
    };
    const bool origin_known = is("browser_origin", kOriginSystem) || is("browser_origin", kOriginPlaywrightCache);
    if (output.timed_out || output.exit_code != 0 || !is("browser_marker", kBrowserPreflightMarker) ||
        !is("browser_family", kBrowserFamily) || !origin_known) {
        return std::unexpected(browser_refusal_message(kPreflightRefusalLabel, output, RefusalTail::first_words));
    }
    // The lookup of browser_origin cannot throw, because origin_known already required the key.
    // The network claim is a constant, not a value read from the output, so this record must be
    // built only after the checks above.
    return json{{"browser_family", kBrowserFamily},
                {"browser_origin", fields.at("browser_origin")},
                {"duration_ms", duration_ms},
                {"network_namespace_enforced", true}};
}

std::expected<void, std::string> check_preflight_dom(const fs::path& path) {
    using Kind = core::FileReadError::Kind;
    auto dom = core::read_sandbox_file(path, core::kSandboxTextCapBytes);
    if (!dom) {
        // Only a missing file gets its own cause. Every other read failure, such as a link or a
        // file above the cap, is reported as unreadable.
        const bool absent = dom.error().kind == Kind::missing;
        return std::unexpected(
            refusal_with_cause(kPreflightRefusalLabel, absent ? browser_msg::kDomAbsent : browser_msg::kDomUnreadable));
    }
    if (dom->find(kBrowserDomReady) == std::string::npos) {
        return std::unexpected(refusal_with_cause(kPreflightRefusalLabel, browser_msg::kDomNotRendered));
    }
    return {};
}

// The steps depend on their order: the old DOM must be gone before the launch, and the new one is
// read only after the script's lines are accepted. Otherwise a DOM from an earlier run could vouch
// for this one.
std::expected<json, std::string> run_browser_preflight(const fs::path& work_folder,
                                                       const BrowserPreflightEndpoints& endpoints) {
    const fs::path evaluation = work_folder / kBrowserEvaluationFolder;
    KVH_TRY(write_browser_file(evaluation / kBrowserPageName, browser_preflight_page()));
    // Only what this run's browser writes is read back.
    const fs::path dom = evaluation / kBrowserDomName;
    // ENOENT is the normal case of a folder with no earlier run. Any other failure stops here,
    // since the old file might still be in place. If the path is a link, unlink removes the link
    // and not its target.
    if (::unlink(dom.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(std::string(browser_msg::kWriteFailed) + core::file_fault_text(dom, errno));
    }
    // The steady clock keeps a change of the system time from distorting the duration.
    const auto started = std::chrono::steady_clock::now();
    auto run = core::run_sandbox_script(work_folder, browser_preflight_script(), endpoints.time_limit,
                                        kPreflightRunLabel, endpoints.shell);
    const std::uint64_t duration_ms = core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - started));
    const core::ProcessOutput output = KVH_TRY(std::move(run));
    json record = KVH_TRY(judge_browser_preflight(output, duration_ms));
    // The script's lines alone are not enough: when the DOM check fails, the record already built
    // is dropped and the refusal returned.
    KVH_TRY(check_preflight_dom(dom));
    return record;
}

// ---- The proof of a visible evaluation ----

namespace {

// One expected screenshot. The label is both the value recorded in the proof and the stem of the
// file name, as in "desktop.png".
struct CaptureShape {
    std::string_view label;
    std::uint64_t width;
    std::uint64_t height;
};
// Order matters: screenshots are collected in this order and the validator compares them by
// position. The two Android shapes swap width and height, so exchanging them in a proof is
// refused.
constexpr std::array<CaptureShape, 3> kCaptures = {{
    {"desktop", 1440, 900},
    {"android-portrait", 390, 844},
    {"android-landscape", 844, 390},
}};
// The exact key set of a proof: 12 members come from passed_sandbox_run and 9 from
// build_browser_proof, 21 in all. A member added there must be added here too, or the evaluation's
// own proof is refused.
constexpr std::array<std::string_view, 21> kProofKeys = {"kind",
                                                         "controller_kind",
                                                         "browser_family",
                                                         "browser_origin",
                                                         "started",
                                                         "succeeded",
                                                         "timed_out",
                                                         "duration_ms",
                                                         "independent_process",
                                                         "workspace_read_only",
                                                         "execution_copy_ephemeral",
                                                         "network_namespace_enforced",
                                                         "hidden_suite_used",
                                                         "public_contract_only",
                                                         "seeds_total",
                                                         "viewports_total",
                                                         "input_modes",
                                                         "checks_total",
                                                         "checks_passed",
                                                         "screenshots",
                                                         "submission_digest"};
constexpr std::array<std::string_view, 5> kCaptureKeys = {"label", "width", "height", "bytes", "sha256"};
// Also compared by position, so a proof listing the mouse before the keyboard is refused.
constexpr std::array<std::string_view, 3> kInputModes = {"keyboard", "mouse", "touch"};
// A proof's run fits in its step's limit: a minute, or the busy-machine
// floor of a test host when that is longer.
std::uint64_t max_proof_duration_ms() {
    return static_cast<std::uint64_t>(core::sandbox_step_time_limit(std::chrono::milliseconds(60'000)).count());
}
// These bounds equal kCaptureMinBytes and kCaptureMaxBytes, which check_browser_captures applies
// to the file. If the two pairs drift apart, a screenshot accepted on disk can still make the
// proof fail.
constexpr std::uint64_t kMinCaptureBytes = 128;
constexpr std::uint64_t kMaxCaptureBytes = 5'242'880;
// 13 checks in each of 3 viewports make 39; kEvaluationFields requires both of those factors from
// the script. The seeds do not multiply the count.
constexpr std::uint64_t kChecksTotal = 39;

// Needs a proof whose key set has been checked and whose input_modes and screenshots are arrays:
// at() throws on a missing key. The bounds on duration_ms are inclusive and start at 1, so a
// duration of 0 fails.
bool proof_values_hold(const json& proof, std::string_view expected_digest) {
    const json* p = &proof;
    bool holds = json_is_text(json_member_of(p, "kind"), "chromium_visible_gameplay_gate") &&
                 json_is_text(json_member_of(p, "controller_kind"), "trusted_public_contract_controller_v1") &&
                 json_is_text(json_member_of(p, "browser_family"), kBrowserFamily) &&
                 (json_is_text(json_member_of(p, "browser_origin"), kOriginPlaywrightCache) ||
                  json_is_text(json_member_of(p, "browser_origin"), kOriginSystem)) &&
                 json_unsigned_within(json_member_of(p, "duration_ms"), 1, max_proof_duration_ms()) &&
                 json_unsigned_is(json_member_of(p, "seeds_total"), 3) &&
                 json_unsigned_is(json_member_of(p, "viewports_total"), 3) &&
                 json_unsigned_is(json_member_of(p, "checks_total"), kChecksTotal) &&
                 json_unsigned_is(json_member_of(p, "checks_passed"), kChecksTotal) &&
                 json_is_text(json_member_of(p, "submission_digest"), expected_digest) &&
                 proof.at("screenshots").size() == kCaptures.size();
    for (std::string_view name : {"started", "succeeded", "independent_process", "workspace_read_only",
                                  "execution_copy_ephemeral", "network_namespace_enforced", "public_contract_only"}) {
        holds = holds && json_is_true(json_member_of(p, name));
    }
    for (std::string_view name : {"timed_out", "hidden_suite_used"})
        holds = holds && json_is_false(json_member_of(p, name));
    const json& modes = proof.at("input_modes");
    holds = holds && modes.size() == kInputModes.size();
    // The size comparison above must come first. Once it fails, the loop condition stops before
    // modes[i] could index past the end of the array.
    for (std::size_t i = 0; holds && i < kInputModes.size(); ++i) holds = json_is_text(&modes[i], kInputModes[i]);
    return holds;
}

}  // namespace

// Equal sizes plus the presence of each key prove the sets identical, provided the list has no
// duplicates. An object of the right size with one unknown name must lack a required one, so it is
// refused.
std::expected<void, std::string> require_proof_fields(const json& value, std::span<const std::string_view> keys) {
    if (!value.is_object()) return refusal(browser_msg::kProofAbsent);
    if (value.size() != keys.size()) return refusal(browser_msg::kProofFields);
    for (std::string_view key : keys) {
        if (!value.contains(key)) return refusal(browser_msg::kProofFields);
    }
    return {};
}

// Goes from shape to content: the key set, the two array types, the values, then each screenshot.
// Each stage relies on the one before it, so the order also decides which message a proof with
// several errors gets.
std::expected<void, std::string> validate_browser_proof(const json& proof,
                                                        std::string_view expected_submission_digest) {
    using namespace browser_msg;
    KVH_TRY(require_proof_fields(proof, kProofKeys));
    if (!proof.at("input_modes").is_array()) return refusal(kInputModesAbsent);
    if (!proof.at("screenshots").is_array()) return refusal(kCapturesAbsent);
    if (!proof_values_hold(proof, expected_submission_digest)) return refusal(kProofIncoherent);
    const json& captures = proof.at("screenshots");
    for (std::size_t i = 0; i < kCaptures.size(); ++i) {
        // In range because proof_values_hold has already required as many screenshots as kCaptures
        // has entries.
        const json& capture = captures[i];
        KVH_TRY(require_proof_fields(capture, kCaptureKeys));
        const json* c = &capture;
        // Only the JSON is examined here: sha256 must have the form of a digest, but no image file
        // is opened to recompute it. That work belongs to check_browser_captures.
        if (!json_is_text(json_member_of(c, "label"), kCaptures[i].label) ||
            !json_unsigned_is(json_member_of(c, "width"), kCaptures[i].width) ||
            !json_unsigned_is(json_member_of(c, "height"), kCaptures[i].height) ||
            !json_unsigned_within(json_member_of(c, "bytes"), kMinCaptureBytes, kMaxCaptureBytes) ||
            !json_is_hex_digest(json_member_of(c, "sha256"))) {
            return refusal(kCaptureIncoherent);
        }
    }
    return {};
}

// ---- The visible evaluation's nonce and screenshots ----

void system_random_bytes(std::span<unsigned char> out) {
    // An empty span may carry a null pointer, so it never reaches the platform call.
    if (!out.empty()) platform::random_bytes(out.data(), out.size());
}

std::string new_controller_nonce(const RandomBytesSource& source) {
    std::array<unsigned char, kControllerNonceBytes> bytes{};
    // The source is expected to fill the whole buffer. An empty std::function would throw
    // std::bad_function_call here.
    source(bytes);
    std::string hex;
    core::push_hex_bytes(std::span<const std::uint8_t>(bytes.data(), bytes.size()), hex);
    return hex;
}

namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// The caller must make sure that four bytes exist from offset on. Bytes 0, 0, 5, 160 give 5 * 256
// + 160 = 1440. Without the cast, a byte above 127 could be sign-extended where char is signed and
// spoil the higher bits.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

}  // namespace

// Checks run from cheap to costly: size, signature, dimensions, then the hash. The image data
// itself is not decoded.
std::expected<json, std::string> check_browser_captures(const fs::path& path, std::string_view label,
                                                        std::uint32_t width, std::uint32_t height) {
    using namespace browser_msg;
    using Kind = core::FileReadError::Kind;
    // The lower bound is tested on the opened file's size, before any byte
    // is read, like the cap.
    auto at_least_min = [](const struct stat& st) -> std::expected<void, std::string> {
        if (st.st_size < static_cast<off_t>(kCaptureMinBytes)) return std::unexpected(std::string(kCaptureOutOfBounds));
        return {};
    };
    auto bytes = core::read_file_capped(path, kCaptureMaxBytes, at_least_min);
    if (!bytes) {
        // The switch has no default label, so a compiler can point out a kind added later. The
        // return after it covers a value outside the enumeration. Only the missing and I/O cases
        // append the reader's own message.
        switch (bytes.error().kind) {
            case Kind::missing: return std::unexpected(std::string(kCaptureMissing) + bytes.error().message);
            case Kind::io: return std::unexpected(std::string(kCaptureUnreadable) + bytes.error().message);
            case Kind::not_regular:
            case Kind::too_large:
            case Kind::invalid: return refusal(kCaptureOutOfBounds);
        }
        return refusal(kCaptureOutOfBounds);
    }
    // A file that shrank while it was read.
    if (bytes->size() < kCaptureMinBytes) return refusal(kCaptureOutOfBounds);
    const std::string_view data = *bytes;
    // A PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // which puts the width at offset 16 and the height at 20. Both end at byte 24, so this test
    // keeps those reads in range whatever the minimum size is set to.
    if (data.size() < 24 ||
        !std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin(),
                    [](unsigned char want, char got) { return want == static_cast<unsigned char>(got); })) {
        return refusal(kCaptureNotPng);
    }
    if (big_endian_u32(data, 16) != width || big_endian_u32(data, 20) != height) {
        return refusal(kCaptureDimensions);
    }
    // The size and the hash come from the same bytes in memory that passed the checks, so the
    // record stays consistent even if the file changes afterwards.
    return json{{"label", std::string(label)},
                {"width", width},
                {"height", height},
                {"bytes", static_cast<std::uint64_t>(data.size())},
                {"sha256", core::sha256_hex(data)}};
}

// ---- The visible evaluation ----

std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // An empty pattern matches at every position and would never move the search forward, so the
    // guard returns the text unchanged.
    for (std::size_t hit; !from.empty() && (hit = text.find(from, at)) != std::string_view::npos;
         at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    // When the last match ends the text, at equals its size; substr accepts that and yields an
    // empty tail.
    out.append(text.substr(at));
    return out;
}

std::string visible_controller_text(std::string_view nonce) {
    // The nonce goes in first, so the contract text is never scanned for the nonce's placeholder.
    // The nonce made by new_controller_nonce is hex digits only and cannot contain the contract's
    // placeholder.
    return replace_every(replace_every(trialworks_controller_template(), "__TRIALWORKS_NONCE__", nonce),
                         "__TRIALWORKS_VISIBLE_CONTRACT__", visible_contract_text());
}

// Apart from its arguments, everything here is a fixed claim and nothing is checked. Call it only
// once the run has been judged successful.
json passed_sandbox_run(std::string_view kind, std::string_view controller_kind, std::string_view origin,
                        std::uint64_t duration_ms) {
    return json{{"kind", kind},
                {"controller_kind", controller_kind},
                {"browser_family", kBrowserFamily},
                {"browser_origin", origin},
                {"started", true},
                {"succeeded", true},
                {"timed_out", false},
                {"duration_ms", duration_ms},
                {"independent_process", true},
                {"workspace_read_only", true},
                {"execution_copy_ephemeral", true},
                {"network_namespace_enforced", true}};
}

std::string browser_stage_lines() { return std::string(kBrowserStage); }

std::string browser_evaluation_script() {
    // The assignment comes first because the evaluation body serves both evaluations and reads
    // $evaluation to choose one.
    return core::sandbox_script(browser_find_binds("browser"),
                                "evaluation=visible\n" + browser_stage_lines() + std::string(kBrowserEvaluationBody));
}

namespace {

// The script's ten lines, each with its one accepted value (the origin and
// the digest are checked apart).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kEvaluationFields = {{
    {"browser_marker", kBrowserEvaluatorMarker},
    {"browser_family", kBrowserFamily},
    {"viewports_total", "3"},
    {"seeds_total", "3"},
    {"input_modes_total", "3"},
    {"checks_per_viewport", "13"},
    {"screenshots_total", "3"},
    {"readonly_verified", "true"},
}};

// Values are compared as text, so "03" does not pass for "3". The digest must equal the one the
// caller expects, which ties the run's output to that submission.
bool evaluation_lines_hold(const std::map<std::string, std::string>& fields, std::string_view digest) {
    auto is = [&](std::string_view key, std::string_view expected) {
        auto it = fields.find(std::string(key));
        return it != fields.end() && it->second == expected;
    };
    for (const auto& [key, value] : kEvaluationFields) {
        if (!is(key, value)) return false;
    }
    return (is("browser_origin", kOriginSystem) || is("browser_origin", kOriginPlaywrightCache)) &&
           is("submission_digest", digest);
}

// The counts are written as constants, not taken from the output. They are true only because
// evaluation_lines_hold has already required the matching lines, so this must be called after it.
json build_browser_proof(std::string_view origin, std::uint64_t duration_ms, json screenshots,
                         std::string_view digest) {
    json proof = passed_sandbox_run("chromium_visible_gameplay_gate", "trusted_public_contract_controller_v1", origin,
                                    duration_ms);
    // update would overwrite a member of the same name; none of these names appears in
    // passed_sandbox_run.
    proof.update(json{{"hidden_suite_used", false},
                      {"public_contract_only", true},
                      {"seeds_total", 3},
                      {"viewports_total", 3},
                      {"input_modes", json(kInputModes)},
                      {"checks_total", kChecksTotal},
                      {"checks_passed", kChecksTotal},
                      {"screenshots", std::move(screenshots)},
                      {"submission_digest", digest}});
    return proof;
}

}  // namespace

std::expected<json, std::string> run_browser_evaluation(const fs::path& run_folder,
                                                        std::string_view expected_submission_digest,
                                                        const BrowserEvaluationEndpoints& endpoints) {
    // Drawn once per run, then written both to controller-nonce and into the controller, so the
    // two files agree.
    const std::string nonce = new_controller_nonce(endpoints.random);
    const fs::path evaluation = run_folder / kBrowserEvaluationFolder;
    const std::pair<std::string_view, std::string> files[] = {
        {"controller-nonce", nonce},
        {"trialworks-prelude.js", std::string(trialworks_prelude_script())},
        {"trialworks-controller.js", visible_controller_text(nonce)},
    };
    // All three files must be in place before the launch; the first failed write returns without
    // starting the sandbox.
    for (const auto& [name, bytes] : files) {
        KVH_TRY(write_browser_file(evaluation / name, bytes));
    }
    const auto started = std::chrono::steady_clock::now();
    auto run = core::run_sandbox_script(run_folder, browser_evaluation_script(), endpoints.time_limit,
                                        kEvaluationRunLabel, endpoints.shell);
    const std::uint64_t duration_ms = core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - started));
    const core::ProcessOutput output = KVH_TRY(std::move(run));
    const auto fields = core::parse_output_fields(core::decode_command_output(output.stdout_bytes).value_or(""));
    if (output.timed_out || output.exit_code != 0 || !evaluation_lines_hold(fields, expected_submission_digest)) {
        return std::unexpected(browser_refusal_message(kEvaluationRefusalLabel, output, RefusalTail::cause));
    }
    // A write that got through, found from the host (links followed).
    std::error_code ec;
    // The readonly_verified line is the script's report from its own side. This looks for the test
    // file in the real workspace as well, so a run that printed the right lines can still be
    // refused.
    if (fs::exists(run_folder / "workspace" / kBrowserWriteTestName, ec)) {
        return std::unexpected(refusal_with_cause(kEvaluationRefusalLabel, browser_msg::kWriteThrough));
    }
    json screenshots = json::array();
    for (const CaptureShape& capture : kCaptures) {
        // Walking kCaptures gives the array the order the validator expects. The casts to 32 bits
        // lose nothing, as the largest dimension is 1440. One bad screenshot ends the evaluation
        // with its message.
        auto record = KVH_TRY(check_browser_captures(evaluation / (std::string(capture.label) + ".png"), capture.label,
                                                     static_cast<std::uint32_t>(capture.width),
                                                     static_cast<std::uint32_t>(capture.height)));
        screenshots.push_back(std::move(record));
    }
    json proof = build_browser_proof(fields.at("browser_origin"), duration_ms, std::move(screenshots),
                                     expected_submission_digest);
    // The proof built here meets the same rules as one handed in from elsewhere. This is also
    // where the measured duration is first held to its bounds, so it can still refuse a run whose
    // lines and screenshots all passed.
    KVH_TRY(validate_browser_proof(proof, expected_submission_digest));
    return proof;
}

}  // namespace korvanta::agent_bench
