/*
 * Builds, seals and checks the JSON result of one local-model candidate run. The builder turns the
 * run's facts into a document in which most claims are fixed values. Sealing then completes it
 * with its integrity block, and validation walks the sealed document from top to bottom, stopping
 * at the first rule that fails. Builder and validator read the same name tables and constants, so
 * a change to one of these moves both sides at once. Validation depends on its order: a member-set
 * check comes before the code that reads those members directly, the budget feeds the generation
 * limit, and the submission's digest is what the later evaluator proofs are held to.
 */
#include "agent_bench/trialworks_candidate_result.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

using nlohmann::json;

// The rules' pieces, named apart from the other sources of the library.
namespace candidate_result_detail {

// Exact value, not a ceiling: the builder writes it and submission_holds passes it as both lower
// and upper bound, so 3 or 5 files are refused.
constexpr std::uint64_t kSubmissionFiles = 4;
// Also exact, used as both bounds in references_hold. The builder copies the suite's own count
// instead, so a suite with another number of private checks still builds but does not validate.
constexpr std::uint64_t kPrivateChecks = 5;
// Inclusive range of the suite's seed count: 3 and 16 pass, 2 and 17 are refused. The builder
// writes the count without testing it, so the range is enforced at validation.
constexpr std::uint64_t kMinHiddenSeeds = 3;
constexpr std::uint64_t kMaxHiddenSeeds = 16;

// The top-level members. The builder writes the first twenty and leaves out "integrity", which
// belongs to the sealing step, so a document that was built but not yet sealed does not have the
// full set asked for here.
constexpr std::array<std::string_view, 21> kResultFields = {"schema",
                                                            "contract_version",
                                                            "run_id",
                                                            "benchmark",
                                                            "batch_ref",
                                                            "reference_pilot_ref",
                                                            "hidden_suite_ref",
                                                            "host_environment",
                                                            "selected_backend",
                                                            "candidate",
                                                            "consent",
                                                            "budget",
                                                            "generation",
                                                            "submission",
                                                            "evaluator",
                                                            "browser_evaluator",
                                                            "hidden_evaluator",
                                                            "security",
                                                            "cost",
                                                            "readiness",
                                                            "integrity"};
constexpr std::array<std::string_view, 2> kBenchmarkFields = {"id", "track"};
constexpr std::array<std::string_view, 5> kBatchFields = {"batch_id", "experiment_digest", "protocol_digest",
                                                          "stack_key", "public_seed_sha256"};
constexpr std::array<std::string_view, 2> kPilotFields = {"pilot_id", "integrity_digest"};
constexpr std::array<std::string_view, 6> kSuiteFields = {
    "suite_id", "suite_digest", "receipt_digest", "hidden_seeds_total", "private_checks_total", "contents_returned"};
constexpr std::array<std::string_view, 7> kCandidateFields = {
    "candidate_id", "adapter_kind", "model_ref", "runtime", "environment", "model_invoked", "cli_agent_invoked"};
constexpr std::array<std::string_view, 8> kConsentFields = {"confirmed",
                                                            "scope",
                                                            "candidate_model_allowed",
                                                            "external_network_access",
                                                            "loopback_ollama_allowed",
                                                            "paid_api_allowed",
                                                            "hidden_suite_allowed",
                                                            "generated_code_execution_allowed"};
constexpr std::array<std::string_view, 4> kBudgetFields = {"max_duration_seconds", "max_attempts", "max_api_cost_eur",
                                                           "max_output_bytes"};
constexpr std::array<std::string_view, 14> kGenerationFields = {"started",
                                                                "succeeded",
                                                                "timed_out",
                                                                "attempts",
                                                                "duration_ms",
                                                                "prompt_sha256",
                                                                "response_sha256",
                                                                "response_chars",
                                                                "prompt_eval_count",
                                                                "eval_count",
                                                                "eval_duration_ms",
                                                                "total_duration_ms",
                                                                "raw_response_returned",
                                                                "raw_response_persisted"};
constexpr std::array<std::string_view, 6> kSubmissionFields = {
    "materialized", "exact_topology_verified", "files_total", "bytes_total", "digest", "generated_code_executed"};
constexpr std::array<std::string_view, 12> kEvaluatorFields = {"kind",
                                                               "started",
                                                               "succeeded",
                                                               "timed_out",
                                                               "duration_ms",
                                                               "independent_process",
                                                               "workspace_read_only",
                                                               "network_namespace_enforced",
                                                               "hidden_suite_used",
                                                               "visible_checks_total",
                                                               "visible_checks_passed",
                                                               "submission_digest"};
// The security claims in contract order: the eleven that must stay false,
// then the six that must hold.
constexpr std::array<std::string_view, 11> kSecurityFalse = {"candidate_filesystem_context_supplied",
                                                             "candidate_tool_access",
                                                             "external_network_requested",
                                                             "source_repository_mounted",
                                                             "hidden_suite_mounted",
                                                             "hidden_seed_material_available_before_submission",
                                                             "hidden_observations_returned",
                                                             "credentials_read_by_korvanta",
                                                             "raw_model_output_returned",
                                                             "raw_model_output_persisted",
                                                             "paths_returned"};
// The builder writes true for each of these names and validation demands true. Moving a name
// between this table and the one above therefore flips both the written claim and the expected
// one.
constexpr std::array<std::string_view, 6> kSecurityTrue = {"candidate_received_public_prompt_only",
                                                           "loopback_ollama_requested",
                                                           "hidden_seed_runtime_inputs_used",
                                                           "generated_code_executed",
                                                           "evaluator_process_isolated",
                                                           "temporary_workspace_removed"};
constexpr std::array<std::string_view, 4> kCostFields = {"api_cost_eur", "api_status", "local_energy_wh",
                                                         "energy_status"};
// Together with kReadinessFalse and the literal "blockers" these make up the whole "readiness"
// object. A new name needs no other edit here, as the builder loops over the tables and validation
// sizes its field array from them.
constexpr std::array<std::string_view, 5> kReadinessTrue = {
    "candidate_generation_verified", "candidate_submission_structure_verified", "visible_browser_execution_verified",
    "gameplay_verified", "hidden_evaluator_verified"};
constexpr std::array<std::string_view, 2> kReadinessFalse = {"scientific_eligible", "winner_declared"};
constexpr std::array<std::string_view, 4> kIntegrityFields = {"algorithm", "canonicalization", "scope", "digest"};
// JSON pointers from the document's root, not member names, so they are resolved with json_at.
constexpr std::array<std::string_view, 4> kDocumentDigests = {
    "/batch_ref/experiment_digest", "/batch_ref/protocol_digest", "/reference_pilot_ref/integrity_digest",
    "/integrity/digest"};
// The holdout proof's members that must name the suite of hidden_suite_ref.
constexpr std::array<std::string_view, 4> kHoldoutSuiteMembers = {"suite_id", "suite_digest", "hidden_seeds_total",
                                                                  "private_checks_total"};

// Runs the member-set check on one member of DOCUMENT, with LABEL naming it in the message. A
// missing member is handed on as JSON null, so the check gets a value to judge and no null pointer
// is dereferenced.
std::expected<void, std::string> exact(const json& document, std::string_view member,
                                       std::span<const std::string_view> names, std::string_view label) {
    // Static because the conditional below yields a reference: both arms are const json lvalues,
    // so a large subtree is passed on without a copy.
    static const json kAbsent = nullptr;
    const json* value = json_member(document, member);
    return core::require_exact_fields(value != nullptr ? *value : kAbsent, names, label);
}

// Asks whether an unsigned value is there, not how big it is. has_value() matters: testing the
// number itself would turn down a count of 0.
bool is_integer(const json* value) { return json_unsigned(value).has_value(); }

// True when the value is text equal to one of ALLOWED. The optional is tested before it is
// dereferenced, so a value that is not text answers false.
bool text_in(const json* value, std::initializer_list<std::string_view> allowed) {
    const auto text = json_text(value);
    return text && std::ranges::find(allowed, *text) != allowed.end();
}

// Step 2: the document's identity.
bool identity_holds(const json& d) {
    // Fetched ahead of the chain because the prefix test needs the string itself. In the chain
    // "run_id &&" stands before *run_id, and that order must stay, since dereferencing an empty
    // optional is undefined behaviour.
    const auto run_id = json_text(json_member(d, "run_id"));
    return json_is_text(json_member(d, "schema"), kCandidateResultSchema) &&
           json_is_text(json_member(d, "contract_version"), kCandidateContractVersion) && run_id &&
           is_prefixed_id(*run_id, kCandidateRunIdPrefix) && json_is_text(json_at(d, "/benchmark/id"), kBenchmarkId) &&
           json_is_text(json_at(d, "/benchmark/track"), kCandidateTrack) &&
           text_in(json_member(d, "selected_backend"), {kWslCandidateId, kLinuxCandidateId});
}

// Like the run_id test of identity_holds, for an id deeper in the document: text at POINTER that
// is_prefixed_id accepts for PREFIX.
bool prefixed_id_at(const json& d, std::string_view pointer, std::string_view prefix) {
    const auto id = json_text(json_at(d, pointer));
    return id && is_prefixed_id(*id, prefix);
}

// Step 4: the batch, the pilot, the host and the suite. The host must also
// pair with the backend as this build accepts it.
bool references_hold(const json& d) {
    // Both are optionals and are tested in the chain before they are dereferenced. A known host
    // name is not enough: "linux" or "windows" must also form an accepted pair with the backend,
    // so two values that are each valid alone can still be refused together.
    const auto host = json_text(json_member(d, "host_environment"));
    const auto backend = json_text(json_member(d, "selected_backend"));
    return json_is_text(json_at(d, "/batch_ref/stack_key"), kStackOllamaLocal) &&
           prefixed_id_at(d, "/batch_ref/batch_id", "twsb-") &&
           json_is_hex_digest(json_at(d, "/batch_ref/experiment_digest")) &&
           json_is_hex_digest(json_at(d, "/batch_ref/protocol_digest")) &&
           json_is_hex_digest(json_at(d, "/batch_ref/public_seed_sha256")) &&
           prefixed_id_at(d, "/reference_pilot_ref/pilot_id", kPilotIdPrefix) &&
           json_is_hex_digest(json_at(d, "/reference_pilot_ref/integrity_digest")) && host &&
           (*host == "linux" || *host == "windows") && backend && core::sandbox_pair_accepted(*host, *backend) &&
           prefixed_id_at(d, "/hidden_suite_ref/suite_id", "hs-") &&
           json_is_hex_digest(json_at(d, "/hidden_suite_ref/suite_digest")) &&
           json_is_hex_digest(json_at(d, "/hidden_suite_ref/receipt_digest")) &&
           json_unsigned_within(json_at(d, "/hidden_suite_ref/hidden_seeds_total"), kMinHiddenSeeds, kMaxHiddenSeeds) &&
           json_unsigned_within(json_at(d, "/hidden_suite_ref/private_checks_total"), kPrivateChecks, kPrivateChecks) &&
           json_is_false(json_at(d, "/hidden_suite_ref/contents_returned"));
}

// Step 5, after the member set.
bool candidate_holds(const json* c) {
    // C may be looked at member by member because validate_candidate_result has already checked
    // the member set. The three texts are kept as optionals, since they are compared with each
    // other further down.
    const auto model_ref = json_text(json_member_of(c, "model_ref"));
    const auto runtime = json_text(json_member_of(c, "runtime"));
    const auto environment = json_text(json_member_of(c, "environment"));
    // This early return is also the guard for what follows: past it, model_ref, runtime and
    // environment are known to hold text and can be dereferenced.
    if (!json_is_text(json_member_of(c, "adapter_kind"), kCandidateAdapterKind) || !model_ref ||
        !is_valid_model_ref(*model_ref) || !runtime || !environment ||
        !json_is_true(json_member_of(c, "model_invoked")) || !json_is_false(json_member_of(c, "cli_agent_invoked"))) {
        return false;
    }
    // The runtime decides the environment, one fixed partner for each of the two known runtimes.
    // An unknown runtime leaves IMPLIED empty and is refused by the emptiness test, so it cannot
    // pass by carrying an empty environment.
    std::string_view implied;
    if (*runtime == kCandidateRuntimeWsl) implied = kCandidateEnvironmentWsl;
    if (*runtime == kCandidateRuntimeNative) implied = kCandidateEnvironmentNative;
    if (implied.empty() || *environment != implied) return false;
    // The id is derived, never free text: prefix, environment, ":" and model reference. With
    // prefix P, environment E and model M it must read PE:M. No separator is put between P and E,
    // so the prefix has to bring its own. The builder copies worker.candidate_id as it is, so
    // whoever fills the worker must follow the same recipe.
    const std::string expected = std::string(kLocalModelPrefix) + std::string(implied) + ":" + std::string(*model_ref);
    return json_is_text(json_member_of(c, "candidate_id"), expected);
}

// Step 8, after the member set. The counters are the service's: any
// unsigned integer.
bool generation_holds(const json* g, std::chrono::seconds budget) {
    // Upper limit of duration_ms: the document's own budget in milliseconds plus a fixed grace. A
    // budget of 120 s allows 120,000 ms plus kCandidateGenerationGraceMs. The lower limit below is
    // 1, so a recorded duration of 0 ms is refused, as is an empty response with 0 characters.
    const auto max_ms = static_cast<std::uint64_t>(budget.count()) * 1000 + kCandidateGenerationGraceMs;
    return json_is_true(json_member_of(g, "started")) && json_is_true(json_member_of(g, "succeeded")) &&
           json_is_false(json_member_of(g, "timed_out")) && json_unsigned_within(json_member_of(g, "attempts"), 1, 1) &&
           json_unsigned_within(json_member_of(g, "duration_ms"), 1, max_ms) &&
           json_is_hex_digest(json_member_of(g, "prompt_sha256")) &&
           json_is_hex_digest(json_member_of(g, "response_sha256")) &&
           json_unsigned_within(json_member_of(g, "response_chars"), 1, kCandidateMaxOutput) &&
           is_integer(json_member_of(g, "prompt_eval_count")) && is_integer(json_member_of(g, "eval_count")) &&
           is_integer(json_member_of(g, "eval_duration_ms")) && is_integer(json_member_of(g, "total_duration_ms")) &&
           json_is_false(json_member_of(g, "raw_response_returned")) &&
           json_is_false(json_member_of(g, "raw_response_persisted"));
}

// The digest is checked for its form alone. Its value becomes the reference afterwards:
// validate_candidate_result passes it to the static, browser and holdout checks. At least one byte
// is required, and the upper limit is the same constant as the budget's max_output_bytes.
bool submission_holds(const json* s) {
    return json_is_true(json_member_of(s, "materialized")) &&
           json_is_true(json_member_of(s, "exact_topology_verified")) &&
           json_unsigned_within(json_member_of(s, "files_total"), kSubmissionFiles, kSubmissionFiles) &&
           json_unsigned_within(json_member_of(s, "bytes_total"), 1, kCandidateMaxOutput) &&
           json_is_hex_digest(json_member_of(s, "digest")) &&
           json_is_true(json_member_of(s, "generated_code_executed"));
}

// The static gate must have judged the submission described in the same document, hence the digest
// comparison. E is expected to have had its member set checked already.
bool evaluator_holds(const json* e, std::string_view submission_digest) {
    constexpr std::array<std::string_view, 5> kTrue = {"started", "succeeded", "independent_process",
                                                       "workspace_read_only", "network_namespace_enforced"};
    constexpr std::array<std::string_view, 2> kFalse = {"timed_out", "hidden_suite_used"};
    // Total and passed are both pinned to kCandidateStaticChecks, so a partly passed gate is no
    // valid result, nor is a fully passed one with a different number of checks. The duration has
    // no limit here, unlike that of the generation.
    return json_is_text(json_member_of(e, "kind"), kCandidateStaticGateKind) && json_flags_are(e, kTrue, true) &&
           json_flags_are(e, kFalse, false) && is_integer(json_member_of(e, "duration_ms")) &&
           json_unsigned_within(json_member_of(e, "visible_checks_total"), kCandidateStaticChecks,
                                kCandidateStaticChecks) &&
           json_unsigned_within(json_member_of(e, "visible_checks_passed"), kCandidateStaticChecks,
                                kCandidateStaticChecks) &&
           json_is_text(json_member_of(e, "submission_digest"), submission_digest);
}

// Ties the holdout proof to the suite the document refers to, so that a proof made with another
// suite does not fit. The receipt digest is not among the compared members.
bool holdout_names_the_suite(const json& d) {
    const json* proof = json_member(d, "hidden_evaluator");
    const json* suite = json_member(d, "hidden_suite_ref");
    // Two absent members count as equal, one absent member does not. In validate_candidate_result
    // the suite side has passed its member-set check, so a member missing from the proof is
    // refused. JSON numbers compare by value: 5 stored as signed equals 5 stored as unsigned.
    return std::ranges::all_of(kHoldoutSuiteMembers, [&](std::string_view name) {
        const json* a = json_member_of(proof, name);
        const json* b = json_member_of(suite, name);
        return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && *a == *b);
    });
}

// The energy must be present and explicitly null. A missing member gives a null pointer and is
// refused, and so is the number 0, which would claim a measurement while energy_status says
// "not_measured".
bool cost_holds(const json* c) {
    const json* energy = json_member_of(c, "local_energy_wh");
    return json_unsigned_within(json_member_of(c, "api_cost_eur"), 0, 0) &&
           json_is_text(json_member_of(c, "api_status"), "not_incurred") && energy != nullptr && energy->is_null() &&
           json_is_text(json_member_of(c, "energy_status"), "not_measured");
}

// The blockers' strings, as a set, are exactly the four.
bool blockers_hold(const json& blockers) {
    // A set makes the order and repeats of the codes irrelevant: A, B, C, D and D, C, B, A, A
    // compare equal, while a missing or additional code makes the sets differ.
    std::set<std::string_view> found;
    for (const json& item : blockers) {
        // get_ref hands out the string inside the document, so the stored view stays valid while
        // BLOCKERS lives. A get<std::string>() here would leave the view pointing into a destroyed
        // temporary.
        if (item.is_string()) found.insert(item.get_ref<const std::string&>());
    }
    const std::set<std::string_view> expected(kCandidateBlockers.begin(), kCandidateBlockers.end());
    return found == expected;
}

}  // namespace candidate_result_detail

namespace crd = candidate_result_detail;

// ---- Request rules the document repeats ----

bool is_valid_model_ref(std::string_view model_ref) {
    // The limit counts bytes, not characters, and is tested before the form of the text.
    // candidate_holds applies the same rule to the document's model_ref.
    return model_ref.size() <= kCandidateModelRefMaxBytes && is_candidate_reference(model_ref);
}

// Takes the consent object itself, not its parent. The builder copies the given consent into the
// document unchanged, and validate_candidate_result runs this function on that copy, so a consent
// refused here also makes the finished document invalid.
std::expected<void, std::string> validate_candidate_consent(const json& consent) {
    KVH_TRY(core::require_exact_fields(consent, crd::kConsentFields, "consentement candidat"));
    const json* c = &consent;
    // Every permission has one accepted value. External network access and the paid API must be
    // explicitly false, the others explicitly true, so leaving one out is not a way of declining
    // it.
    const bool ok = json_is_true(json_member_of(c, "confirmed")) &&
                    json_is_text(json_member_of(c, "scope"), kCandidateConsentScope) &&
                    json_is_true(json_member_of(c, "candidate_model_allowed")) &&
                    json_is_false(json_member_of(c, "external_network_access")) &&
                    json_is_true(json_member_of(c, "loopback_ollama_allowed")) &&
                    json_is_false(json_member_of(c, "paid_api_allowed")) &&
                    json_is_true(json_member_of(c, "hidden_suite_allowed")) &&
                    json_is_true(json_member_of(c, "generated_code_execution_allowed"));
    if (!ok) return refusal(candidate_result_msg::kConsent);
    return {};
}

// Checks the budget object and answers its duration, the one value that may vary.
// validate_candidate_result uses the answer to limit the generation's duration.
std::expected<std::chrono::seconds, std::string> validate_candidate_budget(const json& budget) {
    KVH_TRY(core::require_exact_fields(budget, crd::kBudgetFields, "budget candidat"));
    const auto seconds = json_unsigned(json_member(budget, "max_duration_seconds"));
    // Both limits are inclusive. The optional is tested first, which keeps the two dereferences
    // after it valid, and a value that is no unsigned integer gets the same message as one out of
    // range.
    if (!seconds || *seconds < kCandidateMinDurationSeconds || *seconds > kCandidateMaxDurationSeconds) {
        return refusal(candidate_result_msg::kDuration);
    }
    // Equal bounds pin these three: one attempt, no cost, and exactly kCandidateMaxOutput bytes. A
    // smaller output limit is refused as well, not only a larger one.
    if (!json_unsigned_within(json_member(budget, "max_attempts"), 1, 1) ||
        !json_unsigned_within(json_member(budget, "max_api_cost_eur"), 0, 0) ||
        !json_unsigned_within(json_member(budget, "max_output_bytes"), kCandidateMaxOutput, kCandidateMaxOutput)) {
        return refusal(candidate_result_msg::kBudgetTooWide);
    }
    // The cast to the signed count type cannot change the value, as the range test above has
    // already bounded it.
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
}

// ---- The document ----

json build_candidate_result(const CandidateResultFacts& facts) {
    // The function checks nothing and cannot fail by a refusal: success flags, attempts and check
    // counts are written as constants whatever FACTS holds, so it is meant for a run whose steps
    // have all succeeded. The answer itself does not enter the document, just its digest and its
    // length in characters. For "é!", bytes C3 A9 21, the mask skips A9 (A9 & C0 = 80) and the
    // count is 2.
    const CandidateGenerationFacts& g = facts.generation;
    // Valid UTF-8 (the model's answer came out of JSON): one scalar per
    // byte that does not continue a sequence.
    const auto response_chars = static_cast<std::uint64_t>(
        std::ranges::count_if(g.response, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // Starts with every member present, so the object has its full member set even without a
    // suite. Such a document can be built, but references_hold does not accept it, because it asks
    // for ids, digests and counts instead of null.
    json hidden_suite_ref = {
        {"suite_id", nullptr},           {"suite_digest", nullptr},         {"receipt_digest", nullptr},
        {"hidden_seeds_total", nullptr}, {"private_checks_total", nullptr}, {"contents_returned", false}};
    if (const HiddenSuiteMaterial* suite = facts.hidden_suite) {
        hidden_suite_ref["suite_id"] = suite->suite_id;
        hidden_suite_ref["suite_digest"] = suite->suite_digest;
        hidden_suite_ref["receipt_digest"] = suite->receipt_digest;
        // Only the number of seeds is written, never the seeds, in line with contents_returned
        // being false.
        hidden_suite_ref["hidden_seeds_total"] = static_cast<std::uint64_t>(suite->hidden_seeds.size());
        hidden_suite_ref["private_checks_total"] = suite->private_checks_total;
    }
    // Written from the tables that validation reads back. These are fixed claims, not measurements
    // made here: the caller must have made them true, including the removal of the temporary
    // workspace, before building the document.
    json security = json::object();
    for (std::string_view name : crd::kSecurityFalse) security[std::string(name)] = false;
    for (std::string_view name : crd::kSecurityTrue) security[std::string(name)] = true;
    json readiness = json::object();
    for (std::string_view name : crd::kReadinessTrue) readiness[std::string(name)] = true;
    for (std::string_view name : crd::kReadinessFalse) readiness[std::string(name)] = false;
    json blockers = json::array();
    for (std::string_view code : kCandidateBlockers) blockers.push_back(code);
    // Moved in after the flags, and BLOCKERS is not used again. All codes are written, which is
    // what blockers_hold expects to find.
    readiness["blockers"] = std::move(blockers);
    const OllamaCandidateWorker& w = facts.worker;
    // The braces rely on nlohmann's rule that a list of pairs starting with a string becomes an
    // object. The public seed is hashed as decimal text: seed 42 is the digest of the two
    // characters "42", not of its binary form. std::uint64_t{1} and {0} store unsigned numbers
    // where a bare literal would store signed ones. The submission digest is written twice from
    // one fact, so the evaluator's copy agrees with the submission's.
    return json{
        {"schema", kCandidateResultSchema},
        {"contract_version", kCandidateContractVersion},
        {"run_id", facts.run_id},
        {"benchmark", {{"id", kBenchmarkId}, {"track", kCandidateTrack}}},
        {"batch_ref",
         {{"batch_id", facts.workspace.batch_id},
          {"experiment_digest", facts.workspace.experiment_digest},
          {"protocol_digest", facts.workspace.protocol_digest},
          {"stack_key", facts.workspace.stack_key},
          {"public_seed_sha256", core::sha256_hex(std::to_string(facts.workspace.public_seed))}}},
        {"reference_pilot_ref",
         {{"pilot_id", facts.pilot_id.get()}, {"integrity_digest", facts.pilot_integrity_digest}}},
        {"hidden_suite_ref", std::move(hidden_suite_ref)},
        {"host_environment", facts.host_environment},
        {"selected_backend", facts.selected_backend},
        {"candidate",
         {{"candidate_id", w.candidate_id},
          {"adapter_kind", kCandidateAdapterKind},
          {"model_ref", w.model_ref},
          {"runtime", w.runtime},
          {"environment", w.environment},
          {"model_invoked", true},
          {"cli_agent_invoked", false}}},
        {"consent", facts.consent.get()},
        {"budget", facts.budget.get()},
        {"generation",
         {{"started", true},
          {"succeeded", true},
          {"timed_out", false},
          {"attempts", std::uint64_t{1}},
          {"duration_ms", g.duration_ms},
          {"prompt_sha256", g.prompt_sha256},
          {"response_sha256", core::sha256_hex(g.response)},
          {"response_chars", response_chars},
          {"prompt_eval_count", g.prompt_eval_count},
          {"eval_count", g.eval_count},
          {"eval_duration_ms", g.eval_duration_ms},
          {"total_duration_ms", g.total_duration_ms},
          {"raw_response_returned", false},
          {"raw_response_persisted", false}}},
        {"submission",
         {{"materialized", true},
          {"exact_topology_verified", true},
          {"files_total", crd::kSubmissionFiles},
          {"bytes_total", facts.submission_bytes_total},
          {"digest", facts.submission_digest},
          {"generated_code_executed", true}}},
        {"evaluator",
         {{"kind", kCandidateStaticGateKind},
          {"started", true},
          {"succeeded", true},
          {"timed_out", false},
          {"duration_ms", facts.static_duration_ms},
          {"independent_process", true},
          {"workspace_read_only", true},
          {"network_namespace_enforced", true},
          {"hidden_suite_used", false},
          {"visible_checks_total", kCandidateStaticChecks},
          {"visible_checks_passed", kCandidateStaticChecks},
          {"submission_digest", facts.submission_digest}}},
        {"browser_evaluator", facts.browser_proof.get()},
        {"hidden_evaluator", facts.holdout_proof.get()},
        {"security", std::move(security)},
        {"cost",
         {{"api_cost_eur", std::uint64_t{0}},
          {"api_status", "not_incurred"},
          {"local_energy_wh", nullptr},
          {"energy_status", "not_measured"}}},
        {"readiness", std::move(readiness)},
    };
}

// Changes DOCUMENT in place and has to come last: altering a sealed member afterwards makes the
// digest comparison at the end of validate_candidate_result fail. Normalization is on here and off
// there, so validation judges the document in the form it is given.
std::expected<void, std::string> seal_candidate_result(json& document) {
    if (!core::seal_integrity(document, /*normalize=*/true)) return refusal(candidate_result_msg::kSealInvalid);
    return {};
}

// Answers the first broken rule, so a document with several faults reports the earliest one in
// this order. D is never changed.
std::expected<void, std::string> validate_candidate_result(const json& d) {
    // More than a format check: operator[] on a const json is undefined for a missing key, and the
    // d["…"] reads below rely on the top-level members being known to exist.
    KVH_TRY(core::require_exact_fields(d, crd::kResultFields, "resultat candidat Ollama"));
    if (!crd::identity_holds(d)) return refusal(candidate_result_msg::kIdentity);
    // These four member-set checks come before references_hold, so an unexpected or missing member
    // is reported under its own label rather than as a general reference error.
    KVH_TRY(crd::exact(d, "benchmark", crd::kBenchmarkFields, "benchmark candidat"));
    KVH_TRY(crd::exact(d, "batch_ref", crd::kBatchFields, "batch candidat"));
    KVH_TRY(crd::exact(d, "reference_pilot_ref", crd::kPilotFields, "pilote de reference candidat"));
    KVH_TRY(crd::exact(d, "hidden_suite_ref", crd::kSuiteFields, "suite holdout candidate"));
    if (!crd::references_hold(d)) return refusal(candidate_result_msg::kReferences);

    KVH_TRY(crd::exact(d, "candidate", crd::kCandidateFields, "candidat Ollama"));
    if (!crd::candidate_holds(json_member(d, "candidate"))) return refusal(candidate_result_msg::kCandidate);
    KVH_TRY(validate_candidate_consent(d["consent"]));
    // Kept for the next block: the generation's duration is measured against the budget in this
    // same document, so the budget has to be validated first.
    const auto budget = KVH_TRY(validate_candidate_budget(d["budget"]));

    KVH_TRY(crd::exact(d, "generation", crd::kGenerationFields, "generation Ollama"));
    if (!crd::generation_holds(json_member(d, "generation"), budget)) return refusal(candidate_result_msg::kGeneration);
    KVH_TRY(crd::exact(d, "submission", crd::kSubmissionFields, "soumission candidate"));
    if (!crd::submission_holds(json_member(d, "submission"))) return refusal(candidate_result_msg::kSubmission);
    // get_ref throws when the value is not a string. submission_holds has just accepted it as a
    // hex digest, so this line must stay after that check. The reference points into D and costs
    // no copy.
    const std::string& submission_digest = d["submission"]["digest"].get_ref<const std::string&>();
    KVH_TRY(crd::exact(d, "evaluator", crd::kEvaluatorFields, "evaluateur candidat"));
    if (!crd::evaluator_holds(json_member(d, "evaluator"), submission_digest))
        return refusal(candidate_result_msg::kEvaluator);
    // The browser and holdout proofs receive the same digest as the static evaluator, so all three
    // are checked against one submission and not merely each for itself.
    KVH_TRY(validate_browser_proof(d["browser_evaluator"], submission_digest));
    KVH_TRY(validate_holdout_proof(d["hidden_evaluator"], submission_digest));
    if (!crd::holdout_names_the_suite(d)) return refusal(candidate_result_msg::kHoldoutReference);

    // The array takes its size from the two tables, 11 + 6 = 17 names, so it grows with them. The
    // inner copy returns the position after its last name in .out, and the outer copy goes on from
    // there.
    std::array<std::string_view, crd::kSecurityFalse.size() + crd::kSecurityTrue.size()> security_fields{};
    std::ranges::copy(crd::kSecurityTrue, std::ranges::copy(crd::kSecurityFalse, security_fields.begin()).out);
    KVH_TRY(crd::exact(d, "security", security_fields, "securite candidate"));
    const json* security = json_member(d, "security");
    // Two passes for two messages: a claim that should be false but is not reads as security
    // widened, a missing guarantee as security missing.
    if (!json_flags_are(security, crd::kSecurityFalse, false)) return refusal(candidate_result_msg::kSecurityWidened);
    if (!json_flags_are(security, crd::kSecurityTrue, true)) return refusal(candidate_result_msg::kSecurityMissing);

    KVH_TRY(crd::exact(d, "cost", crd::kCostFields, "cout candidat"));
    if (!crd::cost_holds(json_member(d, "cost"))) return refusal(candidate_result_msg::kCost);

    // 5 + 2 names from the tables and one more slot for "blockers", 8 in all. After both copies
    // OUT stands on index 7, the last slot. Without the + 1 the assignment through it would write
    // past the end.
    std::array<std::string_view, crd::kReadinessTrue.size() + crd::kReadinessFalse.size() + 1> readiness_fields{};
    auto out =
        std::ranges::copy(crd::kReadinessFalse, std::ranges::copy(crd::kReadinessTrue, readiness_fields.begin()).out)
            .out;
    *out = "blockers";
    KVH_TRY(crd::exact(d, "readiness", readiness_fields, "readiness candidate"));
    const json* readiness = json_member(d, "readiness");
    // Dereferenced below without a null test, which holds because the member-set check just above
    // includes "blockers".
    const json* blockers = json_member_of(readiness, "blockers");
    // Tested before blockers_hold, which iterates over the value, and given a message of its own
    // so that a wrong type is told apart from wrong codes.
    if (!blockers->is_array()) return refusal(candidate_result_msg::kBlockersMissing);
    if (!json_flags_are(readiness, crd::kReadinessTrue, true) ||
        !json_flags_are(readiness, crd::kReadinessFalse, false) || !crd::blockers_hold(*blockers)) {
        return refusal(candidate_result_msg::kReadiness);
    }

    // references_hold has already tested the first three pointers the same way, so by now the
    // integrity digest is the one that can still fail. A missing "integrity" object is no concern
    // here, as the top-level member set was checked at the start.
    for (std::string_view pointer : crd::kDocumentDigests) {
        if (!json_is_hex_digest(json_at(d, pointer))) return refusal(candidate_result_msg::kDigestMissing);
    }
    KVH_TRY(crd::exact(d, "integrity", crd::kIntegrityFields, "integrite candidate"));
    // The block must name the scheme this code computes before its digest is compared, since a
    // digest made by another algorithm, canonical form or scope would say nothing about the match.
    if (!json_is_text(json_at(d, "/integrity/algorithm"), core::kIntegrityAlgorithm) ||
        !json_is_text(json_at(d, "/integrity/canonicalization"), core::kIntegrityCanonicalization) ||
        !json_is_text(json_at(d, "/integrity/scope"), core::kIntegrityScope)) {
        return refusal(candidate_result_msg::kIntegrityContract);
    }
    // The last step, after every rule on content. A matching digest shows that the document agrees
    // with its own seal, not that its claims are acceptable, which is why the checks above are
    // needed as well.
    if (!core::integrity_matches(d, /*normalize=*/false)) return refusal(candidate_result_msg::kDigestMismatch);
    return {};
}

}  // namespace korvanta::agent_bench
