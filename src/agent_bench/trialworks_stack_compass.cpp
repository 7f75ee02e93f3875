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
#include "core/canonical_json.hpp"
#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

using nlohmann::json;

namespace stack_compass_detail {

using CompassRQ = CompileTrialWorksStackCompassRequest;
constexpr std::array kCompassRequestFields = {
    core::field<&CompassRQ::schema>("schema"),
    core::json_field<&CompassRQ::scoreboard>("scoreboard"),
};
constexpr core::RecordFields<CompassRQ> kCompassRequest{"CompileTrialWorksStackCompassRequest", kCompassRequestFields};

constexpr std::string_view kCompassDirectionMinimize = "minimize";
constexpr std::string_view kCompassDirectionMaximize = "maximize";
constexpr std::string_view kCompassParetoPointer = "/speed/median_ms";
constexpr std::string_view kCompassMonthlyPointer = "/cost/monthly_subscription_eur";
constexpr std::string_view kCompassMarginalPointer = "/cost/median_marginal_eur";

std::string_view compass_direction(bool minimize) {
    return minimize ? kCompassDirectionMinimize : kCompassDirectionMaximize;
}

// A copy of the value, or the default when it is absent (null stays null).
json compass_copy_or(const json* value, json fallback) { return value != nullptr ? *value : std::move(fallback); }

std::optional<double> compass_number(const json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

json compass_available_lens(std::string_view axis, std::string_view metric, bool minimize, json value,
                            json arrangements) {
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

}  // namespace stack_compass_detail

namespace scd = stack_compass_detail;

// ---- Lenses ----

json unavailable_compass_lens(std::string_view axis, std::string_view metric, std::string_view direction,
                              std::string_view reason) {
    return json{{"status", "unavailable"},       {"axis", axis},     {"metric", metric},
                {"direction", direction},        {"value", nullptr}, {"tie", false},
                {"arrangements", json::array()}, {"reason", reason}};
}

json compass_arrangement_rows(std::span<const json> eligible, const CompassDigestSet& digests,
                              std::string_view pointer) {
    json rows = json::array();
    for (const json& entry : eligible) {
        const std::optional<std::string_view> digest = json_text(json_member(&entry, "plan_digest"));
        if (!digest || !digests.contains(*digest)) continue;
        rows.push_back(
            json{{"plan_digest", scd::compass_copy_or(json_member(&entry, "plan_digest"), nullptr)},
                 {"label", scd::compass_copy_or(json_member(&entry, "label"), nullptr)},
                 {"lane", scd::compass_copy_or(json_member(&entry, "lane"), nullptr)},
                 {"value", scd::compass_copy_or(json_at(entry, pointer), nullptr)},
                 {"accepted_runs", scd::compass_copy_or(json_member(&entry, "runs_recorded"), 0)},
                 {"conclusive_attempts", scd::compass_copy_or(json_at(entry, "/reliability/conclusive_attempts"), 0)}});
    }
    return rows;
}

json build_compass_lens(std::span<const json> eligible, bool enough, std::string_view axis, std::string_view metric,
                        std::string_view pointer, bool minimize) {
    const std::string_view direction = scd::compass_direction(minimize);
    if (!enough) return unavailable_compass_lens(axis, metric, direction, kCompassTwoArrangementsRequired);
    std::vector<std::pair<std::string_view, std::uint64_t>> candidates;
    for (const json& entry : eligible) {
        const std::optional<std::string_view> digest = json_text(json_member(&entry, "plan_digest"));
        const std::optional<std::uint64_t> value = json_integer(json_at(entry, pointer));
        if (digest && value) candidates.emplace_back(*digest, *value);
    }
    if (candidates.empty()) return unavailable_compass_lens(axis, metric, direction, kCompassMetricMissing);
    const auto by_value = [](const auto& a, const auto& b) { return a.second < b.second; };
    const std::uint64_t best = minimize ? std::ranges::min_element(candidates, by_value)->second
                                        : std::ranges::max_element(candidates, by_value)->second;
    CompassDigestSet winners;
    for (const auto& [digest, value] : candidates) {
        if (value == best) winners.emplace(digest);
    }
    return scd::compass_available_lens(axis, metric, minimize, best,
                                       compass_arrangement_rows(eligible, winners, pointer));
}

json build_compass_float_lens(std::span<const json> eligible, bool enough, std::string_view axis,
                              std::string_view metric, std::string_view pointer, bool minimize,
                              std::string_view missing_reason) {
    const std::string_view direction = scd::compass_direction(minimize);
    if (!enough) return unavailable_compass_lens(axis, metric, direction, kCompassTwoArrangementsRequired);
    std::vector<std::pair<std::string_view, double>> candidates;
    for (const json& entry : eligible) {
        const std::optional<std::string_view> digest = json_text(json_member(&entry, "plan_digest"));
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
        if (std::fabs(value - best) < kCompassFloatTie) winners.emplace(digest);
    }
    json lens = scd::compass_available_lens(axis, metric, minimize, json(best),
                                            compass_arrangement_rows(eligible, winners, pointer));
    lens["total_cost_claimed"] = false;
    return lens;
}

bool arrangement_dominates(const json& a, const json& b, bool include_monthly, bool include_marginal) {
    constexpr double kWorstCost = std::numeric_limits<double>::infinity();
    bool better = false;
    bool worse = false;
    const auto compare = [&](auto left, auto right, bool lower_is_better) {
        if (left == right) return;
        const bool left_better = lower_is_better ? left < right : left > right;
        (left_better ? better : worse) = true;
    };
    const auto count = [](const json& entry, std::string_view pointer, std::uint64_t worst) {
        return json_integer(json_at(entry, pointer)).value_or(worst);
    };
    const auto amount = [](const json& entry, std::string_view pointer, double worst) {
        return scd::compass_number(json_at(entry, pointer)).value_or(worst);
    };
    compare(count(a, "/speed/median_ms", std::numeric_limits<std::uint64_t>::max()),
            count(b, "/speed/median_ms", std::numeric_limits<std::uint64_t>::max()), true);
    compare(count(a, "/autonomy/median_index", 0), count(b, "/autonomy/median_index", 0), false);
    compare(amount(a, "/reliability/observed_success_rate_percent", 0.0),
            amount(b, "/reliability/observed_success_rate_percent", 0.0), false);
    if (include_monthly) {
        compare(amount(a, scd::kCompassMonthlyPointer, kWorstCost), amount(b, scd::kCompassMonthlyPointer, kWorstCost),
                true);
    }
    if (include_marginal) {
        compare(amount(a, scd::kCompassMarginalPointer, kWorstCost),
                amount(b, scd::kCompassMarginalPointer, kWorstCost), true);
    }
    return better && !worse;
}

json build_compass_pareto_lens(std::span<const json> eligible, bool enough) {
    json lens{{"status", "unavailable"},
              {"axis", "trade_off"},
              {"metric", "monthly_pareto_frontier"},
              {"direction", "non_dominated"},
              {"plan_digests", json::array()},
              {"arrangements", json::array()},
              {"dimensions", json::array()},
              {"reason", kCompassTwoArrangementsRequired}};
    if (!enough) return lens;
    const bool monthly = std::ranges::all_of(eligible, [](const json& entry) {
        return scd::compass_number(json_at(entry, scd::kCompassMonthlyPointer)).has_value();
    });
    const bool marginal = std::ranges::all_of(eligible, [](const json& entry) {
        return json_is_true(json_at(entry, "/cost/marginal_cost_complete")) &&
               scd::compass_number(json_at(entry, scd::kCompassMarginalPointer)).has_value();
    });
    CompassDigestSet frontier;
    for (const json& candidate : eligible) {
        const bool dominated = std::ranges::any_of(eligible, [&](const json& other) {
            return other != candidate && arrangement_dominates(other, candidate, monthly, marginal);
        });
        const std::optional<std::string_view> digest = json_text(json_member(&candidate, "plan_digest"));
        if (!dominated && digest) frontier.emplace(*digest);
    }
    json dimensions = json::array({"wall_clock_speed", "autonomy", "observed_reliability"});
    if (monthly) dimensions.push_back("declared_monthly_commitment");
    if (marginal) dimensions.push_back("observed_marginal_cost");
    lens["status"] = "available";
    lens["plan_digests"] = json(frontier);
    lens["arrangements"] = compass_arrangement_rows(eligible, frontier, scd::kCompassParetoPointer);
    lens["dimensions"] = std::move(dimensions);
    lens["quality_gate_percent"] = 100;
    lens["monthly_cost_included"] = monthly;
    lens["marginal_cost_included"] = marginal;
    lens["reason"] = nullptr;
    return lens;
}

}  // namespace korvanta::agent_bench
