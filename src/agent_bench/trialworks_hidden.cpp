/*
 * Runs the hidden evaluation of one submission in the sandbox and returns a JSON proof of it, or
 * the message of the first refusal. The run checks its material, writes a nonce, a token and the
 * controller into a new folder, starts the shell script, then compares the printed lines with the
 * values it expects. Only when they agree is the proof built, and it must then pass the same
 * public checks that a caller can apply to a proof and its material. The folder lives as long as
 * the run: a guard object removes it on return.
 */
#include "agent_bench/trialworks_hidden.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_contract.hpp"
#include "core/sandbox.hpp"
#include "core/document_checks.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/trialworks-hidden-controller.js and
// browser-evaluation.sh.
extern const std::string_view kTrialWorksHiddenControllerTemplate;
extern const std::string_view kBrowserEvaluationBody;

using nlohmann::json;

namespace {

// Byte limit handed to is_prefixed_id by is_hidden_suite_id, so it applies wherever a suite id is
// checked.
inline constexpr std::size_t kHiddenSuiteIdMaxBytes = 64;
inline constexpr std::uint64_t kHoldoutMaxSeeds = 16;
// A minute, or the busy-machine floor of a test host when that is longer.
std::uint64_t holdout_max_duration_ms() {
    return static_cast<std::uint64_t>(core::sandbox_step_time_limit(std::chrono::milliseconds(60'000)).count());
}

// The value rules of the proof, member by member in the order of
// kHoldoutProofKeys; false at the first one broken.
bool holdout_values_hold(const json& proof, std::string_view expected_submission_digest) {
    // The caller has already matched the exact key set, so each lookup here finds its member and
    // only the type and value remain to be judged.
    auto at = [&](std::string_view key) { return json_member(proof, key); };
    auto origin = json_text(at("browser_origin"));
    auto suite_id = json_text(at("suite_id"));
    auto submission = json_text(at("submission_digest"));
    // Equal lower and upper bounds demand one exact number, as for the private checks and the
    // viewports. Members tested with json_is_false are limits the proof has to admit: one that
    // states vault_encrypted_at_rest as true is refused. The optionals suite_id and submission are
    // tested before they are dereferenced, so a value that is not text fails the check.
    return json_is_text(at("kind"), kHoldoutProofKind) && json_is_text(at("controller_kind"), kHoldoutControllerKind) &&
           json_is_text(at("browser_family"), kBrowserFamily) &&
           (origin == kOriginSystem || origin == kOriginPlaywrightCache) && json_is_true(at("started")) &&
           json_is_true(at("succeeded")) && json_is_false(at("timed_out")) &&
           json_unsigned_within(at("duration_ms"), 1, holdout_max_duration_ms()) &&
           json_is_true(at("independent_process")) && json_is_true(at("workspace_read_only")) &&
           json_is_true(at("execution_copy_ephemeral")) && json_is_true(at("network_namespace_enforced")) &&
           json_is_true(at("worker_generation_completed_before_suite_read")) &&
           json_is_false(at("vault_file_mounted")) && json_is_true(at("runtime_seed_inputs_injected")) &&
           json_is_true(at("check_families_public_in_source")) && json_is_false(at("vault_encrypted_at_rest")) &&
           json_is_false(at("same_user_process_isolation_enforced")) && suite_id && is_hidden_suite_id(*suite_id) &&
           json_is_hex_digest(at("suite_digest")) &&
           json_unsigned_within(at("hidden_seeds_total"), kHoldoutMinSeeds, kHoldoutMaxSeeds) &&
           json_unsigned_within(at("private_checks_total"), kHoldoutPrivateChecks, kHoldoutPrivateChecks) &&
           json_unsigned_within(at("private_checks_passed"), kHoldoutPrivateChecks, kHoldoutPrivateChecks) &&
           json_unsigned_within(at("viewports_total"), kHoldoutViewports, kHoldoutViewports) &&
           json_is_false(at("observations_returned")) && json_is_false(at("screenshots_returned")) &&
           json_is_false(at("hidden_seeds_returned")) && json_is_false(at("private_check_ids_returned")) &&
           json_is_false(at("paths_returned")) && json_is_hex_digest(at("attestation_digest")) && submission &&
           *submission == expected_submission_digest;
}

}  // namespace

bool is_hidden_suite_id(std::string_view id) {
    return is_prefixed_id(id, kHiddenSuiteIdPrefix, kHiddenSuiteIdMaxBytes);
}

std::expected<void, std::string> check_holdout_material(std::string_view submission_digest,
                                                        const HiddenSuiteMaterial& material) {
    // One message covers every failure. The form of the submission digest has to be settled here,
    // because the proof check later only compares the proof's digest with this one for equality.
    if (!core::is_hex_digest(submission_digest) || !core::is_hex_digest(material.suite_digest) ||
        !core::is_hex_digest(material.receipt_digest) || material.hidden_seeds.size() < kHoldoutMinSeeds ||
        material.private_checks_total != kHoldoutPrivateChecks) {
        return refusal(holdout_msg::kMaterialInvalid);
    }
    return {};
}

std::expected<void, std::string> validate_holdout_proof(const json& proof,
                                                        std::string_view expected_submission_digest) {
    using namespace holdout_msg;
    // The type comes first, since the size and key tests below are meant for an object.
    if (!proof.is_object()) return refusal(kProofAbsent);
    // Equal size plus the presence of each expected key means the names match exactly: an extra
    // member breaks the size, and a renamed one keeps the size but fails the lookup.
    const bool exact_names =
        proof.size() == kHoldoutProofKeys.size() &&
        std::ranges::all_of(kHoldoutProofKeys, [&](std::string_view key) { return proof.contains(key); });
    if (!exact_names) return refusal(kProofFields);
    if (!holdout_values_hold(proof, expected_submission_digest)) return refusal(kProofIncoherent);
    return {};
}

std::expected<void, std::string> check_holdout_against_vault(const json& proof, std::string_view submission_digest,
                                                             const HiddenSuiteMaterial& material) {
    // Form comes before comparison: a malformed proof gets its own message, and
    // kProofVaultMismatch is left for a well-formed proof that belongs to other material.
    KVH_TRY(validate_holdout_proof(proof, submission_digest));
    auto suite_id = json_text(json_member(proof, "suite_id"));
    auto suite_digest = json_text(json_member(proof, "suite_digest"));
    auto seeds = json_unsigned(json_member(proof, "hidden_seeds_total"));
    auto checks = json_unsigned(json_member(proof, "private_checks_total"));
    // These are optionals compared with plain values, and an empty optional differs from any
    // value, so an unreadable member would count as a mismatch.
    if (suite_id != material.suite_id || suite_digest != material.suite_digest ||
        seeds != static_cast<std::uint64_t>(material.hidden_seeds.size()) || checks != material.private_checks_total) {
        return refusal(holdout_msg::kProofVaultMismatch);
    }
    return {};
}

std::string new_holdout_nonce(const RandomBytesSource& source) { return new_controller_nonce(source); }

// ---- The run ----

namespace {

// The markers are matched byte for byte, with their four leading spaces and the newline, so
// reindenting them in the controller scripts would stop them from being found.
constexpr std::string_view kRulesBegin = "    // board-rules:begin\n";
constexpr std::string_view kRulesEnd = "    // board-rules:end\n";
constexpr std::string_view kRulesShared = "    // board-rules:shared\n";

// The visible controller's board rules, both marker lines included.
std::string_view shared_board_rules() {
    const std::string_view visible = trialworks_controller_template();
    const std::size_t begin = visible.find(kRulesBegin);
    const std::size_t end = visible.find(kRulesEnd);
    // The end marker's own length is added so that its line is kept. With begin at 100, end at 400
    // and a marker of 23 characters, the slice is 400 + 23 - 100 = 323 characters long.
    return visible.substr(begin, end + kRulesEnd.size() - begin);
}

bool is_decimal(std::string_view text, std::uint64_t expected) {
    std::uint64_t value = 0;
    // Digits only, so an empty text, a sign or a space is refused before parsing.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits sets ec and is refused. The comparison is numeric, so with 12
    // expected both "12" and "012" pass.
    return ec == std::errc() && end == text.data() + text.size() && value == expected;
}

// The script's ten lines, read as the run's acceptance asks.
bool holdout_lines_hold(const std::map<std::string, std::string>& fields, std::string_view submission_digest,
                        std::size_t seeds_total, std::string_view attestation_digest) {
    // Gives a null pointer for a line that was not printed, which keeps a missing line apart from
    // one with an empty value.
    auto value = [&](std::string_view key) -> const std::string* {
        auto it = fields.find(std::string(key));
        return it == fields.end() ? nullptr : &it->second;
    };
    auto is = [&](std::string_view key, std::string_view expected) {
        const std::string* v = value(key);
        return v != nullptr && *v == expected;
    };
    const std::string* seeds = value("hidden_seeds_total");
    // Lines with other names are ignored, but each one named here must be present. The proof takes
    // its counts from kHoldoutPrivateChecks and kHoldoutViewports, so the literal "5" and "3" must
    // change together with them.
    return is("hidden_marker", kHoldoutMarker) && is("browser_family", kBrowserFamily) &&
           (is("browser_origin", kOriginSystem) || is("browser_origin", kOriginPlaywrightCache)) &&
           is("submission_digest", submission_digest) && is("viewports_total", "3") && seeds != nullptr &&
           is_decimal(*seeds, seeds_total) && is("private_checks_total", "5") && is("private_checks_passed", "5") &&
           is("readonly_verified", "true") && is("attestation_digest", attestation_digest);
}

json build_holdout_proof(std::string_view origin, std::uint64_t duration_ms, const HiddenSuiteMaterial& material,
                         std::string_view attestation_digest, std::string_view submission_digest) {
    // Call this only after holdout_lines_hold has accepted the output: the passed count and the
    // flags are written as fixed values, not read from the script. update() adds to the common
    // sandbox members and would replace any of the same name.
    json proof = passed_sandbox_run(kHoldoutProofKind, kHoldoutControllerKind, origin, duration_ms);
    proof.update(json{{"worker_generation_completed_before_suite_read", true},
                      {"vault_file_mounted", false},
                      {"runtime_seed_inputs_injected", true},
                      {"check_families_public_in_source", true},
                      {"vault_encrypted_at_rest", false},
                      {"same_user_process_isolation_enforced", false},
                      {"suite_id", material.suite_id},
                      {"suite_digest", material.suite_digest},
                      {"hidden_seeds_total", static_cast<std::uint64_t>(material.hidden_seeds.size())},
                      {"private_checks_total", kHoldoutPrivateChecks},
                      {"private_checks_passed", kHoldoutPrivateChecks},
                      {"viewports_total", kHoldoutViewports},
                      {"observations_returned", false},
                      {"screenshots_returned", false},
                      {"hidden_seeds_returned", false},
                      {"private_check_ids_returned", false},
                      {"paths_returned", false},
                      {"attestation_digest", attestation_digest},
                      {"submission_digest", submission_digest}});
    return proof;
}

// Removes the evaluation folder when the run returns, whatever it returns.
class HoldoutFolder {
public:
    explicit HoldoutFolder(std::filesystem::path path) : path_(std::move(path)) {}
    // A destructor has no way to report a failed removal, so the result is dropped. A folder left
    // behind makes the next run in the same run folder stop with kNotFresh.
    ~HoldoutFolder() { (void)core::remove_tree(path_); }
    // A copy would delete the folder when it went out of scope, while the run might still need it.
    HoldoutFolder(const HoldoutFolder&) = delete;
    HoldoutFolder& operator=(const HoldoutFolder&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace

std::string hidden_controller_template() {
    // Takes the rules from the visible controller instead of repeating them, so both controllers
    // follow the same text and a rule is edited in one place.
    return replace_every(kTrialWorksHiddenControllerTemplate, kRulesShared, shared_board_rules());
}

std::string hidden_controller_text(std::string_view nonce, std::string_view token, std::string_view seeds_json) {
    // The shared rules are already in place when the replacements start, so a placeholder inside
    // them is filled too. The seeds go in last, as a JSON array such as [4,9], which is also a
    // valid JavaScript literal.
    std::string text = replace_every(hidden_controller_template(), "__TRIALWORKS_NONCE__", nonce);
    text = replace_every(text, "__TRIALWORKS_ATTESTATION__", token);
    text = replace_every(text, "__TRIALWORKS_VISIBLE_CONTRACT__", visible_contract_text());
    return replace_every(text, "__TRIALWORKS_HIDDEN_SEEDS__", seeds_json);
}

std::string holdout_evaluation_script() {
    // The evaluation variable is set first, so the stage lines and the body that follow can read
    // it.
    return core::sandbox_script(browser_find_binds("hidden"),
                                "evaluation=hidden\n" + browser_stage_lines() + std::string(kBrowserEvaluationBody));
}

std::string map_holdout_error(const core::ProcessOutput& output) {
    using namespace holdout_msg;
    // The order decides which message wins: a timeout comes before a sandbox bound, then a sandbox
    // that did not start, then a missing program named on stderr.
    if (output.timed_out) return std::string(kTimedOut);
    if (auto bound = core::sandbox_bound_of(output)) return core::sandbox_bound_message(kLabel, *bound);
    if (auto fault = core::sandbox_start_fault(output)) return core::sandbox_not_started_message(kLabel, *fault);
    // Error output that cannot be decoded is treated as empty, so it matches no marker and ends in
    // the general refusal below.
    const std::string text = core::decode_command_output(output.stderr_bytes).value_or("");
    if (text.find("chromium_runtime_missing") != std::string::npos) return std::string(kChromiumMissing);
    if (text.find("bubblewrap_missing") != std::string::npos) return std::string(kBubblewrapMissing);
    return std::string(kRefused) + std::string(browser_msg::kCause) + browser_failure_cause(output);
}

std::expected<json, std::string> run_hidden_holdout_evaluation(const std::filesystem::path& run_folder,
                                                               std::string_view submission_digest,
                                                               const HiddenSuiteMaterial& material,
                                                               const HoldoutEvaluationEndpoints& endpoints) {
    using namespace holdout_msg;
    KVH_TRY(check_holdout_material(submission_digest, material));
    const std::filesystem::path folder = run_folder / kHoldoutFolder;
    std::error_code ec;
    // With ec, a failed query reads as "not there"; creating the folder below then gives the final
    // answer.
    if (std::filesystem::exists(folder, ec)) return refusal(kNotFresh);
    if (auto made = core::make_new_folder(folder); !made) {
        // Another run's folder (or a link that leads nowhere) is left alone.
        if (made.error().exists) return refusal(kNotFresh);
        return std::unexpected(std::string(kCreateFailed) + made.error().text);
    }
    // Created only after this run has made the folder itself. Placed earlier, it would delete a
    // folder belonging to another run on the kNotFresh return.
    const HoldoutFolder removed_on_return(folder);

    // The nonce and the token come from two separate draws. The token's digest, not the token, is
    // what the script's output and the proof are checked against.
    const std::string nonce = new_holdout_nonce(endpoints.random);
    const std::string token = new_holdout_nonce(endpoints.random);
    const std::string attestation_digest = core::sha256_hex(token);
    // A list of integers always serialises.
    const std::string seeds_json = json(material.hidden_seeds).dump();
    const std::pair<std::string_view, std::string> files[] = {
        {"controller-nonce", nonce},
        {"attestation-token", token},
        {"hidden-seeds-total", std::to_string(material.hidden_seeds.size())},
        {"trialworks-hidden-prelude.js", std::string(trialworks_prelude_script())},
        {"trialworks-hidden-controller.js", hidden_controller_text(nonce, token, seeds_json)},
    };
    for (const auto& [name, bytes] : files) {
        // A failed write returns at once, and the guard then removes the files already written.
        KVH_TRY_PREFIXED(kWriteFailed, write_plain_file(folder / name, bytes));
    }

    const auto started = std::chrono::steady_clock::now();
    auto run = core::run_sandbox_script(run_folder, holdout_evaluation_script(), endpoints.time_limit, kHoldoutRunLabel,
                                        endpoints.shell);
    // Measured before the output is parsed, on a clock that changes of the system time do not
    // move. The proof check refuses a duration of 0 or one above holdout_max_duration_ms().
    const std::uint64_t duration_ms = core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - started));
    const core::ProcessOutput output = KVH_TRY(std::move(run));
    // Undecodable output becomes an empty text, so the required lines are missing and the run is
    // refused.
    const auto fields = core::parse_output_fields(core::decode_command_output(output.stdout_bytes).value_or(""));
    // Exit code 0 is not enough: the lines must also name this submission, this seed count and the
    // digest of this run's token.
    if (output.timed_out || output.exit_code != 0 ||
        !holdout_lines_hold(fields, submission_digest, material.hidden_seeds.size(), attestation_digest)) {
        return std::unexpected(map_holdout_error(output));
    }
    // A write that got through, found from the host (links followed).
    if (std::filesystem::exists(run_folder / "workspace" / kHoldoutWriteTestName, ec)) {
        return std::unexpected(std::string(kRefused) + std::string(browser_msg::kCause) +
                               std::string(browser_msg::kWriteThrough));
    }
    // at() finds its key here, because holdout_lines_hold has already required browser_origin.
    json proof =
        build_holdout_proof(fields.at("browser_origin"), duration_ms, material, attestation_digest, submission_digest);
    // The run's own proof gets no exemption: a value out of range, such as the duration, turns the
    // run into a refusal.
    KVH_TRY(check_holdout_against_vault(proof, submission_digest, material));
    return proof;
}

}  // namespace korvanta::agent_bench
