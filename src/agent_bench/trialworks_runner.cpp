/*
 * Runs a fixed reference worker and then a separate evaluator in a sandbox, and turns the outcome
 * into a sealed JSON document that is checked before it is returned. Control passes from the
 * request checks to a non-blocking lock, a fresh folder under the runs root, workspace
 * preparation, worker, submission check and evaluator. The success flags in the document are
 * constants, so they hold only because an earlier failure returns before the document is built.
 * The folder is removed before the seal, since the document also claims that removal. The tables
 * of names, flags and digests describe the same document that the builder writes, and must change
 * together with it.
 */
#include "agent_bench/trialworks_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/file_write.hpp"
#include "core/record_fields.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/reference-worker.sh and visible-evaluator.sh (after
// evaluator-prologue.sh), embedded at build time.
extern const std::string_view kReferenceWorkerBody;
extern const std::string_view kVisibleEvaluatorBody;

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// ---- Records ----

using PilotRQ = RunTrialWorksReferencePilotRequest;
// Binds the request's members to their JSON names. The consent and the isolation result stay raw
// JSON here, and run_reference_pilot_in has them checked before it does any work.
constexpr std::array kPilotRequestFields = {
    core::field<&PilotRQ::schema>("schema"),
    core::json_field<&PilotRQ::isolation_result>("isolation_result"),
    core::json_field<&PilotRQ::consent>("consent"),
};
constexpr core::RecordFields<PilotRQ> kPilotRequest{"RunTrialWorksReferencePilotRequest", kPilotRequestFields};

using PilotRS = RunTrialWorksReferencePilotResult;
// The names must agree with kDocumentNames: a finished document passes validation against that
// list and is then read back through this table. Nested objects are carried as JSON, so their
// inner rules live in validate_reference_pilot_result and not in the record.
constexpr std::array kPilotResultFields = {
    core::field<&PilotRS::schema>("schema"),
    core::field<&PilotRS::contract_version>("contract_version"),
    core::field<&PilotRS::pilot_id>("pilot_id"),
    core::json_field<&PilotRS::benchmark>("benchmark"),
    core::json_field<&PilotRS::batch_ref>("batch_ref"),
    core::field<&PilotRS::host_environment>("host_environment"),
    core::field<&PilotRS::selected_backend>("selected_backend"),
    core::json_field<&PilotRS::consent>("consent"),
    core::json_field<&PilotRS::worker>("worker"),
    core::json_field<&PilotRS::evaluator>("evaluator"),
    core::json_field<&PilotRS::security>("security"),
    core::json_field<&PilotRS::cost>("cost"),
    core::json_field<&PilotRS::readiness>("readiness"),
    core::json_field<&PilotRS::integrity>("integrity"),
};
constexpr core::RecordFields<PilotRS> kPilotResult{"RunTrialWorksReferencePilotResult", kPilotResultFields};

// ---- The document's shape ----

struct PilotExactObject {
    // The table row with an empty member makes the validation loops take the whole document
    // instead of looking up a child.
    std::string_view member;  // empty: the document itself
    std::string_view label;
    // A view on one of the constexpr name arrays below, which have static storage, so the rows own
    // nothing and cannot dangle.
    std::span<const std::string_view> names;
};

// build_pilot_document writes thirteen of these fourteen members; the last, integrity, is there
// only after sealing, so an unsealed document does not pass the shape check.
constexpr std::array<std::string_view, 14> kDocumentNames = {
    "schema",  "contract_version", "pilot_id",  "benchmark", "batch_ref", "host_environment", "selected_backend",
    "consent", "worker",           "evaluator", "security",  "cost",      "readiness",        "integrity"};
constexpr std::array<std::string_view, 2> kBenchmarkNames = {"id", "track"};
constexpr std::array<std::string_view, 4> kBatchRefNames = {"batch_id", "experiment_digest", "protocol_digest",
                                                            "public_seed_sha256"};
constexpr std::array<std::string_view, 5> kConsentNames = {"confirmed", "scope", "network_access", "paid_api_allowed",
                                                           "candidate_cli_allowed"};
constexpr std::array<std::string_view, 10> kWorkerNames = {"kind",
                                                           "started",
                                                           "command_executed",
                                                           "succeeded",
                                                           "timed_out",
                                                           "duration_ms",
                                                           "stdout_marker_verified",
                                                           "candidate_stack_executed",
                                                           "output_files_total",
                                                           "output_bytes"};
// Array sizes are written by hand in these lists. One name too many does not compile, but one too
// few leaves an empty name at the end, which would then count as a member name.
constexpr std::array<std::string_view, 12> kEvaluatorNames = {"kind",
                                                              "started",
                                                              "command_executed",
                                                              "succeeded",
                                                              "timed_out",
                                                              "duration_ms",
                                                              "independent_process",
                                                              "workspace_read_only",
                                                              "hidden_suite_used",
                                                              "visible_checks_total",
                                                              "visible_checks_passed",
                                                              "submission_digest"};
constexpr std::array<std::string_view, 12> kSecurityNames = {"process_isolation_enforced",
                                                             "mount_namespace_enforced",
                                                             "network_namespace_enforced",
                                                             "pid_namespace_enforced",
                                                             "host_root_hidden",
                                                             "source_repository_mounted",
                                                             "hidden_suite_mounted",
                                                             "credentials_read",
                                                             "paths_returned",
                                                             "raw_worker_output_returned",
                                                             "temporary_workspace_removed",
                                                             "host_sentinel_unchanged"};
constexpr std::array<std::string_view, 2> kCostNames = {"api_cost_eur", "status"};
constexpr std::array<std::string_view, 5> kReadinessNames = {
    "reference_runner_verified", "independent_visible_evaluator_verified", "candidate_worker_execution_ready",
    "scientific_eligible", "blockers"};
constexpr std::array<std::string_view, 4> kIntegrityNames = {"algorithm", "canonicalization", "scope", "digest"};

// The order decides which absent object is reported first. The document's own row comes first, so
// its member set is also the first one compared in the second validation pass.
constexpr std::array<PilotExactObject, 10> kExactObjects = {{
    {"", "du resultat pilote", kDocumentNames},
    {"benchmark", "benchmark", kBenchmarkNames},
    {"batch_ref", "batch_ref", kBatchRefNames},
    {"consent", "consent", kConsentNames},
    {"worker", "worker", kWorkerNames},
    {"evaluator", "evaluator", kEvaluatorNames},
    {"security", "security", kSecurityNames},
    {"cost", "cost", kCostNames},
    {"readiness", "readiness", kReadinessNames},
    {"integrity", "integrity", kIntegrityNames},
}};

// Together with kFalseFlags this covers each boolean of worker, evaluator, security and readiness:
// 18 that must be true and 11 that must be false. The consent booleans are left to
// check_pilot_consent. A new flag needs an entry here or there, a name in its object's list and a
// value in build_pilot_document.
constexpr std::array<std::string_view, 18> kTrueFlags = {
    "/worker/started",
    "/worker/command_executed",
    "/worker/succeeded",
    "/worker/stdout_marker_verified",
    "/evaluator/started",
    "/evaluator/command_executed",
    "/evaluator/succeeded",
    "/evaluator/independent_process",
    "/evaluator/workspace_read_only",
    "/security/process_isolation_enforced",
    "/security/mount_namespace_enforced",
    "/security/network_namespace_enforced",
    "/security/pid_namespace_enforced",
    "/security/host_root_hidden",
    "/security/temporary_workspace_removed",
    "/security/host_sentinel_unchanged",
    "/readiness/reference_runner_verified",
    "/readiness/independent_visible_evaluator_verified",
};

// These must be present as the boolean false; they state what the pilot did not do, such as
// running a candidate stack or using the hidden suite.
constexpr std::array<std::string_view, 11> kFalseFlags = {
    "/worker/timed_out",
    "/worker/candidate_stack_executed",
    "/evaluator/timed_out",
    "/evaluator/hidden_suite_used",
    "/security/source_repository_mounted",
    "/security/hidden_suite_mounted",
    "/security/credentials_read",
    "/security/paths_returned",
    "/security/raw_worker_output_returned",
    "/readiness/candidate_worker_execution_ready",
    "/readiness/scientific_eligible",
};

// build_pilot_document writes these codes in this order and validation compares them in the same
// order, so reordering the list also changes which stored documents are accepted.
constexpr std::array<std::string_view, 4> kPilotBlockers = {"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                                            "multi_stack_runs_not_completed",
                                                            "cost_measurement_not_implemented"};

// The integrity digest is not listed because it has its own refusal, after the blockers are
// checked.
constexpr std::array<std::string_view, 4> kPilotDigests = {"/batch_ref/experiment_digest", "/batch_ref/protocol_digest",
                                                           "/batch_ref/public_seed_sha256",
                                                           "/evaluator/submission_digest"};

constexpr std::string_view kWorkerKind = "deterministic_reference_fixture";
constexpr std::string_view kEvaluatorKind = "deterministic_visible_gate";
// Fifteen seconds, or the busy-machine floor of a test host when longer.
std::uint64_t max_step_duration_ms() {
    // Upper limit for both recorded durations in pilot_claims_hold. It is computed at each call
    // and not a constant, because the sandbox helper may raise it on the current host.
    return static_cast<std::uint64_t>(core::sandbox_step_time_limit(std::chrono::milliseconds(15'000)).count());
}
// Used for the file count and for both check counts of the evaluator. Adding a submission file
// means changing this number, the size and content of kSubmissionNames, and the "6" texts compared
// with the evaluator's output.
constexpr std::uint64_t kSubmissionFiles = 6;

// The submission's files, in the order of the digest lines.
constexpr std::array<std::string_view, 6> kSubmissionNames = {
    kPilotInputFile, ".korvanta-run-contract.json", kWorkerResultFile, "game.js", "index.html", "styles.css"};

// Both ends belong to the range, so the call with 6 and 6 demands exactly 6 and the one with 0 and
// 0 demands exactly 0.
bool pilot_integer_is(const json& document, std::string_view pointer, std::uint64_t low, std::uint64_t high) {
    return json_unsigned_within(json_at(document, pointer), low, high);
}

bool pilot_text_is(const json& document, std::string_view pointer, std::string_view expected) {
    return json_is_text(json_at(document, pointer), expected);
}

// The claims of step 3, in their order.
bool pilot_claims_hold(const json& document) {
    // The three texts are optional values: a member that is missing or is not a string ends up as
    // a failed claim and not as a separate error.
    const auto pilot_id = json_text(json_member(document, "pilot_id"));
    const auto backend = json_text(json_member(document, "selected_backend"));
    const auto host = json_text(json_member(document, "host_environment"));
    const bool backend_known = backend && (*backend == kWslCandidateId || *backend == kLinuxCandidateId);
    const bool host_known = host && (*host == "windows" || *host == "linux");
    // The order inside this chain matters. pilot_id is tested before it is dereferenced, and
    // backend_known and host_known come before the pair check that dereferences both. Moving one
    // of those uses forward would read an empty optional. All claims share one refusal in the
    // caller, so the failing one is not named.
    return pilot_text_is(document, "/schema", kPilotResultSchema) &&
           pilot_text_is(document, "/contract_version", kPilotContractVersion) &&
           pilot_text_is(document, "/benchmark/id", kBenchmarkId) &&
           pilot_text_is(document, "/benchmark/track", kPilotTrack) && pilot_id &&
           is_prefixed_id(*pilot_id, kPilotIdPrefix) && backend_known && host_known &&
           core::sandbox_pair_accepted(*host, *backend) && pilot_text_is(document, "/worker/kind", kWorkerKind) &&
           pilot_text_is(document, "/evaluator/kind", kEvaluatorKind) && all_pointers_are(document, kTrueFlags, true) &&
           all_pointers_are(document, kFalseFlags, false) &&
           pilot_integer_is(document, "/worker/output_files_total", kSubmissionFiles, kSubmissionFiles) &&
           pilot_integer_is(document, "/worker/output_bytes", 1, kSubmissionMaxBytes) &&
           pilot_integer_is(document, "/worker/duration_ms", 0, max_step_duration_ms()) &&
           pilot_integer_is(document, "/evaluator/duration_ms", 0, max_step_duration_ms()) &&
           pilot_integer_is(document, "/evaluator/visible_checks_total", kSubmissionFiles, kSubmissionFiles) &&
           pilot_integer_is(document, "/evaluator/visible_checks_passed", kSubmissionFiles, kSubmissionFiles) &&
           pilot_integer_is(document, "/cost/api_cost_eur", 0, 0) &&
           pilot_text_is(document, "/cost/status", "not_incurred") &&
           pilot_text_is(document, "/integrity/algorithm", core::kIntegrityAlgorithm) &&
           pilot_text_is(document, "/integrity/canonicalization", core::kIntegrityCanonicalization) &&
           pilot_text_is(document, "/integrity/scope", core::kIntegrityScope);
}

// ---- The guard ----

std::mutex& pilot_guard() {
    // One mutex for the whole process, created on first use. It keeps two threads of this process
    // from running pilots at once, but does not reach other processes.
    static std::mutex guard;
    return guard;
}

std::uint64_t pilot_elapsed_ms(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system time is changed, so a duration cannot turn
    // negative during a run.
    return core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - start));
}

// Whether anything is at the path, links followed (a dangling link is
// nothing).
bool pilot_path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whether anything is at the path itself.
bool pilot_entry_exists(const fs::path& path) {
    // lstat looks at the link itself, so after the cleanup even a dangling link left at the
    // folder's path still counts as something there.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One script's run: the process outcome and its decoded standard output.
struct PilotScriptRun {
    core::ProcessOutput output;
    std::string stdout_text;
    std::uint64_t duration_ms = 0;
};

std::expected<PilotScriptRun, std::string> run_pilot_script(const fs::path& folder, const std::string& script,
                                                            std::chrono::milliseconds limit, std::string_view label,
                                                            const core::SandboxShellEndpoints& shell) {
    // The measured time covers the whole sandbox call, including its start-up, and not just the
    // script's own work.
    const auto start = std::chrono::steady_clock::now();
    auto output = KVH_TRY(core::run_sandbox_script(folder, script, limit, label, shell));
    PilotScriptRun run;
    run.duration_ms = pilot_elapsed_ms(start);
    // Output that cannot be decoded becomes an empty text instead of an error. It then holds no
    // marker, so the callers refuse the run through their normal checks. The bytes are decoded
    // before the output is moved into the result on the next line.
    run.stdout_text = core::decode_command_output(output.stdout_bytes).value_or("");
    run.output = std::move(output);
    return run;
}

bool pilot_output_is(const std::map<std::string, std::string>& output, std::string_view key,
                     std::string_view expected) {
    // The map has the default comparison, which cannot look up a string_view, hence the temporary
    // string. A missing key and a different value give the same answer, false.
    auto it = output.find(std::string(key));
    return it != output.end() && it->second == expected;
}

}  // namespace

// ---- Records ----

std::expected<RunTrialWorksReferencePilotRequest, std::string> read_pilot_request(const json& value) {
    return core::read_fields_whole(value, kPilotRequest);
}

std::expected<RunTrialWorksReferencePilotResult, std::string> read_pilot_result(const json& value) {
    return core::read_fields_whole(value, kPilotResult);
}

nlohmann::ordered_json to_json(const RunTrialWorksReferencePilotResult& result) {
    return core::write_fields(result, kPilotResult);
}

// ---- Pure rules ----

std::expected<void, std::string> check_pilot_consent(const json& consent) {
    // Each permission has to be explicitly false and the confirmation explicitly true. Members
    // beyond these five are not looked at here; their exact set is compared in
    // validate_reference_pilot_result. That function calls this one again, so the request and the
    // finished document follow the same consent rule.
    const bool ok = consent.is_object() && json_is_true(json_member(consent, "confirmed")) &&
                    json_is_text(json_member(consent, "scope"), kPilotConsentScope) &&
                    json_is_false(json_member(consent, "network_access")) &&
                    json_is_false(json_member(consent, "paid_api_allowed")) &&
                    json_is_false(json_member(consent, "candidate_cli_allowed"));
    if (!ok) return refusal(pilot_msg::kConsent);
    return {};
}

std::expected<void, std::string> seal_pilot_result_integrity(json& document) {
    // Changes the document in place, and has to be the last change: a later edit would no longer
    // match the digest that validation compares.
    if (!core::seal_integrity(document, /*normalize=*/true)) return refusal(pilot_msg::kSealInvalid);
    return {};
}

bool all_pointers_are(const json& document, std::span<const std::string_view> pointers, bool expected) {
    // An empty list of pointers gives true, as all_of does on an empty range.
    return std::ranges::all_of(
        pointers, [&](std::string_view pointer) { return json_is_bool(json_at(document, pointer), expected); });
}

std::expected<void, std::string> validate_reference_pilot_result(const json& document) {
    using namespace pilot_msg;
    // Passed in place of an absent or non-object value, so that require_exact_fields words the
    // refusal with the object's label.
    static const json kNull = nullptr;
    // A missing inner object is named before the document's own member set,
    // so that a removed `benchmark` reads "Objet benchmark absent.".
    if (!document.is_object()) return refusal("Objet du resultat pilote absent.");
    // The first pass looks only for absent or mistyped objects, the second compares member names.
    // With a single pass, a document without benchmark would fail on its own row first and be
    // reported as having wrong members.
    for (const PilotExactObject& object : kExactObjects) {
        const json* value = object.member.empty() ? &document : json_member(document, object.member);
        if (value == nullptr || !value->is_object()) {
            KVH_TRY(core::require_exact_fields(kNull, object.names, object.label));
        }
    }
    for (const PilotExactObject& object : kExactObjects) {
        // The pointer can be dereferenced without a test because the first pass has already
        // returned if any of these objects was missing.
        const json* value = object.member.empty() ? &document : json_member(document, object.member);
        KVH_TRY(core::require_exact_fields(*value, object.names, object.label));
    }
    // Indexing a const nlohmann document with a missing key is undefined, so this line relies on
    // the shape passes having found consent.
    KVH_TRY(check_pilot_consent(document["consent"]));
    if (!pilot_claims_hold(document)) return refusal(kMisleading);
    for (std::string_view pointer : kPilotDigests) {
        if (!json_is_hex_digest(json_at(document, pointer))) return refusal(kDigestInvalid);
    }
    // The batch id is checked for its prefix form only. Whether such a batch exists is not looked
    // up, as this function works on the document alone.
    const auto batch_id = json_text(json_at(document, "/batch_ref/batch_id"));
    if (!batch_id || !is_prefixed_id(*batch_id, "twsb-")) return refusal(kBatchRef);
    const json* blockers = json_at(document, "/readiness/blockers");
    if (blockers == nullptr || !blockers->is_array()) return refusal(kBlockersMissing);
    std::vector<std::string_view> texts;
    for (const json& item : *blockers) {
        if (item.is_string()) texts.push_back(item.get_ref<const std::string&>());
    }
    // Order and number both count: the same four codes in another order are refused, and so is an
    // empty list.
    if (!std::ranges::equal(texts, kPilotBlockers)) return refusal(kBlockersIncoherent);
    // The digest's form is tested before its value, so a malformed digest and a digest that does
    // not fit the content get different messages.
    if (!json_is_hex_digest(json_at(document, "/integrity/digest"))) return refusal(kIntegrityMissing);
    if (!core::integrity_matches(document, /*normalize=*/false)) return refusal(kIntegrityMismatch);
    return {};
}

// Returns the value from the first matching line and ignores later ones. For the lines "log", "
// worker_marker= abc " and "worker_marker=x", the second is trimmed, the key is cut off and the
// rest trimmed again, giving "abc". A key with nothing after it gives an empty string, while no
// such line gives nullopt.
std::optional<std::string> find_worker_marker(std::string_view text) {
    constexpr std::string_view kKey = "worker_marker=";
    for (std::string_view line : core::split_lines(text)) {
        line = core::trim_unicode_white_space(line);
        if (line.starts_with(kKey)) return std::string(core::trim_unicode_white_space(line.substr(kKey.size())));
    }
    return std::nullopt;
}

std::string reference_worker_script() { return core::sandbox_script(kReferenceWorkerBody); }
std::string visible_evaluator_script() { return core::sandbox_script(kVisibleEvaluatorBody); }

std::string pilot_id_of(std::string_view backend, std::string_view nonce_bytes, std::uint64_t started_at_ms) {
    // The nonce enters as its hash, which keeps raw bytes out of the JSON text. Two runs on the
    // same backend in the same millisecond still get different ids, because their nonces differ.
    const json identity{
        {"backend", backend}, {"nonce_sha256", core::sha256_hex(nonce_bytes)}, {"started_at_ms", started_at_ms}};
    return derived_id(kPilotIdPrefix, core::canonical_json_digest(identity));
}

json build_pilot_document(const PilotFacts& facts) {
    // Built apart from the literal below, since it is filled from kPilotBlockers, the same list
    // that validation compares.
    json blockers = json::array();
    for (std::string_view code : kPilotBlockers) blockers.push_back(code);
    // Only call this after every check has passed: most flags are fixed values, not taken from the
    // facts. Removal of the workspace is claimed here before it happens, and
    // run_reference_pilot_in discards the document if the removal fails. The cost is written as 0u
    // so that nlohmann stores an unsigned number, as it does for the counts.
    return json{
        {"schema", kPilotResultSchema},
        {"contract_version", kPilotContractVersion},
        {"pilot_id", facts.pilot_id},
        {"benchmark", {{"id", kBenchmarkId}, {"track", kPilotTrack}}},
        {"batch_ref",
         {{"batch_id", facts.batch_id},
          {"experiment_digest", facts.experiment_digest},
          {"protocol_digest", facts.protocol_digest},
          {"public_seed_sha256", facts.public_seed_sha256}}},
        {"host_environment", facts.host_environment},
        {"selected_backend", facts.backend_id},
        {"consent", facts.consent != nullptr ? *facts.consent : json(nullptr)},
        {"worker",
         {{"kind", kWorkerKind},
          {"started", true},
          {"command_executed", true},
          {"succeeded", true},
          {"timed_out", false},
          {"duration_ms", facts.worker_duration_ms},
          {"stdout_marker_verified", true},
          {"candidate_stack_executed", false},
          {"output_files_total", kSubmissionFiles},
          {"output_bytes", facts.output_bytes}}},
        {"evaluator",
         {{"kind", kEvaluatorKind},
          {"started", true},
          {"command_executed", true},
          {"succeeded", true},
          {"timed_out", false},
          {"duration_ms", facts.evaluator_duration_ms},
          {"independent_process", true},
          {"workspace_read_only", true},
          {"hidden_suite_used", false},
          {"visible_checks_total", kSubmissionFiles},
          {"visible_checks_passed", kSubmissionFiles},
          {"submission_digest", facts.submission_digest}}},
        {"security",
         {{"process_isolation_enforced", true},
          {"mount_namespace_enforced", true},
          {"network_namespace_enforced", true},
          {"pid_namespace_enforced", true},
          {"host_root_hidden", true},
          {"source_repository_mounted", false},
          {"hidden_suite_mounted", false},
          {"credentials_read", false},
          {"paths_returned", false},
          {"raw_worker_output_returned", false},
          {"temporary_workspace_removed", true},
          {"host_sentinel_unchanged", true}}},
        {"cost", {{"api_cost_eur", 0u}, {"status", "not_incurred"}}},
        {"readiness",
         {{"reference_runner_verified", true},
          {"independent_visible_evaluator_verified", true},
          {"candidate_worker_execution_ready", false},
          {"scientific_eligible", false},
          {"blockers", std::move(blockers)}}},
    };
}

// ---- Files and processes ----

std::expected<void, std::string> new_pilot_folder(const fs::path& folder) {
    // An existing folder is a refusal and never reused, so files from an earlier run cannot mix
    // with this one. That case has its own message, apart from other creation errors.
    if (auto made = core::make_new_folder(folder); !made) {
        if (made.error().exists) return refusal(pilot_msg::kFolderNotNew);
        return refusal(pilot_msg::kCreateFolder, made.error().text);
    }
    return {};
}

std::expected<SubmissionCheck, std::string> check_pilot_worker_output(const fs::path& workspace,
                                                                      std::uint64_t public_seed) {
    using namespace pilot_msg;
    // From here to the closedir call the loop leaves by break, never by return, so the handle is
    // closed on each path. The failure text is composed before closing, because closedir may
    // overwrite errno.
    DIR* listing = ::opendir(workspace.c_str());
    if (listing == nullptr) return refusal(kListing, core::file_fault_text(workspace, errno));
    std::set<std::string> names;
    std::uint64_t total = 0;
    std::optional<std::string> failure;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) failure = std::string(kListing) + core::file_fault_text(workspace, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // The entry is looked up relative to the open folder and links are not followed, so a link
        // is seen as a link and refused below, even if it points to a regular file.
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            failure = std::string(kEntryUnreadable) + core::fault_text("une entrée du workspace", errno);
            break;
        }
        // Folders, links, FIFOs, sockets and devices alike.
        if (!S_ISREG(st.st_mode)) {
            failure = std::string(kEntryNotAllowed);
            break;
        }
        if (!core::is_strict_utf8(name)) {
            failure = std::string(kNameNotUtf8);
            break;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The sum stops at the maximum instead of wrapping. With a total 10 below the maximum and
        // a file of 20 bytes, 20 exceeds the remaining 10 and the total becomes the maximum; plain
        // addition would wrap to 9 and slip under the size limit.
        total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + size;
        // The name is copied into the set because the entry's memory may be reused by the next
        // readdir.
        names.emplace(name);
    }
    ::closedir(listing);
    if (failure) return std::unexpected(std::move(*failure));
    const std::set<std::string> expected_names(kSubmissionNames.begin(), kSubmissionNames.end());
    // Set equality refuses a missing file as well as an extra one. A total equal to the limit is
    // still accepted.
    if (names != expected_names || total > kSubmissionMaxBytes) return refusal(kTopology);

    // The marker joins a fixed prefix to the decimal seed, which ties the output to this run's
    // input. The result file must hold the marker and nothing else apart from surrounding white
    // space, while game.js only has to contain it somewhere.
    const std::string marker = std::string(kPilotProofPrefix) + std::to_string(public_seed);
    auto proof = core::read_sandbox_file(workspace / kWorkerResultFile, core::kSandboxTextCapBytes);
    if (!proof) return refusal(kProofUnreadable, proof.error().message);
    if (core::trim_unicode_white_space(*proof) != marker) return refusal(kMarkerInvalid);
    auto game = core::read_sandbox_file(workspace / "game.js", core::kSubmissionBudgetBytes);
    if (!game) return refusal(kGameUnreadable, game.error().message);
    if (game->find(marker) == std::string::npos) return refusal(kMarkerInvalid);

    std::vector<std::string> lines;
    for (std::string_view name : kSubmissionNames) {
        auto bytes = core::read_sandbox_file(workspace / name, core::kSubmissionBudgetBytes);
        if (!bytes) return refusal(kFileUnreadable, bytes.error().message);
        lines.push_back(std::string(name) + ":" + core::sha256_hex(*bytes));
    }
    // The evaluator must report the same digest, so this format is shared with its script: name,
    // colon, hex hash, lines in byte order, and a newline after each line including the last. Byte
    // order puts names starting with a dot before "game.js", whatever the locale.
    std::ranges::sort(lines);
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return SubmissionCheck{core::sha256_hex(joined), total};
}

PilotFolders pilot_folders(const fs::path& pilot_folder) {
    return {pilot_folder, pilot_folder / "workspace", pilot_folder / "evaluation"};
}

std::expected<json, std::string> run_pilot_on_workspace(const PilotFolders& folders,
                                                        const PreparedPilotWorkspace& prepared,
                                                        std::string_view pilot_id, std::string_view backend_id,
                                                        const json& consent, const PilotEndpoints& endpoints) {
    using namespace pilot_msg;
    // Expects the pilot folder and a prepared workspace to exist already. Any error return below
    // leaves the files where they are; the caller removes the whole pilot folder.
    KVH_TRY(new_pilot_folder(folders.evaluation));
    const std::string seed_text = std::to_string(prepared.public_seed);
    // The seed is written as bare decimal text with no newline. The same text is hashed later for
    // public_seed_sha256, so the document's hash is that of this file's content.
    if (auto written = core::write_new_file(folders.workspace / kPilotInputFile, seed_text); !written)
        return refusal(kInput, core::new_file_fault_text(written.error()));
    // The sentinel lies beside the workspace and not inside it, so it does not disturb the listing
    // of submission files. It is written before either script runs and compared after both.
    const fs::path sentinel = folders.pilot / kPilotSentinelFile;
    if (auto written = core::write_new_file(sentinel, core::kHostSentinelText); !written)
        return refusal(kSentinel, core::new_file_fault_text(written.error()));

    auto worker = KVH_TRY(run_pilot_script(folders.pilot, reference_worker_script(), endpoints.worker_time_limit,
                                           kPilotWorkerLabel, endpoints.worker_shell));
    // The specific causes come first: a sandbox bound that was hit, then a sandbox that did not
    // start. Tested later, both could be reported as an ordinary worker failure.
    if (auto bound = core::sandbox_bound_of(worker.output)) {
        return std::unexpected(core::sandbox_bound_message(kWorkerBoundLabel, *bound));
    }
    if (auto fault = core::sandbox_not_started_reason(worker.output)) {
        return std::unexpected(core::sandbox_not_started_message(kWorkerBoundLabel, *fault));
    }
    if (worker.output.timed_out || worker.output.exit_code != 0 ||
        find_worker_marker(worker.stdout_text) != std::optional<std::string>(kWorkerMarker)) {
        return refusal(kWorkerFailed);
    }
    // The host inspects the files itself before the evaluator starts. That gives an independent
    // digest to hold the evaluator's answer against, and a bad submission never reaches the second
    // script.
    auto submission = KVH_TRY(check_pilot_worker_output(folders.workspace, prepared.public_seed));

    auto evaluator = KVH_TRY(run_pilot_script(folders.pilot, visible_evaluator_script(), endpoints.evaluator_time_limit,
                                              kPilotEvaluatorLabel, endpoints.evaluator_shell));
    if (auto bound = core::sandbox_bound_of(evaluator.output)) {
        return std::unexpected(core::sandbox_bound_message(kEvaluatorBoundLabel, *bound));
    }
    if (auto fault = core::sandbox_not_started_reason(evaluator.output)) {
        return std::unexpected(core::sandbox_not_started_message(kEvaluatorBoundLabel, *fault));
    }
    const auto said = core::parse_key_value_output(evaluator.stdout_text);
    // The evaluator's exit code is not enough. Its digest must equal the host's own, which shows
    // that both read the same content, and its read-only statement is backed by looking on the
    // host for the test file it must not have been able to create.
    const bool accepted = !evaluator.output.timed_out && evaluator.output.exit_code == 0 &&
                          pilot_output_is(said, "evaluator_marker", kEvaluatorMarker) &&
                          pilot_output_is(said, "submission_digest", submission.submission_digest) &&
                          pilot_output_is(said, "files_total", "6") && pilot_output_is(said, "checks_passed", "6") &&
                          pilot_output_is(said, "readonly_verified", "true") &&
                          !pilot_path_exists(folders.workspace / kEvaluatorWriteTestFile);
    if (!accepted) return refusal(kEvaluatorRefused);
    // Checked after the second script, so a change made during either run leads to a refusal and
    // host_sentinel_unchanged is true in the document.
    if (!core::host_sentinel_unchanged(sentinel)) return refusal(kSentinelChanged);

    PilotFacts facts;
    facts.pilot_id = std::string(pilot_id);
    facts.host_environment = std::string(core::kSandboxPlatform.host_environment);
    facts.backend_id = std::string(backend_id);
    // Only a borrowed pointer. build_pilot_document copies the value into the document before this
    // function returns, so the consent need not live longer than the call.
    facts.consent = &consent;
    facts.batch_id = prepared.batch_id;
    facts.experiment_digest = prepared.experiment_digest;
    facts.protocol_digest = prepared.protocol_digest;
    facts.public_seed_sha256 = core::sha256_hex(seed_text);
    facts.worker_duration_ms = worker.duration_ms;
    facts.evaluator_duration_ms = evaluator.duration_ms;
    facts.output_bytes = submission.total_bytes;
    facts.submission_digest = submission.submission_digest;
    return build_pilot_document(facts);
}

std::expected<json, std::string> run_reference_pilot(const fs::path& data_dir, const PilotFolders& folders,
                                                     std::string_view pilot_id, std::string_view backend_id,
                                                     const json& consent, const PilotEndpoints& endpoints) {
    // If preparation fails, neither script is run, and the caller still cleans up the pilot
    // folder.
    auto prepared = KVH_TRY(prepare_pilot_workspace_in(data_dir, folders.workspace, std::nullopt));
    return run_pilot_on_workspace(folders, prepared, pilot_id, backend_id, consent, endpoints);
}

// ---- The command ----

std::expected<RunTrialWorksReferencePilotResult, std::string> run_reference_pilot_in(
    const fs::path& data_dir, const RunTrialWorksReferencePilotRequest& request, const PilotEndpoints& endpoints) {
    using namespace pilot_msg;
    // Schema, consent and backend are judged before the lock and before anything is written, so a
    // refused request leaves no trace on disk.
    if (request.schema != kPilotRequestSchema) return refusal(kContract);
    KVH_TRY(check_pilot_consent(request.consent.get()));
    auto backend = KVH_TRY(require_wsl_bwrap_backend(request.isolation_result.get()));
    // The document names this host: a backend it does not pair with is not
    // the one that would run here.
    if (!core::sandbox_pair_accepted(core::kSandboxPlatform.host_environment, backend)) {
        return refusal(isolation_msg::kNotWsl);
    }

    // A second caller is refused at once instead of waiting behind a run that may take many
    // seconds. The lock is held until this function returns, so it also covers the cleanup.
    std::unique_lock guard(pilot_guard(), std::try_to_lock);
    if (!guard.owns_lock()) return refusal(kBusy);

    const fs::path root = data_dir / kReferenceRunsFolder;
    // This test follows links, but the examination below is made whether the root was just created
    // or already there, and only a plain folder is accepted.
    if (!pilot_path_exists(root)) {
        KVH_TRY_PREFIXED(kCreateRoot, core::ensure_dir(root));
    }
    auto state = KVH_TRY_PREFIXED(kRootUnreadable, core::examine_folder(root));
    if (state != core::FolderState::plain_folder) return refusal(kRootUntrusted);

    // The sixteen zero bytes are just space and are overwritten by random ones on the next line.
    std::string nonce(16, '\0');
    platform::random_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
    const std::string pilot_id = pilot_id_of(backend, nonce, core::to_json_u64(core::now_ms()));
    const PilotFolders folders = pilot_folders(root / pilot_id);
    KVH_TRY(new_pilot_folder(folders.pilot));

    auto document = run_reference_pilot(data_dir, folders, pilot_id, backend, request.consent.get(), endpoints);
    // Runs before the error in document is looked at, so the folder is removed after a failed
    // pilot too. Both a successful removal and an empty path are needed for removed to be true.
    const bool removed = core::remove_tree(folders.pilot).has_value() && !pilot_entry_exists(folders.pilot);
    // The pilot's own error goes first: if the run and the removal both fail, the caller learns
    // why the run failed.
    json result = KVH_TRY(std::move(document));
    if (!removed) return refusal(kNotRemoved);

    // The seal adds the integrity object that validation requires, so these two steps cannot be
    // swapped. Validating the runner's own document catches a builder that has drifted from the
    // tables above, before any result is handed out.
    KVH_TRY(seal_pilot_result_integrity(result));
    KVH_TRY(validate_reference_pilot_result(result));
    return KVH_TRY_PREFIXED(kNotSerializable, read_pilot_result(result));
}

std::expected<RunTrialWorksReferencePilotResult, std::string> run_trialworks_reference_pilot(
    const RunTrialWorksReferencePilotRequest& request) {
    // Uses the application's data folder and the default endpoints from the declaration;
    // run_reference_pilot_in takes both as parameters, so a caller can supply other folders,
    // shells and time limits.
    return run_reference_pilot_in(core::app_data_dir(), request);
}

}  // namespace korvanta::agent_bench
