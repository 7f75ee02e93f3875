/*
 * Checks how Stack Arena attempts become a scoreboard, from medians over raw values, through one
 * row per plan digest, to dominance between rows, the compiled board and its validator. Small
 * builders make plans, runs and failure receipts in memory, and table-driven tests reduce each
 * result to "accepted" or its exact error text. Row tests hand edited documents straight to the
 * aggregation, while scoreboard tests need an edited document to be sealed again before a rule
 * behind the digest check can be reached. Plans and the validator's board are function-local
 * statics shared as constants, so a test edits copies. Run numbers must stay distinct within a
 * board unless a case is about repeated attempts.
 */
#include "agent_bench/trialworks_stack_scoreboard.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/trialworks_stack_attempts.hpp"

namespace korvanta::agent_bench::stack_scoreboard_test {

using nlohmann::json;
namespace sa = test::stack_attempts;

// Flattens a result to one string, so a table can hold success and failure in the same column. An
// error whose text was "accepted" would be indistinguishable from success.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "accepted" : result.error(); }
// Same reduction for results that carry a value. The value is dropped, so tests that look into a
// row or a board keep the result itself.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
    return result ? "accepted" : result.error();
}

// Subscription plans without hardware amortisation: a run's marginal cost
// is its API overage alone.
const json& alpha() {
    // Built once and returned by reference, which keeps the address valid for RowCase::plan and
    // gives the same digest to each test that asks for it.
    static const json plan = sa::plan({.label = "Ring Alpha", .hardware = nullptr});
    return plan;
}
const json& beta() {
    // Differs from Alpha in its label alone, which is enough for a separate plan digest and
    // therefore a separate row.
    static const json plan = sa::plan({.label = "Ring Beta", .hardware = nullptr});
    return plan;
}
const json& local_plan() {
    // A null monthly amount means no declared subscription, so three clean runs of this plan still
    // leave the board without a minimal sufficient subscription.
    static const json plan = sa::plan({.lane = kLaneLocal, .label = "Ring Local", .monthly = nullptr});
    return plan;
}
const json& repair_plan() {
    // Carries another task than the other plans. It serves to show that two tasks cannot share a
    // row or a board, and that the claimed task family follows the task.
    static const json plan = sa::plan({.label = "Ring Repair", .task_id = std::string(kRepairTaskId)});
    return plan;
}

// This digest is the key that groups attempts: a run carries it as /plan_ref/plan_digest, and the
// aggregation receives it as the expected value. get throws if the member is not a string.
std::string digest_of(const json& plan) { return plan["integrity"]["digest"].get<std::string>(); }

// The number alone decides the run id, so a run and a receipt built with the same n describe the
// same attempt.
sa::AttemptSpec attempt(std::uint64_t n) { return {.run_id = sa::run_id(n)}; }

json cost(json api, std::string unit = "credits", json before = 500, json after = 470) {
    // The defaults spend 500 - 470 = 30 units of quota. A null api leaves the run's marginal cost
    // unknown, which is not the same as 0.
    return json{{"quota_unit", unit}, {"quota_before", before}, {"quota_after", after}, {"api_overage_eur", api}};
}

json run(const json& plan, std::uint64_t n, sa::AttemptSpec spec = {}) {
    // Overwrites any run id in the spec, so one spec can describe several runs that differ by
    // number only.
    spec.run_id = sa::run_id(n);
    return sa::run_result(plan, spec);
}
json conclusive(const json& plan, std::uint64_t n) { return sa::failure_receipt(plan, true, attempt(n)); }
json inconclusive(const json& plan, std::uint64_t n) { return sa::failure_receipt(plan, false, attempt(n)); }

// `count` runs numbered from `first`, each with the same observations.
std::vector<json> runs(const json& plan, std::uint64_t first, std::size_t count, sa::AttemptSpec spec = {}) {
    // Numbers run from first to first + count - 1: runs(a, 4, 3) uses 4, 5 and 6. Series that go
    // into one board need ranges that do not overlap.
    std::vector<json> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(run(plan, first + i, spec));
    return out;
}

std::vector<json> joined(std::vector<std::vector<json>> parts) {
    // Keeps the order of the parts and of the items within them. That order matters to the
    // callers, because the first attempt of a group serves as its reference and some cases put
    // rows in the wrong order on purpose.
    std::vector<json> out;
    for (auto& part : parts) {
        // Moving is allowed because parts was taken by value and is not read again.
        for (json& item : part) out.push_back(std::move(item));
    }
    return out;
}

json with(json value, std::string_view pointer, json replacement) {
    // Edits a copy and leaves the integrity digest as it was, so the result no longer matches its
    // seal. A pointer to an absent object member creates that member instead of failing, so a
    // misspelled pointer adds a field and leaves the intended one unchanged.
    value[json::json_pointer(std::string(pointer))] = std::move(replacement);
    return value;
}

json resealed(json document) {
    // Gives an edited document a digest that matches its new content, so that a refusal comes from
    // the rule under test and not from the digest check. A failed seal is recorded by EXPECT_TRUE,
    // and the document is returned all the same.
    EXPECT_TRUE(seal_stack_document(document).has_value());
    return document;
}

// ---- Medians ----

TEST(StackScoreboardMedians, CountsFloorTheMeanAndAmountsRoundToFourDecimals) {
    // Two maxima are expected to give top / 2, not top. That is the result of a 64-bit sum: top +
    // top wraps to 2^64 - 2, and half of it is 2^63 - 1. A mean taken in wider arithmetic would
    // give top and fail this case.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::vector<std::uint64_t> values;
        std::uint64_t median;
    } counts[] = {{{7}, 7}, {{2001, 1000}, 1500}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2}, {{top, top}, top / 2}};
    // Copying each case gives a non-const vector, so the median may reorder its values without
    // touching the table. Unsorted input is part of the test: {4, 1, 3, 2} sorts to middles 2 and
    // 3, whose mean 2.5 is floored to 2.
    for (auto c : counts) EXPECT_EQ(median_of_counts(c.values), c.median) << c.values.size();

    // With an even count the two middle amounts are averaged, so {1, 2} gives 1.5. Rounding to
    // four decimals turns 1.23456 into 1.2346, and -1.00005 goes away from zero to -1.0001.
    const struct {
        std::vector<double> values;
        double median;
    } amounts[] = {{{0.2, 0.1}, 0.15}, {{1.23456}, 1.2346}, {{-1.00005}, -1.0001}, {{3, 1, 2}, 2}, {{1, 2}, 1.5}};
    // EXPECT_DOUBLE_EQ accepts a few units in the last place, since 0.1 and 0.2 have no exact
    // binary form.
    for (auto c : amounts) EXPECT_DOUBLE_EQ(median_of_amounts(c.values), c.median) << c.values.size();
}

// ---- Arrangement rows ----

struct RowCase {
    std::string name;
    // Order counts: the first attempt is the reference from which the row takes members such as
    // its label and quota unit.
    std::vector<json> attempts;
    // Only the listed pointers are compared, so each case names the members it is about.
    // Comparison by value makes 100 match 100.0 here.
    std::vector<std::pair<std::string, json>> expected;  // pointer, value (numbers by value)
    // Points at a plan owned elsewhere, which must outlive the case. The plan supplies the digest
    // handed to the aggregation.
    const json* plan = &alpha();
};

// Runs feed the medians, while receipts count only towards reliability. The rate is accepted runs
// over conclusive attempts: two runs and one conclusive failure give 2 / 3, written 66.7, and one
// run with seven failures gives 1 / 8, or 12.5. Inconclusive receipts stay out of the division,
// and with no conclusive attempt the rate is null, not 0.
TEST(StackArrangementRow, MembersFromTheAttempts) {
    const json& a = alpha();
    // A receipt may be the reference for the label, but the arrangement in the row comes from a
    // run; with receipts only it is null.
    const json alpha_arrangement = a["arrangement"];
    // Declared before the table because one case keeps its address. Its target of five shows that
    // the row follows the plan's target and not a constant three.
    const json five_runs_plan = sa::plan({.label = "Ring Cinq", .hardware = nullptr, .target_runs = 5});
    // Times 1000 and 2001 have a mean of 1500.5, floored to 1500, and a spread of 1001. Quota
    // deltas of 500 - 470 = 30 and 100 - 90 = 10 give a median of 20. One unknown marginal cost
    // makes the whole median null instead of being skipped, and a run in another quota unit does
    // the same to the quota delta, since the units cannot be mixed.
    const std::vector<RowCase> cases = {
        {"receipts only, one conclusive",
         {conclusive(a, 1), inconclusive(a, 2)},
         {{"/runs_recorded", 0},
          {"/failure_receipts_recorded", 2},
          {"/attempts_recorded", 2},
          {"/arrangement", nullptr},
          {"/arcade_ready", false},
          {"/quality/objective_median_percent", nullptr},
          {"/quality/all_accepted_runs_passed", false},
          {"/speed", {{"median_ms", nullptr}, {"min_ms", nullptr}, {"max_ms", nullptr}, {"spread_ms", nullptr}}},
          {"/autonomy",
           {{"median_index", nullptr}, {"median_semantic_interventions", nullptr}, {"median_manual_edits", nullptr}}},
          {"/cost/marginal_cost_complete", false},
          {"/cost/median_marginal_eur", nullptr},
          {"/cost/median_quota_delta", nullptr},
          {"/reliability/conclusive_failed_runs", 1},
          {"/reliability/observed_success_rate_percent", 0}}},
        {"receipts only, all inconclusive",
         {inconclusive(a, 1), inconclusive(a, 2)},
         {{"/reliability/conclusive_attempts", 0}, {"/reliability/observed_success_rate_percent", nullptr}}},
        {"three runs and two inconclusive receipts",
         joined({runs(a, 1, 3), {inconclusive(a, 4), inconclusive(a, 5)}}),
         {{"/arcade_ready", true},
          {"/monthly_compass_ready", false},
          {"/arrangement", alpha_arrangement},
          {"/quality/objective_median_percent", 100},
          {"/quality/all_accepted_runs_passed", true},
          {"/reliability/accepted_runs", 3},
          {"/reliability/conclusive_attempts", 3},
          {"/reliability/inconclusive_attempts", 2},
          {"/reliability/observed_success_rate_percent", 100},
          {"/reliability/reliability_arcade_ready", true},
          {"/reliability/reliability_monthly_ready", false},
          {"/reliability/failure_receipts_supported", true},
          {"/reliability/inconclusive_excluded_from_rate", true}}},
        {"five runs",
         runs(a, 1, 5),
         {{"/monthly_compass_ready", true}, {"/reliability/reliability_monthly_ready", true}}},
        {"four runs", runs(a, 1, 4), {{"/monthly_compass_ready", false}, {"/arcade_ready", true}}},
        {"two runs and one conclusive failure",
         joined({runs(a, 1, 2), {conclusive(a, 3)}}),
         {{"/reliability/observed_success_rate_percent", 66.7}, {"/reliability/reliability_arcade_ready", true}}},
        {"one run and seven conclusive failures",
         joined({runs(a, 1, 1),
                 {conclusive(a, 2), conclusive(a, 3), conclusive(a, 4), conclusive(a, 5), conclusive(a, 6),
                  conclusive(a, 7), conclusive(a, 8)}}),
         {{"/reliability/observed_success_rate_percent", 12.5}}},
        {"times 1000 and 2001",
         {run(a, 1, {.elapsed_ms = 1000}), run(a, 2, {.elapsed_ms = 2001})},
         {{"/speed", {{"median_ms", 1500}, {"min_ms", 1000}, {"max_ms", 2001}, {"spread_ms", 1001}}}}},
        {"a single run", {run(a, 1, {.elapsed_ms = 1000})}, {{"/speed/spread_ms", 0}, {"/speed/median_ms", 1000}}},
        {"autonomy medians",
         {run(a, 1, {.semantic_interventions = 0, .manual_edits = 0}),
          run(a, 2, {.semantic_interventions = 2, .manual_edits = 1}),
          run(a, 3, {.semantic_interventions = 4, .manual_edits = 1})},
         {{"/autonomy", {{"median_index", 45}, {"median_semantic_interventions", 2}, {"median_manual_edits", 1}}}}},
        {"marginal 0.1 and 0.2",
         {run(a, 1, {.cost_observation = cost(0.1)}), run(a, 2, {.cost_observation = cost(0.2)})},
         {{"/cost/median_marginal_eur", 0.15}, {"/cost/marginal_cost_complete", true}}},
        {"one marginal cost incomplete",
         {run(a, 1, {.cost_observation = cost(0.1)}), run(a, 2, {.cost_observation = cost(nullptr)})},
         {{"/cost/median_marginal_eur", nullptr}, {"/cost/marginal_cost_complete", false}}},
        {"quota in requests on every run",
         {run(a, 1, {.cost_observation = cost(0.1, "requests", 500, 470)}),
          run(a, 2, {.cost_observation = cost(0.1, "requests", 100, 90)})},
         {{"/cost/quota_unit", "requests"}, {"/cost/median_quota_delta", 20}}},
        {"quota unknown",
         {run(a, 1, {.cost_observation = cost(0.1, "unknown", nullptr, nullptr)})},
         {{"/cost/quota_unit", "unknown"}, {"/cost/median_quota_delta", nullptr}}},
        {"one run in another quota unit",
         {run(a, 1, {.cost_observation = cost(0.1, "requests")}),
          run(a, 2, {.cost_observation = cost(0.1, "credits")})},
         {{"/cost/quota_unit", "requests"}, {"/cost/median_quota_delta", nullptr}}},
        {"plan target and subscription",
         {run(a, 1)},
         {{"/target_runs", 3},
          {"/cost/monthly_subscription_eur", 20},
          {"/label", "Ring Alpha"},
          {"/lane", "subscription"}}},
        {"no target on the reference", {with(run(a, 1), "/plan_ref/target_runs", nullptr)}, {{"/target_runs", 3}}},
        {"a target of five", {run(five_runs_plan, 1)}, {{"/target_runs", 5}}, &five_runs_plan},
        {"monthly 20 and 20.0",
         {run(a, 1), with(run(a, 2), "/cost/monthly_subscription_eur", 20.0)},
         {{"/runs_recorded", 2}}},
        {"another receipt status counts as inconclusive",
         {with(conclusive(a, 1), "/outcome/status", "something_else")},
         {{"/reliability/inconclusive_attempts", 1}, {"/reliability/conclusive_failed_runs", 0}}},
        {"a receipt as the reference",
         {conclusive(a, 1), run(a, 2, {.cost_observation = cost(0.1, "unknown", nullptr, nullptr)})},
         {{"/label", "Ring Alpha"},
          {"/cost/quota_unit", "credits"},
          {"/arrangement", alpha_arrangement},
          {"/cost/median_quota_delta", nullptr}}},
    };
    for (const RowCase& c : cases) {
        // Called directly on attempts whose seals may be stale, which lets a case change one
        // member with "with" and leave the digest alone.
        const auto row = aggregate_arrangement_runs(digest_of(*c.plan), c.attempts);
        // The row is dereferenced just below, so a refusal has to stop the test here; the message
        // shows which case was refused and why.
        ASSERT_TRUE(row.has_value()) << c.name << ": " << row.error();
        EXPECT_EQ((*row)["plan_digest"], digest_of(*c.plan)) << c.name;
        // Compared with Alpha's task in each case, so a plan added to this table has to be built
        // for the same task.
        EXPECT_EQ((*row)["task"], a["task"]) << c.name;
        EXPECT_EQ((*row)["cost"]["unknown_cost_is_zero"], false) << c.name;
        for (const auto& [pointer, value] : c.expected) {
            // The row is const, so this lookup does not create members: an expected pointer must
            // name one that exists, even where its value is null.
            EXPECT_EQ((*row)[json::json_pointer(pointer)], value) << c.name << " " << pointer;
        }
    }
}

// The first attempt sets what the others must repeat: plan digest, label, lane, target, task and
// subscription. Number form matters for the target, where 3 and 3.0 are refused, but not for the
// subscription, where 20 and 20.0 form one row in the test above. An altered task has its own
// message, while a different known task counts as an incoherent group.
TEST(StackArrangementRow, IncoherentGroupsAreRefused) {
    const json& a = alpha();
    const json first = run(a, 1);
    const json second = run(a, 2);
    const std::string incoherent(kArrangementAttemptsIncoherent);
    const struct {
        std::string name;
        std::vector<json> attempts;
        std::string expected;
    } cases[] = {
        {"no attempt", {}, std::string(kArrangementGroupEmpty)},
        {"no task",
         {[&] {
              // "with" can only set a value, and a null member is not an absent one, so the key is
              // erased from a copy.
              json f = first;
              f.erase("task");
              return f;
          }(),
          second},
         std::string(kArrangementTaskMissing)},
        {"an altered task", {with(first, "/task/title", "Autre"), second}, std::string(kTaskIdentityAltered)},
        {"another plan digest", {first, with(second, "/plan_ref/plan_digest", digest_of(beta()))}, incoherent},
        {"another label", {first, with(second, "/plan_ref/label", "Ring Autre")}, incoherent},
        {"another lane", {first, with(second, "/plan_ref/lane", "hybrid")}, incoherent},
        {"another target", {first, with(second, "/plan_ref/target_runs", 5)}, incoherent},
        {"target 3 and 3.0", {first, with(second, "/plan_ref/target_runs", 3.0)}, incoherent},
        {"a target on one side only",
         {first,
          [&] {
              // The target is absent on this side only. A group whose sole attempt has no usable
              // target is accepted, so it is the disagreement that is refused here.
              json s = second;
              s["plan_ref"].erase("target_runs");
              return s;
          }()},
         incoherent},
        {"another task", {first, with(second, "/task", repair_plan()["task"])}, incoherent},
        {"another subscription", {first, with(second, "/cost/monthly_subscription_eur", 25)}, incoherent},
        {"a subscription on one side only",
         {first, with(second, "/cost/monthly_subscription_eur", nullptr)},
         incoherent},
        {"one version changed",
         {first, with(second, "/arrangement/stages/0/version", "1.1")},
         std::string(kArrangementVersionsIncoherent)},
        {"a run without arrangement",
         {first,
          [&] {
              // A run that lacks its arrangement gets the same message as a run whose stage
              // version differs, since in both cases the exact versions cannot be matched.
              json s = second;
              s.erase("arrangement");
              return s;
          }()},
         std::string(kArrangementVersionsIncoherent)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(aggregate_arrangement_runs(digest_of(a), c.attempts)), c.expected) << c.name;
    }
}

// ---- Dominance ----

json metrics_row(json speed, json interventions, json edits, json monthly = 20, json marginal = 1.5,
                 json quality = 100) {
    // Holds just the members that the dominance cases vary, not a full row. The parameters are
    // json so that a case can pass null for an unknown value or a float where an integer is
    // expected.
    return json{{"quality", {{"objective_median_percent", quality}}},
                {"speed", {{"median_ms", speed}}},
                {"autonomy", {{"median_semantic_interventions", interventions}, {"median_manual_edits", edits}}},
                {"cost", {{"monthly_subscription_eur", monthly}, {"median_marginal_eur", marginal}}}};
}

// A row dominates when it is no worse on any compared dimension and better on at least one. Row a
// is faster than b (600000 against 900000 ms) but needed one intervention against none, so neither
// dominates, and identical rows do not dominate each other.
TEST(StackScoreboardDominance, AtLeastAsGoodEverywhereAndBetterSomewhere) {
    const json a = metrics_row(600000, 1, 0);
    const json b = metrics_row(900000, 0, 0);
    const json b_fast = metrics_row(600000, 0, 0);
    // Paired with fast_dear to show the effect of costs: on speed and help alone the fast row
    // dominates, but once 10 is weighed against 20 each row wins one dimension and neither
    // dominates.
    const json slow_cheap = metrics_row(900000, 0, 0, 10);
    const json fast_dear = metrics_row(600000, 0, 0, 20);
    const struct {
        std::string name;
        // The order is the question asked: does a dominate b? Several cases swap the pair, because
        // a false answer one way says nothing about the other.
        json a, b;
        // With costs set, the monthly subscription and the marginal cost join the comparison, and
        // an unknown amount ranks as the worst, never as 0. Without it they are ignored, so rows
        // that differ only in marginal cost do not dominate each other. A missing speed or help
        // term is also the worst, and a missing quality is 0.
        bool costs, dominates;
    } cases[] = {
        {"faster but more help", a, b, false, false},
        {"more help but slower", b, a, false, false},
        {"as fast with less help", b_fast, a, false, true},
        {"identical", a, a, true, false},
        {"better quality", metrics_row(600000, 1, 0, 20, 1.5, 100), metrics_row(600000, 1, 0, 20, 1.5, 90), false,
         true},
        {"faster, dearer, costs out", fast_dear, slow_cheap, false, true},
        {"faster, dearer, costs in", fast_dear, slow_cheap, true, false},
        {"cheaper, slower, costs in", slow_cheap, fast_dear, true, false},
        {"cheaper marginal cost, costs in", metrics_row(600000, 0, 0, 20, 1.0), fast_dear, true, true},
        {"cheaper marginal cost, costs out", metrics_row(600000, 0, 0, 20, 1.0), fast_dear, false, false},
        {"a missing speed is the worst", b, metrics_row(nullptr, 0, 0), false, true},
        {"a speed in float form is missing", b, metrics_row(600000.0, 0, 0), false, true},
        {"a missing help term is the worst", b_fast, metrics_row(600000, 0, nullptr), false, true},
        {"a missing quality is 0", b_fast, metrics_row(600000, 0, 0, 20, 1.5, nullptr), false, true},
        {"an unknown subscription is never 0", fast_dear, metrics_row(600000, 0, 0, nullptr), true, true},
        {"an unknown subscription does not win", metrics_row(600000, 0, 0, nullptr), fast_dear, true, false},
        {"an unknown marginal cost is the worst", fast_dear, metrics_row(600000, 0, 0, 20, nullptr), true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(scoreboard_row_dominates(c.a, c.b, c.costs), c.dominates) << c.name;
}

// ---- The scoreboard ----

json compiled(std::span<const json> attempts) {
    // The instant is passed in instead of being read from a clock, so compiled_at_ms is known and
    // the same attempts can be compared with fixed values.
    auto board = compile_stack_scoreboard_at(attempts, sa::kCompiledAt);
    EXPECT_TRUE(board.has_value()) << board.error();
    // After a refusal EXPECT_TRUE has already recorded the message, and a null document is
    // returned in place of a board.
    return board.value_or(json());
}

// Edits to a single run go two ways here. Left unsealed, a changed label is caught by the run's
// digest; sealed again, it gets through to the grouping, where it clashes with another run of the
// same plan digest.
TEST(StackScoreboard, RefusesBadRequests) {
    const json a_run = run(alpha(), 1);
    const json a_receipt = conclusive(alpha(), 2);
    const json repair_run = run(repair_plan(), 3);
    // All copies are the same run, yet the expected message is about the count: the limit of 100
    // is checked before duplicates.
    const std::vector<json> hundred_and_one(101, a_run);
    // A duplicate is found even when another attempt stands between the two copies. A run and a
    // receipt that share a run id are not duplicates of each other, so that case is accepted.
    const struct {
        std::string name;
        std::vector<json> attempts;
        std::string expected;
    } cases[] = {
        {"no attempt", {}, std::string(kScoreboardAttemptCount)},
        {"101 attempts", hundred_and_one, std::string(kScoreboardAttemptCount)},
        {"a plan among the attempts", {a_run, alpha()}, std::string(kScoreboardAttemptKind)},
        {"not an object", {a_run, json::array()}, std::string(kScoreboardAttemptKind)},
        {"a tampered run", {with(a_run, "/plan_ref/label", "Ring Autre")}, "Empreinte du run Stack Arena incoherente."},
        {"the same run twice", {a_run, a_receipt, a_run}, std::string(kScoreboardAttemptDuplicated)},
        {"greenfield and repair", {a_run, repair_run}, std::string(kScoreboardTasksMixed)},
        {"another label in one group",
         {a_run, resealed(with(run(alpha(), 5), "/plan_ref/label", "Ring Autre"))},
         std::string(kArrangementAttemptsIncoherent)},
        {"one version changed",
         {a_run, resealed(with(run(alpha(), 4), "/arrangement/stages/0/version", "1.1"))},
         std::string(kArrangementVersionsIncoherent)},
        {"a run and the receipt of the same attempt", {a_run, conclusive(alpha(), 1)}, "accepted"},
        {"one attempt", {a_run}, "accepted"},
        {"100 attempts", runs(alpha(), 100, 100), "accepted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(compile_stack_scoreboard_at(c.attempts, sa::kCompiledAt)), c.expected) << c.name;
    }
}

// One run is enough to compile and validate a board, but not to compare anything: the row is below
// the three attempts needed for eligibility, so the frontier is empty and no subscription is
// named.
TEST(StackScoreboard, ASingleAttemptNeedsTwoArrangements) {
    const std::vector<json> attempts = {run(alpha(), 1)};
    const json board = compiled(attempts);
    EXPECT_EQ(board["schema"], kStackScoreboardSchema);
    EXPECT_EQ(board["contract_version"], kStackContractVersion);
    EXPECT_EQ(board["compiled_at_ms"], sa::kCompiledAt);
    EXPECT_EQ(board["benchmark"], stack_benchmark_document().value());
    EXPECT_EQ(board["task"], alpha()["task"]);
    EXPECT_EQ(board["status"], "needs_two_arrangements");
    EXPECT_EQ(board["arrangements"].size(), 1u);
    // The whole object is compared, so an added or missing member fails the test too. The extra
    // parentheses keep the preprocessor from splitting the braced list into macro arguments at its
    // commas.
    EXPECT_EQ(board["pareto"], (json{{"eligible_arrangements", 0},
                                     {"frontier_plan_digests", json::array()},
                                     {"dimensions", {"objective_quality", "wall_clock_speed", "human_help"}},
                                     {"cost_included", false},
                                     {"unknown_cost_is_zero", false}}));
    EXPECT_EQ(board["minimal_sufficient_subscription"], nullptr);
    // These are limits on what the board may be said to prove, and the validator checks several of
    // them again. A new claim has to be added here, since the equality covers the full object.
    EXPECT_EQ(board["claims"], (json{{"single_global_winner_declared", false},
                                     {"scientific_superiority_claimed", false},
                                     {"arrangement_attribution", "user_declared"},
                                     {"artifact_authorship_verified", false},
                                     {"valid_for_task_family", kGreenfieldTrack},
                                     {"cross_task_aggregation", false},
                                     {"three_runs_are_arcade_exploration", true},
                                     {"five_runs_enable_monthly_compass_not_universal_truth", true},
                                     {"exact_versions_required", true},
                                     {"raw_metrics_preserved", true},
                                     {"failure_receipts_score_quality", false},
                                     {"inconclusive_attempts_excluded_from_success_rate", true}}));
    // Sealed over whole numbers: the row's 100.0 and 20.0 are written 100 and 20.
    EXPECT_TRUE(board["arrangements"][0]["reliability"]["observed_success_rate_percent"].is_number_integer());
    // The type is checked because equality would not show the difference: in this JSON library 100
    // and 100.0 compare equal, although they are written differently and so would change the
    // sealed text.
    EXPECT_TRUE(board["arrangements"][0]["cost"]["monthly_subscription_eur"].is_number_integer());
    EXPECT_EQ(outcome(validate_stack_scoreboard(board)), "accepted");

    const std::vector<json> repair = {run(repair_plan(), 1)};
    // The family is taken from the task of the attempts, so the repair plan gives the maintenance
    // track instead of the greenfield one.
    EXPECT_EQ(compiled(repair)["claims"]["valid_for_task_family"], kMaintenanceTrack);
}

TEST(StackScoreboard, StatusTotalsAndLabelOrder) {
    // Beta's receipt comes first; the rows come in label order.
    const std::vector<json> attempts =
        joined({{inconclusive(beta(), 10), conclusive(alpha(), 11)}, runs(beta(), 20, 3), runs(alpha(), 30, 1)});
    const json board = compiled(attempts);
    // Two arrangements are present, but only Beta has its three runs; Alpha has one run and one
    // conclusive failure. Of the six attempts, four are runs and two are receipts.
    EXPECT_EQ(board["status"], "arcade_incomplete");
    EXPECT_EQ(board["arrangements"][0]["label"], "Ring Alpha");
    EXPECT_EQ(board["arrangements"][1]["label"], "Ring Beta");
    EXPECT_EQ(board["attempts_total"], 6);
    EXPECT_EQ(board["runs_total"], 4);
    EXPECT_EQ(board["failure_receipts_total"], 2);
    EXPECT_EQ(board["conclusive_failures_total"], 1);
    EXPECT_EQ(board["inconclusive_attempts_total"], 1);
    EXPECT_EQ(board["pareto"]["eligible_arrangements"], 1);
    // Alpha is not eligible, so Beta is on the frontier without a rival.
    EXPECT_EQ(board["pareto"]["frontier_plan_digests"], json::array({digest_of(beta())}));

    // Three runs on each side are the least that lifts the status to a comparison, which is still
    // called exploratory.
    const std::vector<json> both = joined({runs(beta(), 20, 3), runs(alpha(), 30, 3)});
    EXPECT_EQ(compiled(both)["status"], "exploratory_comparison_ready");

    // Equal labels keep plan-digest order.
    const json twin = sa::plan({.label = "Ring Alpha", .hardware = nullptr, .builder_version = "2.0"});
    // The twin differs in its builder version, so it has its own digest and row under the same
    // label. It is passed first, so the order of the input is not what the check relies on.
    const std::vector<json> twins = {run(twin, 1), run(alpha(), 2)};
    const json board_of_twins = compiled(twins);
    // Which digest is smaller depends on the plans' content, so the expected order is worked out
    // here instead of being written down.
    const bool alpha_first = digest_of(alpha()) < digest_of(twin);
    EXPECT_EQ(board_of_twins["arrangements"][0]["plan_digest"], alpha_first ? digest_of(alpha()) : digest_of(twin));
}

TEST(StackScoreboard, FrontierWithAndWithoutCosts) {
    const json cheap = sa::plan({.label = "Ring Cheap", .monthly = 10, .hardware = nullptr});
    // Help is fixed at zero in both specs, which leaves speed and cost as the only differences
    // between the rows.
    const sa::AttemptSpec fast{.elapsed_ms = 600000, .semantic_interventions = 0, .manual_edits = 0};
    const sa::AttemptSpec slow{.elapsed_ms = 900000, .semantic_interventions = 0, .manual_edits = 0};
    sa::AttemptSpec slow_unknown = slow;
    // A null API overage makes this run's marginal cost unknown. One such run among Cheap's three
    // makes that row's median null, and costs are then left out for the whole board: Cheap loses
    // its only advantage and the faster Alpha stands alone.
    slow_unknown.cost_observation = cost(nullptr);
    const struct {
        std::string name;
        std::vector<json> attempts;
        // The digests are compared as an array, so their order counts: it follows the labels,
        // Alpha before Beta or Cheap.
        std::vector<std::string> frontier;
        bool cost_included;
    } cases[] = {
        {"identical metrics: both kept",
         joined({runs(alpha(), 1, 3, fast), runs(beta(), 4, 3, fast)}),
         {digest_of(alpha()), digest_of(beta())},
         true},
        {"faster alone", joined({runs(alpha(), 1, 3, fast), runs(beta(), 4, 3, slow)}), {digest_of(alpha())}, true},
        {"slower but cheaper, costs in",
         joined({runs(alpha(), 1, 3, fast), runs(cheap, 4, 3, slow)}),
         {digest_of(alpha()), digest_of(cheap)},
         true},
        {"slower but cheaper, a marginal cost unknown",
         joined({runs(alpha(), 1, 3, fast), runs(cheap, 4, 2, slow), runs(cheap, 6, 1, slow_unknown)}),
         {digest_of(alpha())},
         false},
    };
    for (const auto& c : cases) {
        const json board = compiled(c.attempts);
        EXPECT_EQ(board["pareto"]["frontier_plan_digests"], json(c.frontier)) << c.name;
        EXPECT_EQ(board["pareto"]["cost_included"], c.cost_included) << c.name;
        // The three base dimensions are always listed; the two cost dimensions join them only when
        // costs are included.
        EXPECT_EQ(board["pareto"]["dimensions"].size(), c.cost_included ? 5u : 3u) << c.name;
        // A dominated row stays eligible. It is missing from the frontier, not from the count.
        EXPECT_EQ(board["pareto"]["eligible_arrangements"], 2) << c.name;
    }
}

TEST(StackScoreboard, MinimalSufficientSubscription) {
    const json cheap = sa::plan({.label = "Ring Cheap", .monthly = 5, .hardware = nullptr});
    // Written 20.0 against Beta's 20, so the tie has to be found by amount and not by number form.
    // Zeta's runs are passed first, and Beta is still named because its label sorts first.
    const json zeta = sa::plan({.label = "Ring Zeta", .monthly = 20.0, .hardware = nullptr});
    const sa::AttemptSpec clean{.manual_edits = 0};
    // One manual edit per run gives a median of 1, which rules the plan out as sufficient even at
    // 5 a month against 20.
    const sa::AttemptSpec edited{.manual_edits = 1};
    const struct {
        std::string name;
        std::vector<json> attempts;
        // Eligibility comes before price: Cheap with a single run loses to Beta with three, and
        // two runs of Beta name nothing at all.
        json chosen;  // a plan, or null
    } cases[] = {
        {"equal amounts: the first in label order", joined({runs(zeta, 1, 3, clean), runs(beta(), 4, 3, clean)}),
         beta()},
        {"a cheaper row with a manual edit is never named",
         joined({runs(cheap, 1, 3, edited), runs(beta(), 4, 3, clean)}), beta()},
        {"one eligible row is enough", joined({runs(beta(), 4, 3, clean), runs(cheap, 1, 1, clean)}), beta()},
        {"no sufficient row", joined({runs(local_plan(), 1, 3, clean)}), nullptr},
        {"no eligible row", joined({runs(beta(), 1, 2, clean)}), nullptr},
    };
    for (const auto& c : cases) {
        const json board = compiled(c.attempts);
        const json& named = board["minimal_sufficient_subscription"];
        // Null stands for a board that must name no plan. The check has to come first, because the
        // comparison below reads members of the chosen plan.
        if (c.chosen.is_null()) {
            EXPECT_EQ(named, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(named, (json{{"plan_digest", digest_of(c.chosen)},
                               {"label", c.chosen["arrangement"]["label"]},
                               {"monthly_subscription_eur", c.chosen["cost_profile"]["monthly_subscription_eur"]},
                               {"claim", "smallest_declared_subscription_commitment_among_sufficient_arcade_runs"},
                               {"total_cost_claimed", false}}))
            << c.name;
    }
}

// ---- The validator ----

// Rows in label order: Alpha, three runs and a conclusive failure; Gamma,
// one inconclusive receipt; Local, one run.
const json& sealed_board() {
    // Compiled once and then copied by each case. It holds six attempts, four runs and two
    // receipts. Alpha's rate is 3 / 4, or 75, and Gamma, with no run and no conclusive attempt,
    // has a null arrangement and a null rate; several cases rely on these values.
    static const json board = [] {
        const json gamma = sa::plan({.label = "Ring Gamma", .hardware = nullptr});
        const std::vector<json> attempts =
            joined({runs(alpha(), 1, 3), {conclusive(alpha(), 4), run(local_plan(), 5), inconclusive(gamma, 6)}});
        return compiled(attempts);
    }();
    return board;
}

std::string upper(std::string text) {
    // The cast to unsigned char is required: toupper has undefined behaviour for negative values
    // other than EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Each case makes one kind of change to a valid board and expects one exact message, which also
// fixes the order of the checks. Most cases are sealed again, because otherwise a check placed
// after the digest could not be told from the digest check itself.
TEST(StackScoreboardValidator, OneMessagePerStep) {
    const json& board = sealed_board();
    // The cases address rows by index, so the three rows and their labels are confirmed first. If
    // the order moved, the pointers would alter the wrong row, and the test stops here instead.
    ASSERT_EQ(board["arrangements"].size(), 3u);
    ASSERT_EQ(board["arrangements"][1]["label"], "Ring Gamma");
    ASSERT_EQ(board["arrangements"][2]["label"], "Ring Local");
    const std::string misleading(kBoardMisleading);
    const std::string incoherent(kBoardRowIncoherent);
    using Change = std::function<void(json&)>;
    // The closure captures its pointer and value by copy, because it is stored in the table and
    // called after the arguments are gone.
    const auto set = [](std::string pointer, json value) -> Change {
        return [pointer, value](json& d) { d[json::json_pointer(pointer)] = value; };
    };
    // Removes a member instead of setting it to null, for the checks that tell an absent count
    // from a present one.
    const auto erase = [](std::string parent, std::string member) -> Change {
        return [parent, member](json& d) { d[json::json_pointer(parent)].erase(member); };
    };
    const struct {
        std::string name;
        Change change;
        // True recomputes the digest after the change, so the refusal must come from a content
        // rule. False keeps the old seal, for cases about the digest or the integrity block
        // itself.
        bool reseal;
        std::string expected;
    } cases[] = {
        {"untouched", [](json&) {}, false, "accepted"},
        {"no task, wrong schema",
         [](json& d) {
             // Two faults at once: the expected message is about the task, so that check comes
             // before the schema.
             d.erase("task");
             d["schema"] = "x";
         },
         true, std::string(kBoardTaskMissing)},
        {"unknown task", set("/task/id", "autre"), true, std::string(kUnknownStackTrack)},
        {"schema", set("/schema", "korvanta.trialworks_stack_scoreboard.v1"), true, misleading},
        {"contract version", set("/contract_version", "2026-07-14"), true, misleading},
        {"benchmark", set("/benchmark/id", "autre"), true, misleading},
        {"empty status", set("/status", ""), true, misleading},
        {"no attempt", set("/attempts_total", 0), true, misleading},
        {"101 attempts", set("/attempts_total", 101), true, misleading},
        {"a total as a float", set("/runs_total", 4.5), true, misleading},
        {"unknown cost as zero", set("/pareto/unknown_cost_is_zero", true), true, misleading},
        {"a winner", set("/claims/single_global_winner_declared", true), true, misleading},
        {"attribution", set("/claims/arrangement_attribution", "verified"), true, misleading},
        {"other family", set("/claims/valid_for_task_family", kMaintenanceTrack), true, misleading},
        {"receipts score quality", set("/claims/failure_receipts_score_quality", true), true, misleading},
        {"exact versions not required, resealed", set("/claims/exact_versions_required", false), true, "accepted"},
        {"raw metrics not preserved", set("/claims/raw_metrics_preserved", false), false,
         "Empreinte du tableau Stack Arena incoherente."},
        {"no row", set("/arrangements", json::array()), true, std::string(kBoardRowsMissing)},
        {"a row digest", set("/arrangements/0/plan_digest", "abc"), true, std::string(kBoardRowDigestInvalid)},
        {"no attempt in a row", set("/arrangements/0/attempts_recorded", 0), true,
         std::string(kBoardRowAttemptsInvalid)},
        {"runs as text", set("/arrangements/0/runs_recorded", "3"), true, std::string(kBoardRowRunsInvalid)},
        {"negative receipts", set("/arrangements/0/failure_receipts_recorded", -1), true,
         std::string(kBoardRowReceiptsInvalid)},
        {"a target of four", set("/arrangements/0/target_runs", 4), true, std::string(kBoardRowTargetInvalid)},
        {"no conclusive failures", erase("/arrangements/0/reliability", "conclusive_failed_runs"), true,
         std::string(kBoardRowConclusiveFailuresMissing)},
        {"no conclusive attempts", erase("/arrangements/0/reliability", "conclusive_attempts"), true,
         std::string(kBoardRowConclusiveAttemptsMissing)},
        {"no inconclusive attempts", erase("/arrangements/0/reliability", "inconclusive_attempts"), true,
         std::string(kBoardRowInconclusiveMissing)},
        {"counts that do not add up", set("/arrangements/0/attempts_recorded", 5), true, incoherent},
        {"arcade flag", set("/arrangements/0/arcade_ready", false), true, incoherent},
        {"monthly reliability flag", set("/arrangements/0/reliability/reliability_monthly_ready", true), true,
         incoherent},
        {"rate 75.0005", set("/arrangements/0/reliability/observed_success_rate_percent", 75.0005), true, "accepted"},
        {"rate 75.002", set("/arrangements/0/reliability/observed_success_rate_percent", 75.002), true, incoherent},
        {"no rate without conclusive attempts", erase("/arrangements/1/reliability", "observed_success_rate_percent"),
         true, incoherent},
        {"a rate without conclusive attempts", set("/arrangements/1/reliability/observed_success_rate_percent", 0),
         true, incoherent},
        {"quality without runs", set("/arrangements/1/quality/objective_median_percent", 100), true, incoherent},
        {"quality below 100", set("/arrangements/0/quality/objective_median_percent", 99), true, incoherent},
        {"unknown cost as zero in a row", set("/arrangements/0/cost/unknown_cost_is_zero", true), true, incoherent},
        {"an arrangement without runs", set("/arrangements/1/arrangement", board["arrangements"][0]["arrangement"]),
         true, incoherent},
        {"a local arrangement said hybrid",
         [](json& d) {
             // Both copies of the lane are changed together, so the row and its arrangement still
             // agree with each other and the refusal cannot come from a mismatch between them.
             d["arrangements"][1]["lane"] = "hybrid";
             d["arrangements"][1]["arrangement"]["lane"] = "hybrid";
         },
         true, incoherent},
        {"an arrangement of another label", set("/arrangements/0/arrangement/label", "Ring Autre"), true, incoherent},
        {"a stage not canonical", set("/arrangements/0/arrangement/stages/0/execution_by_korvanta", true), true,
         incoherent},
        {"a row of another task", set("/arrangements/0/task/title", "Autre"), true, incoherent},
        {"the same digest twice", set("/arrangements/1/plan_digest", board["arrangements"][0]["plan_digest"]), true,
         incoherent},
        {"digests differing by case",
         set("/arrangements/1/plan_digest", upper(board["arrangements"][0]["plan_digest"].get<std::string>())), true,
         "accepted"},
        {"totals",
         [](json& d) {
             // Raising both totals keeps attempts equal to runs plus receipts, 7 = 5 + 2, so only
             // a comparison with the sums over the rows can find the error. The next case breaks
             // the identity instead, with 5 against 4 + 2.
             d["attempts_total"] = d["attempts_total"].get<int>() + 1;
             d["runs_total"] = d["runs_total"].get<int>() + 1;
         },
         true, std::string(kBoardTotalsIncoherent)},
        {"attempts not runs plus receipts", set("/attempts_total", 5), true, std::string(kBoardTotalsIncoherent)},
        {"another instant", set("/compiled_at_ms", sa::kCompiledAt + 1), false,
         "Empreinte du tableau Stack Arena incoherente."},
        {"integrity as a signature", set("/integrity/kind", "signature"), false,
         "Le controle d'integrite du tableau Stack Arena ne doit pas etre presente comme une signature."},
        {"no digest", erase("/integrity", "digest"), false, "Empreinte du tableau Stack Arena absente."},
    };
    for (const auto& c : cases) {
        // The shared board is const and reused by each case, so the change is made on a copy and
        // cannot leak into the next one.
        json document = board;
        c.change(document);
        // Sealing has to follow the change; done earlier, it would leave a stale digest.
        // ASSERT_TRUE stops the test if a changed document cannot be sealed, since its result
        // would mean nothing.
        if (c.reseal) ASSERT_TRUE(seal_stack_document(document).has_value()) << c.name;
        // The rate cases bound the tolerance around 75: a difference of 0.0005 is accepted and one
        // of 0.002 is not.
        EXPECT_EQ(outcome(validate_stack_scoreboard(document)), c.expected) << c.name;
    }
    // A document that is not an object is reported as having no task, through the same result type
    // and not by an exception.
    EXPECT_EQ(outcome(validate_stack_scoreboard(json::array())), std::string(kBoardTaskMissing));
}

TEST(StackScoreboardCommand, RefusesAnotherRequestSchema) {
    // Sends a run that compiles without trouble, so the refusal can only be due to the request's
    // schema.
    const CompileTrialWorksStackScoreboardRequest request{.schema = "korvanta.trialworks_stack_scoreboard_request.v1",
                                                          .runs = {core::JsonValue(run(alpha(), 1))}};
    EXPECT_EQ(outcome(compile_trialworks_stack_scoreboard(request)), std::string(kScoreboardContractInvalid));
    // Reuses the same runs with the expected schema, which leaves the schema as the only
    // difference between the two requests. This entry point takes no instant, so the test compares
    // the outcome and not the content of the board.
    const CompileTrialWorksStackScoreboardRequest good{.schema = std::string(kStackScoreboardRequestSchema),
                                                       .runs = request.runs};
    EXPECT_EQ(outcome(compile_trialworks_stack_scoreboard(good)), "accepted");
}

}  // namespace korvanta::agent_bench::stack_scoreboard_test
