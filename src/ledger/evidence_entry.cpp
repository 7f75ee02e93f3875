/*
 * Turns a source document into the projection from which a ledger entry is built.
 * build_evidence_entry finds the event type in a table and calls its arm, which checks the source,
 * copies a bounded set of values into claims and adds constants that say what the evidence does
 * and does not show. Arms answer an error instead of a partial projection. Members they leave out,
 * such as execution or validation, are filled in by the append. The search functions at the end
 * read back the claims written here, so the claim names on both sides must stay the same.
 */
#include "ledger/evidence_entry.hpp"

#include <array>
#include <optional>

#include "contributions/receipts.hpp"
#include "agent_bench/trialworks.hpp"
#include "agent_policy/board_mapping.hpp"
#include "agent_policy/board_observer.hpp"
#include "agent_bench/trialworks_candidate_result.hpp"
#include "agent_bench/trialworks_finish_review.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "agent_bench/trialworks_stack_compass.hpp"
#include "agent_bench/trialworks_stack_documents.hpp"
#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "workstacks/workstack_arena_result.hpp"
#include "workstacks/workstack_composer.hpp"
#include "workstacks/workstack_review.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::ledger {

namespace {

using Result = std::expected<Json, std::string>;

// Two kinds are used by the arms: korvanta_component for work done by a part of the program, and
// human_operator with local_owner for a person's decision.
Json actor(std::string_view kind, std::string_view id) { return Json{{"kind", kind}, {"id", id}}; }

// Compares against ASCII ranges directly, so the locale has no say and the bytes of accented
// letters are refused. An empty text passes, which is why callers test the length or a prefix
// themselves. With extra "_-", the text "ws-a_1" passes and "ws-a.1" does not.
bool id_chars(std::string_view text, std::string_view extra) {
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A count: a non-negative integer, else 0.
Json count_at(const Json& source, const char* pointer) {
    // The JSON value itself is copied when it qualifies. A count that is missing, negative or text
    // gives 0, so the claim stays a number whatever the source holds.
    const Json* v = core::json_at(source, pointer);
    return core::json_unsigned(v) ? *v : Json(0);
}

// An array's length, else 0.
std::size_t length_at(const Json& source, const char* pointer) {
    // Used where the ledger records how many items there were and not the items: a list of three
    // warnings becomes 3, and a missing list becomes 0.
    const Json* v = core::json_at(source, pointer);
    return v != nullptr && v->is_array() ? v->size() : 0;
}

// ---- Board observation and workstack plan ----

Result board_arm(const Json& source) {
    // Unlike most arms, this one has no shared validator to call, so the conditions are spelled
    // out here. Flags are compared with an explicit true or false, so a flag that is absent does
    // not pass for a false one. A result that admits to write access, a kept credential or
    // returned raw content is refused as a whole.
    const bool conforming = core::text_at(source, "/schema") == agent_policy::kBoardObserverResultSchema &&
                            core::bool_at(source, "/read_only") == true &&
                            core::bool_at(source, "/credential_persisted") == false &&
                            core::bool_at(source, "/raw_payload_returned") == false &&
                            core::text_at(source, "/snapshot/schema") == agent_policy::kBoardSnapshotSchema &&
                            core::bool_at(source, "/snapshot/permissions/write_board") == false &&
                            core::bool_at(source, "/snapshot/privacy/api_key_returned") == false &&
                            core::bool_at(source, "/snapshot/privacy/raw_descriptions_returned") == false;
    if (!conforming) return fail("Preuve Board Observer non conforme.");
    // An absent digest and a malformed one give different messages. The string test has to come
    // before get_ref, which throws on another JSON type.
    const Json* digest = core::json_at(source, "/snapshot/evidence/source_response_sha256");
    if (digest == nullptr || !digest->is_string()) return fail("Empreinte de reponse Board Observer absente.");
    if (!core::is_hex_digest(digest->get_ref<const std::string&>())) {
        return fail("Empreinte de reponse Board Observer invalide.");
    }
    // The integrity member holds the digest of the remote response here, where other arms copy the
    // source's own integrity digest. The observation belongs to no workstack, hence the null.
    // Execution, validation and human_decision are left to the append's fallbacks, which record
    // nothing started and no decision.
    return Json{{"actor", actor("korvanta_component", "board_observer")},
                {"workstack_id", nullptr},
                {"proof_level", "remote_response_digest"},
                {"source_integrity_sha256", *digest},
                {"claims",
                 {{"lanes", count_at(source, "/snapshot/counts/lanes")},
                  {"cards", count_at(source, "/snapshot/counts/cards")},
                  {"incomplete_contracts", count_at(source, "/snapshot/counts/incomplete_contracts")},
                  {"ready_for_agent", count_at(source, "/snapshot/states/ready_for_agent")},
                  {"warnings_total", length_at(source, "/snapshot/warnings")}}}};
}

Result workstack_arm(const Json& source) {
    // The pattern of most arms: the document's own validator runs first, then the values that go
    // into claims are narrowed to lists the ledger keeps itself. A status added to the workstack
    // format is therefore refused here until it is added to the list as well.
    KVH_TRY(workstacks::validate_workstack_document(source));
    auto id = KVH_TRY(check_evidence_workstack_id(source, "/workstack_id"));
    auto status =
        KVH_TRY(check_evidence_enum(source, "/status", {"blocked", "ready_for_human_review"}, "Statut Vodavarur"));
    auto priority = KVH_TRY(check_evidence_enum(
        source, "/routing/priority", {"balanced", "quality", "speed", "cost", "privacy"}, "Priorite Vodavarur"));
    // Kept as a pointer and required to be a boolean, so an absent readiness is an error and is
    // not recorded as false.
    const Json* ready = core::json_at(source, "/readiness/ready");
    if (ready == nullptr || !ready->is_boolean()) return fail("Readiness Vodavarur invalide pour Evidence Ledger.");
    // Blockers and acceptance checks go in as totals only, so their texts do not reach the ledger.
    return Json{{"actor", actor("korvanta_component", "workstack_composer")},
                {"workstack_id", std::move(id)},
                {"proof_level", "signed_local_plan"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims",
                 {{"status", status},
                  {"ready", *ready},
                  {"blockers_total", length_at(source, "/readiness/blockers")},
                  {"acceptance_checks_total", count_at(source, "/objective/acceptance_checks_total")},
                  {"priority", priority}}}};
}

// ---- Routing, arena pilot and human review ----

std::uint64_t counted(const Json& source, const char* pointer) { return core::uint_at(source, pointer).value_or(0); }

Result routing_arm(const Json& source) {
    // Routing is a proposal, so the projection has no execution member and the append records that
    // nothing was started.
    KVH_TRY(agent_bench::validate_router_result(source));
    auto id = KVH_TRY(check_evidence_workstack_id(source, "/workstack_ref/workstack_id"));
    auto status = KVH_TRY(
        check_evidence_enum(source, "/routing/status",
                            {"workstack_blocked", "no_eligible_capability", "proposal_partial", "proposal_complete"},
                            "Statut Zuderorire Rerude"));
    auto kind =
        KVH_TRY(check_evidence_enum(source, "/objective_kind", {"general", "code", "audit", "writing", "research"},
                                    "Type de mission Zuderorire Rerude"));
    const Json* listed = core::json_at(source, "/routing/assignments");
    // A named empty array, so that both branches of the choice below are objects that outlive it
    // and the reference is bound without copying the source's list.
    const Json none = Json::array();
    const Json& assignments = listed != nullptr && listed->is_array() ? *listed : none;
    // Each assignment is copied into the entry, so their number is bounded: eight pass, nine are
    // refused. An absent list counts as empty.
    if (assignments.size() > 8) return fail("Trop d'affectations pour Evidence Ledger.");
    // Made an array explicitly, because a default Json is null and would stay null when there are
    // no assignments.
    Json projected = Json::array();
    for (const Json& a : assignments) {
        // An unknown role ends the whole projection here, while an unknown name among the
        // unresolved roles further down is just left out.
        if (!core::json_is_one_of(core::json_at(a, "/role"), {"planner", "worker", "independent_verifier"})) {
            return fail("Role Zuderorire Rerude invalide pour Evidence Ledger.");
        }
        auto candidate = KVH_TRY(check_evidence_candidate_id(core::text_at(a, "/candidate_id").value_or("")));
        const Json* score = core::json_at(a, "/score");
        // The score must be a whole number from 0 to 1000. A score of 1000 passes, while 1001, -1
        // or a missing score are errors, not zeros. The test also covers the null pointer, so the
        // dereference in the push below follows a proven value.
        if (const auto points = core::json_unsigned(score); !points || *points > 1000) {
            return fail("Score Zuderorire Rerude invalide pour Evidence Ledger.");
        }
        // Three members are picked by name, so whatever else an assignment carries stays out of
        // the ledger.
        projected.push_back({{"role", a["role"]}, {"candidate_id", candidate}, {"score", *score}});
    }
    // Required, unlike the assignments: with no candidate list there is no total to state. The
    // list itself is not stored, only its size and the number of available entries, and 128 is the
    // largest size accepted.
    const Json* candidates = core::json_at(source, "/candidates");
    if (candidates == nullptr || !candidates->is_array()) return fail("Candidats Zuderorire Rerude absents.");
    if (candidates->size() > 128) return fail("Trop de candidats pour Evidence Ledger.");
    // The two candidate figures differ by the unavailable ones: five listed with three available
    // gives candidates_total 5 and available_candidates 3.
    return Json{{"actor", actor("korvanta_component", "capability_router")},
                {"workstack_id", std::move(id)},
                {"proof_level", "signed_dry_run_proposal"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims",
                 {{"status", status},
                  {"objective_kind", kind},
                  {"candidates_total", candidates->size()},
                  {"available_candidates", count_available_entries(*candidates)},
                  {"assignments", std::move(projected)},
                  {"unresolved_roles", collect_role_names(core::json_at(source, "/routing/unresolved_roles"))}}}};
}

Result arena_pilot_arm(const Json& source) {
    // The verified claims below are written as constants, so they rest on this call having
    // accepted the run. Moving it after the projection, or dropping it, would let the entry vouch
    // for a run that nobody checked.
    KVH_TRY(workstacks::validate_workstack_arena_run_result(source));
    auto id = KVH_TRY(check_evidence_workstack_id(source, "/workstack_ref/workstack_id"));
    auto candidate = KVH_TRY(check_evidence_candidate_id(core::text_at(source, "/candidate/id").value_or("")));
    auto environment =
        KVH_TRY(check_evidence_enum(source, "/candidate/environment", {"windows_native", "linux_native", "wsl_default"},
                                    "Environnement Vodavarur Arena"));
    // Kept apart from the total because the claims record it alone. With 1200 ms here, 300 for the
    // evaluator and 500 for the browser, cli_duration_ms is 1200 and latency_ms is 2000. A missing
    // duration adds 0.
    const std::uint64_t cli = counted(source, "/execution/duration_ms");
    // Wraps like the unsigned sum it is; the pilot never writes such durations.
    const std::uint64_t latency =
        cli + counted(source, "/evaluator/duration_ms") + counted(source, "/browser_evaluator/duration_ms");
    // The cost is null and not 0, since the status next to it says that the cost is unknown. This
    // arm supplies its own execution, validation and human_decision, which replace the append's
    // fallbacks. The eligibility, winner and hidden suite claims are fixed at false, whatever the
    // source says.
    return Json{{"actor", actor("korvanta_component", "workstack_arena")},
                {"workstack_id", std::move(id)},
                {"proof_level", "isolated_codex_visible_browser_pilot"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims",
                 {{"run_id", core::json_copy_or_null(core::json_at(source, "/run_id"))},
                  {"benchmark_id", core::json_copy_or_null(core::json_at(source, "/benchmark/id"))},
                  {"candidate_id", candidate},
                  {"environment", environment},
                  {"candidate_execution_verified", true},
                  {"submission_structure_verified", true},
                  {"visible_gameplay_verified", true},
                  {"static_checks_passed", counted(source, "/evaluator/visible_checks_passed")},
                  {"browser_checks_passed", counted(source, "/browser_evaluator/checks_passed")},
                  {"viewports_total", counted(source, "/browser_evaluator/viewports_total")},
                  {"hidden_suite_used", false},
                  {"scientific_eligible", false},
                  {"winner_declared", false},
                  {"submission_digest", core::json_copy_or_null(core::json_at(source, "/submission/digest"))},
                  {"cli_duration_ms", cli}}},
                {"execution",
                 {{"started", true},
                  {"latency_ms", latency},
                  {"api_cost_eur", nullptr},
                  {"cost_status", "vendor_cli_quota_or_cost_unknown"}}},
                {"validation", {{"source_contract_valid", true}, {"independent_run_verification", true}}},
                {"human_decision", {{"status", "explicitly_confirmed_codex_cli_pilot"}}}};
}

Result human_review_arm(const Json& source) {
    KVH_TRY(workstacks::validate_human_review_result(source));
    // The workstack is found under source_ref here, because the review points at a run and the run
    // belongs to the workstack.
    auto id = KVH_TRY(check_evidence_workstack_id(source, "/source_ref/workstack_id"));
    // The decision is what the person chose and the status is what the run became, for example
    // request_correction and revision_requested. Each is held to its own list; the decision is
    // stored as a claim, the status both as a claim and in human_decision.
    auto decision = KVH_TRY(check_evidence_enum(source, "/review/decision",
                                                {"accept_for_future_comparison", "request_correction", "reject_run"},
                                                "Decision humaine"));
    auto status = KVH_TRY(check_evidence_enum(
        source, "/review/status", {"accepted_for_future_comparison", "revision_requested", "rejected_by_human"},
        "Statut de revue humaine"));
    auto candidate =
        KVH_TRY(check_evidence_candidate_id(core::text_at(source, "/source_ref/candidate_id").value_or("")));
    // The claim source_arena_integrity_sha256 is also the key by which find_human_review_evidence
    // recognises a run that was already decided. Renaming it here alone would let a second
    // decision in. The consequences are copied with false for an absent one, while approval,
    // delivery and winner are fixed at false even for an accepted run.
    return Json{
        {"actor", actor("human_operator", "local_owner")},
        {"workstack_id", std::move(id)},
        {"proof_level", "explicit_local_human_review"},
        {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
        {"claims",
         {{"review_id", core::json_copy_or_null(core::json_at(source, "/review_id"))},
          {"source_run_id", core::json_copy_or_null(core::json_at(source, "/source_ref/run_id"))},
          {"source_arena_integrity_sha256",
           core::json_copy_or_null(core::json_at(source, "/source_ref/arena_integrity_digest"))},
          {"candidate_id", candidate},
          {"submission_digest", core::json_copy_or_null(core::json_at(source, "/source_ref/submission_digest"))},
          {"review_scope", core::json_copy_or_null(core::json_at(source, "/review/scope"))},
          {"decision", decision},
          {"status", status},
          {"comparison_eligible",
           core::json_copy_or(core::json_at(source, "/consequences/comparison_eligible"), false)},
          {"rerun_recommended", core::json_copy_or(core::json_at(source, "/consequences/rerun_recommended"), false)},
          {"run_rejected", core::json_copy_or(core::json_at(source, "/consequences/run_rejected"), false)},
          {"artifact_visual_inspected", false},
          {"artifact_quality_approved", false},
          {"delivery_authorized", false},
          {"winner_authorized", false}}},
        {"execution", {{"started", false}, {"latency_ms", 0}, {"api_cost_eur", 0}, {"cost_status", "not_incurred"}}},
        {"validation", {{"source_contract_valid", true}, {"independent_run_verification", false}}},
        {"human_decision",
         {{"status", status},
          {"scope", "signed_public_receipt_only"},
          {"artifact_quality_approved", false},
          {"delivery_authorized", false},
          {"winner_authorized", false}}}};
}

// ---- Experiment, isolation, reference pilot and candidate ----

Result isolation_arm(const Json& source) {
    KVH_TRY(agent_bench::validate_isolation_probe_result(source));
    const Json* candidates = core::json_at(source, "/candidates");
    if (candidates == nullptr || !candidates->is_array()) {
        return fail("Candidats d'isolation absents pour Evidence Ledger.");
    }
    // At most three backends are accepted, although only their number is recorded.
    if (candidates->size() > 3) return fail("Trop de backends d'isolation pour Evidence Ledger.");
    // Stays null when the source selected no backend, which is a valid outcome of a probe. A
    // selected name, on the other hand, has to pass the identifier check or the whole projection
    // fails.
    Json backend = nullptr;
    if (const Json* selected = core::json_at(source, "/selected_backend");
        selected != nullptr && selected->is_string()) {
        auto id = KVH_TRY(check_evidence_candidate_id(selected->get_ref<const std::string&>()));
        backend = std::move(id);
    }
    auto host = KVH_TRY(check_evidence_enum(source, "/host_environment", {"windows", "linux", "unsupported"},
                                            "Environnement du préflight d'isolation"));
    // A capability missing from the source is recorded as false, so the entry does not claim a
    // namespace that was not reported. worker_execution_ready is fixed at false even when
    // isolation_backend_ready is true: the probe shows a backend, not a worker run.
    return Json{{"actor", actor("korvanta_component", "trialworks_isolation")},
                {"workstack_id", nullptr},
                {"proof_level", "signed_isolation_preflight"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims",
                 {{"host_environment", host},
                  {"selected_backend", std::move(backend)},
                  {"candidates_total", candidates->size()},
                  {"isolation_backend_ready",
                   core::json_copy_or(core::json_at(source, "/readiness/isolation_backend_ready"), false)},
                  {"user_namespace_available",
                   core::json_copy_or(core::json_at(source, "/capabilities/user_namespace_available"), false)},
                  {"mount_namespace_available",
                   core::json_copy_or(core::json_at(source, "/capabilities/mount_namespace_available"), false)},
                  {"network_namespace_available",
                   core::json_copy_or(core::json_at(source, "/capabilities/network_namespace_available"), false)},
                  {"pid_namespace_available",
                   core::json_copy_or(core::json_at(source, "/capabilities/pid_namespace_available"), false)},
                  {"host_root_hidden_in_canary",
                   core::json_copy_or(core::json_at(source, "/capabilities/host_root_hidden_in_canary"), false)},
                  {"worker_execution_ready", false},
                  {"scientific_eligible", false}}}};
}

Result experiment_arm(const Json& source) {
    KVH_TRY(agent_bench::validate_trialworks_compile_result(source));
    // The experiment is nested one level down in the compile result, so these paths start at
    // /experiment, while the integrity digest is read from the top of the document.
    auto id = KVH_TRY(check_evidence_workstack_id(source, "/experiment/workstack_ref/workstack_id"));
    auto level = KVH_TRY(check_evidence_enum(source, "/experiment/claim_level", {"exploratory", "scientific"},
                                             "Niveau de preuve TrialWorks"));
    // The pointer and type tests guard get_ref. The identifier is then stored exactly as it stands
    // in the source, because the shape test does not trim.
    const Json* experiment = core::json_at(source, "/experiment/experiment_id");
    if (experiment == nullptr || !experiment->is_string() ||
        !is_trialworks_experiment_id(experiment->get_ref<const std::string&>())) {
        return fail("Identifiant TrialWorks invalide pour Evidence Ledger.");
    }
    // Only the sizes of the two lists are stored. They are still required to be arrays, as
    // length_at would turn a missing list into a total of 0 and make it look like an experiment
    // without stacks or seeds.
    const Json* stacks = core::json_at(source, "/experiment/candidate_stacks");
    if (stacks == nullptr || !stacks->is_array()) return fail("Stacks TrialWorks absentes pour Evidence Ledger.");
    const Json* seeds = core::json_at(source, "/experiment/protocol/seeds");
    if (seeds == nullptr || !seeds->is_array()) return fail("Seeds TrialWorks absents pour Evidence Ledger.");
    // The three readiness flags come from the source and default to false. Scores and winner are
    // fixed at false, since a compiled experiment has not been run.
    return Json{
        {"actor", actor("korvanta_component", "trialworks")},
        {"workstack_id", std::move(id)},
        {"proof_level", "signed_benchmark_preflight"},
        {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
        {"claims",
         {{"experiment_id", *experiment},
          {"benchmark_id", core::json_copy_or_null(core::json_at(source, "/experiment/benchmark/id"))},
          {"benchmark_version", core::json_copy_or_null(core::json_at(source, "/experiment/benchmark/version"))},
          {"claim_level", level},
          {"candidate_stacks_total", stacks->size()},
          {"seeds_total", seeds->size()},
          {"protocol_ready", core::json_copy_or(core::json_at(source, "/experiment/readiness/protocol_ready"), false)},
          {"exploratory_ready",
           core::json_copy_or(core::json_at(source, "/experiment/readiness/exploratory_ready"), false)},
          {"scientific_ready",
           core::json_copy_or(core::json_at(source, "/experiment/readiness/scientific_ready"), false)},
          {"scores_computed", false},
          {"winner_declared", false}}}};
}

Result reference_pilot_arm(const Json& source) {
    // The copied values below get no further check in this arm, so their shape depends on this
    // validator alone.
    KVH_TRY(agent_bench::validate_reference_pilot_result(source));
    // The two durations are stored separately and also summed: 40 ms for the worker and 60 for the
    // evaluator give a latency_ms of 100.
    const std::uint64_t worker = counted(source, "/worker/duration_ms");
    const std::uint64_t evaluator = counted(source, "/evaluator/duration_ms");
    // This run proves the runner and the evaluator with a reference submission. That is why those
    // two claims are true while candidate_stack_executed is false. No workstack is involved, and
    // the cost is a known 0.
    return Json{
        {"actor", actor("korvanta_component", "trialworks_runner")},
        {"workstack_id", nullptr},
        {"proof_level", "isolated_reference_run"},
        {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
        {"claims",
         {{"pilot_id", core::json_copy_or_null(core::json_at(source, "/pilot_id"))},
          {"benchmark_id", core::json_copy_or_null(core::json_at(source, "/benchmark/id"))},
          {"selected_backend", core::json_copy_or_null(core::json_at(source, "/selected_backend"))},
          {"worker_kind", core::json_copy_or_null(core::json_at(source, "/worker/kind"))},
          {"evaluator_kind", core::json_copy_or_null(core::json_at(source, "/evaluator/kind"))},
          {"reference_runner_verified", true},
          {"independent_visible_evaluator_verified", true},
          {"candidate_stack_executed", false},
          {"hidden_suite_used", false},
          {"scientific_eligible", false},
          {"submission_digest", core::json_copy_or_null(core::json_at(source, "/evaluator/submission_digest"))},
          {"worker_duration_ms", worker},
          {"evaluator_duration_ms", evaluator}}},
        {"execution",
         {{"started", true}, {"latency_ms", worker + evaluator}, {"api_cost_eur", 0}, {"cost_status", "not_incurred"}}},
        {"validation", {{"source_contract_valid", true}, {"independent_run_verification", true}}},
        {"human_decision", {{"status", "explicitly_confirmed_reference_pilot"}}}};
}

Result candidate_arm(const Json& source) {
    KVH_TRY(agent_bench::validate_candidate_result(source));
    auto candidate =
        KVH_TRY(check_evidence_candidate_id(core::text_at(source, "/candidate/candidate_id").value_or("")));
    // The model reference obeys the same rules as a candidate identifier, which allow a slash and
    // a colon: "org/model:7b" passes, "/org/model" does not.
    auto model = KVH_TRY(check_evidence_candidate_id(core::text_at(source, "/candidate/model_ref").value_or("")));
    auto runtime =
        KVH_TRY(check_evidence_enum(source, "/candidate/runtime", {"native", "wsl"}, "Runtime du candidat Ollama"));
    // Four stages, each read as 0 when its duration is missing. Stage times of 5000, 20, 300 and
    // 80 ms give a latency_ms of 5400, and the claims keep the four parts so that the sum can be
    // traced back.
    const std::uint64_t generation = counted(source, "/generation/duration_ms");
    const std::uint64_t evaluator = counted(source, "/evaluator/duration_ms");
    const std::uint64_t browser = counted(source, "/browser_evaluator/duration_ms");
    const std::uint64_t hidden = counted(source, "/hidden_evaluator/duration_ms");
    // Unlike the reference and arena pilots, this entry states that the hidden suite was used.
    // Only the totals of its seeds and passed checks are copied, and the claim
    // hidden_observations_returned is false. The cost is 0 for the API, with a status saying that
    // energy was not measured.
    return Json{{"actor", actor("korvanta_component", "trialworks_candidate_runner")},
                {"workstack_id", nullptr},
                {"proof_level", "isolated_visible_and_hidden_holdout_candidate"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims",
                 {{"run_id", core::json_copy_or_null(core::json_at(source, "/run_id"))},
                  {"benchmark_id", core::json_copy_or_null(core::json_at(source, "/benchmark/id"))},
                  {"candidate_id", candidate},
                  {"model_ref", model},
                  {"runtime", runtime},
                  {"selected_backend", core::json_copy_or_null(core::json_at(source, "/selected_backend"))},
                  {"candidate_generation_verified", true},
                  {"candidate_submission_structure_verified", true},
                  {"visible_browser_execution_verified", true},
                  {"gameplay_verified", true},
                  {"public_generation_prompt_only", true},
                  {"visible_contract_public", true},
                  {"visible_seeds_total", counted(source, "/browser_evaluator/seeds_total")},
                  {"visible_viewports_total", counted(source, "/browser_evaluator/viewports_total")},
                  {"visible_checks_passed", counted(source, "/browser_evaluator/checks_passed")},
                  {"screenshots_total", length_at(source, "/browser_evaluator/screenshots")},
                  {"hidden_suite_used", true},
                  {"hidden_evaluator_verified", true},
                  {"hidden_seeds_total", counted(source, "/hidden_evaluator/hidden_seeds_total")},
                  {"hidden_checks_passed", counted(source, "/hidden_evaluator/private_checks_passed")},
                  {"hidden_observations_returned", false},
                  {"holdout_check_families_public_in_source", true},
                  {"same_user_vault_isolation_enforced", false},
                  {"scientific_eligible", false},
                  {"winner_declared", false},
                  {"submission_digest", core::json_copy_or_null(core::json_at(source, "/submission/digest"))},
                  {"generation_duration_ms", generation},
                  {"evaluator_duration_ms", evaluator},
                  {"browser_evaluator_duration_ms", browser},
                  {"hidden_evaluator_duration_ms", hidden},
                  {"eval_count", counted(source, "/generation/eval_count")}}},
                {"execution",
                 {{"started", true},
                  {"latency_ms", generation + evaluator + browser + hidden},
                  {"api_cost_eur", 0},
                  {"cost_status", "api_not_incurred_energy_not_measured"}}},
                {"validation", {{"source_contract_valid", true}, {"independent_run_verification", true}}},
                {"human_decision", {{"status", "explicitly_confirmed_local_candidate"}}}};
}

// ---- Stack arena run, failure, scoreboard, compass and finish review ----

Json stack_actor() { return actor("korvanta_component", "trialworks_stack_arena"); }

// The latency is the evaluation time alone. The elapsed time of the whole attempt is another
// figure, which add_attempt_claims stores as elapsed_ms. A cost missing from the source stays
// null, so it cannot be mistaken for a free run.
Json stack_execution(const Json& source) {
    return Json{{"started", true},
                {"latency_ms", counted(source, "/timing/evaluation_ms")},
                {"api_cost_eur", core::json_copy_or_null(core::json_at(source, "/cost/api_overage_eur"))},
                {"cost_status", "declared_observation_with_unknowns_preserved"}};
}

// For entries that derive or review something and run nothing: scoreboard, compass and finish
// review. Here the latency is 0, whereas the append's fallback for a missing execution has null.
Json read_only_execution() {
    return Json{{"started", false}, {"latency_ms", 0}, {"api_cost_eur", 0}, {"cost_status", "not_incurred"}};
}

// The source contract is stated as valid in both cases, because an arm gets this far only after
// its validator accepted the source.
Json validation(bool independent) {
    return Json{{"source_contract_valid", true}, {"independent_run_verification", independent}};
}

// The claims a run and a failure share.
void add_attempt_claims(const Json& source, std::string lane, Json& claims) {
    // Spelling out the first std::pair gives the list its element type; the plain braces after it
    // are converted to that type. A value missing from the source becomes null here, so the claim
    // is present in each entry even when nothing is known.
    for (const auto& [claim, pointer] : {std::pair{"plan_id", "/plan_ref/plan_id"},
                                         {"plan_digest", "/plan_ref/plan_digest"},
                                         {"benchmark_id", "/benchmark/id"},
                                         {"task_id", "/task/id"},
                                         {"task_family", "/task/task_family"},
                                         {"artifact_digest", "/artifact/digest"},
                                         {"known_marginal_components_eur", "/cost/known_marginal_components_eur"}}) {
        claims[claim] = core::json_copy_or_null(core::json_at(source, pointer));
    }
    // Counters take the other route: a missing one becomes 0 and not null.
    for (const auto& [claim, pointer] : {std::pair{"elapsed_ms", "/timing/elapsed_ms"},
                                         {"semantic_interventions", "/autonomy/semantic_interventions"},
                                         {"manual_edits", "/autonomy/manual_edits"},
                                         {"permission_clicks", "/autonomy/permission_clicks"}}) {
        claims[claim] = counted(source, pointer);
    }
    // These assignments overwrite a claim of the same name, so a caller must not set one of the
    // names used in this function for a purpose of its own.
    claims["lane"] = std::move(lane);
    claims["marginal_cost_complete"] = core::json_copy_or(core::json_at(source, "/cost/marginal_cost_complete"), false);
    claims["arrangement_attribution"] = "user_declared";
    // Limits that hold for each attempt, whatever its result: the arrangement is what the user
    // declared, and the entry makes no claim about who made the artifact.
    for (const char* fixed : {"artifact_authorship_verified", "subscription_automation", "raw_artifact_stored",
                              "scientific_eligible", "winner_declared"}) {
        claims[fixed] = false;
    }
}

Result stack_run_arm(const Json& source) {
    // A run and a failure are built the same way: validate, check the lane, set the claims of the
    // kind, add the shared ones, then wrap them in the projection.
    KVH_TRY(agent_bench::validate_stack_run_result(source));
    auto lane = KVH_TRY(check_evidence_enum(source, "/plan_ref/lane", {"local", "hybrid", "subscription"},
                                            "Lane TrialWorks Stack Arena"));
    // The claims only a successful run has. Passed and total checks are stored side by side, so a
    // result such as 18 of 20 stays visible. Unknown cost components are counted and not named.
    Json claims = {{"run_id", core::json_copy_or_null(core::json_at(source, "/run_id"))},
                   {"objective_checks_total", counted(source, "/quality/objective_checks_total")},
                   {"objective_checks_passed", counted(source, "/quality/objective_checks_passed")},
                   {"unknown_components_total", length_at(source, "/cost/unknown_components")},
                   {"hidden_holdout_used", true}};
    // The lane is handed over by move, so it must not be read after this call.
    add_attempt_claims(source, std::move(lane), claims);
    return Json{{"actor", stack_actor()},
                {"workstack_id", nullptr},
                {"proof_level", "isolated_imported_artifact_run"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims", std::move(claims)},
                {"execution", stack_execution(source)},
                {"validation", validation(true)},
                {"human_decision", {{"status", "explicitly_selected_and_confirmed_in_native_ui"}}}};
}

Result stack_failure_arm(const Json& source) {
    KVH_TRY(agent_bench::validate_stack_failure_receipt(source));
    auto lane = KVH_TRY(check_evidence_enum(source, "/plan_ref/lane", {"local", "hybrid", "subscription"},
                                            "Lane du recu d'echec TrialWorks"));
    // The status is stored as text in the outcome claim, while the flag read below decides the
    // proof level.
    auto outcome = KVH_TRY(check_evidence_enum(source, "/outcome/status",
                                               {"conclusive_artifact_failure", "inconclusive_evaluation_failure"},
                                               "Issue du recu d'echec TrialWorks"));
    // Only an explicit true makes the failure conclusive. Any other value gives the weaker level,
    // bounded_inconclusive_evaluation_failure, so doubt does not count against the artifact.
    const bool conclusive = core::bool_at(source, "/outcome/conclusive") == true;
    // Whether the attempt counts towards reliability is taken from the source, with false when
    // absent. comparison_eligible is false for each failure, conclusive or not. The stage and
    // reason code are kept, and the entry states that the raw error is not.
    Json claims = {
        {"attempt_id", core::json_copy_or_null(core::json_at(source, "/attempt_id"))},
        {"outcome", outcome},
        {"stage", core::json_copy_or_null(core::json_at(source, "/outcome/stage"))},
        {"reason_code", core::json_copy_or_null(core::json_at(source, "/outcome/reason_code"))},
        {"conclusive", conclusive},
        {"reliability_denominator_eligible",
         core::json_copy_or(core::json_at(source, "/readiness/reliability_denominator_eligible"), false)},
        {"comparison_eligible", false},
        {"raw_error_stored", false},
    };
    add_attempt_claims(source, std::move(lane), claims);
    // A failed attempt still says that execution started and was verified: what is verified is the
    // attempt and its receipt, not a success.
    return Json{
        {"actor", stack_actor()},
        {"workstack_id", nullptr},
        {"proof_level", conclusive ? "bounded_conclusive_artifact_failure" : "bounded_inconclusive_evaluation_failure"},
        {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
        {"claims", std::move(claims)},
        {"execution", stack_execution(source)},
        {"validation", validation(true)},
        {"human_decision", {{"status", "explicitly_selected_and_confirmed_in_native_ui"}}}};
}

Result stack_scoreboard_arm(const Json& source) {
    // The aggregate is reduced to totals and flags. The arrangements and the frontier are only
    // measured by length, so four arrangements become arrangements_total 4 and their metrics stay
    // in the source document.
    KVH_TRY(agent_bench::validate_stack_scoreboard(source));
    // Verification is false because the scoreboard adds up earlier runs and performs none itself,
    // and the human decision says that none was required. The missing cost_included flag reads as
    // false, so a frontier is not said to include costs without a statement to that effect.
    return Json{{"actor", stack_actor()},
                {"workstack_id", nullptr},
                {"proof_level", "exploratory_multi_run_aggregate"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims",
                 {{"status", core::json_copy_or_null(core::json_at(source, "/status"))},
                  {"benchmark_id", core::json_copy_or_null(core::json_at(source, "/benchmark/id"))},
                  {"task_id", core::json_copy_or_null(core::json_at(source, "/task/id"))},
                  {"task_family", core::json_copy_or_null(core::json_at(source, "/task/task_family"))},
                  {"attempts_total", counted(source, "/attempts_total")},
                  {"runs_total", counted(source, "/runs_total")},
                  {"failure_receipts_total", counted(source, "/failure_receipts_total")},
                  {"conclusive_failures_total", counted(source, "/conclusive_failures_total")},
                  {"inconclusive_attempts_total", counted(source, "/inconclusive_attempts_total")},
                  {"arrangements_total", length_at(source, "/arrangements")},
                  {"pareto_frontier_total", length_at(source, "/pareto/frontier_plan_digests")},
                  {"cost_included", core::json_copy_or(core::json_at(source, "/pareto/cost_included"), false)},
                  {"arrangement_attribution", "user_declared"},
                  {"artifact_authorship_verified", false},
                  {"cross_task_aggregation", false},
                  {"raw_metrics_preserved", true},
                  {"scientific_superiority_claimed", false},
                  {"winner_declared", false}}},
                {"execution", read_only_execution()},
                {"validation", validation(false)},
                {"human_decision", {{"status", "not_required_aggregate_only"}}}};
}

Result stack_compass_arm(const Json& source) {
    KVH_TRY(agent_bench::validate_stack_compass(source));
    // Four lenses keep their plans as arrangement records, from which the digests are picked; the
    // pareto shortlist already holds a digest list, which is copied. When a lens is missing, both
    // ways give an empty array and not null. The scoreboard digest ties the decision to the
    // aggregate it was derived from.
    Json claims = {
        {"status", core::json_copy_or_null(core::json_at(source, "/status"))},
        {"benchmark_id", core::json_copy_or_null(core::json_at(source, "/scope/benchmark_id"))},
        {"task_id", core::json_copy_or_null(core::json_at(source, "/scope/task_id"))},
        {"task_family", core::json_copy_or_null(core::json_at(source, "/scope/task_family"))},
        {"source_scoreboard_sha256", core::json_copy_or_null(core::json_at(source, "/source_ref/scoreboard_digest"))},
        {"eligible_arrangements", counted(source, "/readiness/eligible_arrangements")},
        {"excluded_arrangements", counted(source, "/readiness/excluded_arrangements")},
        {"minimum_commitment_plan_digests", collect_lens_plan_digests(source, "minimum_declared_monthly_commitment")},
        {"fastest_plan_digests", collect_lens_plan_digests(source, "fastest_wall_clock")},
        {"autonomy_plan_digests", collect_lens_plan_digests(source, "highest_autonomy")},
        {"reliability_plan_digests", collect_lens_plan_digests(source, "highest_observed_reliability")},
        {"pareto_plan_digests",
         core::json_copy_or(core::json_at(source, "/lenses/pareto_shortlist/plan_digests"), Json::array())},
        {"arrangement_attribution", "user_declared"},
        {"artifact_authorship_verified", false},
        {"exact_versions_required", true},
        {"ties_preserved", true},
        {"lower_declared_commitment_passed_objective_gate",
         core::json_copy_or(core::json_at(source, "/anti_fomo/lower_declared_commitment_passed_objective_gate"),
                            false)},
        {"more_expensive_not_proven_necessary_for_objective_pass",
         core::json_copy_or(core::json_at(source, "/anti_fomo/more_expensive_not_proven_necessary_for_objective_pass"),
                            false)},
    };
    // Conclusions that a compass entry must not suggest, stated as false. They are set after the
    // copied claims and do not depend on the source.
    for (const char* fixed :
         {"overall_sufficiency_claimed", "reliability_equivalence_claimed", "hidden_composite_score_used",
          "human_finish_review_used", "subscription_purchase_recommended", "subscription_cancellation_recommended",
          "scientific_superiority_claimed", "winner_declared", "raw_metrics_stored", "raw_artifact_stored"}) {
        claims[fixed] = false;
    }
    // A compass only derives from a scoreboard, so it shares the execution and validation of the
    // read-only arms and records that no human decision was required.
    return Json{{"actor", actor("korvanta_component", "trialworks_stack_compass")},
                {"workstack_id", nullptr},
                {"proof_level", "bounded_multi_lens_stack_decision"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims", std::move(claims)},
                {"execution", read_only_execution()},
                {"validation", validation(false)},
                {"human_decision", {{"status", "not_required_read_only_derivation"}}}};
}

Result finish_review_arm(const Json& source) {
    KVH_TRY(agent_bench::validate_finish_review_receipt(source));
    Json claims = Json::object();
    // Identifiers and digests, null when absent. The claim source_run_integrity_sha256 is the key
    // by which find_finish_review_evidence keeps a run to one review, so its name and the path in
    // that function have to change together.
    for (const auto& [claim, pointer] : {std::pair{"review_id", "/review_id"},
                                         {"source_run_id", "/source_ref/run_id"},
                                         {"source_run_integrity_sha256", "/source_ref/run_integrity_digest"},
                                         {"plan_digest", "/source_ref/plan_digest"},
                                         {"artifact_digest", "/source_ref/artifact_digest"},
                                         {"benchmark_id", "/source_ref/benchmark_id"},
                                         {"task_id", "/source_ref/task_id"},
                                         {"task_family", "/source_ref/task_family"},
                                         {"review_scope", "/assessment/scope"},
                                         {"review_method", "/assessment/method"},
                                         {"owner_finish_band", "/assessment/owner_finish_band"}}) {
        claims[claim] = core::json_copy_or_null(core::json_at(source, pointer));
    }
    // Marks and check counts are numbers, and a missing one reads as 0. The mean is copied from
    // the receipt and not computed from the axes again.
    for (const auto& [claim, pointer] : {std::pair{"objective_checks_passed", "/source_ref/objective_checks_passed"},
                                         {"objective_checks_total", "/source_ref/objective_checks_total"},
                                         {"visual_coherence", "/assessment/axes/visual_coherence"},
                                         {"interaction_clarity", "/assessment/axes/interaction_clarity"},
                                         {"desktop_finish", "/assessment/axes/desktop_finish"},
                                         {"mobile_finish", "/assessment/axes/mobile_finish"},
                                         {"perceived_responsiveness", "/assessment/axes/perceived_responsiveness"},
                                         {"owner_finish_mean_tenths", "/assessment/owner_finish_mean_tenths"}}) {
        claims[claim] = counted(source, pointer);
    }
    // The owner's marks stand beside the objective results and do not alter them: the entry says
    // that no score, scoreboard or comparison is affected.
    for (const char* fixed :
         {"blind_review", "independent_reviewer", "objective_score_modified", "scoreboard_quality_modified",
          "comparison_eligible", "pareto_eligible", "scientific_eligible", "winner_declared", "raw_artifact_stored",
          "screenshot_stored", "free_text_stored"}) {
        claims[fixed] = false;
    }
    // The actor is the person and not a component. Nothing was executed, and verification is false
    // because the marks are one owner's own observation.
    return Json{{"actor", actor("human_operator", "local_owner")},
                {"workstack_id", nullptr},
                {"proof_level", "structured_owner_finish_review"},
                {"source_integrity_sha256", core::json_copy_or_null(core::json_at(source, "/integrity/digest"))},
                {"claims", std::move(claims)},
                {"execution", read_only_execution()},
                {"validation", validation(false)},
                {"human_decision",
                 {{"status", "structured_owner_finish_recorded"},
                  {"native_ui", true},
                  {"scope", "owner_observed_artifact_finish_v1"}}}};
}

// ---- Local action lane receipts ----

Result local_action_arm(const Json& receipt) {
    // Run here as well as in record_local_action_evidence, because a receipt can also arrive
    // through the general append command, which does not call it. The reads by plain index below
    // depend on it: it has proven that both digests are there.
    KVH_TRY(check_local_action_receipt_evidence(receipt));
    const bool started = receipt.at(Json::json_pointer("/execution/started")).get<bool>();
    // The check has already accepted these values. Reading them through check_evidence_enum again
    // gives the strings to store and a message that names the field at fault.
    auto action = KVH_TRY(check_evidence_enum(receipt, "/action", {"install_model", "benchmark_model", "export_report"},
                                              "Action locale"));
    auto state =
        KVH_TRY(check_evidence_enum(receipt, "/state", {"completed", "failed", "rejected"}, "Etat Action Lane"));
    auto status = KVH_TRY(check_evidence_enum(receipt, "/human_decision/status",
                                              {"explicitly_approved_in_native_ui", "explicitly_rejected_in_native_ui"},
                                              "Decision humaine Action Lane"));
    // Absent and null both mean not consumed. Only that yes or no goes into the claims, not the
    // time.
    const Json* consumed = core::json_at(receipt, "/capability/consumed_at_ms");
    // The session appears as a digest only, copied from the receipt, and the entry states that the
    // capability secret, prompts, outputs and export content are not stored. A missing success
    // flag reads as false.
    Json claims = {
        {"request_id", core::json_copy_or_null(core::json_at(receipt, "/request_id"))},
        {"session_id_sha256", receipt["session_id_sha256"]},
        {"client_id", core::json_copy_or_null(core::json_at(receipt, "/client_id"))},
        {"action", action},
        {"state", state},
        {"plan_sha256", receipt["plan_sha256"]},
        {"target", core::json_copy_or_null(core::json_at(receipt, "/target"))},
        {"success", core::json_copy_or(core::json_at(receipt, "/execution/success"), false)},
        {"capability_issued", core::json_copy_or(core::json_at(receipt, "/capability/issued"), false)},
        {"capability_consumed", consumed != nullptr && !consumed->is_null()},
        {"capability_secret_stored", false},
        {"raw_prompt_stored", false},
        {"raw_model_output_stored", false},
        {"export_content_stored", false},
    };
    // The started flag selects one of two consistent entries. When true, the actor is
    // local_action_lane, the proof level is the execution receipt and verification is true. When
    // false, the same receipt type documents a refusal: the actor is the owner, the proof level is
    // the human decision and verification is false.
    return Json{
        {"actor", started ? actor("korvanta_component", "local_action_lane") : actor("human_operator", "local_owner")},
        {"workstack_id", nullptr},
        {"proof_level", started ? "signed_local_action_execution_receipt" : "signed_local_action_human_decision"},
        {"source_integrity_sha256", receipt["integrity"]["digest"]},
        {"claims", std::move(claims)},
        {"execution",
         {{"started", started},
          {"latency_ms", core::json_copy_or(core::json_at(receipt, "/execution/elapsed_ms"), 0)},
          {"api_cost_eur", 0},
          {"cost_status", started ? "local_action_no_api_cost" : "not_incurred"}}},
        {"validation", {{"source_contract_valid", true}, {"independent_run_verification", started}}},
        {"human_decision", {{"status", status}, {"native_ui", true}}},
    };
}

// ---- Parlavel receipts ----

Result parlavel_arm(const Json& receipt) {
    // Must precede the reads by plain index further down. On a const document the JSON library's
    // operator[] does not report a missing key, so those members have to be known to exist.
    KVH_TRY(contributions::validate_parlavel_receipt(receipt));
    // One list covers both event types served by this arm; which of the two applies is read from
    // the receipt.
    auto action = KVH_TRY(check_evidence_enum(receipt, "/action", {"export", "revoke"}, "Action Parlavel"));
    auto status = KVH_TRY(check_evidence_enum(receipt, "/human_decision/status",
                                              {"explicitly_approved_in_native_ui", "explicitly_revoked_in_native_ui"},
                                              "Decision Parlavel"));
    const bool exported = action == "export";
    // The file name and destination are null when the receipt has no file part, and the deletion
    // flag is then false. The remaining claims are constants that keep an export from being read
    // as more than a local file: nothing sent, nothing verified by a community, no place on a
    // leaderboard.
    Json claims = {
        {"action", action},
        {"contribution_id", receipt["contribution_id"]},
        {"observation_sha256", receipt["observation_sha256"]},
        {"document_sha256", receipt["document_sha256"]},
        {"destination", core::json_copy_or_null(core::json_at(receipt, "/file/destination"))},
        {"filename", core::json_copy_or_null(core::json_at(receipt, "/file/filename"))},
        {"file_deleted", core::json_copy_or(core::json_at(receipt, "/file/deleted"), false)},
        {"path_stored", false},
        {"network_sent", false},
        {"field_test_proof", false},
        {"community_verified", false},
        {"leaderboard_eligible", false},
        {"prompt_stored", false},
        {"model_output_stored", false},
        {"machine_key_stored", false},
    };
    // Both actions are local acts of the owner, so actor, execution and cost are the same and only
    // the proof level tells an export from a revocation. The latency is a fixed 0, not a
    // measurement.
    return Json{
        {"actor", actor("human_operator", "local_owner")},
        {"workstack_id", nullptr},
        {"proof_level", exported ? "signed_local_opt_in_export_receipt" : "signed_local_opt_in_revocation_receipt"},
        {"source_integrity_sha256", receipt["integrity"]["digest"]},
        {"claims", std::move(claims)},
        {"execution",
         {{"started", true}, {"latency_ms", 0}, {"api_cost_eur", 0}, {"cost_status", "local_export_no_api_cost"}}},
        {"validation", {{"source_contract_valid", true}, {"independent_run_verification", true}}},
        {"human_decision", {{"status", status}, {"native_ui", true}}},
    };
}

using Arm = Result (*)(const Json&);

// One row of the table below: the exact event type and the function that projects its source.
struct Dispatch {
    std::string_view event_type;
    Arm arm;
};

// Adding an event type takes a row here and an arm above. Two arms serve two rows each, the local
// action and Parlavel ones. An arm receives only the source and not the event type, so it has to
// tell its cases apart from the document. Each row spells out Dispatch because the array's type
// and size are deduced from the elements.
constexpr std::array kDispatch = {
    Dispatch{"board_observed", board_arm},
    Dispatch{"workstack_compiled", workstack_arm},
    Dispatch{"capability_routing_proposed", routing_arm},
    Dispatch{"workstack_arena_codex_pilot_verified", arena_pilot_arm},
    Dispatch{"workstack_human_review_recorded", human_review_arm},
    Dispatch{"trialworks_experiment_compiled", experiment_arm},
    Dispatch{"trialworks_isolation_probed", isolation_arm},
    Dispatch{"trialworks_reference_pilot_verified", reference_pilot_arm},
    Dispatch{"trialworks_ollama_candidate_verified", candidate_arm},
    Dispatch{"trialworks_stack_run_verified", stack_run_arm},
    Dispatch{"trialworks_stack_failure_recorded", stack_failure_arm},
    Dispatch{"trialworks_stack_scoreboard_compiled", stack_scoreboard_arm},
    Dispatch{"trialworks_stack_compass_compiled", stack_compass_arm},
    Dispatch{"trialworks_stack_finish_review_recorded", finish_review_arm},
    Dispatch{"local_action_decision_recorded", local_action_arm},
    Dispatch{"local_action_execution_recorded", local_action_arm},
    Dispatch{"parlavel_export_recorded", parlavel_arm},
    Dispatch{"parlavel_revocation_recorded", parlavel_arm},
};

// The shared search behind the three lookups below, a walk over the entries that stops at the
// first match. The event type has to match too, so the same digest under another type is not a
// hit. An entry without the member at the pointer simply does not match.
bool scan(const Json& entries, std::string_view event_type, const char* pointer, std::string_view text) {
    if (!entries.is_array()) return false;
    for (const Json& entry : entries) {
        if (core::text_at(entry, "/event_type") != event_type) continue;
        if (core::text_at(entry, pointer) == text) return true;
    }
    return false;
}

}  // namespace

// The comparison is exact, so case and surrounding spaces count; append_evidence_entry trims the
// type before it gets here.
Result build_evidence_entry(std::string_view event_type, const Json& source) {
    for (const Dispatch& d : kDispatch) {
        if (d.event_type == event_type) return d.arm(source);
    }
    return fail("Type de preuve Evidence Ledger inconnu.");
}

std::expected<std::string, std::string> check_evidence_enum(const Json& source, const char* pointer,
                                                            std::initializer_list<std::string_view> allowed,
                                                            std::string_view label) {
    // A null pointer is not one of the allowed values, so a missing member gives the same error as
    // a wrong one, and the get below runs only on a matching string. The label starts the message:
    // "Statut Vodavarur" leads to "Statut Vodavarur invalide pour Evidence Ledger."
    const Json* value = core::json_at(source, pointer);
    if (core::json_is_one_of(value, allowed)) return value->get<std::string>();
    return fail(std::string(label) + " invalide pour Evidence Ledger.");
}

Result check_evidence_workstack_id(const Json& source, const char* pointer) {
    const Json* value = core::json_at(source, pointer);
    // A view into the source document, so nothing is copied before the identifier has passed.
    // Numbers and other types do not reach get_ref.
    const std::string_view raw =
        value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : "";
    const std::string_view id = core::trim_unicode_white_space(raw);
    // The length is tested after trimming and counts bytes, from 3 to 128. "  ws-12 " is accepted
    // and stored as "ws-12"; "WS-12" and "ws-a.1" are refused, the first for its prefix and the
    // second for the dot.
    if (id.size() < 3 || id.size() > 128 || !id.starts_with("ws-") || !id_chars(id, "_-")) {
        return fail("Identifiant Vodavarur invalide pour Evidence Ledger.");
    }
    return Json(std::string(id));
}

std::expected<std::string, std::string> check_evidence_candidate_id(std::string_view text) {
    const std::string_view id = core::trim_unicode_white_space(text);
    // Slashes and dots are allowed, since names like "org/model:7b" need them, but not in the
    // forms that would make the text read as a path: a leading slash, ".." or "//". So "a/../b"
    // and "a//b" are refused although each of their characters is allowed. Text made only of white
    // space is empty after the trim and refused too.
    if (id.empty() || id.size() > 320 || id.starts_with('/') || id.find("..") != std::string_view::npos ||
        id.find("//") != std::string_view::npos || !id_chars(id, "-./:_")) {
        return fail("Identifiant de candidat Evidence Ledger invalide.");
    }
    // Answers the trimmed text, so callers should store this result and not the value they passed
    // in.
    return std::string(id);
}

bool is_trialworks_experiment_id(std::string_view text) {
    // Stricter than the workstack check in that nothing is trimmed: "tw-7" passes and " tw-7" does
    // not. Lengths run from 3 to 64 bytes.
    return text.size() >= 3 && text.size() <= 64 && text.starts_with("tw-") && id_chars(text, "_-");
}

std::size_t count_available_entries(const Json& array) {
    std::size_t count = 0;
    if (!array.is_array()) return 0;
    for (const Json& item : array) {
        // Only the JSON boolean true counts. Of the three items {"available": true}, {"available":
        // 1} and {}, one is counted. The object test comes first, as indexing an item of another
        // type would throw.
        if (item.is_object() && item.contains("available") && item["available"] == true) ++count;
    }
    return count;
}

std::vector<std::string> collect_role_names(const Json* value) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& item : *value) {
        // Unknown names and items of other types are skipped without an error. Order and repeats
        // are kept, so the result can be shorter than the list but is not rearranged. The
        // comparison proves the item to be a string before it is converted.
        if (item == "planner" || item == "worker" || item == "independent_verifier") out.push_back(item);
    }
    return out;
}

Json collect_plan_digests(const Json& array) {
    Json out = Json::array();
    if (!array.is_array()) return out;
    for (const Json& item : array) {
        // Items without a digest are skipped, so the result may be shorter than the input. Equal
        // digests are not merged, and the order of the source is kept.
        if (item.is_object() && item.contains("plan_digest")) out.push_back(item["plan_digest"]);
    }
    return out;
}

Json collect_lens_plan_digests(const Json& document, std::string_view lens) {
    // For fastest_wall_clock this gives "/lenses/fastest_wall_clock/arrangements". The lens goes
    // into the pointer as it is, so its name must not contain a slash or a tilde, which have a
    // meaning of their own in JSON pointers.
    const std::string pointer = "/lenses/" + std::string(lens) + "/arrangements";
    const Json* found = core::json_at(document, pointer);
    return found != nullptr && found->is_array() ? collect_plan_digests(*found) : Json::array();
}

bool find_duplicate_evidence(const Json& entries, std::string_view event_type, std::string_view digest) {
    // A duplicate is the same event type with the same digest of the whole source. One changed
    // member makes another document, and the same document under another type is a new entry as
    // well.
    return scan(entries, event_type, "/evidence/source_document_sha256", digest);
}

bool find_finish_review_evidence(const Json& entries, std::string_view run_digest) {
    // Looks at the reviewed run and not at the review, so two reviews with different marks still
    // meet on the same run digest.
    return scan(entries, "trialworks_stack_finish_review_recorded", "/evidence/claims/source_run_integrity_sha256",
                run_digest);
}

bool find_human_review_evidence(const Json& entries, std::string_view arena_digest) {
    // The same search for human decisions, over the claim that human_review_arm writes.
    return scan(entries, "workstack_human_review_recorded", "/evidence/claims/source_arena_integrity_sha256",
                arena_digest);
}

std::expected<void, std::string> check_local_action_receipt_evidence(const Json& receipt) {
    // Each of these must be present and false. A receipt that leaves one out is refused as well,
    // so a new flag added here also turns away older receipts that lack it.
    constexpr std::array kFalseFlags = {
        "/privacy/raw_source_stored",  "/privacy/raw_prompt_stored",     "/privacy/raw_model_output_stored",
        "/privacy/credentials_stored", "/privacy/export_content_stored", "/privacy/capability_secret_stored",
        "/capability/secret_stored",   "/capability/secret_exposed",
    };
    // Schema and contract version are compared exactly, which ties this check to one version of
    // the receipt. The two digests are tested for their form here; local_action_arm relies on that
    // when it copies them.
    bool conforming = core::text_at(receipt, "/schema") == "korvanta.local_action_receipt.v0" &&
                      core::text_at(receipt, "/contract_version") == "2026-07-28-native-consent-v1" &&
                      core::json_is_one_of(core::json_at(receipt, "/action"),
                                           {"benchmark_model", "install_model", "export_report"}) &&
                      core::json_is_one_of(core::json_at(receipt, "/state"), {"failed", "rejected", "completed"}) &&
                      core::json_is_hex_digest(core::json_at(receipt, "/plan_sha256")) &&
                      core::json_is_hex_digest(core::json_at(receipt, "/session_id_sha256"));
    // Once false the result stays false, so one bad flag is enough and the receipt gets a single
    // general message.
    for (const char* flag : kFalseFlags) conforming = conforming && core::bool_at(receipt, flag) == false;
    if (!conforming) return fail("Recu Vovaz Action Lane non conforme.");
    // Required even for a refusal, because the flag decides which of the two sets of conditions
    // below applies.
    const Json* started = core::json_at(receipt, "/execution/started");
    if (started == nullptr || !started->is_boolean()) return fail("Etat execution Vovaz Action Lane absent.");
    // A receipt must tell one of two complete stories. Started needs a completed or failed state,
    // the owner's approval and the time the capability was consumed. Not started needs a rejected
    // state and the owner's refusal. A mixture fails: an approved action that never started, or a
    // state of failed with started false, has no place in the ledger.
    if (started->get<bool>()) {
        if (!core::json_is_one_of(core::json_at(receipt, "/state"), {"completed", "failed"}) ||
            core::text_at(receipt, "/human_decision/status") != "explicitly_approved_in_native_ui" ||
            !core::uint_at(receipt, "/capability/consumed_at_ms")) {
            return fail("Execution Vovaz Action Lane non prouvee.");
        }
    } else if (core::text_at(receipt, "/state") != "rejected" ||
               core::text_at(receipt, "/human_decision/status") != "explicitly_rejected_in_native_ui") {
        return fail("Decision Vovaz Action Lane non prouvee.");
    }
    // The digest is checked last, after the simple field tests, so a receipt of the wrong kind
    // gets the more telling message about its content first.
    KVH_TRY(check_evidence_integrity(receipt, "du recu Vovaz Action Lane"));
    return {};
}

}  // namespace korvanta::ledger
