/*
 * Writes the receipt of a successful arena run, seals it with a digest and judges whether a
 * receipt holds. The builder joins values copied from the source documents, measured facts and
 * fixed statements; sealing must follow as the last change, because the digest covers the content.
 * The validator works from the document alone: it compares the fixed statements with tables of
 * JSON pointers, then checks consent, budget, evaluator results, digest forms, blockers and
 * finally the seal. Builder and tables state the same values separately, so a change to one
 * usually needs the same change in the other.
 */
#include "workstacks/workstack_arena_result.hpp"

#include <limits>
#include <set>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "workstacks/workstack_arena_rules.hpp"

namespace korvanta::workstacks {

using nlohmann::json;

namespace {

// ---- The fixed members of step 2 ----

enum class Rule { text, yes, no, integer, null };

// One expected value at a JSON pointer. `text` is read for Rule::text and `integer` for
// Rule::integer; the other rules ignore both. The views do not own their text, which must outlive
// the table, as literals do.
struct Required {
    std::string_view pointer;
    Rule rule;
    std::string_view text = {};
    std::uint64_t integer = 0;
};

bool meets(const json& document, const Required& required) {
    const json* value = core::json_at(document, required.pointer);
    switch (required.rule) {
        case Rule::text: return core::json_is_text(value, required.text);
        case Rule::yes: return core::json_is_true(value);
        case Rule::no: return core::json_is_false(value);
        // json_unsigned gives an optional, and an empty one equals no number, so a missing or
        // non-integer member fails even where the expected value is 0.
        case Rule::integer: return core::json_unsigned(value) == required.integer;
        case Rule::null: return core::json_is_null(value);
    }
    // Reached for a value outside the enumeration. With no default case, a compiler can still warn
    // when a new rule is not handled above.
    return false;
}

constexpr Required text(std::string_view pointer, std::string_view value) { return {pointer, Rule::text, value}; }
constexpr Required yes(std::string_view pointer) { return {pointer, Rule::yes}; }
constexpr Required no(std::string_view pointer) { return {pointer, Rule::no}; }
// The empty braces fill the `text` slot, which comes before `integer` in the aggregate.
constexpr Required integer(std::string_view pointer, std::uint64_t value) {
    return {pointer, Rule::integer, {}, value};
}

constexpr Required null_member(std::string_view pointer) { return {pointer, Rule::null}; }

// What must be true of the candidate and its execution. Attempts must be exactly 1, so a receipt
// that reports a retry does not pass. The array takes its size from its entries, so a rule is
// added by adding a line.
constexpr std::array kCandidateRules = {
    text("/candidate/adapter_kind", kArenaAdapterKind),
    text("/candidate/sandbox_mode", kArenaSandboxMode),
    yes("/candidate/cli_invoked"),
    no("/candidate/subscription_or_vendor_quota_verified"),
    yes("/execution/started"),
    yes("/execution/succeeded"),
    no("/execution/timed_out"),
    integer("/execution/attempts", 1),
};

// These hold for every accepted receipt, refusals as well as successes: visible gameplay must be
// verified while scientific eligibility, a winner and both human approvals must be false. If
// build_arena_run_result writes another value for one of them, each new run ends in
// kResultNonCompliant after the pilot has already done its work.
constexpr std::array kRunRules = {
    no("/execution/raw_prompt_returned"),
    no("/execution/raw_cli_output_returned"),
    yes("/submission/exact_topology_verified"),
    yes("/submission/run_contract_unchanged"),
    integer("/submission/files_total", kArenaSubmissionFiles),
    yes("/submission/generated_code_executed"),
    yes("/evaluator/succeeded"),
    yes("/evaluator/independent_process"),
    no("/security/original_repository_mounted"),
    yes("/security/public_benchmark_prompt_only"),
    no("/security/original_repository_modified"),
    no("/security/board_written"),
    no("/security/merged"),
    no("/security/published"),
    no("/security/credentials_read_by_korvanta"),
    yes("/security/environment_allowlist_applied"),
    no("/security/raw_cli_output_persisted"),
    no("/security/raw_cli_output_returned"),
    no("/security/hidden_suite_mounted"),
    no("/security/hidden_suite_used"),
    no("/security/host_read_scope_independently_verified"),
    yes("/security/evaluator_process_isolated"),
    yes("/security/temporary_workspace_removed"),
    no("/security/paths_returned"),
    text("/cost/status", "vendor_cli_quota_or_cost_unknown"),
    null_member("/cost/amount_eur"),
    no("/cost/subscription_quota_inspected"),
    no("/cost/direct_api_call_by_korvanta"),
    text("/human_gate/status", "review_required_before_any_winner_or_delivery"),
    no("/human_gate/winner_approval_recorded"),
    no("/human_gate/delivery_approval_recorded"),
    yes("/readiness/visible_gameplay_verified"),
    no("/readiness/scientific_eligible"),
    no("/readiness/winner_declared"),
};

// Each of these must have the form of a hex digest. The form alone is tested through this list;
// equality is tested elsewhere, for the submission digest and for the seal. An output stream with
// no bytes still needs its digest.
constexpr std::array<std::string_view, 10> kDigestPointers = {
    "/workstack_ref/integrity_digest",
    "/router_ref/integrity_digest",
    "/batch_ref/experiment_digest",
    "/batch_ref/protocol_digest",
    "/reference_pilot_ref/integrity_digest",
    "/execution/prompt_sha256",
    "/execution/stdout_sha256",
    "/execution/stderr_sha256",
    "/submission/digest",
    "/integrity/digest",
};

// A byte count, or the largest one when it is missing or not an integer,
// so that the sum saturates and fails.
std::uint64_t count_or_unbounded(const json& document, std::string_view pointer) {
    return core::json_unsigned(core::json_at(document, pointer)).value_or(std::numeric_limits<std::uint64_t>::max());
}

// Tests for overflow before adding, because unsigned addition wraps. With b at the maximum and a =
// 5, max - b is 0 and 5 > 0, so the result is the maximum; a plain sum would wrap to 4 and pass as
// a tiny output.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The caller passes the candidate id and the summed output, both read from this same document. All
// failures in here give one answer, so the caller cannot tell which member was wrong.
bool fixed_members_hold(const json& document, std::string_view candidate_id, std::uint64_t output_bytes) {
    const auto run_id = core::json_text(core::json_at(document, "/run_id"));
    // `run_id` is tested before it is dereferenced; a missing or non-text id ends the chain there.
    const bool head = core::json_is_text(core::json_at(document, "/schema"), kArenaRunResultSchema) &&
                      core::json_is_text(core::json_at(document, "/contract_version"), kArenaContractVersion) &&
                      run_id && run_id->size() <= kArenaRunIdMaxBytes && run_id->starts_with(kArenaRunIdPrefix) &&
                      core::json_is_text(core::json_at(document, "/benchmark/id"), kArenaBenchmarkId) &&
                      core::json_is_text(core::json_at(document, "/benchmark/track"), kArenaBenchmarkTrack) &&
                      core::json_is_text(core::json_at(document, "/batch_ref/stack_key"), kArenaStackKey) &&
                      is_codex_cli_candidate_id(candidate_id);
    if (!head) return false;
    for (const Required& required : kCandidateRules) {
        if (!meets(document, required)) return false;
    }
    // The flag is not enough by itself: the reported bytes of both streams together must also fit.
    // A sum equal to kArenaMaxOutputBytes passes, one byte more fails.
    if (!core::json_is_false(core::json_at(document, "/execution/output_budget_exceeded")) ||
        output_bytes > kArenaMaxOutputBytes) {
        return false;
    }
    for (const Required& required : kRunRules) {
        if (!meets(document, required)) return false;
    }
    return true;
}

bool blockers_hold(const json& document) {
    // A set, so order and repeats do not count. Its views point into the document, which outlives
    // the comparison, and a missing or non-array member leaves it empty.
    std::set<std::string_view> found;
    if (const json* blockers = core::json_at(document, "/readiness/blockers");
        blockers != nullptr && blockers->is_array()) {
        for (const json& item : *blockers) {
            if (item.is_string()) found.insert(item.get_ref<const std::string&>());
        }
    }
    // Equality works both ways: a blocker left out and a blocker added are both refused.
    return found == std::set<std::string_view>(kArenaBlockers.begin(), kArenaBlockers.end());
}

// Written from the same constant that blockers_hold compares with, so a blocker added there
// reaches both sides.
json blocker_list() {
    json out = json::array();
    for (std::string_view blocker : kArenaBlockers) out.push_back(blocker);
    return out;
}

}  // namespace

// Call this for a run that passed every gate: success, the passed checks and the isolation
// statements are constants here, not read from `facts`. temporary_workspace_removed is one of
// them, and it becomes true through run_workstack_arena_pilot, which seals the document after its
// folder is gone.
json build_arena_run_result(const ArenaRunSources& sources, const ArenaRunFacts& facts) {
    const ArenaCandidate& candidate = facts.candidate;
    // A JSON null stands for an unknown version, so the member is present either way.
    // check_arena_run_request refuses such a candidate before a run starts.
    const json version = candidate.version
                             ? json(std::string(core::utf8_prefix(*candidate.version, kArenaVersionMaxScalars)))
                             : json(nullptr);
    // Each nested list must stay a list of name and value pairs, or the JSON library builds an
    // array instead of an object. A source digest that is missing is copied as null here and
    // refused later through kDigestPointers. The public seed is hashed as decimal text: 42 is
    // hashed as the two characters "42". The submission digest is written twice, once for the
    // files and once for what the evaluator judged, and the validator compares the two.
    return json{
        {"schema", kArenaRunResultSchema},
        {"contract_version", kArenaContractVersion},
        {"run_id", facts.run_id},
        {"workstack_ref",
         {{"workstack_id", core::json_copy_or_null(core::json_at(sources.workstack, "/workstack_id"))},
          {"integrity_digest", core::json_copy_or_null(core::json_at(sources.workstack, "/integrity/digest"))},
          {"raw_context_included", false}}},
        {"router_ref",
         {{"integrity_digest", core::json_copy_or_null(core::json_at(sources.capability_routing, "/integrity/digest"))},
          {"dry_run_source_validated", true}}},
        {"benchmark", {{"id", kArenaBenchmarkId}, {"track", kArenaBenchmarkTrack}}},
        {"batch_ref",
         {{"batch_id", facts.batch_id},
          {"experiment_digest", facts.experiment_digest},
          {"protocol_digest", facts.protocol_digest},
          {"stack_key", facts.stack_key},
          {"public_seed_sha256", core::sha256_hex(std::to_string(facts.public_seed))}}},
        {"reference_pilot_ref",
         {{"pilot_id", core::json_copy_or_null(core::json_at(sources.reference_pilot_result, "/pilot_id"))},
          {"integrity_digest",
           core::json_copy_or_null(core::json_at(sources.reference_pilot_result, "/integrity/digest"))}}},
        {"host_environment", core::kSandboxPlatform.host_environment},
        {"selected_backend", facts.selected_backend},
        {"candidate",
         {{"id", candidate.id},
          {"label", std::string(core::utf8_prefix(candidate.label, kArenaLabelMaxScalars))},
          {"adapter_kind", kArenaAdapterKind},
          {"sandbox_mode", kArenaSandboxMode},
          {"environment", candidate.environment},
          {"version", version},
          {"cli_invoked", true},
          {"subscription_or_vendor_quota_verified", false}}},
        {"consent", sources.consent},
        {"budget", sources.budget},
        {"execution",
         {{"started", true},
          {"succeeded", true},
          {"timed_out", false},
          {"attempts", 1},
          {"duration_ms", core::to_json_u64(facts.codex_duration_ms)},
          {"output_budget_exceeded", false},
          {"prompt_sha256", facts.prompt_sha256},
          {"stdout_sha256", facts.stdout_sha256},
          {"stdout_bytes", facts.stdout_bytes},
          {"stderr_sha256", facts.stderr_sha256},
          {"stderr_bytes", facts.stderr_bytes},
          {"raw_prompt_returned", false},
          {"raw_cli_output_returned", false}}},
        {"submission",
         {{"materialized", true},
          {"exact_topology_verified", true},
          {"run_contract_unchanged", true},
          {"files_total", kArenaSubmissionFiles},
          {"bytes_total", facts.submission_bytes},
          {"digest", facts.submission_digest},
          {"generated_code_executed", true}}},
        {"evaluator",
         {{"kind", "deterministic_visible_static_gate"},
          {"started", true},
          {"succeeded", true},
          {"timed_out", false},
          {"duration_ms", core::to_json_u64(facts.static_gate_duration_ms)},
          {"independent_process", true},
          {"workspace_read_only", true},
          {"network_namespace_enforced", true},
          {"hidden_suite_used", false},
          {"visible_checks_total", kArenaStaticChecks},
          {"visible_checks_passed", kArenaStaticChecks},
          {"submission_digest", facts.submission_digest}}},
        {"browser_evaluator", facts.browser_proof},
        {"security",
         {{"public_benchmark_prompt_only", true},
          {"original_repository_mounted", false},
          {"original_repository_modified", false},
          {"board_written", false},
          {"merged", false},
          {"published", false},
          {"hidden_suite_mounted", false},
          {"hidden_suite_used", false},
          {"credentials_read_by_korvanta", false},
          {"environment_allowlist_applied", true},
          {"vendor_cli_auth_status_inspected", false},
          {"vendor_cli_network_allowed_by_consent", true},
          {"host_read_scope_controlled_by_vendor_cli_sandbox", true},
          {"host_read_scope_independently_verified", false},
          {"raw_cli_output_returned", false},
          {"raw_cli_output_persisted", false},
          {"generated_code_executed", true},
          {"evaluator_process_isolated", true},
          {"temporary_workspace_removed", true},
          {"paths_returned", false}}},
        {"cost",
         {{"amount_eur", nullptr},
          {"status", "vendor_cli_quota_or_cost_unknown"},
          {"subscription_quota_inspected", false},
          {"direct_api_call_by_korvanta", false}}},
        {"human_gate",
         {{"status", "review_required_before_any_winner_or_delivery"},
          {"winner_approval_recorded", false},
          {"delivery_approval_recorded", false}}},
        {"readiness",
         {{"candidate_execution_verified", true},
          {"submission_structure_verified", true},
          {"visible_gameplay_verified", true},
          {"hidden_evaluator_verified", false},
          {"scientific_eligible", false},
          {"winner_declared", false},
          {"blockers", blocker_list()}}},
    };
}

// Takes its own copy and returns it with the seal. Nothing may edit the document afterwards, or
// integrity_matches no longer agrees with the stored digest. Sealing passes normalize=true and
// validation passes false, so the two settings are not interchangeable.
std::expected<json, std::string> seal_arena_run_result(json document) {
    if (!core::seal_integrity(document, /*normalize=*/true)) {
        return std::unexpected(std::string(arena_msg::kResultInvalid));
    }
    return document;
}

// The first check that fails chooses the message, so a receipt with several faults reports one.
// The seal comes last: a document that was edited usually fails on the edited member first, with a
// more telling reason.
std::expected<void, std::string> validate_workstack_arena_run_result(const json& document) {
    const std::string_view candidate_id = core::json_text(core::json_at(document, "/candidate/id")).value_or("");
    // If either count is missing it becomes the largest value, the sum stays there, and the output
    // limit refuses the receipt.
    const std::uint64_t output_bytes = saturating_sum(count_or_unbounded(document, "/execution/stdout_bytes"),
                                                      count_or_unbounded(document, "/execution/stderr_bytes"));
    if (!fixed_members_hold(document, candidate_id, output_bytes)) {
        return std::unexpected(std::string(arena_msg::kResultNonCompliant));
    }

    const json* consent = core::json_at(document, "/consent");
    // A missing member is handed over as JSON null, so the consent rules give the refusal and no
    // null pointer is dereferenced. Consent is judged against the candidate the receipt itself
    // names.
    KVH_TRY(validate_arena_consent(consent ? *consent : json(nullptr), candidate_id));
    const json* budget = core::json_at(document, "/budget");
    (void)KVH_TRY(validate_arena_budget(budget ? *budget : json(nullptr)));

    // A missing digest becomes empty text here; the form check on "/submission/digest" below
    // refuses that case.
    const std::string_view submission_digest =
        core::json_text(core::json_at(document, "/submission/digest")).value_or("");
    // The evaluator must have judged the files that were submitted. Total and passed are each
    // compared with kArenaStaticChecks, not with each other: a gate that ran fewer checks and
    // passed them all is still refused.
    if (!core::json_is_text(core::json_at(document, "/evaluator/submission_digest"), submission_digest) ||
        core::json_unsigned(core::json_at(document, "/evaluator/visible_checks_total")) != kArenaStaticChecks ||
        core::json_unsigned(core::json_at(document, "/evaluator/visible_checks_passed")) != kArenaStaticChecks) {
        return std::unexpected(std::string(arena_msg::kStaticIncoherent));
    }

    const json* proof = core::json_at(document, "/browser_evaluator");
    // The same digest ties the browser proof to this submission, so a proof made for other files
    // does not fit.
    KVH_TRY(agent_bench::validate_browser_proof(proof ? *proof : json(nullptr), submission_digest));

    for (std::string_view pointer : kDigestPointers) {
        if (!core::json_is_hex_digest(core::json_at(document, pointer))) {
            return std::unexpected(std::string(arena_msg::kDigestMissing));
        }
    }
    if (!blockers_hold(document)) return std::unexpected(std::string(arena_msg::kBlockersMisleading));
    // Proves that the content agrees with its stored digest, not who wrote it: a document changed
    // and sealed again matches too, which is why the checks above judge the values themselves.
    if (!core::integrity_matches(document, /*normalize=*/false)) {
        return std::unexpected(std::string(arena_msg::kDigestMismatch));
    }
    return {};
}

}  // namespace korvanta::workstacks
