/*
 * Checks how a compass is derived from a stack scoreboard and how its validator treats altered
 * copies. Handmade arrangement entries go straight to the lens, Pareto, dominance and blocker
 * functions, while boards compiled from generated attempts go through the whole compilation. The
 * sealed answer of the command then feeds the validator and the integrity check. One board and one
 * sealed compass are built on first use and shared as const references, so tests vary them through
 * copies made by with, without and sealed. Cases sit mostly in tables whose rows carry a name, an
 * input and the expected result.
 */
#include "agent_bench/trialworks_stack_compass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "core/canonical_json.hpp"
#include "support/trialworks_proofs.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace korvanta::agent_bench::stack_compass_test {

using nlohmann::json;

// A scoreboard arrangement entry as the compass reads it, its plan digest
// 64 times the given character.
json arrangement(char digest, std::string_view label, json median_ms, json autonomy, json reliability,
                 json monthly = 20.0) {
    // The defaults describe an entry with no blocker, so a test changes just the member it is
    // about. The measured values are json rather than numbers so that a row can pass null, a float
    // or a text where an integer is expected. The marginal cost starts incomplete and null, which
    // keeps it out of the Pareto dimensions until a test fills in both members.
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

// The value is taken by copy, so the caller's document stays as it was. Writing through a JSON
// pointer creates a missing object member, which is how "/note" adds a member, and replaces an
// existing one whatever its type, as when "/arrangement" becomes null.
json with(json value, std::string_view pointer, json replacement) {
    value[json::json_pointer(std::string(pointer))] = std::move(replacement);
    return value;
}

// An empty parent is the pointer to the whole document, so it removes a top-level member. The
// parent has to be an object, because erasing by key throws on other types. Erasing a member that
// is not there changes nothing.
json without(json value, std::string_view parent, std::string_view member) {
    value[json::json_pointer(std::string(parent))].erase(std::string(member));
    return value;
}

// An entry without a label shows up as "?" instead of throwing, so it appears in the comparison
// that fails. The order of the summaries is kept, which lets the callers check order as well as
// membership.
std::vector<std::string> labels_of(const json& summaries) {
    std::vector<std::string> out;
    for (const json& summary : summaries) out.push_back(summary.value("label", std::string("?")));
    return out;
}

// Gives the same text that arrangement stores for this character, so digest('a') names the plan of
// arrangement('a', ...).
std::string digest(char c) { return std::string(64, c); }

// The second argument tells the builder whether enough arrangements are eligible. It is computed
// here from the list, so a list of one yields the unavailable lens. The final true asks for the
// lowest value, reported as "minimize".
json speed_lens(const std::vector<json>& eligible) {
    return build_compass_lens(eligible, eligible.size() >= 2, "speed", "median_wall_clock_ms", "/speed/median_ms",
                              true);
}
// The final false keeps the highest value instead of the lowest.
json autonomy_lens(const std::vector<json>& eligible) {
    return build_compass_lens(eligible, eligible.size() >= 2, "autonomy", "median_autonomy_index",
                              "/autonomy/median_index", false);
}
// The float builder also takes the reason to report when an entry has no numeric value. One such
// entry makes the whole lens unavailable, whereas the integer builder passes over it and compares
// the others.
json reliability_lens(const std::vector<json>& eligible) {
    return build_compass_float_lens(eligible, eligible.size() >= 2, "reliability", "observed_success_rate_percent",
                                    "/reliability/observed_success_rate_percent", false, kCompassReliabilityMissing);
}
// The lowest commitment wins here. An entry whose commitment is null or absent withdraws the lens,
// since the unknown amount could be the lowest.
json monthly_lens(const std::vector<json>& eligible) {
    return build_compass_float_lens(eligible, eligible.size() >= 2, "fixed_commitment",
                                    "declared_monthly_subscription_eur", "/cost/monthly_subscription_eur", true,
                                    kCompassUnknownMonthlyCommitment);
}

// Both builders run through one table because they share the shape of their result. They differ on
// unusable values: the integer lens drops the entry and fails when none is left, the float lens
// fails as soon as one is unusable.
TEST(StackCompassLenses, BestValueTiesAndReasons) {
    struct Row {
        const char* name;
        // One of the four wrappers above, so a row picks the axis and the direction together.
        std::function<json(const std::vector<json>&)> lens;
        std::vector<json> eligible;
        json value;  // null: unavailable
        // Labels of the winners in input order. More than one means a tie, none means the lens is
        // unavailable.
        std::vector<std::string> listed;
        // Read for unavailable rows alone. An available lens has a null reason, so those rows
        // leave it empty.
        std::string reason;
    };
    // Float values tie within a millionth: 80 and 80.0000004 differ by 0.0000004, so both are
    // listed and the value reported is the higher one, while 80.00001 is 0.00001 above 80 and wins
    // alone. Integer medians have to be whole and not negative, so 3000.0 and -4 are skipped. In
    // the row with the digest 7, the median of 2000 would win, but its entry has no text digest
    // and 4000 is left.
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
        // The checks below mostly do not stop the test, so the row's name is attached to each
        // failure to tell the rows apart.
        SCOPED_TRACE(row.name);
        const json lens = row.lens(row.eligible);
        EXPECT_EQ(labels_of(lens["arrangements"]), row.listed);
        // An unavailable lens lists nothing, so the same expression expects false for it.
        EXPECT_EQ(lens["tie"], row.listed.size() > 1);
        // A null expected value marks the unavailable rows. They are checked here and then
        // skipped, as the type checks below need a number.
        if (row.value.is_null()) {
            EXPECT_EQ(lens["status"], "unavailable");
            EXPECT_TRUE(lens["value"].is_null());
            EXPECT_EQ(lens["reason"], row.reason);
            // Absence is tested with contains because operator[] on a const json has no defined
            // result for a missing key.
            EXPECT_FALSE(lens.contains("total_cost_claimed"));
            continue;
        }
        EXPECT_EQ(lens["status"], "available");
        EXPECT_TRUE(lens["reason"].is_null());
        // The type of the expected value tells which builder made the lens: 20.5 comes from the
        // float one, 4000 from the integer one. An available float lens also states that it claims
        // no total cost.
        if (row.value.is_number_float()) {
            // get<double> would convert an integer without complaint, so the stored type is
            // checked first.
            ASSERT_TRUE(lens["value"].is_number_float());
            // The comparison is exact: the tolerance decides ties and must not round the value
            // that is reported.
            EXPECT_EQ(lens["value"].get<double>(), row.value.get<double>());
            EXPECT_EQ(lens["total_cost_claimed"], false);
        } else {
            // The row's 4000 is made from an int and stored as a signed integer. json compares
            // signed and unsigned numbers by value, so the equality below would not notice the
            // wrong type.
            ASSERT_TRUE(lens["value"].is_number_unsigned());
            EXPECT_EQ(lens["value"], row.value);
            EXPECT_FALSE(lens.contains("total_cost_claimed"));
        }
    }
}

TEST(StackCompassLenses, LensObjectsAndSummariesHaveTheirMembers) {
    // Removing runs_recorded from A shows that a missing count is reported as 0, next to the 5 of
    // B. Both medians are 4000, so both entries are summarised.
    const std::vector<json> eligible = {without(arrangement('a', "A", 4000, 70, 100), "", "runs_recorded"),
                                        arrangement('b', "B", 4000, 70, 100)};
    // Comparing whole objects also fails on a member too many, which checks of single members
    // would let through.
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
    // An unavailable lens keeps the members of an available one, with a null value, no tie and an
    // empty list, so a reader can access them without testing the status first.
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
    // One digest is asked for and two rows come back, in input order, while B is left out. The
    // number of rows can therefore exceed the number of digests.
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

// An entry stays on the frontier unless another is at least as good on each compared dimension and
// better on one. What is compared depends on the whole list, so adding one entry can change the
// verdict on two others.
TEST(StackCompassPareto, FrontierOverTheComparedDimensions) {
    const json a = arrangement('a', "A", 3000, 70, 100);
    const json b = arrangement('b', "B", 5000, 90, 100);
    // Dominated by A: slower (6000 against 3000), less autonomous (60 against 70), less reliable
    // (80 against 100) and no cheaper, at the default 20 a month for both.
    const json c = arrangement('c', "C", 6000, 60, 80);
    // Fast and Slow are equal in autonomy and reliability. They form a trade-off solely through
    // the commitment, 3000 ms at 40 against 5000 ms at 20.
    const json fast_dear = arrangement('f', "Fast", 3000, 70, 100, 40);
    const json slow_cheap = arrangement('s', "Slow", 5000, 70, 100, 20);
    // Its null commitment removes that dimension for the whole list. Fast then dominates Slow,
    // which loses its one advantage, and this entry stays on the frontier through its 1000 ms
    // despite the lowest autonomy and reliability.
    const json undeclared = arrangement('u', "Undeclared", 1000, 10, 10, nullptr);
    // M and N differ in their digest, label and marginal cost alone, so N at 0.2 can push out M at
    // 0.5 only if the marginal cost is compared.
    const json marginal_a = with(with(arrangement('m', "M", 3000, 70, 100), "/cost/marginal_cost_complete", true),
                                 "/cost/median_marginal_eur", 0.5);
    const json marginal_b = with(with(arrangement('n', "N", 3000, 70, 100), "/cost/marginal_cost_complete", true),
                                 "/cost/median_marginal_eur", 0.2);
    struct Row {
        const char* name;
        std::vector<json> eligible;
        // Digests in ascending order, whatever the input order. The labels below follow the input
        // instead: for {b, a} the digests are a, b and the labels B, A.
        std::vector<std::string> frontier;
        std::vector<std::string> listed;
        std::vector<std::string> dimensions;
    };
    // Speed, autonomy and reliability are compared in each row. The commitment joins them when all
    // entries declare one, and the marginal cost when it is complete for all of them.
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
        // The second argument states that enough arrangements are eligible. The builder takes it
        // from the caller, so the tests can set it apart from the length of the list.
        const json lens = build_compass_pareto_lens(row.eligible, true);
        EXPECT_EQ(lens["status"], "available");
        EXPECT_EQ(lens["plan_digests"], json(row.frontier));
        EXPECT_EQ(labels_of(lens["arrangements"]), row.listed);
        EXPECT_EQ(lens["dimensions"], json(row.dimensions));
        EXPECT_EQ(lens["quality_gate_percent"], 100);
        // The expected flags follow from the number of dimensions: four or more include the
        // commitment, five also the marginal cost.
        EXPECT_EQ(lens["monthly_cost_included"], row.dimensions.size() >= 4);
        EXPECT_EQ(lens["marginal_cost_included"], row.dimensions.size() == 5);
        EXPECT_TRUE(lens["reason"].is_null());
        // A frontier has no single best value, so these two members of the other lenses must be
        // absent, not null.
        EXPECT_FALSE(lens.contains("value") || lens.contains("tie"));
    }
    // The summaries' value is the wall clock.
    EXPECT_EQ(build_compass_pareto_lens(std::vector<json>{a, b}, true)["arrangements"][1]["value"], 5000);
    // A digest that is not a string stays off the frontier.
    EXPECT_EQ(build_compass_pareto_lens(std::vector<json>{a, with(b, "/plan_digest", nullptr)}, true)["plan_digests"],
              json::array({digest('a')}));
    // With too few arrangements the digests and dimensions are empty arrays, so the lens does not
    // suggest that A was compared with something.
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

// Dominance needs a defined answer for missing values, so each counts as the worst of its scale. A
// row where a missing value meets that worst value shows the two are equal: neither is better, so
// there is no dominance.
TEST(StackCompassPareto, MissingValuesCountAsTheWorst) {
    const json base = arrangement('a', "A", 4000, 70, 80, 20);
    // Differs from base in the missing median alone, so the speed decides the rows that pair the
    // two.
    const json speed_unknown = without(base, "/speed", "median_ms");
    struct Row {
        const char* name;
        json a;
        json b;
        // Whether the commitment is compared. Base against an unknown commitment dominates with
        // true, and with false the two are equal.
        bool monthly;
        bool dominates;
    };
    // A missing median reads as the largest 64-bit value, a missing autonomy as 0 and a
    // reliability that is not a number as 0.0. The type matters: the float 4000.0 counts as
    // missing, so base with its integer 4000 beats it. With 3000 ms against 4000 but autonomy 70
    // against 90, the first entry is worse on one dimension and does not dominate. Identical
    // entries do not dominate each other, otherwise equal arrangements would remove one another
    // from the frontier.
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

// ---- Compilation ----

namespace sa = test::stack_attempts;

// A fixed instant in milliseconds. Passing it in, instead of reading the clock, is what lets two
// compilations be compared byte for byte.
constexpr std::uint64_t kCompassAt = 1'790'000'500'000;

// Folds success and failure into one text, so a table can hold "accepted" and the error messages
// in the same column.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "accepted" : result.error(); }

// The attempts of one plan: `runs` accepted runs, then `conclusive` and
// `inconclusive` failure receipts, their run ids numbered from `first`.
std::vector<json> attempts_of(const json& plan, int runs, int conclusive, int inconclusive, std::uint64_t first) {
    // Groups on one board must start far enough apart for their run ids not to meet. The callers
    // use 1, 11 and 21, which leaves room for ten attempts each.
    std::vector<json> out;
    std::uint64_t n = first;
    // Captures the counter by reference, so the numbering runs on through the three loops below.
    // The elapsed time follows the number: five runs from 1 take 61000 to 65000 ms, and five from
    // 11 take 64000, 65000, 66000, 60000 and 61000 ms.
    const auto next = [&] {
        sa::AttemptSpec spec;
        spec.run_id = sa::run_id(n);
        spec.elapsed_ms = 60000 + 1000 * (n % 7);
        ++n;
        return spec;
    };
    for (int i = 0; i < runs; ++i) out.push_back(sa::run_result(plan, next()));
    // The flag given to failure_receipt is the difference between the two kinds: true for a
    // conclusive failure, false for an inconclusive one.
    for (int i = 0; i < conclusive; ++i) out.push_back(sa::failure_receipt(plan, true, next()));
    for (int i = 0; i < inconclusive; ++i) out.push_back(sa::failure_receipt(plan, false, next()));
    return out;
}

// Flattens the groups into one list of attempts and compiles it at a fixed instant, so the digest
// of the board is the same on each call.
json board_of(const std::vector<std::vector<json>>& groups) {
    std::vector<json> attempts;
    for (const auto& group : groups) attempts.insert(attempts.end(), group.begin(), group.end());
    auto board = compile_stack_scoreboard_at(attempts, sa::kCompiledAt);
    // The message is evaluated on failure alone, so error() is not called on a result that holds a
    // value.
    EXPECT_TRUE(board.has_value()) << board.error();
    // After a failed compilation the caller gets null, and its own checks fail instead of reading
    // a missing value.
    return board.value_or(json());
}

// Members of the spec that are not named here keep their defaults. The commitment is json so that
// a local arrangement can pass null for it.
json plan_named(std::string label, json monthly, std::string_view lane = kLaneSubscription) {
    return sa::plan(sa::PlanSpec{.lane = lane, .label = std::move(label), .monthly = std::move(monthly)});
}

// Two monthly-ready arrangements declaring 20 and 100 euros a month, and
// one with four runs and one conclusive failure.
const json& two_eligible_board() {
    // Built on first use and then shared by several tests. The counts are chosen at the limits:
    // Ring Sobre has 5 accepted runs and 5 + 1 = 6 conclusive attempts, while Ring Court reaches 4
    // + 1 = 5 conclusive attempts but has 4 accepted runs, so a single blocker excludes it.
    static const json board = board_of({attempts_of(plan_named("Ring Cher", 100), 5, 0, 0, 1),
                                        attempts_of(plan_named("Ring Sobre", 20), 5, 1, 0, 11),
                                        attempts_of(plan_named("Ring Court", 20), 4, 1, 0, 21)});
    return board;
}

// Compiles without sealing: the result has no integrity block, unlike the one from
// answered_compass. A failure is reported here and null returned, as in board_of.
json compiled(const json& board, std::uint64_t at = kCompassAt) {
    auto compass = compile_stack_compass(board, at);
    EXPECT_TRUE(compass.has_value()) << compass.error();
    return compass.value_or(json());
}

// Gives an edited compass a digest that matches its new content, so that a refusal has to come
// from another check than the digest. It seals its own copy and leaves the argument alone.
json sealed(json compass) {
    EXPECT_TRUE(seal_stack_document(compass).has_value());
    return compass;
}

// Goes through the command rather than compile_stack_compass, so the document is normalised and
// sealed, as the validator expects. Built once and shared, like the board it embeds.
const json& answered_compass() {
    static const json compass = [] {
        auto answer = compile_trialworks_stack_compass_at(
            CompileTrialWorksStackCompassRequest{std::string(kStackCompassRequestSchema), two_eligible_board()},
            kCompassAt);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(json());
    }();
    return compass;
}

// The blockers come out in a fixed order whatever the entry: accepted runs, conclusive attempts,
// quality, wall clock, autonomy, reliability, worker versions. The last row, where nothing can be
// read, lists all seven.
TEST(StackCompassBlockers, TestedAndListedInTheirOrder) {
    const json ready = arrangement('a', "A", 4000, 70, 100);
    struct Row {
        const char* name;
        json entry;
        std::vector<std::string> blockers;
    };
    // Types are taken strictly: the text "true" and the number 1 are not the flag true, 100.0 does
    // not meet a gate of 100, and 4000.5 counts as no median. The reliability may be a float, so
    // 80.0 passes. In the first blocked row runs_recorded is still 5, so it is the
    // monthly_compass_ready flag that decides the first blocker.
    const std::vector<Row> rows = {
        {"eligible", ready, {}},
        {"four runs, a median of 96, no stages",
         with(with(with(ready, "/monthly_compass_ready", false), "/quality/objective_median_percent", 96),
              "/arrangement/stages", json::array()),
         {"five_accepted_runs_required", "objective_quality_gate_not_met", "exact_worker_versions_missing"}},
        {"a median of 100 with a failed run",
         with(ready, "/quality/all_accepted_runs_passed", false),
         {"objective_quality_gate_not_met"}},
        {"a median written 100.0",
         with(ready, "/quality/objective_median_percent", 100.0),
         {"objective_quality_gate_not_met"}},
        {"flags written as text",
         with(with(ready, "/monthly_compass_ready", "true"), "/reliability/reliability_monthly_ready", 1),
         {"five_accepted_runs_required", "five_conclusive_attempts_required"}},
        {"medians missing or fractional",
         with(with(with(ready, "/speed/median_ms", 4000.5), "/autonomy/median_index", nullptr),
              "/reliability/observed_success_rate_percent", nullptr),
         {"wall_clock_median_missing", "autonomy_median_missing", "observed_reliability_missing"}},
        {"a whole float rate is a number", with(ready, "/reliability/observed_success_rate_percent", 80.0), {}},
        {"stages not an array", with(ready, "/arrangement", nullptr), {"exact_worker_versions_missing"}},
        {"not an object",
         json::array(),
         {"five_accepted_runs_required", "five_conclusive_attempts_required", "objective_quality_gate_not_met",
          "wall_clock_median_missing", "autonomy_median_missing", "observed_reliability_missing",
          "exact_worker_versions_missing"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty vector becomes an empty array, not null, so an eligible entry is expected to
        // return an array.
        EXPECT_EQ(compass_arrangement_blockers(row.entry), json(row.blockers));
    }
}

// Follows a compiled board through the whole compass: counts, eligible and excluded rows, lenses,
// cost flags and the reference back to the source.
TEST(StackCompassCompile, TwoEligibleArrangementsOfARealBoard) {
    const json& board = two_eligible_board();
    const json compass = compiled(board);
    // The member count catches an addition that the checks below do not name. Sealing adds
    // integrity as the sixteenth member.
    EXPECT_EQ(compass.size(), 15u);
    EXPECT_FALSE(compass.contains("integrity"));
    EXPECT_EQ(compass["status"], "monthly_compass_ready");
    EXPECT_EQ(compass["readiness"], (json{{"comparison_ready", true},
                                          {"eligible_arrangements", 2},
                                          {"excluded_arrangements", 1},
                                          {"minimum_eligible_arrangements", 2},
                                          {"objective_quality_is_entry_gate_not_hidden_weight", true}}));
    // Rows and exclusions keep the board's order (by label).
    std::vector<std::string> eligible;
    for (const json& row : compass["eligible_arrangements"]) eligible.push_back(row["label"]);
    EXPECT_EQ(eligible, (std::vector<std::string>{"Ring Cher", "Ring Sobre"}));
    // Ring Sobre is second here but third on the board, where the excluded Ring Court stands
    // between the two, hence the index 2 below.
    const json& row = compass["eligible_arrangements"][1];
    EXPECT_EQ(row.size(), 14u);
    EXPECT_EQ(row["accepted_runs"], 5);
    // Five accepted runs and one conclusive failure.
    EXPECT_EQ(row["conclusive_attempts"], 6);
    EXPECT_EQ(row["objective_median_percent"], 100);
    EXPECT_EQ(row["arrangement"], board["arrangements"][2]["arrangement"]);
    EXPECT_EQ(compass["excluded_arrangements"], (json{{{"plan_digest", board["arrangements"][1]["plan_digest"]},
                                                       {"label", "Ring Court"},
                                                       {"accepted_runs", 4},
                                                       {"conclusive_attempts", 5},
                                                       {"blockers", {"five_accepted_runs_required"}}}}));

    const json& lenses = compass["lenses"];
    // Ring Sobre declares 20 and Ring Cher 100.
    EXPECT_EQ(lenses["minimum_declared_monthly_commitment"]["value"], 20.0);
    EXPECT_EQ(labels_of(lenses["minimum_declared_monthly_commitment"]["arrangements"]),
              std::vector<std::string>{"Ring Sobre"});
    EXPECT_EQ(lenses["fastest_wall_clock"]["status"], "available");
    EXPECT_EQ(lenses["highest_observed_reliability"]["value"], 100.0);
    // Five of five conclusive attempts of Ring Cher succeeded, five of six for Ring Sobre, so
    // there is no tie at 100.
    EXPECT_EQ(labels_of(lenses["highest_observed_reliability"]["arrangements"]), std::vector<std::string>{"Ring Cher"});
    EXPECT_EQ(lenses["pareto_shortlist"]["status"], "available");
    // Ring Sobre at 20 passes the same objective gate as Ring Cher at 100, which sets all three
    // flags.
    EXPECT_EQ(compass["anti_fomo"]["lower_declared_commitment_passed_objective_gate"], true);
    EXPECT_EQ(compass["anti_fomo"]["more_expensive_arrangement_exists"], true);
    EXPECT_EQ(compass["anti_fomo"]["more_expensive_not_proven_necessary_for_objective_pass"], true);

    // The reference repeats the digest and the instant of the board, which ties the compass to
    // that one board. The validator compares the digest with the embedded board.
    EXPECT_EQ(compass["source_ref"], (json{{"schema", kStackScoreboardSchema},
                                           {"scoreboard_digest", board["integrity"]["digest"]},
                                           {"scoreboard_compiled_at_ms", sa::kCompiledAt}}));
    EXPECT_EQ(compass["benchmark"], board["benchmark"]);
    EXPECT_EQ(core::canonical_json_digest(compass["evidence"]["scoreboard"]), core::canonical_json_digest(board));
    // The same inputs give the same bytes; another instant changes only it.
    EXPECT_EQ(compiled(board).dump(), compass.dump());
    json later = compiled(board, kCompassAt + 1);
    EXPECT_EQ(later["compiled_at_ms"], kCompassAt + 1);
    // Putting the first instant back shows that no other member depends on it.
    later["compiled_at_ms"] = kCompassAt;
    EXPECT_EQ(later.dump(), compass.dump());
}

TEST(StackCompassCompile, AntiFomoFlagsAndUnavailableLenses) {
    // Reads the flags as booleans in a fixed order: a cheaper arrangement passed, a dearer one
    // exists, the dearer one is not proven necessary. get<bool> throws on another type, so a null
    // flag cannot pass as false.
    const auto flags = [](const json& compass) {
        const json& anti = compass["anti_fomo"];
        return std::vector<bool>{anti["lower_declared_commitment_passed_objective_gate"].get<bool>(),
                                 anti["more_expensive_arrangement_exists"].get<bool>(),
                                 anti["more_expensive_not_proven_necessary_for_objective_pass"].get<bool>()};
    };
    // One eligible arrangement at 20 euros, two excluded ones (no accepted
    // run at all, only inconclusive receipts: every blocker).
    const json one = compiled(board_of({attempts_of(plan_named("Ring Seul", 20), 5, 0, 0, 1),
                                        attempts_of(plan_named("Ring Court", 20), 2, 1, 0, 11),
                                        attempts_of(plan_named("Ring Vide", 20), 0, 0, 2, 21)}));
    EXPECT_EQ(one["status"], "needs_two_monthly_arrangements");
    EXPECT_EQ(one["readiness"]["comparison_ready"], false);
    EXPECT_EQ(one["readiness"]["eligible_arrangements"], 1);
    EXPECT_EQ(one["readiness"]["excluded_arrangements"], 2);
    // Goes through whatever lenses the compass holds, the Pareto one included. They all give the
    // same reason, because the lack of a second arrangement is reported before any metric is
    // looked at.
    for (const auto& [name, lens] : one["lenses"].items()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lens["status"], "unavailable");
        EXPECT_EQ(lens["reason"], "two_monthly_arrangements_required");
        EXPECT_EQ(lens["arrangements"], json::array());
    }
    EXPECT_EQ(flags(one), (std::vector<bool>{false, false, false}));
    // Ring Court has 2 accepted runs and 2 + 1 = 3 conclusive attempts, so it misses both minimums
    // of five.
    EXPECT_EQ(one["excluded_arrangements"][0]["blockers"],
              json({"five_accepted_runs_required", "five_conclusive_attempts_required"}));
    // Ring Vide has two inconclusive receipts and nothing else, so all seven blockers apply.
    EXPECT_EQ(one["excluded_arrangements"][1]["blockers"].size(), 7u);

    EXPECT_EQ(flags(compiled(two_eligible_board())), (std::vector<bool>{true, true, true}));

    // A local arrangement declares no monthly commitment: its costs stay
    // unknown, it is not excluded for them, and nothing is compared on them.
    const json unknown = compiled(board_of({attempts_of(plan_named("Ring Cloud", 20), 5, 0, 0, 1),
                                            attempts_of(plan_named("Ring Local", nullptr, kLaneLocal), 5, 0, 0, 11)}));
    EXPECT_EQ(unknown["status"], "monthly_compass_ready");
    EXPECT_EQ(flags(unknown), (std::vector<bool>{false, false, false}));
    // Second by label, after Ring Cloud.
    const json& local = unknown["eligible_arrangements"][1];
    EXPECT_EQ(local["label"], "Ring Local");
    EXPECT_TRUE(local["declared_monthly_commitment_eur"].is_null());
    // One unknown commitment withdraws this lens and the commitment dimension of the frontier,
    // while the compass itself stays ready.
    EXPECT_EQ(unknown["lenses"]["minimum_declared_monthly_commitment"]["reason"],
              "unknown_declared_monthly_commitment");
    EXPECT_EQ(unknown["lenses"]["pareto_shortlist"]["monthly_cost_included"], false);
}

// The compass does not take a board at its word: the digest, the schema, the aggregates and the
// track are each able to stop the compilation with their own message.
TEST(StackCompassCompile, RefusesWhatIsNotASoundGreenfieldBoard) {
    const json& board = two_eligible_board();
    // Built by the same compiler with five accepted runs, so the task is the reason for the
    // refusal and not a lack of evidence.
    const json repair = board_of({attempts_of(
        sa::plan(sa::PlanSpec{.label = "Ring Reparation", .task_id = std::string(kRepairTaskId)}), 5, 0, 0, 1)});
    // An aggregate edited to disagree with its counts, the board resealed.
    json edited = with(board, "/arrangements/0/runs_recorded", 4);
    // Without a new seal the digest would no longer match and its error would be reported instead
    // of the one about the aggregates. The last but one row below shows that case.
    ASSERT_TRUE(seal_stack_document(edited).has_value());
    json resealed_schema = with(board, "/schema", "korvanta.trialworks_stack_scoreboard.v1");
    ASSERT_TRUE(seal_stack_document(resealed_schema).has_value());
    // The bytes C3 A9 in an expected message are the UTF-8 form of an accented e. The escape ends
    // at the following g because that is not a hexadecimal digit; a letter from a to f there would
    // be read as part of it.
    const struct {
        const char* name;
        json board;
        std::string error;
    } rows[] = {
        {"the repair track", repair, std::string(kCompassGreenfieldOnly)},
        {"an aggregate disagreeing with its counts", edited, "Agr\xC3\xA9gat TrialWorks Stack Arena incoherent."},
        {"another scoreboard schema", resealed_schema, "Tableau TrialWorks Stack Arena trompeur."},
        {"an edit without resealing", with(board, "/compiled_at_ms", 1),
         "Empreinte du tableau Stack Arena incoherente."},
        {"not a scoreboard", json(nullptr), "Tache du tableau TrialWorks absente."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto compass = compile_stack_compass(row.board, kCompassAt);
        // Has to stop the test, since reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(compass.has_value());
        EXPECT_EQ(compass.error(), row.error);
    }
}

// ---- Command, validation and integrity ----

// The compass's JSON text with every object's members in reverse order and
// another indentation, read back.
json reordered_round_trip(const json& value) {
    // json keeps its members sorted by key, so the reversed order needs ordered_json, which keeps
    // the order of insertion. The lambda calls itself through the std::function it is stored in,
    // hence the capture by reference.
    const std::function<nlohmann::ordered_json(const json&)> reverse = [&](const json& v) {
        if (v.is_object()) {
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            for (auto it = v.rbegin(); it != v.rend(); ++it) out[it.key()] = reverse(it.value());
            return out;
        }
        if (v.is_array()) {
            nlohmann::ordered_json out = nlohmann::ordered_json::array();
            // Arrays keep their order, because there the order is part of the value.
            for (const json& item : v) out.push_back(reverse(item));
            return out;
        }
        return nlohmann::ordered_json(v);
    };
    const std::string text = reverse(value).dump(3);
    EXPECT_NE(text.find("\"status\""), text.find("\"schema\""));
    // Parsing into json sorts the members again, so what must survive the trip is each value and
    // its number type.
    return json::parse(text);
}

TEST(StackCompassCommand, SealsANormalisedCompassThatItsValidatorAccepts) {
    const json& compass = answered_compass();
    EXPECT_EQ(compass.size(), 16u);
    // The expected block borrows the digest from the compass, since its value is checked
    // separately below.
    EXPECT_EQ(compass["integrity"], (json{{"algorithm", "SHA-256"},
                                          {"canonicalization", "recursive-key-sort-json-v1"},
                                          {"scope", "canonical_document_without_integrity"},
                                          {"digest", compass["integrity"]["digest"]},
                                          {"kind", "integrity_digest_not_signature"},
                                          {"provenance_authenticated", false}}));
    json body = compass;
    // The digest covers the document without its integrity block, so the block is removed before
    // the digest is computed again.
    body.erase("integrity");
    EXPECT_EQ(json(core::canonical_json_digest(body)), compass["integrity"]["digest"]);
    // The whole float 20.0 of the lens comes out as 20.
    EXPECT_TRUE(compass["lenses"]["minimum_declared_monthly_commitment"]["value"].is_number_unsigned());

    // One trailing space is enough for a refusal: the request schema is compared as an exact text.
    const auto refused = compile_trialworks_stack_compass_at(
        CompileTrialWorksStackCompassRequest{std::string(kStackCompassRequestSchema) + " ", two_eligible_board()},
        kCompassAt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kCompassContractInvalid);
    // The command at the current instant: a sealed compass of its own.
    auto now = compile_trialworks_stack_compass(
        CompileTrialWorksStackCompassRequest{std::string(kStackCompassRequestSchema), two_eligible_board()});
    ASSERT_TRUE(now.has_value()) << now.error();
    EXPECT_GT((*now)["compiled_at_ms"].get<std::uint64_t>(), kCompassAt);
}

// The first check that fails decides the message. Misleading statements come first, and the
// content is compared with a new derivation before the compass's own digest is looked at. That is
// why a changed lens value gives the same message with and without a new seal. The errors about
// the digest itself appear in rows whose content is intact.
TEST(StackCompassValidation, RoundTripsAndAlterations) {
    const json& compass = answered_compass();
    const json& board = two_eligible_board();
    const json repair = board_of({attempts_of(
        sa::plan(sa::PlanSpec{.label = "Ring Reparation", .task_id = std::string(kRepairTaskId)}), 5, 0, 0, 1)});
    const std::string altered(kCompassAltered);
    // Another instant is accepted after resealing because it is an input of the derivation, not a
    // result of it. Replacing the embedded board alone breaks the reference; replacing the
    // reference too gets past that check and meets the one on the track. Dropping the first of 64
    // characters leaves 63, which counts as no digest, while the upper-case one has the right
    // length and fails the comparison, which is case-sensitive.
    const struct {
        const char* name;
        json compass;
        // The text given by outcome: "accepted" or the exact error.
        std::string result;
    } rows[] = {
        {"as answered", compass, "accepted"},
        {"reordered and re-indented", reordered_round_trip(compass), "accepted"},
        {"another instant, resealed", sealed(with(compass, "/compiled_at_ms", kCompassAt + 7)), "accepted"},
        {"a member added at the top", with(compass, "/note", "x"), altered},
        {"a member added in a lens, resealed", sealed(with(compass, "/lenses/fastest_wall_clock/note", "x")), altered},
        {"a lens value changed, resealed", sealed(with(compass, "/lenses/fastest_wall_clock/value", 1)), altered},
        {"a lens value changed", with(compass, "/lenses/fastest_wall_clock/value", 1), altered},
        {"a blocker changed, resealed",
         sealed(with(compass, "/excluded_arrangements/0/blockers/0", "five_conclusive_attempts_required")), altered},
        {"ties no longer preserved, resealed", sealed(with(compass, "/claims/ties_preserved", false)), altered},
        {"read-only derivation denied", with(compass, "/security/read_only_derivation", false),
         std::string(kCompassMisleading)},
        {"another status", with(compass, "/status", "monthly_winner_declared"), std::string(kCompassMisleading)},
        {"a winner declared", with(compass, "/claims/single_global_winner_declared", true),
         std::string(kCompassMisleading)},
        {"not an object", json::array({compass}), std::string(kCompassMisleading)},
        {"a fractional instant", with(compass, "/compiled_at_ms", 1.5), std::string(kCompassDateMissing)},
        {"no instant", without(compass, "", "compiled_at_ms"), std::string(kCompassDateMissing)},
        {"no embedded scoreboard", without(compass, "/evidence", "scoreboard"), std::string(kCompassSourceMissing)},
        {"an embedded scoreboard altered", with(compass, "/evidence/scoreboard/compiled_at_ms", 2),
         "Empreinte du tableau Stack Arena incoherente."},
        {"no scoreboard reference", without(compass, "/source_ref", "scoreboard_digest"),
         std::string(kCompassSourceRefIncoherent)},
        {"an upper-case scoreboard reference",
         with(compass, "/source_ref/scoreboard_digest",
              test::trialworks_proofs::upper_ascii(board["integrity"]["digest"])),
         std::string(kCompassSourceRefIncoherent)},
        {"a repair scoreboard embedded", with(compass, "/evidence/scoreboard", repair),
         std::string(kCompassSourceRefIncoherent)},
        {"a repair scoreboard and its reference",
         with(with(compass, "/evidence/scoreboard", repair), "/source_ref/scoreboard_digest",
              repair["integrity"]["digest"]),
         std::string(kCompassGreenfieldOnly)},
        {"no integrity", without(compass, "", "integrity"), std::string(kCompassDigestMissing)},
        {"a 63-character digest",
         with(compass, "/integrity/digest", compass["integrity"]["digest"].get<std::string>().substr(1)),
         std::string(kCompassDigestMissing)},
        {"an upper-case digest",
         with(compass, "/integrity/digest", test::trialworks_proofs::upper_ascii(compass["integrity"]["digest"])),
         std::string(kCompassDigestIncoherent)},
        {"provenance authenticated", with(compass, "/integrity/provenance_authenticated", true),
         std::string(kCompassPresentedAsSignature)},
        {"no provenance member", without(compass, "/integrity", "provenance_authenticated"),
         std::string(kCompassPresentedAsSignature)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(validate_stack_compass(row.compass)), row.result);
    }
}

// check_compass_integrity compares the document with its own digest and derives nothing again. A
// changed lens value is therefore reported as an incoherent digest here, where the full validation
// calls the compass altered.
TEST(StackCompassIntegrity, ChecksTheBlockAlone) {
    const json& compass = answered_compass();
    // The edits inside the integrity block leave the digest valid, since the block is not covered
    // by it. The kind is checked on its own, and the algorithm name is not, so "MD5" passes here.
    // An empty object has no digest to compare and gets the message for a missing one.
    const struct {
        const char* name;
        json compass;
        std::string result;
    } rows[] = {
        {"intact", compass, "accepted"},
        {"one value changed", with(compass, "/lenses/highest_autonomy/value", 3),
         std::string(kCompassDigestIncoherent)},
        {"another kind", with(compass, "/integrity/kind", "signature"), std::string(kCompassPresentedAsSignature)},
        {"the other members not examined", with(compass, "/integrity/algorithm", "MD5"), "accepted"},
        {"no block", json::object(), std::string(kCompassDigestMissing)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(check_compass_integrity(row.compass)), row.result);
    }
}

}  // namespace korvanta::agent_bench::stack_compass_test
