#pragma once
// Experiment compilation of the agent benchmark: from a sealed workstack
// and a capability router result, one protocol (starter, seeds, viewports,
// budgets, permissions, hidden-suite reference, score policy) applied to one
// to four candidate stacks, with their role bindings and readiness. Nothing
// is run, written or sent; the answer is a sealed compile result that later
// features check again with validate_trialworks_compile_result.
//
// Records first, then the pure rules (the router-result check, the suite's
// seal, the benchmark and protocol checks, the hidden-suite block, the
// roster), the builder and the result check, and the command.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/time.hpp"

namespace korvanta::agent_bench {

// ---- Records ----

// The command's `request`: an object (unknown members ignored; optional
// members absent or null) or an array of the eight fields in this order.
struct CompileTrialWorksRequest {
    std::string schema;
    std::string benchmark_id;
    core::JsonValue workstack;
    core::JsonValue capability_routing;
    std::optional<std::string> claim_level;                    // none: "exploratory"
    std::optional<std::uint64_t> seed_count;                   // none: 3
    std::optional<std::vector<std::string>> candidate_stacks;  // none: the three default stacks
    std::optional<std::string> ollama_candidate_id;
};

std::expected<CompileTrialWorksRequest, std::string> read_compile_request(const nlohmann::json& value);

// The compile's answer, written in this order; the four free members keep
// their keys in byte order.
struct TrialWorksCompileResult {
    std::string schema;
    std::string contract_version;
    std::string compiler;
    core::u128 generated_at_ms = 0;
    bool prepare_only = true;
    bool execution_started = false;
    bool agents_started = false;
    bool worktrees_created = false;
    bool repository_modified = false;
    bool network_called = false;
    std::uint64_t api_spend_eur = 0;
    core::JsonValue experiment;
    core::JsonValue policy;
    core::JsonValue privacy;
    core::JsonValue integrity;
};

// By member name (unknown members ignored) or from an array of the 15
// fields; a fraction or a negative number where an integer is held is refused.
std::expected<TrialWorksCompileResult, std::string> read_compile_result(const nlohmann::json& value);
nlohmann::ordered_json to_json(const TrialWorksCompileResult& result);

// ---- The embedded benchmark document ----

// The text of "korvanta.trialworks_benchmark.v1" for "dezize-dara-v1".
std::string_view dezize_dara_benchmark_json();
// The document's rules, in order: contract, starter, seeds, visible checks,
// score policy, permissions; the first one broken answers its message.
std::expected<void, std::string> check_benchmark_document(const nlohmann::json& benchmark);

// ---- The router result ----

// Whether a capability router result may back an experiment: a pure
// simulation, a policy that forbids every action and keeps the human gate,
// assignments none of which started, a worker and a verifier that differ,
// and its digest (numbers as held). Reads only.
std::expected<void, std::string> validate_router_result(const nlohmann::json& document);

// ---- The suite's seal ----

// Replaces `integrity` by the block over the rest, the document's whole
// floats first written as integers (it passes through the page, whose JSON
// does the same); "Document TrialWorks invalide." for a non-object.
std::expected<void, std::string> seal_trialworks_integrity(nlohmann::json& document);
// The stored digest when it is 64 hex digits equal byte for byte to the
// canonical digest of the document without `integrity`; else "Empreinte
// {label} absente ou invalide.", "Document {label} invalide." or
// "Empreinte {label} incoherente.".
std::expected<std::string, std::string> check_trialworks_integrity(const nlohmann::json& document,
                                                                   std::string_view label);

// ---- The protocol ----

std::expected<void, std::string> check_benchmark_protocol(const nlohmann::json& protocol);

// The protocol's `hidden_suite`: with no receipt, a copy of the benchmark
// document's own (null when it has none); with one, the receipt's check and
// then the "locally_sealed" form built from it.
std::expected<nlohmann::json, std::string> hidden_suite_reference_block(const nlohmann::json& benchmark,
                                                                        const nlohmann::json* receipt);

// Whether the protocol's hidden suite counts as sealed: status "sealed" with
// a 64-hex digest (the local vault's "locally_sealed" does not).
bool hidden_suite_sealed(const nlohmann::json& protocol);

// ---- The roster ----

// The available router candidate with the smallest id that begins with the
// prefix and is a valid candidate reference, as a binding candidate.
std::optional<nlohmann::json> select_router_candidate(const nlohmann::json& router_result, std::string_view prefix);
// The router candidate itself when it is an available local Ollama model of
// exactly that id.
const nlohmann::json* match_ollama_candidate(std::string_view requested_id, const nlohmann::json& candidate);
// "missing_" + role for each binding without a candidate, in binding order.
std::vector<std::string> roster_blockers(const nlohmann::json& bindings);
// One roster entry for one of the four stack keys.
nlohmann::json build_stack_roster(std::string_view key, const nlohmann::json& router_result,
                                  std::string_view protocol_digest,
                                  const std::optional<std::string>& ollama_candidate_id);

std::expected<void, std::string> check_stack_roles(std::string_view key, const nlohmann::json& bindings,
                                                   bool candidates_required);
bool stacks_fair(const nlohmann::json& entries, std::string_view protocol_digest);
bool bindings_coherent(const nlohmann::json& bindings, bool candidates_required);
bool all_stacks_available(const nlohmann::json& entries);

// ---- Readiness ----

struct ReadinessInputs {
    bool workstack_ready = false;
    bool routing_complete = false;
    std::size_t stacks = 0;
    bool all_stacks_available = false;
    bool starter_sealed = false;
    bool hidden_suite_sealed = false;
    std::size_t seeds = 0;
    bool scientific = false;
};

struct ReadinessFlags {
    bool protocol_ready = false;
    bool exploratory_ready = false;
    bool scientific_ready = false;
    bool selected_claim_ready = false;
};

ReadinessFlags readiness_flags(const ReadinessInputs& inputs);

// ---- The experiment and the compile result ----

// Checks the request and builds the sealed experiment document; `receipt`
// is the sealed Hidden Suite's receipt, or nullptr when none is sealed.
std::expected<nlohmann::json, std::string> build_trialworks_experiment(const CompileTrialWorksRequest& request,
                                                                       const nlohmann::json* receipt,
                                                                       core::u128 created_at_ms);

// Success, or the message of the first rule broken. Reads only.
std::expected<void, std::string> validate_trialworks_compile_result(const nlohmann::json& result);

// What the compile reads of the Hidden Suite vault before anything else:
// the sealed suite's receipt, none, or the vault's failure.
using HiddenSuiteReceiptRead = std::expected<std::optional<core::JsonValue>, std::string>;

// The compile on a given vault answer and clock.
std::expected<TrialWorksCompileResult, std::string> compile_trialworks_experiment_with(
    const HiddenSuiteReceiptRead& vault, const CompileTrialWorksRequest& request, core::u128 now);

// The command: the vault of the application data folder, the wall clock.
std::expected<TrialWorksCompileResult, std::string> compile_trialworks_experiment(
    const CompileTrialWorksRequest& request);

}  // namespace korvanta::agent_bench
