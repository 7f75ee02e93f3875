/*
 * Prepares a benchmark experiment as a sealed document and checks such documents, without running
 * anything. The compile path builds the protocol from the embedded benchmark, copies its digest
 * into each stack entry, seals the experiment, wraps it in a result, seals that too, and then puts
 * its own output through the result validator. Building and validating share one readiness
 * function, so the flags that are written and the flags that are expected come from the same
 * rules. Checks stop at the first refusal, so their order decides which message the caller sees.
 * Nothing is remembered between calls; receipt and clock are read at the outermost entry point and
 * passed inwards.
 */
#include "agent_bench/trialworks.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "agent_bench/workstack_document.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/dezize-dara-benchmark.json, embedded at build time.
extern const std::string_view kDezizeDaraBenchmarkText;

using nlohmann::json;

namespace {

// A copy of the value, or null when there is none.
json value_or_null(const json* value) { return value == nullptr ? json(nullptr) : *value; }

// ---- Records ----

// A list of texts that may be absent or null.
std::optional<std::vector<std::string>> read_optional_texts(core::RecordReader& r, std::string_view key) {
    // Absent and null both mean that no selection was made, which later brings in the default
    // stacks. An empty array is different: it gives an empty list, which select_from_request
    // refuses.
    const json* value = r.raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_array()) {
        r.fail(core::invalid_type_text(*value, "a sequence"));
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const json& item : *value) {
        auto text = core::json_as_string(item);
        // The first item that is not a text ends the read and drops the items gathered so far. The
        // nullopt returned here is no "absent" answer: the failure itself is handed to the reader
        // just before.
        if (!text) {
            r.fail(std::move(text).error());
            return std::nullopt;
        }
        out.push_back(std::move(*text));
    }
    return out;
}

using CR = CompileTrialWorksRequest;
// candidate_stacks goes through read_optional_texts because its three cases (no value, an empty
// list, a filled list) lead to different outcomes in select_from_request.
constexpr std::array kCompileRequestFields = {
    core::field<&CR::schema>("schema"),
    core::field<&CR::benchmark_id>("benchmark_id"),
    core::json_field<&CR::workstack>("workstack"),
    core::json_field<&CR::capability_routing>("capability_routing"),
    core::field<&CR::claim_level>("claim_level"),
    core::field<&CR::seed_count>("seed_count"),
    core::field_with_rule<&CR::candidate_stacks, read_optional_texts>("candidate_stacks", core::Presence::optional),
    core::field<&CR::ollama_candidate_id>("ollama_candidate_id"),
};
constexpr core::RecordFields<CR> kCompileRequest{"CompileTrialWorksRequest", kCompileRequestFields};

using TR = TrialWorksCompileResult;
// One table serves both directions: read_compile_result reads through it and to_json writes
// through it. A member added to the result JSON built further down must be added here too, or the
// typed result will not carry it.
constexpr std::array kCompileResultFields = {
    core::field<&TR::schema>("schema"),
    core::field<&TR::contract_version>("contract_version"),
    core::field<&TR::compiler>("compiler"),
    core::field<&TR::generated_at_ms>("generated_at_ms"),
    core::field<&TR::prepare_only>("prepare_only"),
    core::field<&TR::execution_started>("execution_started"),
    core::field<&TR::agents_started>("agents_started"),
    core::field<&TR::worktrees_created>("worktrees_created"),
    core::field<&TR::repository_modified>("repository_modified"),
    core::field<&TR::network_called>("network_called"),
    core::field<&TR::api_spend_eur>("api_spend_eur"),
    core::json_field<&TR::experiment>("experiment"),
    core::json_field<&TR::policy>("policy"),
    core::json_field<&TR::privacy>("privacy"),
    core::json_field<&TR::integrity>("integrity"),
};
constexpr core::RecordFields<TR> kCompileResult{"TrialWorksCompileResult", kCompileResultFields};

// ---- Shared pieces of the checks ----

// The score weights, in the order the checks read them.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 4> kWeights = {{
    {"result", 50},
    {"efficiency", 20},
    {"speed", 15},
    {"cost", 15},
}};

// Every share must match exactly, not just add up: 50 + 20 + 15 + 15 makes 100, but 50/20/20/10 is
// refused although it makes 100 as well.
bool weights_conform(const json* weights) {
    for (const auto& [name, percent] : kWeights) {
        if (!json_unsigned_is(json_member_of(weights, name), percent)) return false;
    }
    return true;
}

// The consequential actions a router result's and a compile result's policy
// forbid (one message for all, so their order does not matter).
constexpr std::array<std::string_view, 7> kActionFlags = {
    "start_agents", "create_worktrees", "write_board", "modify_repository", "spend_api_credit", "publish", "merge"};

// Applied to the benchmark and again to the protocol. protocol_block copies the permissions across
// unchanged, so a benchmark that passes gives a protocol that passes; a name added here must be
// false in the embedded document as well.
constexpr std::array<std::string_view, 5> kNarrowPermissions = {"benchmark_contract_write", "visible_tests_write",
                                                                "hidden_tests_read", "publish", "merge"};

// The candidate id of the first binding with that role, when it is a text.
struct RoleCandidate {
    // Tells "no binding has this role" from "the binding is there but its candidate has no text
    // id". check_stack_roles answers the two with different messages.
    bool found = false;
    std::optional<std::string_view> candidate_id;
};

// The pointer argument lets one search serve two shapes: router assignments hold the id at
// /candidate_id, roster bindings at /candidate/candidate_id. A later item with the same role is
// not looked at. The id is a view into items, so the document must outlive the result.
RoleCandidate first_role_candidate(const json& items, std::string_view role, std::string_view id_pointer) {
    if (!items.is_array()) return {};
    for (const json& item : items) {
        if (json_is_text(json_member(item, "role"), role)) return {true, json_text(json_at(item, id_pointer))};
    }
    return {};
}

// Two absent ids count as the same candidate.
bool same_candidate(const RoleCandidate& a, const RoleCandidate& b) {
    // One absent and one present id count as different, so a stack whose worker could not be bound
    // is not mistaken for one that judges itself.
    return (!a.candidate_id && !b.candidate_id) ||
           (a.candidate_id && b.candidate_id && *a.candidate_id == *b.candidate_id);
}

// The router's "id" becomes "candidate_id" here, the name that the roster checks look up. A value
// the router did not give is written as null, so every binding has the same six members.
json binding_candidate(const json& candidate) {
    return json{{"candidate_id", value_or_null(json_member(candidate, "id"))},
                {"label", value_or_null(json_member(candidate, "label"))},
                {"environment", value_or_null(json_member(candidate, "environment"))},
                {"version", value_or_null(json_member(candidate, "version"))},
                {"auth_status", value_or_null(json_at(candidate, "/auth/status"))},
                {"quota_verified", value_or_null(json_at(candidate, "/auth/quota_verified"))}};
}

// Built from constants alone, without asking the router. A role filled this way therefore never
// adds a "missing_" blocker to its stack.
json evaluator_candidate() {
    return json{{"candidate_id", kEvaluatorCandidateId}, {"label", kEvaluatorLabel},
                {"environment", kEvaluatorEnvironment},  {"version", kEvaluatorVersion},
                {"auth_status", kEvaluatorAuthStatus},   {"quota_verified", true}};
}

// No id requested, an id of the wrong form, no candidate list and no match all give the same
// nullopt. None of them is an error at this point: build_stack_roster writes a null candidate and
// the stack becomes unavailable.
std::optional<json> local_model_candidate(const json& router_result, const std::optional<std::string>& requested) {
    const json* candidates = json_member(router_result, "candidates");
    if (!requested || !is_ollama_candidate_id(*requested) || candidates == nullptr || !candidates->is_array()) {
        return std::nullopt;
    }
    for (const json& candidate : *candidates) {
        if (const json* match = match_ollama_candidate(*requested, candidate)) return binding_candidate(*match);
    }
    return std::nullopt;
}

}  // namespace

std::expected<CompileTrialWorksRequest, std::string> read_compile_request(const json& value) {
    return core::read_fields_whole(value, kCompileRequest);
}

std::expected<TrialWorksCompileResult, std::string> read_compile_result(const json& value) {
    return core::read_fields_whole(value, kCompileResult);
}

nlohmann::ordered_json to_json(const TrialWorksCompileResult& result) {
    return core::write_fields(result, kCompileResult);
}

// ---- The embedded benchmark document ----

std::string_view dezize_dara_benchmark_json() { return kDezizeDaraBenchmarkText; }

// Runs on each build, before any part of the benchmark is copied into a protocol. The first group
// of conditions shares one message; the later groups have their own, and each "missing" case is
// tested before the matching "invalid" one so that the message stays exact.
std::expected<void, std::string> check_benchmark_document(const json& benchmark) {
    if (!json_is_text(json_member(benchmark, "schema"), kBenchmarkSchema) ||
        !json_is_text(json_member(benchmark, "id"), kBenchmarkId) ||
        !json_is_text(json_member(benchmark, "status"), kBenchmarkStatus) ||
        !json_is_text(json_at(benchmark, "/starter/status"), "sealed") ||
        !json_is_false(json_at(benchmark, "/hidden_suite/contents_embedded"))) {
        return refusal(msg::kBenchmarkContract);
    }
    if (!json_is_hex_digest(json_at(benchmark, "/starter/bundle_sha256"))) return refusal(msg::kBenchmarkStarter);
    const json* seeds = json_at(benchmark, "/determinism/default_seeds");
    if (seeds == nullptr || !seeds->is_array()) return refusal(msg::kBenchmarkSeedsMissing);
    // At least kMaxSeeds entries are needed because a request may ask for up to that many and the
    // build takes them from the front of this list. Repeats are not looked for here;
    // check_benchmark_protocol refuses them once they are in a protocol.
    if (seeds->size() < kMaxSeeds ||
        !std::ranges::all_of(*seeds, [](const json& seed) { return json_unsigned(&seed).has_value(); })) {
        return refusal(msg::kBenchmarkSeedsInvalid);
    }
    const json* checks = json_member(benchmark, "visible_checks");
    if (checks == nullptr || !checks->is_array()) return refusal(msg::kBenchmarkChecksMissing);
    if (checks->size() < 5) return refusal(msg::kBenchmarkChecksTooFew);
    const json* weights = json_at(benchmark, "/score_policy/weights_percent");
    // Tested before the policy itself, so a benchmark with no score policy at all is reported as
    // missing one rather than as having a wrong one.
    if (!json_is_present(weights)) return refusal(msg::kScorePolicyMissing);
    const json* policy = json_member(benchmark, "score_policy");
    if (!json_is_text(json_member_of(policy, "schema"), kScorePolicySchema) || !weights_conform(weights) ||
        !json_flags_are(policy, {"unknown_cost_is_zero", "winner_before_complete_runs"}, false)) {
        return refusal(msg::kBenchmarkScorePolicy);
    }
    if (!json_flags_are(json_member(benchmark, "permissions"), kNarrowPermissions, false)) {
        return refusal(msg::kBenchmarkPermissions);
    }
    return {};
}

// ---- The router result ----

std::expected<void, std::string> validate_router_result(const json& document) {
    // Accepts a routing proposal only as a dry run that reports no side effects. The seal is
    // compared last, so a document that breaks a rule is refused with that rule's message even
    // when its digest is wrong too.
    if (!json_is_text(json_member(document, "schema"), kRouterResultSchema) ||
        !json_is_true(json_member(document, "dry_run")) ||
        !json_flags_are(
            &document,
            {"execution_started", "credentials_read", "repository_scanned", "repository_modified", "network_called"},
            false)) {
        return refusal(msg::kRouterContract);
    }
    const json* policy = json_member(document, "policy");
    if (!json_flags_are(policy, kActionFlags, false)) {
        return refusal(msg::kRouterPolicy);
    }
    if (!json_is_true(json_member_of(policy, "human_approval_required_before_execution"))) {
        return refusal(msg::kRouterHumanGate);
    }
    const json* assignments = json_at(document, "/routing/assignments");
    if (assignments == nullptr || !assignments->is_array()) return refusal(msg::kRouterAssignments);
    // An empty list gets through this loop. Whether the routing is complete is not decided here:
    // the build reads /routing/status and turns anything but "proposal_complete" into a blocker
    // instead of a refusal.
    for (const json& assignment : *assignments) {
        if (!json_is_false(json_member(assignment, "task_execution_started"))) return refusal(msg::kRouterStarted);
    }
    const RoleCandidate worker = first_role_candidate(*assignments, kRoleWorker, "/candidate_id");
    const RoleCandidate verifier = first_role_candidate(*assignments, kRoleVerifier, "/candidate_id");
    // Both found flags are needed because same_candidate treats two absent ids as equal. Without
    // them, a routing that assigns neither role would be refused as one candidate doing both jobs.
    // When both roles are assigned but neither has a text id, the refusal does apply.
    if (worker.found && verifier.found && same_candidate(worker, verifier)) return refusal(msg::kRouterSameCandidate);
    auto digest = json_text(json_at(document, "/integrity/digest"));
    // Only type and length are looked at here, to give a missing digest its own message. The
    // comparison with the content follows below.
    if (!digest || digest->size() != 64) return refusal(msg::kRouterDigestMissing);
    if (!document.is_object()) return refusal(msg::kRouterDocument);
    if (!core::integrity_matches(document, /*normalize=*/false)) return refusal(msg::kRouterDigestMismatch);
    return {};
}

// ---- The suite's seal ----

std::expected<void, std::string> seal_trialworks_integrity(json& document) {
    // The document is sealed in place, so this has to be the last change made to it: a member
    // altered afterwards no longer fits the digest. An inner document must be sealed before it is
    // put into an outer one, because the outer digest is taken over it.
    if (!core::seal_integrity(document, /*normalize=*/true)) return refusal(msg::kSealNotObject);
    return {};
}

// The label says in the message which document failed, as the experiment and the result that
// contains it both pass through here. On success the digest is returned as its own copy,
// independent of the document's lifetime.
std::expected<std::string, std::string> check_trialworks_integrity(const json& document, std::string_view label) {
    const json* digest = json_at(document, "/integrity/digest");
    if (!json_is_hex_digest(digest)) return std::unexpected(msg::integrity_absent(label));
    if (!document.is_object()) return std::unexpected(msg::integrity_document(label));
    if (!core::integrity_matches(document, /*normalize=*/false)) return std::unexpected(msg::integrity_mismatch(label));
    return digest->get<std::string>();
}

// ---- The protocol ----

std::expected<void, std::string> check_benchmark_protocol(const json& protocol) {
    // Checks the protocol from its own content, without consulting the embedded benchmark. Most
    // rules repeat those of check_benchmark_document because the parts were copied from there; the
    // seeds differ, since a protocol holds only the chosen ones.
    if (!json_is_text(json_member(protocol, "schema"), kProtocolSchema) ||
        !json_is_text(json_member(protocol, "benchmark_id"), kBenchmarkId) ||
        !json_is_text(json_at(protocol, "/starter/status"), "sealed") ||
        !json_is_false(json_at(protocol, "/hidden_suite/contents_embedded"))) {
        return refusal(msg::kProtocolContract);
    }
    if (!json_is_hex_digest(json_at(protocol, "/starter/bundle_sha256"))) return refusal(msg::kProtocolStarter);
    const json* seeds = json_member(protocol, "seeds");
    if (seeds == nullptr || !seeds->is_array()) return refusal(msg::kProtocolSeedsMissing);
    // A seed that is not an unsigned number is left out of the set, so the single size comparison
    // below catches wrong types and repeats alike: [1, 2, 2] and [1, "x", 3] both give 2 distinct
    // values for 3 entries and are refused.
    std::set<std::uint64_t> distinct;
    for (const json& seed : *seeds) {
        if (auto n = json_unsigned(&seed)) distinct.insert(*n);
    }
    if (seeds->empty() || seeds->size() > kMaxSeeds || distinct.size() != seeds->size()) {
        return refusal(msg::kProtocolSeeds);
    }
    const json* checks = json_member(protocol, "visible_checks");
    if (checks == nullptr || !checks->is_array()) return refusal(msg::kProtocolChecksMissing);
    if (checks->size() < 5) return refusal(msg::kProtocolChecksTooFew);
    const json* policy = json_member(protocol, "score_policy");
    if (!json_is_present(policy)) return refusal(msg::kScorePolicyMissing);
    const json* weights = json_member_of(policy, "weights_percent");
    if (weights == nullptr) return refusal(msg::kProtocolWeightsMissing);
    // The flags go in two directions. Four requirements must be true, while counting an unknown
    // cost as zero and naming a winner before the runs are complete must both be false. Changing
    // the embedded score policy means changing this condition with it.
    if (!json_is_text(json_member_of(policy, "schema"), kScorePolicySchema) || !weights_conform(weights) ||
        !json_is_false(json_member_of(policy, "unknown_cost_is_zero")) ||
        !json_flags_are(policy,
                        {"composite_requires_all_dimensions", "raw_dimensions_required", "dimension_podiums_required",
                         "pareto_frontier_required"},
                        true) ||
        !json_is_false(json_member_of(policy, "winner_before_complete_runs"))) {
        return refusal(msg::kProtocolScorePolicy);
    }
    if (!json_flags_are(json_member(protocol, "permissions"), kNarrowPermissions, false)) {
        return refusal(msg::kProtocolPermissions);
    }
    const json* suite = json_member(protocol, "hidden_suite");
    // Each accepted status has its own rule for the digest and returns on its own. An absent
    // status is an empty optional, equal to none of the three texts, so it falls through to the
    // refusal at the end.
    const auto status = json_text(json_member_of(suite, "status"));
    const json* digest = json_member_of(suite, "digest");
    if (status == "not_provisioned") {
        // A suite that does not exist yet must not carry a digest, otherwise the document would
        // claim and deny the suite at once.
        if (json_is_present(digest)) return refusal(msg::kHiddenSuiteIncoherent);
        return {};
    }
    if (status == "sealed") {
        if (!json_is_hex_digest(digest)) return refusal(msg::kHiddenSuiteNotSealed);
        return {};
    }
    if (status == "locally_sealed") {
        const auto suite_id = json_text(json_member_of(suite, "suite_id"));
        const auto seeds_total = json_unsigned(json_member_of(suite, "hidden_seeds_total"));
        // The "hs-" prefix counts towards the length of 3 to 64. The hidden seeds may number 3 to
        // 16, both ends included, and the checks must be exactly 5. The null tests stand before
        // the dereferences and have to stay there.
        if (!suite_id || suite_id->size() < 3 || suite_id->size() > 64 || !suite_id->starts_with("hs-") ||
            !seeds_total || *seeds_total < 3 || *seeds_total > 16 ||
            !json_unsigned_is(json_member_of(suite, "checks_total"), 5) ||
            !json_is_hex_digest(json_member_of(suite, "receipt_digest")) || !json_is_hex_digest(digest) ||
            !json_flags_are(suite,
                            {"contents_embedded", "encrypted_at_rest", "worker_access_blocked", "evaluator_isolated"},
                            false)) {
            return refusal(msg::kLocalHiddenSuite);
        }
        return {};
    }
    return refusal(msg::kHiddenSuiteStatus);
}

// Without a receipt, the benchmark's own description of the suite is used as it is. With one, the
// receipt is validated first and only its id, counts and digests are passed on.
std::expected<json, std::string> hidden_suite_reference_block(const json& benchmark, const json* receipt) {
    if (receipt == nullptr) {
        return value_or_null(json_member(benchmark, "hidden_suite"));
    }
    KVH_TRY(validate_hidden_suite_receipt(*receipt));
    const auto copy = [&](std::string_view pointer) { return value_or_null(json_at(*receipt, pointer)); };
    // Two names change on the way: private_checks_total becomes checks_total and suite_digest
    // becomes digest, while the receipt's own seal is kept as receipt_digest. The four flags are
    // fixed here rather than read from the receipt, and they are the values
    // check_benchmark_protocol demands for this status.
    return json{{"status", "locally_sealed"},
                {"suite_id", copy("/suite_id")},
                {"hidden_seeds_total", copy("/hidden_seeds_total")},
                {"checks_total", copy("/private_checks_total")},
                {"digest", copy("/suite_digest")},
                {"receipt_digest", copy("/integrity/digest")},
                {"contents_embedded", false},
                {"encrypted_at_rest", false},
                {"worker_access_blocked", false},
                {"evaluator_isolated", false}};
}

// "locally_sealed" does not count, even with a valid digest. As a receipt always gives that
// status, an experiment built with one can be ready for an exploratory claim but not for a
// scientific one.
bool hidden_suite_sealed(const json& protocol) {
    return json_is_text(json_at(protocol, "/hidden_suite/status"), "sealed") &&
           json_is_hex_digest(json_at(protocol, "/hidden_suite/digest"));
}

// ---- The roster ----

std::optional<json> select_router_candidate(const json& router_result, std::string_view prefix) {
    // Picks the smallest matching id, so the choice does not depend on the order in which the
    // router lists its candidates. The ids are compared as text: with the same prefix, an id
    // ending in 10 comes before one ending in 2.
    const json* candidates = json_member(router_result, "candidates");
    if (candidates == nullptr || !candidates->is_array()) return std::nullopt;
    const json* chosen = nullptr;
    std::string_view chosen_id;
    for (const json& candidate : *candidates) {
        auto id = json_text(json_member(candidate, "id"));
        // A candidate that is unavailable or has a malformed id is passed over, not reported.
        // bindings_coherent applies the same is_candidate_reference test to the finished roster,
        // so an id chosen here meets it.
        if (!json_is_true(json_member(candidate, "available")) || !id || !id->starts_with(prefix) ||
            !is_candidate_reference(*id)) {
            continue;
        }
        // The comparison is strict, so of two candidates with equal ids the first one listed is
        // kept.
        if (chosen == nullptr || *id < chosen_id) {
            chosen = &candidate;
            chosen_id = *id;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return binding_candidate(*chosen);
}

// All four properties must hold and the id must be equal to the requested one; there is no
// fallback to another local model. The returned pointer refers to the caller's candidate and lasts
// only as long as that does.
const json* match_ollama_candidate(std::string_view requested_id, const json& candidate) {
    if (json_is_true(json_member(candidate, "available")) &&
        json_is_text(json_member(candidate, "kind"), "local_model") &&
        json_is_text(json_member(candidate, "provider"), "ollama") &&
        json_is_text(json_member(candidate, "id"), requested_id)) {
        return &candidate;
    }
    return nullptr;
}

// Yields one text for each role without a candidate: a role "x" bound to null gives "missing_x".
// An empty result is what makes a stack available.
std::vector<std::string> roster_blockers(const json& bindings) {
    std::vector<std::string> out;
    if (!bindings.is_array()) return out;
    for (const json& binding : bindings) {
        auto role = json_text(json_member(binding, "role"));
        if (role && !json_is_present(json_member(binding, "candidate"))) out.push_back("missing_" + std::string(*role));
    }
    return out;
}

// The key must already be known and in its normal form, which select_from_request sees to. An
// unknown key is not refused here: it would produce an entry with no label and no bindings, which
// the result validator turns down.
json build_stack_roster(std::string_view key, const json& router_result, std::string_view protocol_digest,
                        const std::optional<std::string>& ollama_candidate_id) {
    const StackDefinition* stack = find_stack(key);
    json bindings = json::array();
    for (const StackRole& role : stack == nullptr ? std::span<const StackRole>() : stack->roles) {
        std::optional<json> candidate;
        // How "expected" is used depends on the source: it is a prefix when searching the router's
        // list, while the evaluator comes from constants and the local model from the id in the
        // request. Whatever is not found stays empty and is written as null below.
        switch (role.source) {
            case RoleSource::router_prefix: candidate = select_router_candidate(router_result, role.expected); break;
            case RoleSource::evaluator: candidate = evaluator_candidate(); break;
            case RoleSource::local_model: candidate = local_model_candidate(router_result, ollama_candidate_id); break;
        }
        bindings.push_back(json{{"role", role.role},
                                {"candidate", candidate ? std::move(*candidate) : json(nullptr)},
                                {"execution_started", false}});
    }
    // Has to be worked out before the bindings are moved into the entry. "available" is derived
    // from this same list, and the validator refuses an entry in which the two disagree.
    const std::vector<std::string> blockers = roster_blockers(bindings);
    return json{{"key", key},
                {"label", stack == nullptr ? std::string_view() : stack->label},
                {"available", blockers.empty()},
                {"bindings", std::move(bindings)},
                {"blockers", blockers},
                {"protocol_digest", protocol_digest},
                {"execution_started", false},
                {"scores_computed", false}};
}

// Compares a roster entry with the definition of its stack. candidates_required is the entry's own
// "available" flag: an available stack needs a candidate in every role, an unavailable one may
// have gaps, but an id that is present must fit its role in both cases.
std::expected<void, std::string> check_stack_roles(std::string_view key, const json& bindings,
                                                   bool candidates_required) {
    const StackDefinition* stack = find_stack(key);
    if (stack == nullptr) return refusal(msg::kStackUnknown);
    const std::size_t count = bindings.is_array() ? bindings.size() : 0;
    if (count != stack->roles.size()) return refusal(msg::kRoleCount);
    std::set<std::string_view> roles;
    for (const json& binding : bindings) {
        // A role that is not a text is not inserted, so it fails the size comparison just as a
        // repeat does. With the right count, no repeats and each expected role found below, there
        // is no room for a role the stack does not define.
        if (auto role = json_text(json_member(binding, "role"))) roles.insert(*role);
    }
    if (roles.size() != count) return refusal(msg::kRolesDuplicated);
    for (const StackRole& expected : stack->roles) {
        const RoleCandidate bound = first_role_candidate(bindings, expected.role, "/candidate/candidate_id");
        const std::string suffix = std::string(expected.role) + ".";
        if (!bound.found) return std::unexpected(std::string(msg::kRoleMissing) + suffix);
        if (!bound.candidate_id) {
            if (candidates_required) return std::unexpected(std::string(msg::kCandidateMissing) + suffix);
            continue;
        }
        const std::string_view id = *bound.candidate_id;
        // Three rules for the id: a local model needs an id of the Ollama form, an expected text
        // ending in ':' is a prefix, and any other text must match in full. So "a:" accepts "a:1",
        // while "a:1" refuses "a:12".
        const bool coherent = expected.source == RoleSource::local_model ? is_ollama_candidate_id(id)
                              : expected.expected.ends_with(':')         ? id.starts_with(expected.expected)
                                                                         : id == expected.expected;
        if (!coherent) return std::unexpected(std::string(msg::kCandidateIncoherent) + suffix);
    }
    return {};
}

// The stacks can be compared only if all entries carry the same protocol digest, none has started
// or been scored, and no key appears twice. An empty list passes, so the caller tests for that
// itself.
bool stacks_fair(const json& entries, std::string_view protocol_digest) {
    if (!entries.is_array()) return false;
    std::set<std::string_view> seen;
    for (const json& entry : entries) {
        auto key = json_text(json_member(entry, "key"));
        // The order of the conditions matters: the key is tested before it is dereferenced, and it
        // is inserted last, so the set holds only keys of entries that met every other condition.
        if (!json_is_text(json_member(entry, "protocol_digest"), protocol_digest) ||
            !json_is_false(json_member(entry, "execution_started")) ||
            !json_is_false(json_member(entry, "scores_computed")) || !key || find_stack(*key) == nullptr ||
            !seen.insert(*key).second) {
            return false;
        }
    }
    return true;
}

bool bindings_coherent(const json& bindings, bool candidates_required) {
    if (!bindings.is_array()) return false;
    return std::ranges::all_of(bindings, [&](const json& binding) {
        if (!json_is_false(json_member(binding, "execution_started"))) return false;
        auto id = json_text(json_at(binding, "/candidate/candidate_id"));
        // An id that is present must be well formed even in an unavailable stack; only its absence
        // is excused there.
        return id ? is_candidate_reference(*id) : !candidates_required;
    });
}

// True for an empty array, since there is nothing in it to contradict. readiness_flags is not
// misled by that because it also asks for at least two stacks.
bool all_stacks_available(const json& entries) {
    if (!entries.is_array()) return false;
    return std::ranges::all_of(entries,
                               [](const json& entry) { return json_is_true(json_member(entry, "available")); });
}

// ---- Readiness ----

ReadinessFlags readiness_flags(const ReadinessInputs& in) {
    // Say two available stacks, three seeds, a ready workstack, complete routing and a sealed
    // starter, but only a locally sealed suite: protocol_ready and exploratory_ready are true and
    // scientific_ready is false. selected_claim_ready is then true for an exploratory claim and
    // false for a scientific one.
    ReadinessFlags flags;
    flags.protocol_ready =
        in.routing_complete && in.all_stacks_available && in.workstack_ready && in.stacks >= 2 && in.starter_sealed;
    flags.exploratory_ready = flags.protocol_ready;
    flags.scientific_ready = flags.protocol_ready && in.hidden_suite_sealed && in.seeds >= 3;
    flags.selected_claim_ready = in.scientific ? flags.scientific_ready : flags.exploratory_ready;
    return flags;
}

namespace {

// Blockers explain why the selected claim is not ready; warnings do not hold it back. Both start
// as arrays because a default json value is null, and an empty list has to be written as [].
struct Blockers {
    json blockers = json::array();
    json warnings = json::array();
};

// Restates the conditions of readiness_flags one by one, so that the blocker list is empty exactly
// when selected_claim_ready is true. A condition changed in one function must be changed in the
// other. The hidden status only selects the wording.
Blockers readiness_blockers(const ReadinessInputs& in, std::string_view hidden_status) {
    Blockers out;
    const bool locally_sealed = hidden_status == "locally_sealed";
    if (!in.workstack_ready) out.blockers.push_back("workstack_not_ready");
    if (!in.routing_complete) out.blockers.push_back("capability_routing_incomplete");
    if (in.stacks < 2) out.blockers.push_back("at_least_two_stacks_required");
    if (!in.all_stacks_available) out.blockers.push_back("selected_stack_unavailable");
    if (!in.starter_sealed) out.blockers.push_back("starter_not_sealed");
    if (in.scientific) {
        if (!in.hidden_suite_sealed) {
            out.blockers.push_back(locally_sealed ? "hidden_suite_not_isolated" : "hidden_suite_not_provisioned");
        }
        if (in.seeds < 3) out.blockers.push_back("three_seeds_required_for_scientific_claim");
    }
    // Given for either claim level: an exploratory request learns what a scientific one would
    // lack, and a scientific request gets this warning next to its blocker.
    if (!in.hidden_suite_sealed) {
        out.warnings.push_back(locally_sealed ? "local_hidden_suite_not_worker_isolated"
                                              : "scientific_claim_unavailable_until_hidden_suite_is_sealed");
    }
    return out;
}

json readiness_json(const ReadinessFlags& flags, Blockers lists) {
    return json{{"protocol_ready", flags.protocol_ready},     {"exploratory_ready", flags.exploratory_ready},
                {"scientific_ready", flags.scientific_ready}, {"selected_claim_ready", flags.selected_claim_ready},
                {"blockers", std::move(lists.blockers)},      {"warnings", std::move(lists.warnings)}};
}

// The request's values once its rules have passed.
struct Selection {
    std::string claim_level;
    // Trimmed, in lower case, known and without repeats, in the order the request gave them. The
    // roster keeps that order.
    std::vector<std::string> stack_keys;
    std::optional<std::string> ollama_candidate_id;
    std::size_t seed_count = kDefaultSeedCount;
};

std::expected<Selection, std::string> select_from_request(const CompileTrialWorksRequest& request) {
    Selection out;
    // An absent level means exploratory. The text is trimmed but its case is kept, so " scientific
    // " passes and "Scientific" is refused, unlike the stack keys below, which are put into lower
    // case. A blank level is refused, not replaced by the default.
    out.claim_level = core::trim_unicode_white_space(request.claim_level.value_or("exploratory"));
    if (out.claim_level != "exploratory" && out.claim_level != "scientific") return refusal(msg::kClaimUnknown);

    std::vector<std::string> keys(kDefaultStackKeys.begin(), kDefaultStackKeys.end());
    // A given list replaces the defaults entirely; nothing is merged. An empty one is refused on
    // the next line.
    if (request.candidate_stacks) keys = *request.candidate_stacks;
    if (keys.empty() || keys.size() > kMaxStacks) return refusal(msg::kStackSelection);
    for (const std::string& given : keys) {
        // Normalised before the lookup and the search for repeats, so " KEY" and "key" count as
        // the same stack and the second one is refused.
        const std::string key = core::ascii_lower(core::trim_unicode_white_space(given));
        if (find_stack(key) == nullptr) return refusal(msg::kStackUnknown);
        if (std::ranges::find(out.stack_keys, key) != out.stack_keys.end()) return refusal(msg::kStackDuplicated);
        out.stack_keys.push_back(key);
    }

    if (request.ollama_candidate_id) {
        std::string id(core::trim_unicode_white_space(*request.ollama_candidate_id));
        // An id made only of white space counts as not given.
        if (!id.empty()) out.ollama_candidate_id = std::move(id);
    }
    const bool local_stack = std::ranges::find(out.stack_keys, kStackOllamaLocal) != out.stack_keys.end();
    if (local_stack && !(out.ollama_candidate_id && is_ollama_candidate_id(*out.ollama_candidate_id))) {
        return refusal(msg::kOllamaCandidateInvalid);
    }
    // The local stack and the id require each other. The id goes into the experiment's identity,
    // so one that no stack uses would change the experiment id without changing the experiment.
    if (!local_stack && out.ollama_candidate_id) return refusal(msg::kOllamaCandidateWithoutStack);

    if (request.seed_count) {
        // A count outside the range is refused, not clamped. The cast comes after the test, when
        // the value is known to be small.
        if (*request.seed_count < 1 || *request.seed_count > kMaxSeeds) return refusal(msg::kSeedCount);
        out.seed_count = static_cast<std::size_t>(*request.seed_count);
    }
    return out;
}

// Everything that has to be equal for all stacks, and nothing about time, claim or candidates. Its
// digest therefore stays the same when only those change, and any member added here changes it.
json protocol_block(const json& benchmark, std::string_view benchmark_digest, json seeds, json hidden_suite) {
    return json{{"schema", kProtocolSchema},
                {"benchmark_id", kBenchmarkId},
                {"benchmark_version", value_or_null(json_member(benchmark, "version"))},
                {"benchmark_sha256", benchmark_digest},
                {"starter", value_or_null(json_member(benchmark, "starter"))},
                {"seeds", std::move(seeds)},
                {"viewports", value_or_null(json_member(benchmark, "viewports"))},
                {"budgets", value_or_null(json_member(benchmark, "budgets"))},
                {"permissions", value_or_null(json_member(benchmark, "permissions"))},
                {"visible_checks", value_or_null(json_member(benchmark, "visible_checks"))},
                {"hidden_suite", std::move(hidden_suite)},
                {"score_policy", value_or_null(json_member(benchmark, "score_policy"))},
                {"fairness", value_or_null(json_member(benchmark, "fairness"))}};
}

}  // namespace

// ---- The experiment ----

std::expected<json, std::string> build_trialworks_experiment(const CompileTrialWorksRequest& request,
                                                             const json* receipt, core::u128 created_at_ms) {
    if (request.schema != kCompileRequestSchema || request.benchmark_id != kBenchmarkId) {
        return refusal(msg::kCompileContract);
    }
    const json& workstack = request.workstack.get();
    const json& router = request.capability_routing.get();
    // Both documents are validated in full before any value is taken from them, so the later
    // lookups work on content whose seal and contract have been checked.
    KVH_TRY(validate_workstack_document(workstack));
    KVH_TRY(validate_router_result(router));
    const auto workstack_id = json_text(json_member(workstack, "workstack_id"));
    if (!workstack_id) return refusal(msg::kWorkstackIdMissing);
    const auto workstack_digest = json_text(json_at(workstack, "/integrity/digest"));
    if (!workstack_digest) return refusal(msg::kWorkstackDigestMissing);
    // The routing must have been made for this very workstack: the id alone would let through a
    // plan for an earlier content, hence the digest too. Both right-hand sides are known to hold a
    // value by now, so a reference absent from the router result compares as unequal and is
    // refused.
    if (json_text(json_at(router, "/workstack_ref/workstack_id")) != workstack_id ||
        json_text(json_at(router, "/workstack_ref/integrity_digest")) != workstack_digest) {
        return refusal(msg::kPlanMismatch);
    }

    const json benchmark =
        KVH_TRY_PREFIXED(msg::kBenchmarkUnreadable, core::parse_json_strict(dezize_dara_benchmark_json()));
    KVH_TRY(check_benchmark_document(benchmark));
    // Taken over the parsed document in canonical form, not over the embedded text, so changing
    // only the white space of the asset leaves the digest as it is.
    const std::string benchmark_digest = core::canonical_json_digest(benchmark);

    const Selection selection = KVH_TRY(select_from_request(request));
    const json* default_seeds = json_at(benchmark, "/determinism/default_seeds");
    if (default_seeds == nullptr || !default_seeds->is_array()) return refusal(msg::kBenchmarkSeedsMissing);
    json seeds = json::array();
    // Takes the first seeds of the list, so a run with 2 seeds uses the first two of a run with 3.
    // The second bound keeps the index inside the array.
    for (std::size_t i = 0; i < selection.seed_count && i < default_seeds->size(); ++i)
        seeds.push_back((*default_seeds)[i]);
    json hidden_suite = KVH_TRY(hidden_suite_reference_block(benchmark, receipt));

    // The protocol must be complete before its digest is taken on the next statement. Any later
    // change would part it from the digest that every roster entry carries, and the validator
    // recomputes that digest. The seeds are passed as a copy because they are still needed below.
    json protocol = protocol_block(benchmark, benchmark_digest, seeds, std::move(hidden_suite));
    const std::string protocol_digest = core::canonical_json_digest(protocol);
    json roster = json::array();
    for (const std::string& key : selection.stack_keys) {
        roster.push_back(build_stack_roster(key, router, protocol_digest, selection.ollama_candidate_id));
    }

    const ReadinessInputs inputs{
        .workstack_ready = json_is_true(json_at(workstack, "/readiness/ready")),
        .routing_complete = json_is_text(json_at(router, "/routing/status"), "proposal_complete"),
        .stacks = selection.stack_keys.size(),
        .all_stacks_available = all_stacks_available(roster),
        .starter_sealed = json_is_text(json_at(benchmark, "/starter/status"), "sealed"),
        .hidden_suite_sealed = hidden_suite_sealed(protocol),
        .seeds = seeds.size(),
        .scientific = selection.claim_level == "scientific",
    };
    // A view into the protocol, which is moved into the experiment before readiness_blockers reads
    // this text. That works because moving a json value hands over its heap storage and leaves the
    // string in place; altering or destroying the protocol before then would leave the view
    // dangling.
    const std::string_view hidden_status = json_text(json_at(protocol, "/hidden_suite/status")).value_or("");

    const json* router_digest = json_at(router, "/integrity/digest");
    const json* hidden_digest = json_at(protocol, "/hidden_suite/digest");
    // The values that make two experiments the same one. The time is left out on purpose of the
    // id, so compiling equal inputs twice gives the same experiment_id with a different
    // created_at_ms.
    const json identity{
        {"benchmark_sha256", benchmark_digest},
        {"workstack_sha256", *workstack_digest},
        {"router_sha256", value_or_null(router_digest)},
        {"claim_level", selection.claim_level},
        {"candidate_stack_keys", selection.stack_keys},
        {"ollama_candidate_id", selection.ollama_candidate_id ? json(*selection.ollama_candidate_id) : json(nullptr)},
        {"seeds", seeds},
        {"hidden_suite_digest", value_or_null(hidden_digest)},
    };

    // Workstack and routing enter only as references (id, digest, status), which is what the
    // privacy flags at the end declare. The zeros and false values are fixed because nothing has
    // run, and validate_trialworks_compile_result refuses the document if one it checks differs.
    json experiment{
        {"schema", kExperimentSchema},
        {"contract_version", kContractVersion},
        {"experiment_id", derived_id("tw-", core::canonical_json_digest(identity))},
        {"created_at_ms", core::to_json_u64(created_at_ms)},
        {"benchmark",
         {{"id", kBenchmarkId},
          {"version", value_or_null(json_member(benchmark, "version"))},
          {"track", value_or_null(json_member(benchmark, "track"))},
          {"spec_sha256", benchmark_digest},
          {"public_task_included", false}}},
        {"workstack_ref",
         {{"workstack_id", *workstack_id}, {"integrity_digest", *workstack_digest}, {"ready", inputs.workstack_ready}}},
        {"capability_routing_ref",
         {{"integrity_digest", value_or_null(router_digest)},
          {"status", value_or_null(json_at(router, "/routing/status"))}}},
        {"claim_level", selection.claim_level},
        {"protocol", std::move(protocol)},
        {"protocol_digest", protocol_digest},
        {"candidate_stacks", std::move(roster)},
        {"readiness", readiness_json(readiness_flags(inputs), readiness_blockers(inputs, hidden_status))},
        {"measurements",
         {{"runs_recorded", 0},
          {"dimensions_measured", json::array()},
          {"scores_computed", false},
          {"dimension_podiums_computed", false},
          {"pareto_frontier_computed", false},
          {"winner_declared", false},
          {"cost_status", "not_measured_not_zero"}}},
        {"fairness",
         {{"same_protocol_digest_for_every_stack", true},
          {"fresh_workspace_per_run_required", true},
          {"independent_evaluator_required", true},
          {"human_help_must_be_logged", true},
          {"rules_or_tests_modified", false}}},
        {"execution",
         {{"started", false},
          {"agents_started", false},
          {"worktrees_created", false},
          {"repository_modified", false},
          {"api_spend_eur", 0}}},
        {"privacy",
         {{"raw_workstack_included", false},
          {"raw_task_context_included", false},
          {"credentials_included", false},
          {"hidden_test_contents_included", false}}},
    };
    KVH_TRY(seal_trialworks_integrity(experiment));
    return experiment;
}

// ---- The compile result ----

std::expected<void, std::string> validate_trialworks_compile_result(const json& result) {
    // Works from the document alone, without the request or the embedded benchmark. The rules come
    // first and the two seals last, so an altered document is usually reported by the rule it
    // breaks rather than by a digest mismatch.
    if (!json_is_text(json_member(result, "schema"), kCompileResultSchema) ||
        !json_is_true(json_member(result, "prepare_only")) ||
        !json_flags_are(
            &result,
            {"execution_started", "agents_started", "worktrees_created", "repository_modified", "network_called"},
            false) ||
        !json_unsigned_is(json_member(result, "api_spend_eur"), 0)) {
        return refusal(msg::kResultContract);
    }
    const json* experiment = json_member(result, "experiment");
    if (!json_is_present(experiment)) return refusal(msg::kExperimentMissing);
    const json& e = *experiment;
    if (!json_is_text(json_member_of(experiment, "schema"), kExperimentSchema) ||
        !json_flags_are(json_member_of(experiment, "execution"),
                        {"started", "agents_started", "worktrees_created", "repository_modified"}, false) ||
        !json_unsigned_is(json_at(e, "/execution/api_spend_eur"), 0) ||
        !json_flags_are(
            json_member_of(experiment, "measurements"),
            {"scores_computed", "winner_declared", "dimension_podiums_computed", "pareto_frontier_computed"}, false) ||
        !json_unsigned_is(json_at(e, "/measurements/runs_recorded"), 0) ||
        !json_flags_are(json_member_of(experiment, "privacy"),
                        {"hidden_test_contents_included", "raw_workstack_included", "raw_task_context_included",
                         "credentials_included"},
                        false)) {
        return refusal(msg::kExperimentExecutable);
    }
    const json* protocol_digest = json_member_of(experiment, "protocol_digest");
    if (!json_is_hex_digest(protocol_digest)) return refusal(msg::kProtocolDigestMissing);
    // The dereference needs no test of its own: a value accepted as a hex digest is a text.
    const std::string_view digest = *json_text(protocol_digest);
    const json* protocol = json_member_of(experiment, "protocol");
    if (!json_is_present(protocol)) return refusal(msg::kProtocolMissing);
    KVH_TRY(check_benchmark_protocol(*protocol));
    // The digest is recomputed from the embedded protocol. stacks_fair then compares each entry
    // with this same value, which ties every stack to the protocol that was just checked.
    if (core::canonical_json_digest(*protocol) != digest) return refusal(msg::kProtocolDigestMismatch);
    if (!json_is_text(json_at(e, "/benchmark/id"), kBenchmarkId) ||
        !json_is_hex_digest(json_at(e, "/benchmark/spec_sha256")) ||
        !json_is_false(json_at(e, "/benchmark/public_task_included")) ||
        !json_flags_are(json_member_of(experiment, "fairness"),
                        {"same_protocol_digest_for_every_stack", "fresh_workspace_per_run_required",
                         "independent_evaluator_required", "human_help_must_be_logged"},
                        true) ||
        !json_is_false(json_at(e, "/fairness/rules_or_tests_modified")) ||
        !json_is_text(json_at(e, "/measurements/cost_status"), "not_measured_not_zero")) {
        return refusal(msg::kMeasurementTruth);
    }

    const json* stacks = json_member_of(experiment, "candidate_stacks");
    if (stacks == nullptr || !stacks->is_array()) return refusal(msg::kStacksMissing);
    if (stacks->empty() || stacks->size() > kMaxStacks || !stacks_fair(*stacks, digest)) {
        return refusal(msg::kStacksUnfair);
    }
    for (const json& entry : *stacks) {
        const bool available = json_is_true(json_member(entry, "available"));
        const json* blockers = json_member(entry, "blockers");
        if (blockers == nullptr || !blockers->is_array()) return refusal(msg::kStackBlockersMissing);
        const json* bindings = json_member(entry, "bindings");
        if (bindings == nullptr || !bindings->is_array()) return refusal(msg::kStackBindingsMissing);
        // "available" and the blockers must agree in both directions: an available stack with a
        // blocker and an unavailable one without any are both refused. For an available stack,
        // every binding must also have a candidate.
        if (available != blockers->empty() || bindings->empty() || !bindings_coherent(*bindings, available)) {
            return refusal(msg::kStackBindingsIncoherent);
        }
        KVH_TRY(check_stack_roles(json_text(json_member(entry, "key")).value_or(""), *bindings, available));
        const RoleCandidate worker = first_role_candidate(*bindings, kRoleWorker, "/candidate/candidate_id");
        const RoleCandidate verifier = first_role_candidate(*bindings, kRoleVerifier, "/candidate/candidate_id");
        // Unlike in validate_router_result, the found flags are not consulted, as
        // check_stack_roles has already compared the roles with the definition. An entry in which
        // neither role has an id is refused here too.
        if (same_candidate(worker, verifier)) return refusal(msg::kWorkerIsEvaluator);
    }

    const json* claim = json_member_of(experiment, "claim_level");
    if (!json_text(claim)) return refusal(msg::kClaimMissing);
    if (!json_is_text(claim, "scientific") && !json_is_text(claim, "exploratory")) return refusal(msg::kClaimInvalid);
    const json* seeds = json_member_of(protocol, "seeds");
    // Works the flags out again from the values the experiment itself carries, with the function
    // that the build used. A new readiness input must therefore also be recorded somewhere in the
    // experiment, or it cannot be checked here.
    const ReadinessFlags expected = readiness_flags({
        .workstack_ready = json_is_true(json_at(e, "/workstack_ref/ready")),
        .routing_complete = json_is_text(json_at(e, "/capability_routing_ref/status"), "proposal_complete"),
        .stacks = stacks->size(),
        .all_stacks_available = all_stacks_available(*stacks),
        .starter_sealed = json_is_text(json_at(*protocol, "/starter/status"), "sealed"),
        .hidden_suite_sealed = hidden_suite_sealed(*protocol),
        .seeds = seeds != nullptr && seeds->is_array() ? seeds->size() : 0,
        .scientific = json_is_text(claim, "scientific"),
    });
    const json* readiness = json_member_of(experiment, "readiness");
    // Equality is required, not just "no more than justified": a document that states false where
    // its content supports true is refused as well.
    if (json_is_true(json_member_of(readiness, "protocol_ready")) != expected.protocol_ready ||
        json_is_true(json_member_of(readiness, "exploratory_ready")) != expected.exploratory_ready ||
        json_is_true(json_member_of(readiness, "scientific_ready")) != expected.scientific_ready ||
        json_is_true(json_member_of(readiness, "selected_claim_ready")) != expected.selected_claim_ready) {
        return refusal(msg::kReadinessUnjustified);
    }

    const json* policy = json_member(result, "policy");
    if (!json_flags_are(policy, kActionFlags, false)) {
        return refusal(msg::kResultPolicy);
    }
    if (!json_flags_are(policy, {"compile_protocol_only", "human_approval_required_before_execution"}, true) ||
        !json_flags_are(json_member(result, "privacy"),
                        {"raw_workstack_returned", "raw_task_context_returned", "credentials_read",
                         "hidden_test_contents_returned"},
                        false)) {
        return refusal(msg::kHumanGatePrivacy);
    }
    // The experiment has a seal of its own inside the sealed result, and both are checked, so it
    // can be verified on its own as well.
    KVH_TRY(check_trialworks_integrity(e, msg::kExperimentLabel));
    KVH_TRY(check_trialworks_integrity(result, msg::kResultLabel));
    return {};
}

// Receipt and time come from the caller, so equal inputs give an equal result. A failed receipt
// read ends the compile; it is not treated as having no receipt, which would quietly change the
// hidden suite block.
std::expected<TrialWorksCompileResult, std::string> compile_trialworks_experiment_with(
    const HiddenSuiteReceiptRead& vault, const CompileTrialWorksRequest& request, core::u128 now) {
    // By hand: the read is borrowed, and KVH_TRY would copy the receipt.
    if (!vault) return std::unexpected(vault.error());
    // Null means the read succeeded and found no receipt. Otherwise the pointer borrows from
    // vault, which must live until the experiment is built.
    const json* receipt = vault->has_value() ? &(*vault)->get() : nullptr;
    json experiment = KVH_TRY(build_trialworks_experiment(request, receipt, now));
    // The same time is used for generated_at_ms here and created_at_ms in the experiment, so the
    // two are equal.
    json result{
        {"schema", kCompileResultSchema},
        {"contract_version", kContractVersion},
        {"compiler", kCompilerId},
        {"generated_at_ms", core::to_json_u64(now)},
        {"prepare_only", true},
        {"execution_started", false},
        {"agents_started", false},
        {"worktrees_created", false},
        {"repository_modified", false},
        {"network_called", false},
        {"api_spend_eur", 0},
        {"experiment", std::move(experiment)},
        {"policy",
         {{"compile_protocol_only", true},
          {"start_agents", false},
          {"create_worktrees", false},
          {"modify_repository", false},
          {"write_board", false},
          {"spend_api_credit", false},
          {"publish", false},
          {"merge", false},
          {"human_approval_required_before_execution", true}}},
        {"privacy",
         {{"raw_workstack_returned", false},
          {"raw_task_context_returned", false},
          {"credentials_read", false},
          {"hidden_test_contents_returned", false},
          {"persisted", false}}},
    };
    // The order is fixed: the seal needs the finished members, the validator needs the seal, and
    // the typed record is read only from JSON that has passed. A mismatch between what is built
    // and what is accepted thus surfaces here as an error.
    KVH_TRY(seal_trialworks_integrity(result));
    KVH_TRY(validate_trialworks_compile_result(result));
    return KVH_TRY_PREFIXED(msg::kResultUnreadable, read_compile_result(result));
}

std::expected<TrialWorksCompileResult, std::string> compile_trialworks_experiment(
    const CompileTrialWorksRequest& request) {
    // The lambda catches the early return of KVH_TRY, so a failed read ends up as the error inside
    // vault instead of leaving this function. Three outcomes are kept apart: an error, no receipt,
    // and a receipt.
    HiddenSuiteReceiptRead vault = []() -> HiddenSuiteReceiptRead {
        auto receipt = KVH_TRY(load_hidden_suite_receipt(core::app_data_dir()));
        if (!receipt) return std::optional<core::JsonValue>();
        return std::optional<core::JsonValue>(core::JsonValue(std::move(*receipt)));
    }();
    // The clock is read once, after the receipt has been loaded, and that one value is passed
    // through the whole compile.
    const core::u128 now = core::now_ms();
    return compile_trialworks_experiment_with(vault, request, now);
}

}  // namespace korvanta::agent_bench
