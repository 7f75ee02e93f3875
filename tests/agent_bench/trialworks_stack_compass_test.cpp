#include "agent_bench/trialworks_stack_compass.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvanta::agent_bench::stack_compass_test {

using nlohmann::json;

// A scoreboard arrangement entry as the compass reads it, its plan digest
// 64 times the given character.
json arrangement(char digest, std::string_view label, json median_ms, json autonomy, json reliability,
                 json monthly = 20.0) {
    return json{{"plan_digest", std::string(64, digest)},
                {"label", label},
                {"lane", "subscription"},
                {"arrangement", {{"stages", json::array({{{"identity", "Codex CLI"}, {"version", "0.9.1"}}})}}},
                {"runs_recorded", 5},
                {"monthly_compass_ready", true},
                {"quality", {{"objective_median_percent", 100}, {"all_accepted_runs_passed", true}}},
                {"speed", {{"median_ms", std::move(median_ms)}}},
                {"autonomy", {{"median_index", std::move(autonomy)}}},
                {"reliability",
                 {{"conclusive_attempts", 5},
                  {"inconclusive_attempts", 0},
                  {"observed_success_rate_percent", std::move(reliability)},
                  {"reliability_monthly_ready", true}}},
                {"cost",
                 {{"monthly_subscription_eur", std::move(monthly)},
                  {"marginal_cost_complete", false},
                  {"median_marginal_eur", nullptr}}}};
}

json with(json value, std::string_view pointer, json replacement) {
    value[json::json_pointer(std::string(pointer))] = std::move(replacement);
    return value;
}

json without(json value, std::string_view parent, std::string_view member) {
    value[json::json_pointer(std::string(parent))].erase(std::string(member));
    return value;
}

std::vector<std::string> labels_of(const json& summaries) {
    std::vector<std::string> out;
    for (const json& summary : summaries) out.push_back(summary.value("label", std::string("?")));
    return out;
}

std::string digest(char c) { return std::string(64, c); }

json speed_lens(const std::vector<json>& eligible) {
    return build_compass_lens(eligible, eligible.size() >= 2, "speed", "median_wall_clock_ms", "/speed/median_ms",
                              true);
}
json autonomy_lens(const std::vector<json>& eligible) {
    return build_compass_lens(eligible, eligible.size() >= 2, "autonomy", "median_autonomy_index",
                              "/autonomy/median_index", false);
}
json reliability_lens(const std::vector<json>& eligible) {
    return build_compass_float_lens(eligible, eligible.size() >= 2, "reliability", "observed_success_rate_percent",
                                    "/reliability/observed_success_rate_percent", false, kCompassReliabilityMissing);
}
json monthly_lens(const std::vector<json>& eligible) {
    return build_compass_float_lens(eligible, eligible.size() >= 2, "fixed_commitment",
                                    "declared_monthly_subscription_eur", "/cost/monthly_subscription_eur", true,
                                    kCompassUnknownMonthlyCommitment);
}

TEST(StackCompassLenses, BestValueTiesAndReasons) {
    struct Row {
        const char* name;
        std::function<json(const std::vector<json>&)> lens;
        std::vector<json> eligible;
        json value;  // null: unavailable
        std::vector<std::string> listed;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"speed ties at 4000",
         speed_lens,
         {arrangement('a', "A", 4000, 70, 100), arrangement('b', "B", 5000, 70, 100),
          arrangement('c', "C", 4000, 70, 100)},
         4000,
         {"A", "C"},
         ""},
        {"autonomy keeps the highest",
         autonomy_lens,
         {arrangement('a', "A", 4000, 70, 100), arrangement('b', "B", 5000, 90, 100)},
         90,
         {"B"},
         ""},
        {"speed skips a float median and a string digest",
         speed_lens,
         {arrangement('a', "A", 3000.0, 70, 100), with(arrangement('b', "B", 2000, 70, 100), "/plan_digest", 7),
          arrangement('c', "C", 4000, 70, 100)},
         4000,
         {"C"},
         ""},
        {"speed without any integer median",
         speed_lens,
         {arrangement('a', "A", 3000.0, 70, 100), arrangement('b', "B", -4, 70, 100)},
         nullptr,
         {},
         "metric_missing"},
        {"reliability within a millionth ties",
         reliability_lens,
         {arrangement('a', "A", 4000, 70, 80), arrangement('b', "B", 5000, 70, 80.0000004)},
         80.0000004,
         {"A", "B"},
         ""},
        {"reliability a hundred-thousandth apart does not",
         reliability_lens,
         {arrangement('a', "A", 4000, 70, 80), arrangement('b', "B", 5000, 70, 80.00001)},
         80.00001,
         {"B"},
         ""},
        {"reliability missing on one",
         reliability_lens,
         {arrangement('a', "A", 4000, 70, 80), arrangement('b', "B", 5000, 70, "80")},
         nullptr,
         {},
         "observed_reliability_missing"},
        {"monthly commitment keeps the lowest",
         monthly_lens,
         {arrangement('a', "A", 4000, 70, 80, 100), arrangement('b', "B", 5000, 70, 80, 20.5)},
         20.5,
         {"B"},
         ""},
        {"monthly commitment null on one",
         monthly_lens,
         {arrangement('a', "A", 4000, 70, 80, 20), arrangement('b', "B", 5000, 70, 80, nullptr)},
         nullptr,
         {},
         "unknown_declared_monthly_commitment"},
        {"monthly commitment absent on one",
         monthly_lens,
         {arrangement('a', "A", 4000, 70, 80, 20),
          without(arrangement('b', "B", 5000, 70, 80), "/cost", "monthly_subscription_eur")},
         nullptr,
         {},
         "unknown_declared_monthly_commitment"},
        {"one eligible arrangement",
         speed_lens,
         {arrangement('a', "A", 4000, 70, 80)},
         nullptr,
         {},
         "two_monthly_arrangements_required"},
        {"one eligible arrangement, float lens",
         monthly_lens,
         {arrangement('a', "A", 4000, 70, 80)},
         nullptr,
         {},
         "two_monthly_arrangements_required"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json lens = row.lens(row.eligible);
        EXPECT_EQ(labels_of(lens["arrangements"]), row.listed);
        EXPECT_EQ(lens["tie"], row.listed.size() > 1);
        if (row.value.is_null()) {
            EXPECT_EQ(lens["status"], "unavailable");
            EXPECT_TRUE(lens["value"].is_null());
            EXPECT_EQ(lens["reason"], row.reason);
            EXPECT_FALSE(lens.contains("total_cost_claimed"));
            continue;
        }
        EXPECT_EQ(lens["status"], "available");
        EXPECT_TRUE(lens["reason"].is_null());
        if (row.value.is_number_float()) {
            ASSERT_TRUE(lens["value"].is_number_float());
            EXPECT_EQ(lens["value"].get<double>(), row.value.get<double>());
            EXPECT_EQ(lens["total_cost_claimed"], false);
        } else {
            ASSERT_TRUE(lens["value"].is_number_unsigned());
            EXPECT_EQ(lens["value"], row.value);
            EXPECT_FALSE(lens.contains("total_cost_claimed"));
        }
    }
}

TEST(StackCompassLenses, LensObjectsAndSummariesHaveTheirMembers) {
    const std::vector<json> eligible = {without(arrangement('a', "A", 4000, 70, 100), "", "runs_recorded"),
                                        arrangement('b', "B", 4000, 70, 100)};
    EXPECT_EQ(speed_lens(eligible), (json{{"status", "available"},
                                          {"axis", "speed"},
                                          {"metric", "median_wall_clock_ms"},
                                          {"direction", "minimize"},
                                          {"value", 4000},
                                          {"tie", true},
                                          {"reason", nullptr},
                                          {"arrangements",
                                           {{{"plan_digest", digest('a')},
                                             {"label", "A"},
                                             {"lane", "subscription"},
                                             {"value", 4000},
                                             {"accepted_runs", 0},
                                             {"conclusive_attempts", 5}},
                                            {{"plan_digest", digest('b')},
                                             {"label", "B"},
                                             {"lane", "subscription"},
                                             {"value", 4000},
                                             {"accepted_runs", 5},
                                             {"conclusive_attempts", 5}}}}}));
    EXPECT_EQ(unavailable_compass_lens("autonomy", "median_autonomy_index", "maximize", "metric_missing"),
              (json{{"status", "unavailable"},
                    {"axis", "autonomy"},
                    {"metric", "median_autonomy_index"},
                    {"direction", "maximize"},
                    {"value", nullptr},
                    {"tie", false},
                    {"arrangements", json::array()},
                    {"reason", "metric_missing"}}));
    // Membership is by digest: every entry carrying a listed digest is listed,
    // absent members read as null and 0.
    const std::vector<json> twins = {json{{"plan_digest", digest('a')}}, arrangement('b', "B", 1, 1, 1),
                                     json{{"plan_digest", digest('a')}, {"label", "A2"}}};
    EXPECT_EQ(compass_arrangement_rows(twins, {digest('a')}, "/speed/median_ms"), (json{{{"plan_digest", digest('a')},
                                                                                         {"label", nullptr},
                                                                                         {"lane", nullptr},
                                                                                         {"value", nullptr},
                                                                                         {"accepted_runs", 0},
                                                                                         {"conclusive_attempts", 0}},
                                                                                        {{"plan_digest", digest('a')},
                                                                                         {"label", "A2"},
                                                                                         {"lane", nullptr},
                                                                                         {"value", nullptr},
                                                                                         {"accepted_runs", 0},
                                                                                         {"conclusive_attempts", 0}}}));
}

TEST(StackCompassPareto, FrontierOverTheComparedDimensions) {
    const json a = arrangement('a', "A", 3000, 70, 100);
    const json b = arrangement('b', "B", 5000, 90, 100);
    const json c = arrangement('c', "C", 6000, 60, 80);
    const json fast_dear = arrangement('f', "Fast", 3000, 70, 100, 40);
    const json slow_cheap = arrangement('s', "Slow", 5000, 70, 100, 20);
    const json undeclared = arrangement('u', "Undeclared", 1000, 10, 10, nullptr);
    const json marginal_a = with(with(arrangement('m', "M", 3000, 70, 100), "/cost/marginal_cost_complete", true),
                                 "/cost/median_marginal_eur", 0.5);
    const json marginal_b = with(with(arrangement('n', "N", 3000, 70, 100), "/cost/marginal_cost_complete", true),
                                 "/cost/median_marginal_eur", 0.2);
    struct Row {
        const char* name;
        std::vector<json> eligible;
        std::vector<std::string> frontier;
        std::vector<std::string> listed;
        std::vector<std::string> dimensions;
    };
    const std::vector<std::string> three = {"wall_clock_speed", "autonomy", "observed_reliability"};
    const std::vector<std::string> four = {"wall_clock_speed", "autonomy", "observed_reliability",
                                           "declared_monthly_commitment"};
    const std::vector<std::string> five = {"wall_clock_speed", "autonomy", "observed_reliability",
                                           "declared_monthly_commitment", "observed_marginal_cost"};
    const std::vector<Row> rows = {
        {"a trade-off keeps both, ascending", {b, a}, {digest('a'), digest('b')}, {"B", "A"}, four},
        {"a dominated third changes nothing", {a, b, c}, {digest('a'), digest('b')}, {"A", "B"}, four},
        {"equal on every dimension",
         {a, with(a, "/plan_digest", digest('z'))},
         {digest('a'), digest('z')},
         {"A", "A"},
         four},
        {"monthly commitment compared", {fast_dear, slow_cheap}, {digest('f'), digest('s')}, {"Fast", "Slow"}, four},
        {"monthly commitment left out",
         {fast_dear, slow_cheap, undeclared},
         {digest('f'), digest('u')},
         {"Fast", "Undeclared"},
         three},
        {"marginal cost compared once complete everywhere", {marginal_a, marginal_b}, {digest('n')}, {"N"}, five},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json lens = build_compass_pareto_lens(row.eligible, true);
        EXPECT_EQ(lens["status"], "available");
        EXPECT_EQ(lens["plan_digests"], json(row.frontier));
        EXPECT_EQ(labels_of(lens["arrangements"]), row.listed);
        EXPECT_EQ(lens["dimensions"], json(row.dimensions));
        EXPECT_EQ(lens["quality_gate_percent"], 100);
        EXPECT_EQ(lens["monthly_cost_included"], row.dimensions.size() >= 4);
        EXPECT_EQ(lens["marginal_cost_included"], row.dimensions.size() == 5);
        EXPECT_TRUE(lens["reason"].is_null());
        EXPECT_FALSE(lens.contains("value") || lens.contains("tie"));
    }
    // The summaries' value is the wall clock.
    EXPECT_EQ(build_compass_pareto_lens(std::vector<json>{a, b}, true)["arrangements"][1]["value"], 5000);
    // A digest that is not a string stays off the frontier.
    EXPECT_EQ(build_compass_pareto_lens(std::vector<json>{a, with(b, "/plan_digest", nullptr)}, true)["plan_digests"],
              json::array({digest('a')}));
    EXPECT_EQ(build_compass_pareto_lens(std::vector<json>{a}, false),
              (json{{"status", "unavailable"},
                    {"axis", "trade_off"},
                    {"metric", "monthly_pareto_frontier"},
                    {"direction", "non_dominated"},
                    {"plan_digests", json::array()},
                    {"arrangements", json::array()},
                    {"dimensions", json::array()},
                    {"reason", "two_monthly_arrangements_required"}}));
}

TEST(StackCompassPareto, MissingValuesCountAsTheWorst) {
    const json base = arrangement('a', "A", 4000, 70, 80, 20);
    const json speed_unknown = without(base, "/speed", "median_ms");
    struct Row {
        const char* name;
        json a;
        json b;
        bool monthly;
        bool dominates;
    };
    const std::vector<Row> rows = {
        {"any median beats a missing one", base, speed_unknown, false, true},
        {"a missing median loses", speed_unknown, base, false, false},
        {"the largest median equals a missing one",
         with(base, "/speed/median_ms", std::numeric_limits<std::uint64_t>::max()), speed_unknown, false, false},
        {"a float median counts as missing", base, with(base, "/speed/median_ms", 4000.0), false, true},
        {"autonomy 0 equals a missing one", with(base, "/autonomy/median_index", 0),
         without(base, "/autonomy", "median_index"), false, false},
        {"reliability 0.0 equals a text", with(base, "/reliability/observed_success_rate_percent", 0.0),
         with(base, "/reliability/observed_success_rate_percent", "80"), false, false},
        {"a declared commitment beats an unknown one", base, with(base, "/cost/monthly_subscription_eur", nullptr),
         true, true},
        {"the commitment is not compared unless asked", base, with(base, "/cost/monthly_subscription_eur", nullptr),
         false, false},
        {"better on one, worse on another", with(base, "/speed/median_ms", 3000),
         with(base, "/autonomy/median_index", 90), false, false},
        {"identical", base, base, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(arrangement_dominates(row.a, row.b, row.monthly, false), row.dominates);
    }
}

}  // namespace korvanta::agent_bench::stack_compass_test
