/*
 * Compiles a batch of benchmark attempts, run results and failure receipts alike, into one sealed
 * scoreboard document, and validates such documents. The compile path checks every attempt, groups
 * them by plan digest, reduces each group to a row of medians and counts, and derives a Pareto
 * frontier and a cheapest sufficient subscription from the arcade-ready rows. The board is sealed
 * once complete and then passed through the same validator that callers can use on a stored board.
 * That validator recomputes the flags, rates and totals from the counts, so a change to how rows
 * are built usually needs a matching change in the checks.
 */
#include "agent_bench/trialworks_stack_scoreboard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "agent_bench/trialworks_contract.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

using json = nlohmann::json;

namespace stack_scoreboard_detail {

// Serves both as the ceiling of saturating sums and as the worst value for a missing speed or help
// count.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
// Bounds the attempts accepted for one board and, in validation, its rows too: each row records at
// least one attempt, so there cannot be more rows than attempts.
constexpr std::size_t kMaxAttempts = 100;

std::unexpected<std::string> refusal(std::string_view message) { return std::unexpected(std::string(message)); }

// The test subtracts instead of adding, so it cannot wrap itself: kMaxCount - b is in range for
// any b. A sum past the ceiling stays at kMaxCount instead of wrapping to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

// Both absent, or both present and equal.
bool same_optional(const json* a, const json* b) {
    // With at least one side absent, pointer equality holds only if both are. A field that is
    // present but holds JSON null therefore differs from an absent one.
    if (a == nullptr || b == nullptr) return a == b;
    return same_json_value(*a, *b);
}

// Anything but a JSON number, null and text included, counts as not declared. Integers are
// converted to double, so later comparisons ignore how the number was written.
std::optional<double> amount(const json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Absence and a value that json_unsigned does not accept both end in the fallback, so each caller
// picks the one that suits its use: 0 for sums, kMaxCount where a missing value must rank last.
std::uint64_t count_or(const json& document, std::string_view pointer, std::uint64_t fallback) {
    return json_unsigned(json_at(document, pointer)).value_or(fallback);
}

// Looks at the schema name alone and says nothing about the validity of the rest of the attempt.
bool is_run_result(const json& attempt) { return json_is_text(json_member(attempt, "schema"), kStackRunResultSchema); }

// A missing or non-boolean value fails for either expectation, so an absent flag never passes as
// false.
bool is_boolean(const json* value, bool expected) {
    return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

// Accepted runs over conclusive attempts, as a percentage with one decimal.
double success_rate_percent(std::uint64_t runs, std::uint64_t conclusive) {
    return std::round(static_cast<double>(runs) / static_cast<double>(conclusive) * 1000) / 10;
}

// An unknown median is written as null, which keeps it distinct from a measured 0.
json optional_count(const std::optional<std::uint64_t>& value) { return value ? json(*value) : json(nullptr); }
json optional_amount(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// Whether every attempt agrees with the reference on the plan, task and
// subscription, and every run result carries the reference arrangement.
std::expected<void, std::string> check_group(std::string_view plan_digest, std::span<const json> attempts,
                                             const json& task, const std::optional<double>& monthly,
                                             const json& arrangement) {
    const json& reference = attempts.front();
    // The reference is compared too: that is what ties its own digest to plan_digest and its task
    // to the one passed in.
    for (const json& attempt : attempts) {
        const bool same_plan =
            json_is_text(json_at(attempt, "/plan_ref/plan_digest"), plan_digest) &&
            same_optional(json_at(attempt, "/plan_ref/label"), json_at(reference, "/plan_ref/label")) &&
            same_optional(json_at(attempt, "/plan_ref/lane"), json_at(reference, "/plan_ref/lane")) &&
            same_optional(json_at(attempt, "/plan_ref/target_runs"), json_at(reference, "/plan_ref/target_runs"));
        const json* attempt_task = json_member(attempt, "task");
        const std::optional<double> attempt_monthly = amount(json_at(attempt, "/cost/monthly_subscription_eur"));
        // The subscription as an amount: 20 and 20.0 agree.
        const bool same_monthly = monthly ? attempt_monthly == monthly : !attempt_monthly;
        if (!same_plan || attempt_task == nullptr || !same_json_value(*attempt_task, task) || !same_monthly) {
            return refusal(kArrangementAttemptsIncoherent);
        }
        // Failure receipts are not asked for an arrangement. In a group without run results the
        // null arrangement is therefore never compared with anything.
        if (is_run_result(attempt)) {
            const json* versions = json_member(attempt, "arrangement");
            if (versions == nullptr || !same_json_value(*versions, arrangement)) {
                return refusal(kArrangementVersionsIncoherent);
            }
        }
    }
    return {};
}

// The row of a group whose reference task has passed the task check.
std::expected<json, std::string> aggregate_checked(std::string_view plan_digest, std::span<const json> attempts,
                                                   const json& task) {
    // The first attempt supplies label, lane, target, subscription and quota unit for the whole
    // row. check_group then makes sure the others agree on these, except for the quota unit, which
    // is matched run by run below.
    const json& reference = attempts.front();
    // The arrangement comes from the first run result, which need not be the first attempt. A
    // group made up of failure receipts keeps null here, and row_coherent expects exactly that for
    // a row with no runs.
    const auto reference_run = std::ranges::find_if(attempts, is_run_result);
    const json arrangement =
        reference_run == attempts.end() ? json(nullptr) : json_copy_or_null(json_member(*reference_run, "arrangement"));
    const std::optional<double> monthly = amount(json_at(reference, "/cost/monthly_subscription_eur"));

    const std::vector<const json*> runs = select_stack_run_results(attempts);
    const std::vector<const json*> receipts = select_stack_failure_receipts(attempts);
    // Receipts with any other outcome status count as inconclusive: they stay in the attempt total
    // but are left out of the success rate.
    const auto conclusive_failures = static_cast<std::uint64_t>(std::ranges::count_if(
        receipts, [](const json* r) { return json_is_text(json_at(*r, "/outcome/status"), kConclusiveFailure); }));
    const auto run_count = static_cast<std::uint64_t>(runs.size());
    const auto receipt_count = static_cast<std::uint64_t>(receipts.size());
    const std::uint64_t conclusive_attempts = run_count + conclusive_failures;
    const std::string quota_unit(json_text(json_at(reference, "/cost/quota/unit")).value_or(kQuotaUnitUnknown));

    // Runs before any median is taken, since medians over differing tasks, plans or arrangements
    // would not describe one configuration.
    KVH_TRY(check_group(plan_digest, attempts, task, monthly, arrangement));

    // The count vectors get one entry per run. The two amount vectors may end up shorter, and a
    // length below the number of runs is what later withholds their median.
    std::vector<std::uint64_t> elapsed, objective, index, interventions, edits;
    std::vector<double> marginal, quota;
    bool marginal_incomplete = false;
    for (const json* run : runs) {
        elapsed.push_back(count_or(*run, "/timing/elapsed_ms", 0));
        objective.push_back(count_or(*run, "/quality/objective_percent", 0));
        index.push_back(count_or(*run, "/autonomy/exploratory_index", 0));
        interventions.push_back(count_or(*run, "/autonomy/semantic_interventions", 0));
        edits.push_back(count_or(*run, "/autonomy/manual_edits", 0));
        // One run with incomplete marginal cost is enough to leave the row without a marginal
        // median; the complete runs are not used to stand in for it.
        if (json_is_true(json_at(*run, "/cost/marginal_cost_complete"))) {
            marginal.push_back(amount(json_at(*run, "/cost/known_marginal_components_eur")).value_or(0));
        } else {
            marginal_incomplete = true;
        }
        const std::optional<double> delta = amount(json_at(*run, "/cost/quota/delta"));
        // Deltas in different units cannot share a median, so a run whose unit differs from the
        // reference adds nothing and the quota median stays null.
        if (json_is_text(json_at(*run, "/cost/quota/unit"), quota_unit) && delta) quota.push_back(*delta);
    }

    std::optional<std::uint64_t> median_ms, min_ms, max_ms, spread_ms, objective_median, median_index,
        median_interventions, median_edits;
    // Both minmax and the medians need at least one element. With no runs, these optionals stay
    // empty and appear as null in the row.
    if (!runs.empty()) {
        const auto [low, high] = std::ranges::minmax(elapsed);
        min_ms = low;
        max_ms = high;
        spread_ms = high - low;
        median_ms = median_of_counts(elapsed);
        objective_median = median_of_counts(objective);
        median_index = median_of_counts(index);
        median_interventions = median_of_counts(interventions);
        median_edits = median_of_counts(edits);
    }
    std::optional<double> median_marginal, median_quota;
    if (!runs.empty() && !marginal_incomplete && marginal.size() == runs.size()) {
        median_marginal = median_of_amounts(marginal);
    }
    // Agreement on the unknown unit is not enough: a delta without a known unit would be a number
    // nobody can read.
    if (!runs.empty() && quota.size() == runs.size() && quota_unit != kQuotaUnitUnknown) {
        median_quota = median_of_amounts(quota);
    }

    const json* target = json_at(reference, "/plan_ref/target_runs");
    // The readiness flags use fixed thresholds of 3 and 5, whatever target_runs says, and
    // row_coherent recomputes them the same way. With 3 runs, 1 conclusive failure and 1
    // inconclusive receipt, the row has 5 attempts, 4 conclusive attempts and a rate of 75. An
    // empty objective median compares unequal to 100, so all_accepted_runs_passed is false without
    // runs. The inconclusive subtraction cannot wrap, because conclusive failures are counted
    // among the receipts.
    return json{
        {"plan_digest", plan_digest},
        {"label", json_copy_or_null(json_at(reference, "/plan_ref/label"))},
        {"lane", json_copy_or_null(json_at(reference, "/plan_ref/lane"))},
        {"arrangement", arrangement},
        {"task", task},
        {"attempts_recorded", static_cast<std::uint64_t>(attempts.size())},
        {"runs_recorded", run_count},
        {"failure_receipts_recorded", receipt_count},
        {"target_runs", json_unsigned(target).value_or(3)},
        {"arcade_ready", run_count >= 3},
        {"monthly_compass_ready", run_count >= 5},
        {"quality",
         {{"objective_median_percent", optional_count(objective_median)},
          {"all_accepted_runs_passed", objective_median == 100u}}},
        {"speed",
         {{"median_ms", optional_count(median_ms)},
          {"min_ms", optional_count(min_ms)},
          {"max_ms", optional_count(max_ms)},
          {"spread_ms", optional_count(spread_ms)}}},
        {"autonomy",
         {{"median_index", optional_count(median_index)},
          {"median_semantic_interventions", optional_count(median_interventions)},
          {"median_manual_edits", optional_count(median_edits)}}},
        {"cost",
         {{"monthly_subscription_eur", optional_amount(monthly)},
          {"marginal_cost_complete", median_marginal.has_value()},
          {"median_marginal_eur", optional_amount(median_marginal)},
          {"quota_unit", quota_unit},
          {"median_quota_delta", optional_amount(median_quota)},
          {"unknown_cost_is_zero", false}}},
        {"reliability",
         {{"accepted_runs", run_count},
          {"conclusive_failed_runs", conclusive_failures},
          {"conclusive_attempts", conclusive_attempts},
          {"inconclusive_attempts", receipt_count - conclusive_failures},
          {"observed_success_rate_percent",
           conclusive_attempts > 0 ? json(success_rate_percent(run_count, conclusive_attempts)) : json(nullptr)},
          {"reliability_arcade_ready", conclusive_attempts >= 3},
          {"reliability_monthly_ready", conclusive_attempts >= 5},
          {"failure_receipts_supported", true},
          {"inconclusive_excluded_from_rate", true}}},
    };
}

// The metrics of the frontier, worst when missing.
struct RowMetrics {
    std::uint64_t quality;
    std::uint64_t speed;
    std::uint64_t help;
    double monthly;
    double marginal;
};

// Help is the sum of interventions and manual edits, and the addition has to saturate: with
// interventions missing and 2 edits, a plain sum of kMaxCount and 2 would wrap to 1 and rank among
// the best. Missing amounts become infinity, which loses to any finite amount and ties with
// another missing one.
RowMetrics row_metrics(const json& row) {
    constexpr double kWorst = std::numeric_limits<double>::infinity();
    return {count_or(row, "/quality/objective_median_percent", 0), count_or(row, "/speed/median_ms", kMaxCount),
            saturating_add(count_or(row, "/autonomy/median_semantic_interventions", kMaxCount),
                           count_or(row, "/autonomy/median_manual_edits", kMaxCount)),
            amount(json_at(row, "/cost/monthly_subscription_eur")).value_or(kWorst),
            amount(json_at(row, "/cost/median_marginal_eur")).value_or(kWorst)};
}

// The plan digest of each eligible row that no other eligible row dominates.
json frontier_plan_digests(std::span<const json> eligible, bool include_costs) {
    json out = json::array();
    for (const json& q : eligible) {
        const bool dominated = std::ranges::any_of(eligible, [&](const json& p) {
            return !same_json_value(p, q) && scoreboard_row_dominates(p, q, include_costs);
        });
        const json* digest = json_member(q, "plan_digest");
        if (!dominated && digest != nullptr) out.push_back(*digest);
    }
    return out;
}

// The earliest sufficient eligible row with the smallest declared monthly
// subscription: full quality, no manual edit, a declared amount.
json minimal_sufficient_subscription(std::span<const json> eligible) {
    const json* chosen = nullptr;
    double chosen_amount = 0;
    for (const json& row : eligible) {
        const std::optional<double> monthly = amount(json_at(row, "/cost/monthly_subscription_eur"));
        // An absent or non-integer value gives an empty optional, which equals neither 100 nor 0,
        // so a row with missing metrics is not sufficient.
        const bool sufficient = json_unsigned(json_at(row, "/quality/objective_median_percent")) == 100u &&
                                json_unsigned(json_at(row, "/autonomy/median_manual_edits")) == 0u && monthly;
        // The strict comparison keeps the earlier row on a tie. As the compile step passes rows
        // sorted by label, the label order decides between equal prices.
        if (sufficient && (chosen == nullptr || *monthly < chosen_amount)) {
            chosen = &row;
            chosen_amount = *monthly;
        }
    }
    // No sufficient row is a normal outcome, reported as JSON null and not as an error.
    if (chosen == nullptr) return nullptr;
    // The amount is copied from the row's own JSON value, not from the converted double, so it
    // keeps the form in which it was declared. Dereferencing is fine because the row was chosen
    // only after that amount had been read as a number.
    return json{{"plan_digest", json_copy_or_null(json_member_of(chosen, "plan_digest"))},
                {"label", json_copy_or_null(json_member_of(chosen, "label"))},
                {"monthly_subscription_eur", *json_at(*chosen, "/cost/monthly_subscription_eur")},
                {"claim", "smallest_declared_subscription_commitment_among_sufficient_arcade_runs"},
                {"total_cost_claimed", false}};
}

// The order of the tests matters: a single row reports needs_two_arrangements even if it is not
// ready itself. From two rows on, each one has to be eligible; 3 rows with 2 eligible give
// arcade_incomplete.
std::string_view board_status(std::size_t rows, std::size_t eligible) {
    if (rows < 2) return "needs_two_arrangements";
    if (eligible < rows) return "arcade_incomplete";
    return "exploratory_comparison_ready";
}

std::uint64_t sum_of(std::span<const json> rows, std::string_view pointer) {
    std::uint64_t sum = 0;
    for (const json& row : rows) sum = saturating_add(sum, count_or(row, pointer, 0));
    return sum;
}

// The claims of every scoreboard; only the task family varies.
json board_claims(std::string_view family) {
    return json{{"single_global_winner_declared", false},
                {"scientific_superiority_claimed", false},
                {"arrangement_attribution", "user_declared"},
                {"artifact_authorship_verified", false},
                {"valid_for_task_family", family},
                {"cross_task_aggregation", false},
                {"three_runs_are_arcade_exploration", true},
                {"five_runs_enable_monthly_compass_not_universal_truth", true},
                {"exact_versions_required", true},
                {"raw_metrics_preserved", true},
                {"failure_receipts_score_quality", false},
                {"inconclusive_attempts_excluded_from_success_rate", true}};
}

// The attempt's id once its own validator has accepted it.
std::expected<const json*, std::string> checked_attempt_id(const json& attempt) {
    const json* schema = json_member(attempt, "schema");
    if (json_is_text(schema, kStackRunResultSchema)) {
        KVH_TRY(validate_stack_run_result(attempt));
        return json_member(attempt, "run_id");
    }
    if (json_is_text(schema, kStackFailureReceiptSchema)) {
        KVH_TRY(validate_stack_failure_receipt(attempt));
        return json_member(attempt, "attempt_id");
    }
    return refusal(kScoreboardAttemptKind);
}

// Checks the fixed wording and shape of a board, not its arithmetic. The family comes from the
// resolved task and not from the board's claims, so a board cannot vouch for its own family.
// validate_stack_scoreboard relies on a true result before it dereferences the totals.
bool board_contract_holds(const json& board, std::string_view family) {
    const json* status = json_member(board, "status");
    const std::optional<std::uint64_t> attempts = json_unsigned(json_member(board, "attempts_total"));
    const auto integer = [&](std::string_view key) { return json_unsigned(json_member(board, key)).has_value(); };
    return json_is_text(json_member(board, "schema"), kStackScoreboardSchema) &&
           json_is_text(json_member(board, "contract_version"), kStackContractVersion) &&
           json_is_text(json_at(board, "/benchmark/id"), kBenchmarkId) &&
           (json_is_text(status, "arcade_incomplete") || json_is_text(status, "exploratory_comparison_ready") ||
            json_is_text(status, "needs_two_arrangements")) &&
           attempts && *attempts >= 1 && *attempts <= kMaxAttempts && integer("runs_total") &&
           integer("failure_receipts_total") && integer("conclusive_failures_total") &&
           integer("inconclusive_attempts_total") && json_is_false(json_at(board, "/pareto/unknown_cost_is_zero")) &&
           json_is_false(json_at(board, "/claims/single_global_winner_declared")) &&
           json_is_false(json_at(board, "/claims/scientific_superiority_claimed")) &&
           json_is_text(json_at(board, "/claims/arrangement_attribution"), "user_declared") &&
           json_is_false(json_at(board, "/claims/artifact_authorship_verified")) &&
           json_is_text(json_at(board, "/claims/valid_for_task_family"), family) &&
           json_is_false(json_at(board, "/claims/cross_task_aggregation")) &&
           json_is_true(json_at(board, "/claims/three_runs_are_arcade_exploration")) &&
           json_is_true(json_at(board, "/claims/five_runs_enable_monthly_compass_not_universal_truth")) &&
           json_is_false(json_at(board, "/claims/failure_receipts_score_quality")) &&
           json_is_true(json_at(board, "/claims/inconclusive_attempts_excluded_from_success_rate"));
}

// A row's counts, read once they are known to be integers.
struct RowCounts {
    std::uint64_t attempts, runs, receipts, conclusive_failures, conclusive_attempts, inconclusive;
};

// Turns the first missing or malformed field into its own refusal message, so the order of the
// reads decides which problem is reported. It checks form only; whether the counts fit together is
// left to row_coherent.
std::expected<RowCounts, std::string> row_counts(const json& row) {
    const auto read = [&](std::string_view pointer,
                          std::string_view message) -> std::expected<std::uint64_t, std::string> {
        const std::optional<std::uint64_t> value = json_unsigned(json_at(row, pointer));
        if (!value) return refusal(message);
        return *value;
    };
    if (!json_is_hex_digest(json_member(row, "plan_digest"))) return refusal(kBoardRowDigestInvalid);
    const std::optional<std::uint64_t> attempts = json_unsigned(json_member(row, "attempts_recorded"));
    if (!attempts || *attempts < 1) return refusal(kBoardRowAttemptsInvalid);
    RowCounts counts{.attempts = *attempts};
    counts.runs = KVH_TRY(read("/runs_recorded", kBoardRowRunsInvalid));
    counts.receipts = KVH_TRY(read("/failure_receipts_recorded", kBoardRowReceiptsInvalid));
    const std::optional<std::uint64_t> target = json_unsigned(json_member(row, "target_runs"));
    // An absent target equals neither number and is refused as well. The default of 3 written
    // during aggregation passes.
    if (target != 3u && target != 5u) return refusal(kBoardRowTargetInvalid);
    counts.conclusive_failures =
        KVH_TRY(read("/reliability/conclusive_failed_runs", kBoardRowConclusiveFailuresMissing));
    counts.conclusive_attempts = KVH_TRY(read("/reliability/conclusive_attempts", kBoardRowConclusiveAttemptsMissing));
    counts.inconclusive = KVH_TRY(read("/reliability/inconclusive_attempts", kBoardRowInconclusiveMissing));
    return counts;
}

bool row_coherent(const json& row, const RowCounts& c, const json& task) {
    const std::uint64_t r = c.runs;
    const std::uint64_t ca = c.conclusive_attempts;
    // Three identities tie the counts together: attempts are runs plus receipts, receipts are
    // conclusive failures plus inconclusive ones, and conclusive attempts are runs plus conclusive
    // failures. Saturating sums keep huge stored counts from wrapping around into a match.
    if (c.attempts != saturating_add(r, c.receipts) ||
        c.receipts != saturating_add(c.conclusive_failures, c.inconclusive) ||
        ca != saturating_add(r, c.conclusive_failures)) {
        return false;
    }
    // The flags are recomputed from the counts, so a stored true is accepted only where the
    // numbers reach the threshold, and a stored false only where they do not.
    if (!is_boolean(json_member(row, "arcade_ready"), r >= 3) ||
        !is_boolean(json_member(row, "monthly_compass_ready"), r >= 5) ||
        json_unsigned(json_at(row, "/reliability/accepted_runs")) != r ||
        !is_boolean(json_at(row, "/reliability/reliability_arcade_ready"), ca >= 3) ||
        !is_boolean(json_at(row, "/reliability/reliability_monthly_ready"), ca >= 5) ||
        !json_is_true(json_at(row, "/reliability/failure_receipts_supported")) ||
        !json_is_true(json_at(row, "/reliability/inconclusive_excluded_from_rate"))) {
        return false;
    }
    const json* rate = json_at(row, "/reliability/observed_success_rate_percent");
    // The rate is recomputed and compared with a small tolerance, since it went through floating
    // point. Writing the test as a negated less-than also rejects NaN, for which that comparison
    // is false. Without conclusive attempts there is nothing to divide by, and the rate has to be
    // null.
    if (ca > 0 ? rate == nullptr || !rate->is_number() ||
                     !(std::fabs(rate->get<double>() - success_rate_percent(r, ca)) < 0.001)
               : !core::json_is_null(rate)) {
        return false;
    }
    const json* objective = json_at(row, "/quality/objective_median_percent");
    const json* passed = json_at(row, "/quality/all_accepted_runs_passed");
    // A row with runs needs a median of exactly 100 and the passed flag set; one without runs
    // needs null and false, matching what aggregate_checked writes.
    if (r > 0 ? json_unsigned(objective) != 100u || !json_is_true(passed)
              : !core::json_is_null(objective) || !json_is_false(passed)) {
        return false;
    }
    if (!json_is_false(json_at(row, "/cost/unknown_cost_is_zero"))) return false;
    const json* arrangement = json_member(row, "arrangement");
    // Only run results carry an arrangement, so a row built from receipts alone must hold null
    // here.
    if (r > 0 ? arrangement == nullptr || !validate_scoreboard_arrangement(row, *arrangement)
              : !core::json_is_null(arrangement)) {
        return false;
    }
    const json* row_task = json_member(row, "task");
    // Holds every row to the board's single task, since results of different tasks are not
    // comparable.
    return row_task != nullptr && same_json_value(*row_task, task);
}

}  // namespace stack_scoreboard_detail

namespace ssd = stack_scoreboard_detail;

// Sorts the caller's vector in place, and the vector must not be empty, because the even branch
// reads the element before the middle. An even count takes the mean of the two middle values
// rounded down: 20 and 31 give 25.
std::uint64_t median_of_counts(std::vector<std::uint64_t>& values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return ssd::saturating_add(values[n / 2 - 1], values[n / 2]) / 2;
}

// Has the same in-place sort and the same need for a non-empty vector as the count version, but
// keeps fractions: 0.1 and 0.2 give 0.15 after rounding to four decimals.
double median_of_amounts(std::vector<double>& values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
    return round_to_four_decimals(median);
}

// Builds one row without a board. The emptiness test has to come first, as the task is read from
// the first attempt. The per-attempt validators are not run here; compile_stack_scoreboard_at runs
// them in its own loop.
std::expected<json, std::string> aggregate_arrangement_runs(std::string_view plan_digest,
                                                            std::span<const json> attempts) {
    if (attempts.empty()) return ssd::refusal(kArrangementGroupEmpty);
    const json* task = json_member(attempts.front(), "task");
    if (task == nullptr) return ssd::refusal(kArrangementTaskMissing);
    KVH_TRY(resolve_task_descriptor(*task));
    return ssd::aggregate_checked(plan_digest, attempts, *task);
}

// Pareto dominance: a must be at least as good as b on each compared metric and strictly better on
// one. With equal quality and speed, a help count of 0 dominates one of 2; two equal rows dominate
// in neither direction. A trade-off, such as faster but with more help, gives false both ways.
bool scoreboard_row_dominates(const json& a, const json& b, bool include_costs) {
    const ssd::RowMetrics x = ssd::row_metrics(a);
    const ssd::RowMetrics y = ssd::row_metrics(b);
    bool no_worse = x.quality >= y.quality && x.speed <= y.speed && x.help <= y.help;
    bool better = x.quality > y.quality || x.speed < y.speed || x.help < y.help;
    if (include_costs) {
        no_worse = no_worse && x.monthly <= y.monthly && x.marginal <= y.marginal;
        better = better || x.monthly < y.monthly || x.marginal < y.marginal;
    }
    return no_worse && better;
}

// Takes the compile time as an argument, so the caller decides which timestamp the board carries.
std::expected<json, std::string> compile_stack_scoreboard_at(std::span<const json> runs, std::uint64_t compiled_at_ms) {
    if (runs.empty() || runs.size() > ssd::kMaxAttempts) return ssd::refusal(kScoreboardAttemptCount);

    // Run ids and attempt ids share this set, so a receipt that reuses the id of a run is refused
    // as a duplicate too.
    std::set<std::string, std::less<>> ids;
    // Points into the caller's attempts, which is enough because they outlive this call.
    const json* common_task = nullptr;
    // An ordered map visits the groups by digest, so the order in which different plans arrive
    // does not affect the order of rows handed to the label sort.
    std::map<std::string, std::vector<json>, std::less<>> groups;
    for (const json& attempt : runs) {
        const json* id = KVH_TRY(ssd::checked_attempt_id(attempt));
        const std::optional<std::string_view> id_text = json_text(id);
        if (!id_text) return ssd::refusal(kScoreboardAttemptIdMissing);
        if (!ids.emplace(*id_text).second) return ssd::refusal(kScoreboardAttemptDuplicated);
        const json* task = json_member(attempt, "task");
        if (task == nullptr) return ssd::refusal(kScoreboardAttemptTaskMissing);
        // The task check answers the same for an equal value: the common
        // task, once checked, is not checked again.
        const bool known = common_task != nullptr && same_json_value(*task, *common_task);
        // A differing task is resolved before it is refused as mixed, so an invalid task reports
        // its own error and not the mixed-task one.
        if (!known) KVH_TRY(resolve_task_descriptor(*task));
        if (common_task == nullptr) {
            common_task = task;
        } else if (!known) {
            return ssd::refusal(kScoreboardTasksMixed);
        }
        const std::optional<std::string_view> digest = json_text(json_at(attempt, "/plan_ref/plan_digest"));
        if (!digest) return ssd::refusal(kScoreboardPlanDigestMissing);
        // Attempts keep their input order within a group, which makes the earliest one the
        // reference that aggregate_checked reads.
        groups[std::string(*digest)].push_back(attempt);
    }

    // Every group's first task equals the common task, checked above.
    std::vector<json> rows;
    rows.reserve(groups.size());
    for (const auto& [digest, attempts] : groups) {
        rows.push_back(KVH_TRY(ssd::aggregate_checked(digest, attempts, *common_task)));
    }
    sort_by_label(rows);
    const std::vector<json> eligible = select_arcade_ready(rows);
    // Costs join the comparison only when at least two rows are eligible and all of them declare
    // theirs. Otherwise an undeclared cost would enter as infinity and push a row off the frontier
    // merely for being unknown.
    const bool cost_included = eligible.size() >= 2 && all_costs_declared(eligible);

    json dimensions = json::array({"objective_quality", "wall_clock_speed", "human_help"});
    if (cost_included) {
        dimensions.push_back("monthly_subscription");
        dimensions.push_back("observed_marginal_cost");
    }
    const std::optional<std::string_view> family = json_text(json_member_of(common_task, "task_family"));
    if (!family) return ssd::refusal(kScoreboardFamilyMissing);

    // The totals are summed from the rows and not counted again from the attempts. The validator
    // checks them against both the rows and each other.
    json board{
        {"schema", kStackScoreboardSchema},
        {"contract_version", kStackContractVersion},
        {"compiled_at_ms", compiled_at_ms},
        {"benchmark", KVH_TRY(stack_benchmark_document())},
        {"task", *common_task},
        {"status", ssd::board_status(rows.size(), eligible.size())},
        {"attempts_total", static_cast<std::uint64_t>(runs.size())},
        {"runs_total", ssd::sum_of(rows, "/runs_recorded")},
        {"failure_receipts_total", ssd::sum_of(rows, "/failure_receipts_recorded")},
        {"conclusive_failures_total", ssd::sum_of(rows, "/reliability/conclusive_failed_runs")},
        {"inconclusive_attempts_total", ssd::sum_of(rows, "/reliability/inconclusive_attempts")},
        {"pareto",
         {{"eligible_arrangements", static_cast<std::uint64_t>(eligible.size())},
          {"frontier_plan_digests", ssd::frontier_plan_digests(eligible, cost_included)},
          {"dimensions", std::move(dimensions)},
          {"cost_included", cost_included},
          {"unknown_cost_is_zero", false}}},
        {"minimal_sufficient_subscription", ssd::minimal_sufficient_subscription(eligible)},
        {"claims", ssd::board_claims(*family)},
    };
    // Moved in only now, because the initialiser above still reads the rows for the status and the
    // totals.
    board["arrangements"] = std::move(rows);
    // Sealing follows the last change to the board, and validation, which includes the integrity
    // check, needs the sealed document. A board that fails its own validation is returned as an
    // error and never handed out.
    KVH_TRY(seal_stack_document(board));
    KVH_TRY(validate_stack_scoreboard(board));
    return board;
}

std::expected<json, std::string> compile_stack_scoreboard(std::span<const json> runs) {
    return compile_stack_scoreboard_at(runs, static_cast<std::uint64_t>(core::now_ms()));
}

// Works from the outside in: task, fixed contract, rows, totals, then integrity. Later steps
// dereference values that earlier ones have proved present, so the order cannot be changed freely.
std::expected<void, std::string> validate_stack_scoreboard(const json& board) {
    const json* task = json_member(board, "task");
    if (task == nullptr) return ssd::refusal(kBoardTaskMissing);
    const StackTask catalogued = KVH_TRY(resolve_task_descriptor(*task));
    if (!ssd::board_contract_holds(board, catalogued.track)) return ssd::refusal(kBoardMisleading);

    const json* rows = json_member(board, "arrangements");
    if (rows == nullptr || !rows->is_array() || rows->empty() || rows->size() > ssd::kMaxAttempts) {
        return ssd::refusal(kBoardRowsMissing);
    }
    std::set<std::string, std::less<>> digests;
    ssd::RowCounts sums{};
    for (const json& row : *rows) {
        const ssd::RowCounts counts = KVH_TRY(ssd::row_counts(row));
        // row_counts has already refused a row whose plan_digest is not a hex digest, so the text
        // is there to dereference. A plan that appears twice is refused, since its attempts belong
        // in one row.
        const bool fresh = digests.emplace(*json_text(json_member(row, "plan_digest"))).second;
        if (!fresh || !ssd::row_coherent(row, counts, *task)) return ssd::refusal(kBoardRowIncoherent);
        // Conclusive attempts are not summed, as the board carries no total for them; row_coherent
        // has already tied that count to the others.
        sums.attempts = ssd::saturating_add(sums.attempts, counts.attempts);
        sums.runs = ssd::saturating_add(sums.runs, counts.runs);
        sums.receipts = ssd::saturating_add(sums.receipts, counts.receipts);
        sums.conclusive_failures = ssd::saturating_add(sums.conclusive_failures, counts.conclusive_failures);
        sums.inconclusive = ssd::saturating_add(sums.inconclusive, counts.inconclusive);
    }

    const auto total = [&](std::string_view key) { return json_unsigned(json_member(board, key)); };
    // The two dereferenced totals were proved to be integers by board_contract_holds. Comparing
    // with both the sum of the totals and the sums over the rows catches an edit made on only one
    // side.
    if (total("attempts_total") != ssd::saturating_add(*total("runs_total"), *total("failure_receipts_total")) ||
        total("attempts_total") != sums.attempts || total("runs_total") != sums.runs ||
        total("failure_receipts_total") != sums.receipts ||
        total("conclusive_failures_total") != sums.conclusive_failures ||
        total("inconclusive_attempts_total") != sums.inconclusive) {
        return ssd::refusal(kBoardTotalsIncoherent);
    }
    KVH_TRY(verify_stack_document_integrity(board, kStackScoreboardLabel));
    return {};
}

// Rebuilds the arrangement from its stored stages and requires the stored form to match the
// result. Any failure becomes a plain false, and the reason is dropped because the caller refuses
// the whole row with one message.
bool validate_scoreboard_arrangement(const json& row, const json& arrangement) {
    const std::optional<std::string_view> label = json_text(json_member(arrangement, "label"));
    if (!label || !check_bounded_text(*label, kStackNameMin, kStackNameMax, kStackNameLabel)) return false;
    const json* stages = json_member(arrangement, "stages");
    if (stages == nullptr || !stages->is_array() || stages->empty() || stages->size() > 5) return false;
    const auto inputs = read_stack_stage_inputs(*stages);
    if (!inputs) return false;
    const auto canonical = validate_stack_arrangement(*inputs);
    if (!canonical) return false;
    const json* lane = json_member(arrangement, "lane");
    // Label and lane are stored both in the row and in the arrangement, and the copies have to
    // agree. The lane must also be present, since two absent lanes would otherwise count as equal.
    if (!ssd::same_optional(json_member(arrangement, "label"), json_member(row, "label")) || lane == nullptr ||
        !ssd::same_optional(lane, json_member(row, "lane"))) {
        return false;
    }
    // The lane is derived again from the canonical stages, so it cannot be declared freely. Stages
    // that are valid but not stored in canonical form are refused as well.
    return json_is_text(lane, derive_stack_lane(*canonical)) && same_json_value(*stages, *canonical);
}

std::expected<json, std::string> compile_trialworks_stack_scoreboard(
    const CompileTrialWorksStackScoreboardRequest& request) {
    // The schema is checked before any run is copied, so a request of another kind is refused at
    // once.
    if (request.schema != kStackScoreboardRequestSchema) return ssd::refusal(kScoreboardContractInvalid);
    std::vector<json> runs;
    runs.reserve(request.runs.size());
    // The runs are unwrapped into plain JSON values because the compile functions take a
    // contiguous span of those and not of the request's wrapper type.
    for (const core::JsonValue& run : request.runs) runs.push_back(run.get());
    return compile_stack_scoreboard(runs);
}

}  // namespace korvanta::agent_bench
