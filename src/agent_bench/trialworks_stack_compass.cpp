/*
 * Turns a scoreboard into a JSON comparison document: arrangements that pass an entry gate are
 * compared through separate lenses, and the others are listed with the codes that blocked them.
 * Compilation depends on the scoreboard and a caller-supplied timestamp, and validation relies on
 * that: it recompiles from the scoreboard embedded under /evidence and compares digests. The
 * command path must compile, seal and then validate, because validation ends with a check of the
 * seal. Lenses and blockers read the raw scoreboard entries, while the reshaped rows are only for
 * output. Failures travel back as refusal strings through std::expected.
 */
#include "agent_bench/trialworks_stack_compass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "core/canonical_json.hpp"
#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

using nlohmann::json;

namespace stack_compass_detail {

using CompassRQ = CompileTrialWorksStackCompassRequest;
// Drives read_stack_compass_request: a member added to the request struct is not read until it is
// listed here.
constexpr std::array kCompassRequestFields = {
    core::field<&CompassRQ::schema>("schema"),
    core::json_field<&CompassRQ::scoreboard>("scoreboard"),
};
constexpr core::RecordFields<CompassRQ> kCompassRequest{"CompileTrialWorksStackCompassRequest", kCompassRequestFields};

constexpr std::string_view kCompassDirectionMinimize = "minimize";
constexpr std::string_view kCompassDirectionMaximize = "maximize";
// Supplies just the value displayed in the Pareto rows; arrangement_dominates reads its own set of
// pointers.
constexpr std::string_view kCompassParetoPointer = "/speed/median_ms";
constexpr std::string_view kCompassMonthlyPointer = "/cost/monthly_subscription_eur";
constexpr std::string_view kCompassMarginalPointer = "/cost/median_marginal_eur";

std::string_view compass_direction(bool minimize) {
    return minimize ? kCompassDirectionMinimize : kCompassDirectionMaximize;
}

// A copy of the value, or the default when it is absent (null stays null).
json compass_copy_or(const json* value, json fallback) { return value != nullptr ? *value : std::move(fallback); }

// Accepts integers and floats alike and returns nothing for an absent, null or non-numeric value,
// so callers can tell an unknown amount from a real 0.
std::optional<double> compass_number(const json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The value arrives as json so that the integer lens keeps an integer and the float lens keeps a
// double. The keys are the same eight that unavailable_compass_lens writes, which lets a reader
// use one shape for both outcomes.
json compass_available_lens(std::string_view axis, std::string_view metric, bool minimize, json value,
                            json arrangements) {
    // Has to be read before arrangements is moved into the result below.
    const bool tie = arrangements.size() > 1;
    return json{{"status", "available"},
                {"axis", axis},
                {"metric", metric},
                {"direction", compass_direction(minimize)},
                {"value", std::move(value)},
                {"tie", tie},
                {"arrangements", std::move(arrangements)},
                {"reason", nullptr}};
}

// ---- Compilation ----

constexpr std::array<std::string_view, 7> kCompassBlockers = {
    "five_accepted_runs_required",  "five_conclusive_attempts_required", "objective_quality_gate_not_met",
    "wall_clock_median_missing",    "autonomy_median_missing",           "observed_reliability_missing",
    "exact_worker_versions_missing"};

// Flattens one entry that passed the gate. No blocker looks at cost, so the commitment and
// marginal cost can still be null here, and null must stay distinct from 0.
json compass_eligible_row(const json& entry) {
    const auto copy = [&](std::string_view pointer, json fallback) {
        return compass_copy_or(json_at(entry, pointer), std::move(fallback));
    };
    return json{{"plan_digest", copy("/plan_digest", nullptr)},
                {"label", copy("/label", nullptr)},
                {"lane", copy("/lane", nullptr)},
                {"arrangement", copy("/arrangement", nullptr)},
                {"accepted_runs", copy("/runs_recorded", 0)},
                {"conclusive_attempts", copy("/reliability/conclusive_attempts", 0)},
                {"inconclusive_attempts", copy("/reliability/inconclusive_attempts", 0)},
                {"objective_median_percent", copy("/quality/objective_median_percent", nullptr)},
                {"median_wall_clock_ms", copy("/speed/median_ms", nullptr)},
                {"median_autonomy_index", copy("/autonomy/median_index", nullptr)},
                {"observed_success_rate_percent", copy("/reliability/observed_success_rate_percent", nullptr)},
                {"declared_monthly_commitment_eur", copy("/cost/monthly_subscription_eur", nullptr)},
                {"marginal_cost_complete", copy("/cost/marginal_cost_complete", false)},
                {"median_observed_marginal_eur", copy("/cost/median_marginal_eur", nullptr)}};
}

// Keeps the run and attempt counts beside the blocker codes, so a reader can see how far the entry
// is from the five-run and five-attempt gates.
json compass_excluded_entry(const json& entry, json blockers) {
    return json{{"plan_digest", compass_copy_or(json_member(entry, "plan_digest"), nullptr)},
                {"label", compass_copy_or(json_member(entry, "label"), nullptr)},
                {"accepted_runs", compass_copy_or(json_member(entry, "runs_recorded"), 0)},
                {"conclusive_attempts", compass_copy_or(json_at(entry, "/reliability/conclusive_attempts"), 0)},
                {"blockers", std::move(blockers)}};
}

// Each lens is computed from the same entries and none feeds another, so no combined score arises.
// Below two entries every lens is still present, but in its unavailable form.
json compass_lenses(std::span<const json> eligible) {
    const bool enough = eligible.size() >= 2;
    return json{
        {"minimum_declared_monthly_commitment",
         build_compass_float_lens(eligible, enough, "fixed_commitment", "declared_monthly_subscription_eur",
                                  kCompassMonthlyPointer, true, kCompassUnknownMonthlyCommitment)},
        {"fastest_wall_clock",
         build_compass_lens(eligible, enough, "speed", "median_wall_clock_ms", "/speed/median_ms", true)},
        {"highest_autonomy",
         build_compass_lens(eligible, enough, "autonomy", "median_autonomy_index", "/autonomy/median_index", false)},
        {"highest_observed_reliability",
         build_compass_float_lens(eligible, enough, "reliability", "observed_success_rate_percent",
                                  "/reliability/observed_success_rate_percent", false, kCompassReliabilityMissing)},
        {"pareto_shortlist", build_compass_pareto_lens(eligible, enough)},
    };
}

// Three flags depend on the data and the rest are fixed denials. With commitments 20, 20 and 90, a
// dearer arrangement exists; with 20 and 20 it does not. With 20, 90 and one unknown, the first
// flag is false because 2 known values do not match 3 entries, yet the dearer flag is still true
// from the known ones.
json compass_anti_fomo(std::span<const json> eligible) {
    std::vector<double> commitments;
    for (const json& entry : eligible) {
        if (auto value = compass_number(json_at(entry, kCompassMonthlyPointer))) commitments.push_back(*value);
    }
    const bool two = eligible.size() >= 2;
    const auto [low, high] = std::ranges::minmax_element(commitments);
    // The empty test must come first: minmax_element returns end iterators for an empty vector,
    // and those may not be dereferenced.
    const bool dearer_exists = !commitments.empty() && *high > *low;
    return json{{"lower_declared_commitment_passed_objective_gate", two && commitments.size() == eligible.size()},
                {"more_expensive_arrangement_exists", dearer_exists},
                {"more_expensive_not_proven_necessary_for_objective_pass", two && dearer_exists},
                {"overall_sufficiency_claimed", false},
                {"reliability_equivalence_claimed", false},
                {"declared_monthly_commitment_is_total_cost", false},
                {"unknown_cost_is_zero", false},
                {"subscription_purchase_recommended", false},
                {"subscription_cancellation_recommended", false},
                {"local_always_better_claimed", false},
                {"cloud_always_better_claimed", false}};
}

// Fixed text, not measurements. The two minimums restate the gate, which is actually decided by
// readiness flags in the scoreboard. Since validation recompiles the document, changing a literal
// here makes compasses compiled earlier fail as altered.
json compass_scope() {
    return json{{"benchmark_id", kBenchmarkId},
                {"task_id", kGreenfieldTaskId},
                {"task_family", kGreenfieldTrack},
                {"challenge", "dezize_dara_v1"},
                {"interpretation", "bounded_monthly_stack_compass"},
                {"valid_for_this_task_only", true},
                {"exact_worker_versions_locked", true},
                {"minimum_accepted_runs_per_arrangement", 5},
                {"minimum_conclusive_attempts_per_arrangement", 5}};
}

// These literals are part of the recompiled digest too. Four of them are also read by
// compass_keeps_its_promises, so renaming a key means changing both places.
json compass_claims() {
    return json{{"single_global_winner_declared", false},
                {"scientific_superiority_claimed", false},
                {"universal_model_quality_claimed", false},
                {"arrangement_attribution", "user_declared"},
                {"artifact_authorship_verified", false},
                {"exact_versions_required", true},
                {"ties_preserved", true},
                {"hidden_composite_score_used", false},
                {"human_finish_review_used", false},
                {"valid_for_task_family", kGreenfieldTrack},
                {"published", false}};
}

json compass_security() {
    json security{{"read_only_derivation", true}};
    // The validator reads execution_started, network_used and raw_artifact_stored by name, so
    // dropping one of them from this list would make freshly compiled documents be refused.
    for (std::string_view denied :
         {"execution_started", "network_used", "subscription_automation", "credential_read", "raw_prompt_stored",
          "raw_worker_output_stored", "raw_artifact_stored", "human_finish_review_read", "purchase_action_started"}) {
        security[std::string(denied)] = false;
    }
    return security;
}

// ---- Validation ----

// The promises a compass makes, tested before any recompilation.
bool compass_keeps_its_promises(const json& compass) {
    const auto is = [&](std::string_view pointer, std::string_view text) {
        return json_is_text(json_at(compass, pointer), text);
    };
    const auto denied = [&](std::string_view pointer) { return json_is_false(json_at(compass, pointer)); };
    // The object test leads the chain so that the pointer lookups after it are not run on a scalar
    // or an array. This covers a subset of the fields: a changed /claims/published, for instance,
    // passes here and is caught later by the digest comparison in validate_stack_compass.
    return compass.is_object() && is("/schema", kStackCompassSchema) &&
           is("/contract_version", kStackContractVersion) && is("/scope/benchmark_id", kBenchmarkId) &&
           is("/scope/task_id", kGreenfieldTaskId) && is("/scope/task_family", kGreenfieldTrack) &&
           (is("/status", "needs_two_monthly_arrangements") || is("/status", "monthly_compass_ready")) &&
           denied("/claims/single_global_winner_declared") && denied("/claims/scientific_superiority_claimed") &&
           denied("/claims/hidden_composite_score_used") && denied("/claims/human_finish_review_used") &&
           denied("/anti_fomo/subscription_purchase_recommended") &&
           denied("/anti_fomo/subscription_cancellation_recommended") &&
           denied("/anti_fomo/overall_sufficiency_claimed") && denied("/anti_fomo/reliability_equivalence_claimed") &&
           json_is_true(json_at(compass, "/security/read_only_derivation")) && denied("/security/execution_started") &&
           denied("/security/network_used") && denied("/security/raw_artifact_stored");
}

// The digest a seal covers: the document without `integrity`, normalised.
std::string compass_sealed_digest(json document) {
    // A sealed document has this member and a fresh recompilation does not, so it must go before
    // the two can be compared. The parameter is a copy, so the caller's document keeps its seal.
    // The argument must be an object, as erasing by key throws on other types.
    document.erase("integrity");
    // The JSON library stores a literal such as 5 as signed but parses the same text as unsigned,
    // so both documents go through the same normalisation before hashing.
    core::normalize_json_integers(document);
    return core::canonical_json_digest(document);
}

}  // namespace stack_compass_detail

namespace scd = stack_compass_detail;

// ---- Lenses ----

json unavailable_compass_lens(std::string_view axis, std::string_view metric, std::string_view direction,
                              std::string_view reason) {
    // Value is null rather than 0, and the reason carries the cause, so an unavailable lens cannot
    // be read as a measured result.
    return json{{"status", "unavailable"},       {"axis", axis},     {"metric", metric},
                {"direction", direction},        {"value", nullptr}, {"tie", false},
                {"arrangements", json::array()}, {"reason", reason}};
}

// Rows follow the order of eligible, not the order of the digests or of the values. The value is
// copied from the entry itself, so near-equal float winners each show their own number.
json compass_arrangement_rows(std::span<const json> eligible, const CompassDigestSet& digests,
                              std::string_view pointer) {
    json rows = json::array();
    for (const json& entry : eligible) {
        const std::optional<std::string_view> digest = json_text(json_member(entry, "plan_digest"));
        // Selection is by digest alone; an entry without a text digest cannot be matched and gets
        // no row.
        if (!digest || !digests.contains(*digest)) continue;
        rows.push_back(
            json{{"plan_digest", scd::compass_copy_or(json_member(entry, "plan_digest"), nullptr)},
                 {"label", scd::compass_copy_or(json_member(entry, "label"), nullptr)},
                 {"lane", scd::compass_copy_or(json_member(entry, "lane"), nullptr)},
                 {"value", scd::compass_copy_or(json_at(entry, pointer), nullptr)},
                 {"accepted_runs", scd::compass_copy_or(json_member(entry, "runs_recorded"), 0)},
                 {"conclusive_attempts", scd::compass_copy_or(json_at(entry, "/reliability/conclusive_attempts"), 0)}});
    }
    return rows;
}

// Lens for integer metrics. Minimising 1200, 900 and 900 gives best 900, two winners and tie true.
// An entry without a usable value is left out and the rest are still compared, unlike in the float
// lens.
json build_compass_lens(std::span<const json> eligible, bool enough, std::string_view axis, std::string_view metric,
                        std::string_view pointer, bool minimize) {
    const std::string_view direction = scd::compass_direction(minimize);
    if (!enough) return unavailable_compass_lens(axis, metric, direction, kCompassTwoArrangementsRequired);
    // The views do not own their text, so eligible must stay unchanged while candidates is in use.
    std::vector<std::pair<std::string_view, std::uint64_t>> candidates;
    for (const json& entry : eligible) {
        const std::optional<std::string_view> digest = json_text(json_member(entry, "plan_digest"));
        const std::optional<std::uint64_t> value = json_unsigned(json_at(entry, pointer));
        if (digest && value) candidates.emplace_back(*digest, *value);
    }
    if (candidates.empty()) return unavailable_compass_lens(axis, metric, direction, kCompassMetricMissing);
    const auto by_value = [](const auto& a, const auto& b) { return a.second < b.second; };
    // Relies on the empty check above, since min_element and max_element return the end iterator
    // for an empty range.
    const std::uint64_t best = minimize ? std::ranges::min_element(candidates, by_value)->second
                                        : std::ranges::max_element(candidates, by_value)->second;
    CompassDigestSet winners;
    for (const auto& [digest, value] : candidates) {
        if (value == best) winners.emplace(digest);
    }
    return scd::compass_available_lens(axis, metric, minimize, best,
                                       compass_arrangement_rows(eligible, winners, pointer));
}

// Lens for amounts that may be unknown, and it is all or nothing: with commitments 20 and null
// there is 1 candidate for 2 entries, so the result is unavailable with missing_reason instead of
// naming 20 as the lowest.
json build_compass_float_lens(std::span<const json> eligible, bool enough, std::string_view axis,
                              std::string_view metric, std::string_view pointer, bool minimize,
                              std::string_view missing_reason) {
    const std::string_view direction = scd::compass_direction(minimize);
    if (!enough) return unavailable_compass_lens(axis, metric, direction, kCompassTwoArrangementsRequired);
    std::vector<std::pair<std::string_view, double>> candidates;
    for (const json& entry : eligible) {
        const std::optional<std::string_view> digest = json_text(json_member(entry, "plan_digest"));
        const std::optional<double> value = scd::compass_number(json_at(entry, pointer));
        if (digest && value) candidates.emplace_back(*digest, *value);
    }
    // An unknown value is never read as zero nor skipped.
    if (candidates.empty() || candidates.size() != eligible.size()) {
        return unavailable_compass_lens(axis, metric, direction, missing_reason);
    }
    const auto by_value = [](const auto& a, const auto& b) { return a.second < b.second; };
    const double best = minimize ? std::ranges::min_element(candidates, by_value)->second
                                 : std::ranges::max_element(candidates, by_value)->second;
    CompassDigestSet winners;
    for (const auto& [digest, value] : candidates) {
        // Closeness is measured against the best value, not between neighbours, so a run of
        // slightly different values cannot chain into one large tie. The best entry itself has a
        // difference of 0.
        if (std::fabs(value - best) < kCompassFloatTie) winners.emplace(digest);
    }
    json lens = scd::compass_available_lens(axis, metric, minimize, json(best),
                                            compass_arrangement_rows(eligible, winners, pointer));
    // Added only when the lens is available. The reliability lens carries it as well, because it
    // shares this function.
    lens["total_cost_claimed"] = false;
    return lens;
}

// True when a is no worse than b on every compared axis and strictly better on at least one. If a
// has 900 ms and autonomy 80 and b has 1200 ms and 80, with the rest equal, a dominates. Raise b's
// autonomy to 90 and neither dominates the other.
bool arrangement_dominates(const json& a, const json& b, bool include_monthly, bool include_marginal) {
    constexpr double kWorstCost = std::numeric_limits<double>::infinity();
    bool better = false;
    bool worse = false;
    const auto compare = [&](auto left, auto right, bool lower_is_better) {
        // Equal values set neither flag. The test is exact, without the tolerance used in the
        // float lens, so a tiny difference in an amount still counts here.
        if (left == right) return;
        const bool left_better = lower_is_better ? left < right : left > right;
        (left_better ? better : worse) = true;
    };
    // The caller passes the worst value because it depends on the axis: the largest integer where
    // lower is better, 0 where higher is better. A missing metric therefore never wins, and two
    // missing ones count as equal.
    const auto count = [](const json& entry, std::string_view pointer, std::uint64_t worst) {
        return json_unsigned(json_at(entry, pointer)).value_or(worst);
    };
    const auto amount = [](const json& entry, std::string_view pointer, double worst) {
        return scd::compass_number(json_at(entry, pointer)).value_or(worst);
    };
    compare(count(a, "/speed/median_ms", std::numeric_limits<std::uint64_t>::max()),
            count(b, "/speed/median_ms", std::numeric_limits<std::uint64_t>::max()), true);
    compare(count(a, "/autonomy/median_index", 0), count(b, "/autonomy/median_index", 0), false);
    compare(amount(a, "/reliability/observed_success_rate_percent", 0.0),
            amount(b, "/reliability/observed_success_rate_percent", 0.0), false);
    // The Pareto lens sets this flag only when all entries have a known commitment, so the
    // infinite fallback matters just for callers that set it without that check.
    if (include_monthly) {
        compare(amount(a, scd::kCompassMonthlyPointer, kWorstCost), amount(b, scd::kCompassMonthlyPointer, kWorstCost),
                true);
    }
    if (include_marginal) {
        compare(amount(a, scd::kCompassMarginalPointer, kWorstCost),
                amount(b, scd::kCompassMarginalPointer, kWorstCost), true);
    }
    // Two arrangements equal on all axes give false in both directions, so neither pushes the
    // other off the frontier.
    return better && !worse;
}

// Lists the arrangements that no other one dominates. Take A with 900 ms and autonomy 80, B with
// 1200 ms and 85, and C with 1300 ms and 80, all else equal: C falls to A, while A and B both stay
// because each leads on one axis.
json build_compass_pareto_lens(std::span<const json> eligible, bool enough) {
    // Starts in its unavailable form, so the early return needs no further work; the success path
    // below overwrites the status and reason. This shape has plan_digests and dimensions in place
    // of the value and tie of the other lenses.
    json lens{{"status", "unavailable"},
              {"axis", "trade_off"},
              {"metric", "monthly_pareto_frontier"},
              {"direction", "non_dominated"},
              {"plan_digests", json::array()},
              {"arrangements", json::array()},
              {"dimensions", json::array()},
              {"reason", kCompassTwoArrangementsRequired}};
    if (!enough) return lens;
    // One unknown commitment removes this dimension for everybody, rather than ranking that
    // arrangement as the most expensive.
    const bool monthly = std::ranges::all_of(eligible, [](const json& entry) {
        return scd::compass_number(json_at(entry, scd::kCompassMonthlyPointer)).has_value();
    });
    // A marginal median alone is not enough: each entry must also be marked as having complete
    // marginal costs, or the dimension is dropped for all.
    const bool marginal = std::ranges::all_of(eligible, [](const json& entry) {
        return json_is_true(json_at(entry, "/cost/marginal_cost_complete")) &&
               scd::compass_number(json_at(entry, scd::kCompassMarginalPointer)).has_value();
    });
    CompassDigestSet frontier;
    for (const json& candidate : eligible) {
        const bool dominated = std::ranges::any_of(eligible, [&](const json& other) {
            // Compares whole JSON entries, which skips the candidate itself. An identical copy is
            // skipped too, with no effect on the result since equal entries cannot dominate each
            // other.
            return other != candidate && arrangement_dominates(other, candidate, monthly, marginal);
        });
        const std::optional<std::string_view> digest = json_text(json_member(candidate, "plan_digest"));
        if (!dominated && digest) frontier.emplace(*digest);
    }
    json dimensions = json::array({"wall_clock_speed", "autonomy", "observed_reliability"});
    if (monthly) dimensions.push_back("declared_monthly_commitment");
    if (marginal) dimensions.push_back("observed_marginal_cost");
    lens["status"] = "available";
    // Follows the iteration order of the set, whereas arrangements below follows the scoreboard
    // order, so the two arrays must not be paired by index.
    lens["plan_digests"] = json(frontier);
    // The value shown in each row is the median time. It is for display and does not by itself
    // decide membership.
    lens["arrangements"] = compass_arrangement_rows(eligible, frontier, scd::kCompassParetoPointer);
    lens["dimensions"] = std::move(dimensions);
    // Restates the entry gate: compass_arrangement_blockers lets an entry through only with an
    // objective median of 100.
    lens["quality_gate_percent"] = 100;
    lens["monthly_cost_included"] = monthly;
    lens["marginal_cost_included"] = marginal;
    lens["reason"] = nullptr;
    return lens;
}

// ---- The compass ----

json compass_arrangement_blockers(const json& entry) {
    // Positions must match kCompassBlockers one for one. Removing a test without resizing both
    // arrays still compiles: later tests shift onto the wrong codes and the last slot becomes
    // false, so it no longer blocks.
    const std::array<bool, 7> blocked = {
        !json_is_true(json_member(entry, "monthly_compass_ready")),
        !json_is_true(json_at(entry, "/reliability/reliability_monthly_ready")),
        json_unsigned(json_at(entry, "/quality/objective_median_percent")) != std::optional<std::uint64_t>(100) ||
            !json_is_true(json_at(entry, "/quality/all_accepted_runs_passed")),
        !json_unsigned(json_at(entry, "/speed/median_ms")),
        !json_unsigned(json_at(entry, "/autonomy/median_index")),
        !scd::compass_number(json_at(entry, "/reliability/observed_success_rate_percent")),
        [&] {
            // An absent list, a value that is not an array and an empty array all block alike.
            const json* stages = json_at(entry, "/arrangement/stages");
            return stages == nullptr || !stages->is_array() || stages->empty();
        }(),
    };
    json codes = json::array();
    for (std::size_t i = 0; i < blocked.size(); ++i) {
        if (blocked[i]) codes.push_back(scd::kCompassBlockers[i]);
    }
    return codes;
}

// Builds the unsealed document. Fewer than two eligible arrangements is not an error: the result
// then has the needs_two_monthly_arrangements status and unavailable lenses. The timestamp is a
// parameter so that validation can repeat the compilation exactly.
std::expected<json, std::string> compile_stack_compass(const json& scoreboard, std::uint64_t compiled_at_ms) {
    KVH_TRY(validate_stack_scoreboard(scoreboard));
    // The fixed scope block names this one task and track, so a scoreboard for another task would
    // be described wrongly.
    if (!json_is_text(json_at(scoreboard, "/task/id"), kGreenfieldTaskId) ||
        !json_is_text(json_at(scoreboard, "/task/task_family"), kGreenfieldTrack)) {
        return refusal(kCompassGreenfieldOnly);
    }
    const json* entries = json_member(scoreboard, "arrangements");
    if (entries == nullptr || !entries->is_array()) return refusal(kCompassArrangementsMissing);

    std::vector<json> eligible;
    json rows = json::array();
    json excluded = json::array();
    for (const json& entry : *entries) {
        json blockers = compass_arrangement_blockers(entry);
        if (blockers.empty()) {
            rows.push_back(scd::compass_eligible_row(entry));
            // Keeps the full entry for the lenses, which look up nested paths that the flattened
            // row does not have. Both lists grow together and so share the scoreboard order.
            eligible.push_back(entry);
        } else {
            excluded.push_back(scd::compass_excluded_entry(entry, std::move(blockers)));
        }
    }
    // The same threshold of two is applied again inside compass_lenses and compass_anti_fomo;
    // changing it means changing all three, along with the published minimum.
    const bool ready = eligible.size() >= 2;
    json compass{
        {"schema", kStackCompassSchema},
        {"contract_version", kStackContractVersion},
        {"compiled_at_ms", compiled_at_ms},
        {"status", ready ? "monthly_compass_ready" : "needs_two_monthly_arrangements"},
        {"source_ref",
         {{"schema", kStackScoreboardSchema},
          {"scoreboard_digest", scd::compass_copy_or(json_at(scoreboard, "/integrity/digest"), nullptr)},
          {"scoreboard_compiled_at_ms", scd::compass_copy_or(json_member(scoreboard, "compiled_at_ms"), nullptr)}}},
        {"benchmark", scd::compass_copy_or(json_member(scoreboard, "benchmark"), nullptr)},
        {"scope", scd::compass_scope()},
        {"readiness",
         {{"comparison_ready", ready},
          {"eligible_arrangements", eligible.size()},
          {"excluded_arrangements", excluded.size()},
          {"minimum_eligible_arrangements", 2},
          {"objective_quality_is_entry_gate_not_hidden_weight", true}}},
        {"lenses", scd::compass_lenses(eligible)},
        {"anti_fomo", scd::compass_anti_fomo(eligible)},
        {"claims", scd::compass_claims()},
        {"security", scd::compass_security()},
        {"evidence", {{"scoreboard", scoreboard}}},
    };
    compass["eligible_arrangements"] = std::move(rows);
    // Moved only now, after the readiness block has read its size.
    compass["excluded_arrangements"] = std::move(excluded);
    return compass;
}

// Cheap field checks come first, then the embedded scoreboard is validated, and only then is the
// compass rebuilt from it. Any derived value edited by hand shows up as a digest difference, even
// where no specific check names it.
std::expected<void, std::string> validate_stack_compass(const json& compass) {
    if (!scd::compass_keeps_its_promises(compass)) return refusal(kCompassMisleading);
    const std::optional<std::uint64_t> compiled_at = json_unsigned(json_member(compass, "compiled_at_ms"));
    if (!compiled_at) return refusal(kCompassDateMissing);
    const json* scoreboard = json_at(compass, "/evidence/scoreboard");
    if (scoreboard == nullptr) return refusal(kCompassSourceMissing);
    KVH_TRY(validate_stack_scoreboard(*scoreboard));
    const json* reference = json_at(compass, "/source_ref/scoreboard_digest");
    const json* digest = json_at(*scoreboard, "/integrity/digest");
    // Both digests must be absent or both present and equal. The first test also guards the last
    // one, which dereferences both pointers.
    if ((reference == nullptr) != (digest == nullptr) || (reference != nullptr && *reference != *digest)) {
        return refusal(kCompassSourceRefIncoherent);
    }
    // Reuses the recorded time; the current clock would change compiled_at_ms and make every
    // comparison fail.
    json recompiled = KVH_TRY(compile_stack_compass(*scoreboard, *compiled_at));
    if (scd::compass_sealed_digest(compass) != scd::compass_sealed_digest(std::move(recompiled))) {
        return refusal(kCompassAltered);
    }
    // The comparison above leaves out the integrity member, so the seal needs its own check.
    return check_compass_integrity(compass);
}

std::expected<void, std::string> check_compass_integrity(const json& compass) {
    if (!json_is_hex_digest(json_at(compass, "/integrity/digest"))) return refusal(kCompassDigestMissing);
    // A digest shows that content matches it, not who produced it, so a document that claims
    // authenticated provenance is refused.
    if (!json_is_text(json_at(compass, "/integrity/kind"), kStackIntegrityKind) ||
        !json_is_false(json_at(compass, "/integrity/provenance_authenticated"))) {
        return refusal(kCompassPresentedAsSignature);
    }
    if (!compass.is_object()) return refusal(kCompassInvalid);
    // Normalises as compass_sealed_digest does, so number storage alone does not decide the
    // outcome.
    if (!core::integrity_matches(compass, /*normalize=*/true)) return refusal(kCompassDigestIncoherent);
    return {};
}

// ---- The command ----

std::expected<CompileTrialWorksStackCompassRequest, std::string> read_stack_compass_request(const json& value) {
    return core::read_fields_whole(value, scd::kCompassRequest);
}

// Takes the time as an argument, which lets a caller obtain a repeatable document for a given
// scoreboard.
std::expected<json, std::string> compile_trialworks_stack_compass_at(
    const CompileTrialWorksStackCompassRequest& request, std::uint64_t now_ms) {
    if (request.schema != kStackCompassRequestSchema) return refusal(kCompassContractInvalid);
    json compass = KVH_TRY(compile_stack_compass(request.scoreboard.get(), now_ms));
    if (!compass.is_object()) return refusal(kCompassInvalid);
    // Must precede validation, which refuses a document without an integrity digest.
    KVH_TRY(seal_stack_document(compass));
    // The result passes the same validator that is applied to a received compass, so a mismatch
    // between the builder and the checks surfaces here instead of reaching the caller.
    KVH_TRY(validate_stack_compass(compass));
    return compass;
}

std::expected<json, std::string> compile_trialworks_stack_compass(const CompileTrialWorksStackCompassRequest& request) {
    // The clock is read once, so a single time serves the compilation and the recompilation during
    // validation.
    return compile_trialworks_stack_compass_at(request, core::to_json_u64(core::now_ms()));
}

}  // namespace korvanta::agent_bench
