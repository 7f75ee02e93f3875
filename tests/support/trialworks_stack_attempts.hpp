#pragma once
// Sealed stack-arena documents built through the arena's own builders: plans
// of any label, lane, subscription, target and task, run results with a
// chosen id, time, autonomy counters and cost observation, and failure
// receipts, conclusive or not. A builder's refusal throws, so that the
// suites and the benches share them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_stack_documents.hpp"
#include "agent_bench/trialworks_vault.hpp"

namespace korvanta::test::stack_attempts {

using nlohmann::json;
namespace ab = agent_bench;

inline constexpr std::uint64_t kCompiledAt = 1'790'000'000'000;
inline constexpr std::uint64_t kRecordedAt = 1'790'000'900'000;
inline constexpr std::string_view kRunId = "twsr-0123456789abcdef01234567";
inline const std::string kSubmissionDigest(64, 'a');

// The value, or a throw naming what failed.
template <class T>
T value_or_throw(std::expected<T, std::string> result, std::string_view what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
    return std::move(*result);
}

// "twsr-" and the 24 lower-case hexadecimal digits of n.
inline std::string run_id(std::uint64_t n) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string id(ab::kStackRunIdPrefix);
    for (int shift = 23; shift >= 0; --shift) id += kHex[shift < 16 ? (n >> (4 * shift)) & 0xF : 0];
    return id;
}

// The receipt of a suite sealed from fixed bytes, through the vault's rules.
inline json sealed_suite_receipt(std::uint64_t seeds = 5, std::uint8_t salt = 7) {
    std::vector<std::uint8_t> bytes(32 + 8 * seeds);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + salt);
    const json suite = value_or_throw(ab::seal_hidden_suite(bytes, seeds, 1783000000000), "suite");
    return value_or_throw(ab::build_hidden_suite_receipt(suite), "suite receipt");
}

inline const json& default_suite_receipt() {
    static const json receipt = sealed_suite_receipt();
    return receipt;
}

inline json stage(std::string_view role, std::string_view provider, std::string_view version = "1.0") {
    return json{
        {"role", role}, {"provider", provider}, {"identity", "Outil " + std::string(role)}, {"version", version}};
}

struct PlanSpec {
    // subscription: a Codex builder; local: an Ollama builder; hybrid: a
    // Claude planner and an Ollama builder.
    std::string_view lane = ab::kLaneSubscription;
    std::string label = "Ring Alpha";
    json monthly = 20;  // null: none declared (a local lane declares none)
    json hardware = 0.05;
    std::uint64_t target_runs = 3;
    std::optional<std::string> task_id;  // none: the greenfield task
    std::string builder_version = "1.0";
    std::optional<json> suite_receipt = default_suite_receipt();
};

inline std::expected<json, std::string> try_plan(const PlanSpec& spec) {
    json stages = json::array();
    if (spec.lane == ab::kLaneSubscription) {
        stages.push_back(stage("builder", "openai_codex", spec.builder_version));
    } else if (spec.lane == ab::kLaneLocal) {
        stages.push_back(stage("builder", "ollama_local", spec.builder_version));
    } else {
        stages.push_back(stage("planner", "anthropic_claude"));
        stages.push_back(stage("builder", "ollama_local", spec.builder_version));
    }
    const json request{
        {"schema", ab::kStackPlanCompileRequestSchema},
        {"task_id", spec.task_id ? json(*spec.task_id) : json(nullptr)},
        {"label", spec.label},
        {"target_runs", spec.target_runs},
        {"stages", stages},
        {"cost_profile",
         {{"monthly_subscription_eur", spec.monthly}, {"local_hardware_amortization_eur_per_run", spec.hardware}}}};
    auto read = ab::read_stack_plan_request(request);
    if (!read) return std::unexpected(read.error());
    return ab::compile_stack_plan(*read, spec.suite_receipt, kCompiledAt);
}

inline json plan(const PlanSpec& spec) { return value_or_throw(try_plan(spec), "plan " + spec.label); }

// A plan of one lane, 20 euros a month unless local.
inline json plan_of(std::string_view lane, std::string_view label = "Ring Alpha", json hardware = 0.05,
                    std::optional<json> receipt = default_suite_receipt()) {
    return plan(PlanSpec{.lane = lane,
                         .label = std::string(label),
                         .monthly = lane == ab::kLaneLocal ? json(nullptr) : json(20),
                         .hardware = std::move(hardware),
                         .suite_receipt = std::move(receipt)});
}

inline json valid_consent() {
    return json{{"scope", ab::kGuidedRunConsentScope},
                {"confirmed", true},
                {"folder_selected_by_user", true},
                {"artifact_copy_allowed", true},
                {"generated_code_execution_allowed", true},
                {"hidden_holdout_allowed_after_artifact_freeze", true},
                {"subscription_automation_allowed", false},
                {"network_access_allowed", false},
                {"publish_allowed", false}};
}

struct AttemptSpec {
    std::string run_id = std::string(kRunId);
    std::uint64_t started_at_ms = 5000;
    std::uint64_t elapsed_ms = 60000;
    std::uint64_t semantic_interventions = 1;
    std::uint64_t manual_edits = 0;
    std::uint64_t permission_clicks = 3;
    json cost_observation = {
        {"quota_unit", "credits"}, {"quota_before", 500}, {"quota_after", 470}, {"api_overage_eur", 1.5}};
    std::uint64_t recorded_at_ms = kRecordedAt;
};

// The evaluation request of an attempt on the plan.
inline json request_json(const json& plan, const AttemptSpec& spec = {}) {
    return json{
        {"schema", ab::kStackRunRequestSchema},
        {"stack_plan", plan},
        {"timing", {{"started_at_ms", spec.started_at_ms}, {"ended_at_ms", spec.started_at_ms + spec.elapsed_ms}}},
        {"autonomy",
         {{"semantic_interventions", spec.semantic_interventions},
          {"manual_edits", spec.manual_edits},
          {"permission_clicks", spec.permission_clicks}}},
        {"cost_observation", spec.cost_observation},
        {"consent", valid_consent()}};
}

inline ab::EvaluateTrialWorksStackArtifactRequest read_request(const json& value) {
    return value_or_throw(ab::read_stack_run_request(value), "request");
}

inline json normalized_cost(const json& request) {
    return value_or_throw(ab::check_stack_observations(read_request(request)), "observations").normalized_cost.get();
}

// The import's report of an artifact that passed every check.
inline json passing_report() {
    return json{{"submission_digest", kSubmissionDigest},
                {"submission_bytes", 24000},
                {"static_duration_ms", 850},
                {"browser", {{"checks_passed", 39}, {"checks_total", 39}, {"viewports_total", 3}}},
                {"hidden", {{"private_checks_passed", 5}, {"private_checks_total", 5}}}};
}

inline std::expected<json, std::string> try_run_result(const json& plan, const AttemptSpec& spec = {},
                                                       const json& report = passing_report()) {
    // The observations are checked on a stopwatch within bounds: the
    // builder checks the time it is given on its own.
    AttemptSpec observed = spec;
    observed.started_at_ms = 5000;
    observed.elapsed_ms = 60000;
    const json request = request_json(plan, observed);
    const auto read = read_request(request);
    const ab::TimingObservation timing{spec.started_at_ms, spec.started_at_ms + spec.elapsed_ms};
    return ab::build_stack_run_result(plan, timing, spec.run_id, 9000, report,
                                      ab::build_cost_observation(plan, normalized_cost(request)),
                                      ab::compute_autonomy(read.autonomy), spec.recorded_at_ms);
}

inline json run_result(const json& plan, const AttemptSpec& spec = {}) {
    return value_or_throw(try_run_result(plan, spec), "run result " + spec.run_id);
}

inline const ab::ArtifactImportFailure kStaticFailed{std::string(ab::kStageStaticChecks),
                                                     std::string(ab::kReasonStaticChecksFailed), false};
inline const ab::ArtifactImportFailure kVisibleInconclusive{std::string(ab::kStageVisibleGameplay),
                                                            std::string(ab::kReasonVisibleInconclusive), true};

inline std::expected<json, std::string> try_failure_receipt(const json& plan, const ab::ArtifactImportFailure& failure,
                                                            const AttemptSpec& spec = {},
                                                            std::optional<std::string> digest = kSubmissionDigest,
                                                            std::optional<std::uint64_t> bytes = 24000) {
    const json request = request_json(plan, spec);
    return ab::build_stack_failure_receipt(read_request(request), spec.run_id, spec.elapsed_ms, 4200,
                                           normalized_cost(request), digest, bytes, failure, spec.recorded_at_ms);
}

// A receipt whose attempt id is spec.run_id with "twsf-" in front: a
// conclusive one (static checks failed) or an inconclusive one (the visible
// evaluator could not conclude).
inline json failure_receipt(const json& plan, bool conclusive, const AttemptSpec& spec = {}) {
    return value_or_throw(try_failure_receipt(plan, conclusive ? kStaticFailed : kVisibleInconclusive, spec),
                          "failure receipt " + spec.run_id);
}

}  // namespace korvanta::test::stack_attempts
