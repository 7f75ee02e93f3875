/*
 * Checks the readers, bound checks, builders and validators of the stack documents: the run
 * request, the guided run contract, the failure receipt, the run result, and the autonomy and cost
 * blocks they carry. The fixtures start from one valid subscription plan and one valid request.
 * Many tests copy such a valid document, change something in it and compare the answer with a
 * fixed text, which is "accepted" or the refusal message. The two validator tables start from
 * sealed documents made by the real builders, so builder and validator are tested against each
 * other. Where a digest is checked by value, Node computes it separately from the C++ code under
 * test.
 */
#include "agent_bench/trialworks_stack_documents.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/json_records.hpp"
#include "support/node_json.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace korvanta::agent_bench::stack_documents_test {

using nlohmann::json;

using test::stack_attempts::kRecordedAt;
using test::stack_attempts::kRunId;
using test::stack_attempts::kStaticFailed;
using test::stack_attempts::kSubmissionDigest;
using test::stack_attempts::normalized_cost;
using test::stack_attempts::plan_of;
using test::stack_attempts::read_request;
using test::stack_attempts::request_json;
using test::stack_attempts::sealed_suite_receipt;
using test::stack_attempts::valid_consent;
json good_report() { return test::stack_attempts::passing_report(); }

// Turns a result into text, so that one string comparison covers both success and the exact
// refusal message. The template below also fits std::expected<void, ...>, but overload resolution
// prefers this non-template function for it.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "accepted" : result.error(); }
// The value of a successful result is dropped here. Tests that care about the value have to look
// at the std::expected itself.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
    return result ? "accepted" : result.error();
}

// The plan is built once, on first use, and then shared by reference between the tests. It is
// const, so a test that needs a changed plan must copy it first. The static storage also lets the
// cost table keep a pointer to it while its rows run.
const json& subscription_plan() {
    static const json plan = plan_of(kLaneSubscription);
    return plan;
}

// This is an overload without parameters, not a recursion: the call goes to the version that takes
// a plan, brought in by the using-declaration above.
json request_json() { return request_json(subscription_plan()); }

// Returns the builder's refusal instead of failing the test, so callers can assert on the message.
// Digest and byte count are separate optionals because a failure can come before the artifact was
// read: with std::nullopt for both, the receipt carries null in both slots.
std::expected<json, std::string> receipt_for(const json& plan, const ArtifactImportFailure& failure,
                                             std::optional<std::string> digest = kSubmissionDigest,
                                             std::optional<std::uint64_t> bytes = 24000) {
    return test::stack_attempts::try_failure_receipt(plan, failure, {}, std::move(digest), bytes);
}

// Supplies the valid receipt that the validator table starts from. EXPECT is used because ASSERT
// needs a function returning void. If the builder refuses, the failure is recorded and a null
// document comes back.
json good_receipt() {
    auto receipt = receipt_for(subscription_plan(), kStaticFailed);
    // The streamed part runs only when the expectation fails. That matters because error() may not
    // be called on a result that holds a value.
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return receipt.value_or(json());
}

// Builds a run result through the shared helper, which wants a start and a duration instead of a
// start and an end. The default timing of 5000 to 65000 becomes a start of 5000 and an elapsed
// time of 60000 ms. The timings used in these tests all end after they start, so the subtraction
// stays positive.
std::expected<json, std::string> result_for(const json& report, const json& plan = subscription_plan(),
                                            TimingObservation timing = {5000, 65000}) {
    return test::stack_attempts::try_run_result(
        plan, {.started_at_ms = timing.started_at_ms, .elapsed_ms = timing.ended_at_ms - timing.started_at_ms}, report);
}

// Works like good_receipt(): a refusal by the builder is recorded as a failure and a null document
// is returned.
json good_result() {
    auto result = result_for(good_report());
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(json());
}

// The digest covers the document without its integrity block, since a digest cannot include
// itself. Tests hash this reduced copy in Node; the document passed by the caller stays as it was.
json without_integrity(json document) {
    document.erase("integrity");
    return document;
}

// ---- Request records ----

struct ReadCase {
    // One row of the reader table. The readers return different types, so a row holds a call that
    // already ends in text, not the typed result.
    std::string name;
    std::function<std::string()> read;  // "accepted" or the reader's message
    std::string expected;               // a part of the message
};

// Binds a reader to its input and runs it later, when the loop reaches the row. The lambda owns
// its copy of the value, so a row does not depend on the temporaries it was written with.
template <class Reader>
std::function<std::string()> reading(Reader reader, json value) {
    return [reader, value = std::move(value)] { return outcome(reader(value)); };
}

// Replaces the value at a JSON pointer in a copy. A member that does not exist is created, which
// is how "/note" adds an extra member to an otherwise valid request.
json with(json value, std::string_view pointer, json replacement) {
    value[json::json_pointer(std::string(pointer))] = std::move(replacement);
    return value;
}

// Removes a top-level member from a copy. A name that is absent changes nothing, so a misspelt
// member would leave the row with a valid document.
json without(json value, std::string_view member) {
    value.erase(std::string(member));
    return value;
}

// A record can arrive as an object with named members or as an array with its fields in a fixed
// order. This test pins both forms and the wording of the refusals, which name the expected struct
// and its number of elements.
TEST(StackDocumentRecords, ReadersTakeBothFormsAndNameTheExpectedShape) {
    const json base = request_json();
    // The position decides the field in the array form, so this order is part of the format:
    // schema, plan, timing, autonomy, cost, consent.
    const json request_array = json::array({base["schema"], base["stack_plan"], base["timing"], base["autonomy"],
                                            base["cost_observation"], base["consent"]});
    // One element too few and one too many are told apart by their messages. The short array
    // reports its length of 5, the long one reports that fewer elements were expected.
    json five = request_array;
    five.erase(five.size() - 1);
    json seven = request_array;
    seven.push_back(1);
    // Rules behind the rows: unknown members are ignored in the object form, while an array must
    // have the exact length. A missing consent is refused but a null one is read, so absent and
    // null differ. Integers must be written as integers: 1.5, 2.0 and 1e3 are all floating point
    // to the JSON parser, even where the value is whole. In the object form of the cost record
    // quota_unit is needed and the numbers may be left out; the array form still needs all six
    // places, with null for what is unknown.
    const std::vector<ReadCase> cases = {
        {"request object", reading(read_stack_run_request, base), "accepted"},
        {"request array", reading(read_stack_run_request, request_array), "accepted"},
        {"request array of 5", reading(read_stack_run_request, five),
         "invalid length 5, expected struct EvaluateTrialWorksStackArtifactRequest with 6 elements"},
        {"request array of 7", reading(read_stack_run_request, seven), "expected fewer elements in array"},
        {"request without consent", reading(read_stack_run_request, without(base, "consent")),
         "missing field `consent`"},
        {"request with consent null", reading(read_stack_run_request, with(base, "/consent", nullptr)), "accepted"},
        {"request with an extra member", reading(read_stack_run_request, with(base, "/note", "x")), "accepted"},
        {"request as a string", reading(read_stack_run_request, json("x")),
         "expected struct EvaluateTrialWorksStackArtifactRequest"},
        {"schema null", reading(read_stack_run_request, with(base, "/schema", nullptr)), "invalid type: null"},
        {"timing array", reading(read_timing_observation, json::array({0, 1000})), "accepted"},
        {"timing array of 1", reading(read_timing_observation, json::array({0})),
         "invalid length 1, expected struct TimingObservation with 2 elements"},
        {"timing 1.5", reading(read_timing_observation, json{{"started_at_ms", 1.5}, {"ended_at_ms", 9}}),
         "invalid type: floating point"},
        {"timing 1e3", reading(read_timing_observation, json::parse(R"({"started_at_ms":1e3,"ended_at_ms":9})")),
         "invalid type: floating point"},
        {"timing -1", reading(read_timing_observation, json{{"started_at_ms", -1}, {"ended_at_ms", 9}}),
         "invalid value: integer `-1`"},
        {"timing 0", reading(read_timing_observation, json{{"started_at_ms", 0}, {"ended_at_ms", 9}}), "accepted"},
        {"timing without end", reading(read_timing_observation, json{{"started_at_ms", 0}}),
         "missing field `ended_at_ms`"},
        {"autonomy [1, 0, 3]", reading(read_autonomy_observation, json::array({1, 0, 3})), "accepted"},
        {"autonomy [1, 0]", reading(read_autonomy_observation, json::array({1, 0})),
         "invalid length 2, expected struct AutonomyObservation with 3 elements"},
        {"autonomy [1, 0, 3, 4]", reading(read_autonomy_observation, json::array({1, 0, 3, 4})),
         "expected fewer elements in array"},
        {"autonomy 2.0", reading(read_autonomy_observation, json::array({2.0, 0, 0})), "invalid type: floating point"},
        {"autonomy \"2\"", reading(read_autonomy_observation, json::array({"2", 0, 0})), "invalid type: string"},
        {"autonomy as a string", reading(read_autonomy_observation, json("1,0,3")),
         "expected struct AutonomyObservation"},
        {"autonomy missing a counter",
         reading(read_autonomy_observation, json{{"semantic_interventions", 1}, {"manual_edits", 0}}),
         "missing field `permission_clicks`"},
        {"cost array",
         reading(read_cost_observation, json::array({"unknown", nullptr, nullptr, nullptr, nullptr, nullptr})),
         "accepted"},
        {"cost array of 5",
         reading(read_cost_observation, json::array({"unknown", nullptr, nullptr, nullptr, nullptr})),
         "invalid length 5, expected struct CostObservation with 6 elements"},
        {"cost without quota_unit", reading(read_cost_observation, json{{"api_overage_eur", 1}}),
         "missing field `quota_unit`"},
        {"cost quota_unit null", reading(read_cost_observation, json{{"quota_unit", nullptr}}), "invalid type: null"},
        {"cost api_overage \"12\"",
         reading(read_cost_observation, json{{"quota_unit", "unknown"}, {"api_overage_eur", "12"}}),
         "invalid type: string"},
        {"cost with note", reading(read_cost_observation, json{{"quota_unit", "unknown"}, {"note", "x"}}), "accepted"},
        {"scoreboard object", reading(read_stack_scoreboard_request, json{{"schema", "s"}, {"runs", json::array()}}),
         "accepted"},
        {"scoreboard with label",
         reading(read_stack_scoreboard_request, json{{"schema", "s"}, {"runs", json::array()}, {"label", "x"}}),
         "accepted"},
        {"scoreboard array of 1", reading(read_stack_scoreboard_request, json::array({"s"})),
         "invalid length 1, expected struct CompileTrialWorksStackScoreboardRequest with 2 elements"},
        {"scoreboard runs as an object",
         reading(read_stack_scoreboard_request, json{{"schema", "s"}, {"runs", json::object()}}), "invalid type: map"},
    };
    for (const ReadCase& c : cases) {
        const std::string got = c.read();
        // The expected text needs to be only a part of the answer, because the readers' messages
        // can say more than the row pins. The same search finds "accepted" for rows that must
        // pass.
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << ": " << got;
    }
}

// The table above shows only that a record is accepted; this test looks at what ends up in the
// fields.
TEST(StackDocumentRecords, ValuesReadAsGiven) {
    const auto cost =
        read_cost_observation(json{{"quota_unit", "credits"}, {"quota_before", 80}, {"api_overage_eur", nullptr}});
    ASSERT_TRUE(cost.has_value()) << cost.error();
    // The integer 80 reads as the double 80.0, so quota figures may be written either way. The
    // missing quota_after and the null api_overage_eur both become an empty optional, which keeps
    // "unknown" apart from zero.
    EXPECT_EQ(cost->quota_before, 80.0);
    EXPECT_FALSE(cost->quota_after.has_value());
    EXPECT_FALSE(cost->api_overage_eur.has_value());

    const auto autonomy = read_autonomy_observation(json::array({1, 0, 3}));
    ASSERT_TRUE(autonomy.has_value());
    // The three values differ, so a reader that mixed up the positions of the array would be
    // caught.
    EXPECT_EQ(autonomy->semantic_interventions, 1u);
    EXPECT_EQ(autonomy->manual_edits, 0u);
    EXPECT_EQ(autonomy->permission_clicks, 3u);

    // The reader takes any JSON value as an entry of runs. A number and a null arrive next to an
    // object, and the list still has three entries.
    const json runs = json::array({json{{"schema", kStackRunResultSchema}}, 4.0, nullptr});
    const auto board = read_stack_scoreboard_request(json::array({"s", runs}));
    ASSERT_TRUE(board.has_value()) << board.error();
    ASSERT_EQ(board->runs.size(), 3u);
    // The dump shows that the entry kept its written form. A plain comparison would not, because
    // this JSON library treats 4.0 and 4 as equal.
    EXPECT_EQ(board->runs[1].get().dump(), "4.0");
}

// ---- Observations ----

TEST(StackObservationsCheck, EachBoundAnswersItsMessage) {
    // The readers accept any well-formed record; the ranges are checked in this second step. A row
    // here gives the complete message, compared for equality, unlike the partial texts of the
    // reader table.
    struct Case {
        std::string name;
        // Pairs of JSON pointer and new value, applied in order to a fresh valid request. Some
        // rules need two changes at once, because one alone would break a different rule first.
        std::vector<std::pair<std::string, json>> changes;
        std::string expected;
    };
    // The base request starts at 5000, so an end of 6000 is exactly 1000 ms and passes, while 5999
    // gives 999 and fails. The upper end is eight hours, 8 x 3,600,000 = 28,800,000 ms, and is
    // also allowed. Quota figures come as a pair, are neither negative nor above a billion, never
    // rise during the run, and must be absent when the unit is "unknown". Energy and tariff also
    // come as a pair, yet a tariff of 11 on its own is reported as an invalid tariff: its range is
    // checked before the pairing.
    const std::vector<Case> cases = {
        {"stopwatch 1000 ms", {{"/timing/ended_at_ms", 6000}}, "accepted"},
        {"stopwatch 999 ms", {{"/timing/ended_at_ms", 5999}}, std::string(kStopwatchInvalid)},
        {"end before start", {{"/timing/ended_at_ms", 4000}}, std::string(kStopwatchInvalid)},
        {"stopwatch 8 hours", {{"/timing/ended_at_ms", 5000 + 28'800'000}}, "accepted"},
        {"stopwatch 8 hours and 1 ms", {{"/timing/ended_at_ms", 5001 + 28'800'000}}, std::string(kStopwatchInvalid)},
        {"counters at their bounds",
         {{"/autonomy/semantic_interventions", 100},
          {"/autonomy/manual_edits", 100},
          {"/autonomy/permission_clicks", 1000}},
         "accepted"},
        {"101 corrections", {{"/autonomy/semantic_interventions", 101}}, std::string(kAutonomyCountersInvalid)},
        {"101 edits", {{"/autonomy/manual_edits", 101}}, std::string(kAutonomyCountersInvalid)},
        {"1001 clicks", {{"/autonomy/permission_clicks", 1001}}, std::string(kAutonomyCountersInvalid)},
        {"unit Percent", {{"/cost_observation/quota_unit", "Percent"}}, std::string(kQuotaUnitInvalid)},
        {"unit empty", {{"/cost_observation/quota_unit", ""}}, std::string(kQuotaUnitInvalid)},
        {"unknown without numbers",
         {{"/cost_observation/quota_unit", "unknown"},
          {"/cost_observation/quota_before", nullptr},
          {"/cost_observation/quota_after", nullptr}},
         "accepted"},
        {"unknown with numbers", {{"/cost_observation/quota_unit", "unknown"}}, std::string(kQuotaIncoherent)},
        {"lone quota_before", {{"/cost_observation/quota_after", nullptr}}, std::string(kQuotaIncoherent)},
        {"lone quota_after", {{"/cost_observation/quota_before", nullptr}}, std::string(kQuotaIncoherent)},
        {"after above before",
         {{"/cost_observation/quota_before", 80}, {"/cost_observation/quota_after", 81}},
         std::string(kQuotaIncoherent)},
        {"after equal to before",
         {{"/cost_observation/quota_before", 80}, {"/cost_observation/quota_after", 80}},
         "accepted"},
        {"negative quota",
         {{"/cost_observation/quota_before", 10}, {"/cost_observation/quota_after", -1}},
         std::string(kQuotaIncoherent)},
        {"quota above a billion", {{"/cost_observation/quota_before", 1'000'000'001}}, std::string(kQuotaIncoherent)},
        {"API overage 10000", {{"/cost_observation/api_overage_eur", 10000}}, "accepted"},
        {"API overage 10000.5", {{"/cost_observation/api_overage_eur", 10000.5}}, "Depassement API invalide."},
        {"API overage -0.01", {{"/cost_observation/api_overage_eur", -0.01}}, "Depassement API invalide."},
        {"energy without tariff", {{"/cost_observation/local_energy_wh", 1200}}, std::string(kEnergyWithoutTariff)},
        {"tariff without energy",
         {{"/cost_observation/electricity_eur_per_kwh", 0.25}},
         std::string(kEnergyWithoutTariff)},
        {"tariff 11 alone", {{"/cost_observation/electricity_eur_per_kwh", 11}}, "Tarif electrique invalide."},
        {"energy above a million",
         {{"/cost_observation/local_energy_wh", 1'000'001}, {"/cost_observation/electricity_eur_per_kwh", 0.25}},
         "Energie locale invalide."},
        {"energy with tariff",
         {{"/cost_observation/local_energy_wh", 1200}, {"/cost_observation/electricity_eur_per_kwh", 0.25}},
         "accepted"},
    };
    for (const Case& c : cases) {
        // Each row starts again from the valid request, so no change leaks into the next row.
        json request = request_json();
        for (const auto& [pointer, value] : c.changes) request[json::json_pointer(pointer)] = value;
        EXPECT_EQ(outcome(check_stack_observations(read_request(request))), c.expected) << c.name;
    }
}

// Passing the checks is only half of the work: the same call also returns the elapsed time and a
// cost block with rounded values and the computed quota delta.
TEST(StackObservationsCheck, NormalisesMoneyEnergyAndTheQuotaDelta) {
    json request = request_json();
    // The inputs have more decimals than the output keeps. The overage of 1.23456 becomes 1.2346
    // at four decimals, and the delta is 80.5 - 20.25 = 60.25.
    request["cost_observation"] =
        json{{"quota_unit", "percent"},    {"quota_before", 80.5},       {"quota_after", 20.25},
             {"api_overage_eur", 1.23456}, {"local_energy_wh", 0.00125}, {"electricity_eur_per_kwh", 0.25}};
    const auto observed = check_stack_observations(read_request(request));
    ASSERT_TRUE(observed.has_value()) << observed.error();
    EXPECT_EQ(observed->elapsed_ms, 60000u);
    const json& cost = observed->normalized_cost.get();
    EXPECT_EQ(cost["quota_unit"], "percent");
    EXPECT_EQ(cost["quota_before"].get<double>(), 80.5);
    EXPECT_EQ(cost["quota_after"].get<double>(), 20.25);
    EXPECT_EQ(cost["quota_delta"].get<double>(), 60.25);
    EXPECT_EQ(cost["api_overage_eur"].get<double>(), 1.2346);
    EXPECT_EQ(cost["local_energy_wh"].get<double>(), 0.0013);  // 12.5 goes up: halves away from zero
    EXPECT_EQ(cost["electricity_eur_per_kwh"].get<double>(), 0.25);

    // With nothing but a unit of "unknown", every figure must come out as null. A zero here would
    // later be read as a known cost of nothing.
    request["cost_observation"] = json{{"quota_unit", "unknown"}};
    const auto unknown = check_stack_observations(read_request(request));
    ASSERT_TRUE(unknown.has_value());
    for (const char* key : {"quota_before", "quota_after", "quota_delta", "api_overage_eur", "local_energy_wh",
                            "electricity_eur_per_kwh"}) {
        EXPECT_TRUE(unknown->normalized_cost.get()[key].is_null()) << key;
    }
    // Scaled by 10000 this is -12.5, which goes to -13. Rounding away from zero thus mirrors the
    // positive case; rounding halves upward would give -12 instead.
    EXPECT_EQ(round_to_four_decimals(-0.00125), -0.0013);
}

// ---- Guided run contract ----

TEST(GuidedRunConsent, OnlyTheExactImportScopePasses) {
    // There is one refusal message for all consent errors, so a row needs no text, just whether
    // the changed consent still passes.
    struct Case {
        std::string name;
        std::function<void(json&)> change;
        bool accepted;
    };
    // Consent is matched strictly. The scope is compared character by character, including case
    // and version suffix. Flags must be real JSON booleans: 1 and "true" are not accepted for
    // true. A flag that has to be false must also be present, as a missing or null publish_allowed
    // is refused and not taken as "no". An unknown extra member such as a note does no harm.
    const std::vector<Case> cases = {
        {"as sent by the page", [](json&) {}, true},
        {"with a note", [](json& c) { c["note"] = "ok"; }, true},
        {"scope v2", [](json& c) { c["scope"] = "guided_stack_artifact_import_v2"; }, false},
        {"scope in upper case", [](json& c) { c["scope"] = "Guided_stack_artifact_import_v1"; }, false},
        {"scope missing", [](json& c) { c.erase("scope"); }, false},
        {"confirmed 1", [](json& c) { c["confirmed"] = 1; }, false},
        {"confirmed \"true\"", [](json& c) { c["confirmed"] = "true"; }, false},
        {"folder not selected", [](json& c) { c["folder_selected_by_user"] = false; }, false},
        {"copy not allowed", [](json& c) { c["artifact_copy_allowed"] = false; }, false},
        {"execution missing", [](json& c) { c.erase("generated_code_execution_allowed"); }, false},
        {"holdout not allowed", [](json& c) { c["hidden_holdout_allowed_after_artifact_freeze"] = false; }, false},
        {"subscription automation", [](json& c) { c["subscription_automation_allowed"] = true; }, false},
        {"network allowed", [](json& c) { c["network_access_allowed"] = true; }, false},
        {"publish missing", [](json& c) { c.erase("publish_allowed"); }, false},
        {"publish null", [](json& c) { c["publish_allowed"] = nullptr; }, false},
        {"not an object", [](json& c) { c = json::array({c}); }, false},
        {"null", [](json& c) { c = nullptr; }, false},
    };
    for (const Case& c : cases) {
        // The change may replace the whole value, as the array and null rows do, so each row gets
        // its own fresh consent.
        json consent = valid_consent();
        c.change(consent);
        EXPECT_EQ(outcome(validate_guided_run_consent(consent)),
                  c.accepted ? "accepted" : std::string(kGuidedConsentInvalid))
            << c.name;
    }
}

// Derives the material from a receipt, so that the two agree by construction and a row has to
// break the match itself. The round parentheses matter for the seeds: they make as many entries as
// the receipt counts, each with the value 17, where braces would make a list of two numbers.
HiddenSuiteMaterial material_of(const json& receipt) {
    return HiddenSuiteMaterial{
        .suite_id = receipt["suite_id"].get<std::string>(),
        .suite_digest = receipt["suite_digest"].get<std::string>(),
        .receipt_digest = receipt["integrity"]["digest"].get<std::string>(),
        .hidden_seeds = std::vector<std::uint64_t>(receipt["hidden_seeds_total"].get<std::size_t>(), 17),
        .private_checks_total = receipt["private_checks_total"].get<std::uint64_t>(),
    };
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can have.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The plan carries a reference to the sealed suite. Two checks compare it, one with the receipt
// and one with the material, and both run on every row. This shows which source of a mismatch each
// of them notices.
TEST(GuidedRunSuiteChecks, ThePlanMustNameTheSealedSuiteExactly) {
    const json receipt = sealed_suite_receipt();
    const json& plan = subscription_plan();
    const std::string changed(kSuiteChangedSinceSeal);
    struct Case {
        std::string name;
        // A row may change any of the three inputs. The expected texts are given per check, since
        // a change to the material alone leaves the receipt check content, and the other way
        // round.
        std::function<void(json& plan, json& receipt, HiddenSuiteMaterial& material)> change;
        std::string expected_receipt;
        std::string expected_material;
    };
    // Totals are compared by type as well as by value: 5.0 and "5" in the plan are both refused
    // where the integer 5 is expected. Digests are compared with their case. The material must
    // match in the number of seeds, so removing one entry is enough to fail. The row with the
    // altered receipt takes its expected text from the receipt validator itself, which pins that
    // the check passes that message on unchanged.
    const std::vector<Case> cases = {
        {"same suite", [](json&, json&, HiddenSuiteMaterial&) {}, "accepted", "accepted"},
        {"seed total 5.0 in the plan",
         [](json& p, json&, HiddenSuiteMaterial&) { p["hidden_suite_ref"]["hidden_seeds_total"] = 5.0; }, changed,
         changed},
        {"check total as a text",
         [](json& p, json&, HiddenSuiteMaterial&) { p["hidden_suite_ref"]["private_checks_total"] = "5"; }, changed,
         changed},
        {"suite digest in upper case in the plan",
         [](json& p, json&, HiddenSuiteMaterial&) {
             p["hidden_suite_ref"]["suite_digest"] = upper(p["hidden_suite_ref"]["suite_digest"].get<std::string>());
         },
         changed, changed},
        {"receipt digest in upper case in the material",
         [](json&, json&, HiddenSuiteMaterial& m) { m.receipt_digest = upper(m.receipt_digest); }, "accepted", changed},
        {"status not sealed",
         [](json& p, json&, HiddenSuiteMaterial&) { p["hidden_suite_ref"]["status"] = "not_sealed"; }, changed,
         changed},
        {"suite id missing", [](json& p, json&, HiddenSuiteMaterial&) { p["hidden_suite_ref"].erase("suite_id"); },
         changed, changed},
        {"one seed fewer", [](json&, json&, HiddenSuiteMaterial& m) { m.hidden_seeds.pop_back(); }, "accepted",
         changed},
        {"resealed suite",
         [](json&, json& r, HiddenSuiteMaterial& m) {
             // Receipt and material are replaced together, so they still agree with each other.
             // Only the plan refers to the earlier suite, and that alone must make both checks
             // fail.
             r = sealed_suite_receipt(5, 11);
             m = material_of(r);
         },
         changed, changed},
        {"tampered receipt", [](json&, json& r, HiddenSuiteMaterial&) { r["schema"] = "x"; },
         outcome(validate_hidden_suite_receipt(with(receipt, "/schema", "x"))), "accepted"},
    };
    for (const Case& c : cases) {
        json p = plan;
        json r = receipt;
        // The material is made from the untouched receipt before the change runs. A row that
        // alters only the receipt therefore leaves the material valid.
        HiddenSuiteMaterial m = material_of(receipt);
        c.change(p, r, m);
        EXPECT_EQ(outcome(check_plan_hidden_suite_receipt(p, r)), c.expected_receipt) << c.name;
        EXPECT_EQ(outcome(check_plan_hidden_suite_material(p, m)), c.expected_material) << c.name;
    }
    // Guards the row above that computes its own expected text. If the validator accepted the
    // altered schema, that row would expect "accepted" and prove nothing.
    EXPECT_NE(outcome(validate_hidden_suite_receipt(with(receipt, "/schema", "x"))), "accepted");
    // A plan compiled before any suite was sealed never matches.
    const json unsealed = plan_of(kLaneSubscription, "Ring Alpha", 0.05, std::nullopt);
    EXPECT_EQ(outcome(check_plan_hidden_suite_receipt(unsealed, receipt)), changed);
    EXPECT_EQ(outcome(check_plan_hidden_suite_material(unsealed, material_of(receipt))), changed);
}

// The contract ties one attempt to its plan: it repeats the task and benchmark, points to the plan
// by id and digest, and is sealed with the run id inside.
TEST(GuidedRunContract, SealedOverTheAttemptAndWrittenSorted) {
    const json& plan = subscription_plan();
    const auto contract = build_guided_run_contract(plan, kRunId, 5000);
    ASSERT_TRUE(contract.has_value()) << contract.error();
    EXPECT_EQ((*contract)["schema"], kGuidedRunContractSchema);
    EXPECT_EQ((*contract)["contract_version"], kStackContractVersion);
    EXPECT_EQ((*contract)["run_id"], kRunId);
    EXPECT_EQ((*contract)["started_at_ms"], 5000);
    EXPECT_EQ((*contract)["task"], plan["task"]);
    EXPECT_EQ((*contract)["benchmark"], plan["benchmark"]);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ((*contract)["plan_ref"],
              (json{{"plan_id", plan["plan_id"]}, {"plan_digest", plan["integrity"]["digest"]}}));
    EXPECT_EQ((*contract)["permissions"], (json{{"workspace_write", true},
                                                {"network", false},
                                                {"hidden_suite_read_by_worker", false},
                                                {"publish", false}}));
    EXPECT_EQ(
        (*contract)["privacy"],
        (json{{"raw_prompt_included", false}, {"worker_output_included", false}, {"credentials_included", false}}));
    // Node hashes the contract separately, so an error in the C++ serialisation or hashing cannot
    // hide by being made on both sides.
    EXPECT_EQ((*contract)["integrity"]["digest"], test::node_digest(without_integrity(*contract)));
    EXPECT_TRUE(verify_stack_document_integrity(*contract, "du contrat").has_value());

    // The written text has its members in sorted order with an indent of two spaces, which is why
    // "benchmark" comes first although "schema" is checked first here. Parsing it must give the
    // same contract, so the layout adds or loses nothing.
    const std::string text = guided_run_contract_text(*contract);
    EXPECT_TRUE(text.starts_with("{\n  \"benchmark\": {")) << text.substr(0, 40);
    EXPECT_EQ(json::parse(text), *contract);

    // Another attempt of the same plan: another contract.
    const auto other = build_guided_run_contract(plan, "twsr-ffffffffffffffffffffffff", 5000);
    ASSERT_TRUE(other.has_value());
    // Plan and start time are the same in both contracts and only the run id differs. Different
    // digests therefore prove that the run id is covered by the seal.
    EXPECT_NE((*other)["integrity"]["digest"], (*contract)["integrity"]["digest"]);

    // A plan without id or digest still gives a contract, with nulls.
    json bare = plan;
    bare.erase("plan_id");
    bare.erase("integrity");
    const auto from_bare = build_guided_run_contract(bare, kRunId, 5000);
    ASSERT_TRUE(from_bare.has_value());
    // The two members stay in place with null as their value. Readers of the contract can rely on
    // the shape of plan_ref even for such a plan.
    EXPECT_EQ((*from_bare)["plan_ref"], (json{{"plan_id", nullptr}, {"plan_digest", nullptr}}));
}

// ---- Run ids ----

TEST(StackRunIds, DerivedFromThePlanTheStartAndFreshBytes) {
    // Recomputes a run id by hand from fixed bytes. The path is bytes to SHA-256, then a small
    // JSON seed with plan digest and start time, then the digest of that seed, cut to 24
    // characters.
    const json& plan = subscription_plan();
    std::array<std::uint8_t, 16> entropy{};
    // The fixed bytes start 3, 20, 37. The last one is 15 x 17 + 3 = 258, which the cast wraps to
    // 2. Small values such as these check that a leading zero survives in the hex text.
    for (std::size_t i = 0; i < entropy.size(); ++i) entropy[i] = static_cast<std::uint8_t>(i * 17 + 3);
    std::string entropy_hex;
    for (std::uint8_t byte : entropy) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // The high half of the byte goes first: 20 is 1 x 16 + 4 and becomes "14", while 3 becomes
        // "03".
        entropy_hex += kDigits[byte >> 4];
        entropy_hex += kDigits[byte & 15];
    }
    // Node reads the hex text from its standard input and turns it back into the 16 bytes before
    // hashing. Hashing the text itself would give another digest.
    const std::string entropy_sha256 =
        test::run_node({"-e",
                        "process.stdout.write(require('crypto').createHash('sha256').update(Buffer.from("
                        "require('fs').readFileSync(0, 'utf8'), 'hex')).digest('hex'))"},
                       entropy_hex);
    // The seed holds the hash of the random bytes and not the bytes themselves. The member names
    // are part of what is hashed, so renaming one changes every id.
    const json seed{
        {"plan_digest", plan["integrity"]["digest"]}, {"started_at_ms", 5000}, {"entropy_sha256", entropy_sha256}};
    const std::string id = stack_run_id_from_entropy(plan, 5000, entropy);
    EXPECT_EQ(id, "twsr-" + test::node_digest(seed).substr(0, 24));
    // A failure receipt keeps the 24 characters of the run id and changes only the prefix, so a
    // receipt can be matched to its attempt.
    EXPECT_EQ(stack_failure_attempt_id(id), "twsf-" + id.substr(5));

    const std::string fresh = new_stack_run_id(plan, 5000);
    // Five characters of prefix and 24 of digest make 29.
    EXPECT_EQ(fresh.size(), kStackRunIdLength);
    EXPECT_TRUE(fresh.starts_with(kStackRunIdPrefix));
    EXPECT_NE(fresh, new_stack_run_id(plan, 5000));  // 16 fresh bytes each
}

// ---- Autonomy and cost ----

TEST(StackAutonomy, IndexClassificationAndOverflow) {
    // Used to pick counters just past the point where a product no longer fits into 64 bits.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        // The counters are handed straight to compute_autonomy, without the range check of the
        // observations. That is why values far above 100 can reach the calculation here.
        AutonomyObservation counters;
        std::uint64_t index;
        std::string classification;
    };
    // The index is 100 minus 15 per semantic intervention and 25 per manual edit, and stops at 0:
    // two interventions and one edit give 100 - 30 - 25 = 45, seven interventions would give -5
    // and give 0. Permission clicks cost nothing, as the 40 clicks in the first row show. The
    // classification ignores the index: a single manual edit makes the run "manually_assisted",
    // whatever the other counters say. In the overflow rows a wrapped product would be small and
    // yield a high index; for the first of them it would be 14, and the index 86.
    const std::vector<Case> cases = {
        {{0, 0, 40}, 100, "hands_off_after_start"},
        {{1, 0, 0}, 85, "guided"},
        {{0, 1, 0}, 75, "manually_assisted"},
        {{2, 1, 0}, 45, "manually_assisted"},
        {{7, 0, 0}, 0, "guided"},
        {{4, 2, 0}, 0, "manually_assisted"},
        {{0, 4, 0}, 0, "manually_assisted"},
        {{kMax / 15 + 1, 0, 0}, 0, "guided"},                    // 15 x s overflows
        {{0, kMax / 25 + 1, 0}, 0, "manually_assisted"},         // 25 x m overflows
        {{kMax / 15, kMax / 25, kMax}, 0, "manually_assisted"},  // the sum saturates
    };
    for (const Case& c : cases) {
        const json block = compute_autonomy(c.counters);
        const std::string name =
            std::to_string(c.counters.semantic_interventions) + "," + std::to_string(c.counters.manual_edits);
        EXPECT_EQ(block["exploratory_index"], c.index) << name;
        EXPECT_EQ(block["classification"], c.classification) << name;
        EXPECT_EQ(block["semantic_interventions"], c.counters.semantic_interventions) << name;
        EXPECT_EQ(block["manual_edits"], c.counters.manual_edits) << name;
        EXPECT_EQ(block["permission_clicks"], c.counters.permission_clicks) << name;
        EXPECT_EQ(block["permission_clicks_penalized"], false) << name;
        EXPECT_EQ(block["index_policy"], kAutonomyIndexPolicy) << name;
        // The seven members checked above are all there are. A new member has to be added here on
        // purpose.
        EXPECT_EQ(block.size(), 7u);
    }
}

// Builds a normalised cost observation with everything unknown by default. The arguments the table
// varies most come first. The delta is passed in as given and is not calculated from before and
// after.
json cost_input(json api = nullptr, json wh = nullptr, json tariff = nullptr, std::string unit = "unknown",
                json before = nullptr, json after = nullptr, json delta = nullptr) {
    return json{{"quota_unit", unit},
                {"quota_before", before},
                {"quota_after", after},
                {"quota_delta", delta},
                {"api_overage_eur", api},
                {"local_energy_wh", wh},
                {"electricity_eur_per_kwh", tariff}};
}

// Each lane has its own list of components that must be known before the marginal cost counts as
// complete. The test checks this list, the sum of what is known and the rounding.
TEST(StackCostBlock, LanesCompletenessAndRounding) {
    // A null third argument stands for an unknown hardware amortization, while leaving it out
    // gives the default that shows up as 0.05 in the sums. The pairs of plans thus differ in
    // whether that component can be added.
    const json local = plan_of(kLaneLocal);
    const json local_no_hardware = plan_of(kLaneLocal, "Ring Local", nullptr);
    const json hybrid = plan_of(kLaneHybrid, "Ring Hybride", nullptr);
    const json subscription = plan_of(kLaneSubscription, "Ring Abo", nullptr);
    struct Case {
        std::string name;
        // Points to a plan that lives longer than the table: one of the locals above or the static
        // subscription plan.
        const json* plan;
        json observation;
        json energy_cost;
        // Null means that no component is known at all. That is different from 0.0, which the
        // subscription row with an overage of 0 expects.
        json known;
        bool complete;
        json unknown;
    };
    // Local runs need energy and amortization, subscription runs need the overage, hybrid runs
    // need all three. A known component is added even if the lane does not require it: the local
    // row with an overage has 1.0 + 0.3 + 0.05 = 1.35, and a subscription plan with amortization
    // has 0.05. The energy cost is 1200 / 1000 x 0.25 = 0.3. Energy without a required overage
    // still gives a sum of 0.3, but the block says that it is incomplete and names what is
    // missing.
    const std::vector<Case> cases = {
        {"local with energy, tariff and amortization", &local, cost_input(nullptr, 1200, 0.25), 0.3, 0.35, true,
         json::array()},
        {"local with an API overage too", &local, cost_input(1.0, 1200, 0.25), 0.3, 1.35, true, json::array()},
        {"local without energy", &local, cost_input(), nullptr, 0.05, false, json::array({"local_energy"})},
        {"local with nothing known", &local_no_hardware, cost_input(), nullptr, nullptr, false,
         json::array({"local_energy", "hardware_amortization"})},
        {"subscription with an overage of 0", &subscription, cost_input(0), nullptr, 0.0, true, json::array()},
        {"subscription without overage", &subscription, cost_input(nullptr, 1200, 0.25), 0.3, 0.3, false,
         json::array({"api_overage_or_subscription_quota_value"})},
        {"subscription with amortization added", &subscription_plan(), cost_input(0), nullptr, 0.05, true,
         json::array()},
        {"hybrid with nothing", &hybrid, cost_input(), nullptr, nullptr, false,
         json::array({"api_overage_or_subscription_quota_value", "local_energy", "hardware_amortization"})},
        {"hybrid with overage and energy", &hybrid, cost_input(2.5, 1200, 0.25), 0.3, 2.8, false,
         json::array({"hardware_amortization"})},
        // (11 / 1000) x 0.15 is 0.0016499..., 11 x 0.15 / 1000 is 0.00165.
        {"energy divided first, then priced", &hybrid, cost_input(nullptr, 11, 0.15), 0.0016, 0.0016, false,
         json::array({"api_overage_or_subscription_quota_value", "hardware_amortization"})},
    };
    for (const Case& c : cases) {
        const json before = c.observation;
        const json block = build_cost_observation(*c.plan, c.observation);
        EXPECT_EQ(c.observation, before) << c.name;
        EXPECT_EQ(block["local_energy_cost_eur"], c.energy_cost) << c.name;
        EXPECT_EQ(block["known_marginal_components_eur"], c.known) << c.name;
        EXPECT_EQ(block["marginal_cost_complete"], c.complete) << c.name;
        EXPECT_EQ(block["unknown_components"], c.unknown) << c.name;
        EXPECT_EQ(block["currency"], "EUR") << c.name;
        EXPECT_EQ(block["monthly_price_is_not_run_cost"], true) << c.name;
        // Together with the list of unknown components this tells a reader of the block not to
        // take a missing figure for zero.
        EXPECT_EQ(block["unknown_cost_is_zero"], false) << c.name;
        // The price and amortization are copied from the plan, so they show up even when they are
        // null or do not enter the sum.
        EXPECT_EQ(block["monthly_subscription_eur"], (*c.plan)["cost_profile"]["monthly_subscription_eur"]) << c.name;
        EXPECT_EQ(block["hardware_amortization_eur_per_run"],
                  (*c.plan)["cost_profile"]["local_hardware_amortization_eur_per_run"])
            << c.name;
        EXPECT_EQ(block.size(), 13u) << c.name;
    }
    // Multiplying first gives 16.5 ten-thousandths, which rounds to 0.0017. Dividing first stays
    // just below the half and gives 0.0016, so swapping the two steps would change stored figures.
    EXPECT_NE(0.0016, std::round((11 * 0.15 / 1000) * 10000) / 10000);  // the other order differs

    // The monthly price never enters the sum; the quota is carried as given.
    const json quota =
        build_cost_observation(subscription, cost_input(nullptr, nullptr, nullptr, "credits", 500, 470, 30));
    // The plan costs 20 a month, yet the known sum stays null because no marginal component was
    // given. The 30 credits used are reported in the quota part and are not turned into money.
    EXPECT_EQ(quota["monthly_subscription_eur"], 20);
    EXPECT_TRUE(quota["known_marginal_components_eur"].is_null());
    EXPECT_EQ(quota["quota"], (json{{"unit", "credits"}, {"before", 500}, {"after", 470}, {"delta", 30}}));
    // An empty observation is allowed and reads like one in which everything is unknown.
    EXPECT_EQ(build_cost_observation(subscription, json::object())["quota"],
              (json{{"unit", "unknown"}, {"before", nullptr}, {"after", nullptr}, {"delta", nullptr}}));
}

// ---- Failure receipt ----

struct DocumentCase {
    // Rows of the two validator tables. The number at the start of a name is the step of the
    // validator that the row is meant to reach.
    std::string name;
    std::function<void(json&)> change;
    std::string expected;
    bool reseal = false;  // seal again after the change (rows that must pass)
};

// Runs each row on its own copy of a valid document. Rows that must fail normally keep the old
// seal, which no longer fits the changed content. Getting the message of an earlier step therefore
// also shows that this step comes before the integrity check.
void run_document_cases(const json& good, const std::vector<DocumentCase>& cases,
                        const std::function<std::expected<void, std::string>(const json&)>& validate) {
    for (const DocumentCase& c : cases) {
        json document = good;
        c.change(document);
        // Without a new seal, a harmless change would still be refused for its stale digest, and a
        // row expecting "accepted" could not pass. If sealing fails, the ASSERT leaves this helper
        // and the remaining rows are not run.
        if (c.reseal) ASSERT_TRUE(seal_stack_document(document).has_value()) << c.name;
        EXPECT_EQ(outcome(validate(document)), c.expected) << c.name;
    }
}

// Sets the value at a pointer and creates the member if it is not there. The rows that add
// "/stdout" or "/benchmark/stderr" depend on this.
std::function<void(json&)> set(std::string pointer, json value) {
    return
        [pointer = std::move(pointer), value = std::move(value)](json& d) { d[json::json_pointer(pointer)] = value; };
}

// Takes the parent as a pointer and the member as a plain name. The parent has to exist as an
// object, since erasing a named member from any other kind of value throws.
std::function<void(json&)> erase(std::string parent, std::string member) {
    return [parent = std::move(parent), member = std::move(member)](json& d) {
        d[json::json_pointer(parent)].erase(member);
    };
}

// Builds a receipt for a conclusive failure in the static checks and compares it part by part,
// then covers the early failure without an artifact and labels that may not be stored.
TEST(StackFailureReceipt, BuiltSealedAndCheckedByItsOwnValidator) {
    const json receipt = good_receipt();
    EXPECT_EQ(receipt["schema"], kStackFailureReceiptSchema);
    EXPECT_EQ(receipt["attempt_id"], "twsf-0123456789abcdef01234567");
    EXPECT_EQ(receipt["recorded_at_ms"], kRecordedAt);
    // The caller gives only stage, reason and whether the failure is inconclusive. Status and
    // conclusive are derived from that, and raw_error_stored is fixed to false.
    EXPECT_EQ(receipt["outcome"], (json{{"status", kConclusiveFailure},
                                        {"stage", kStageStaticChecks},
                                        {"reason_code", kReasonStaticChecksFailed},
                                        {"conclusive", true},
                                        {"raw_error_stored", false}}));
    EXPECT_EQ(receipt["artifact"]["digest"], kSubmissionDigest);
    EXPECT_EQ(receipt["artifact"]["bytes_total"], 24000);
    // The elapsed time is the stopwatch span, 65000 - 5000 = 60000 ms. The time spent on
    // evaluation is kept apart in evaluation_ms and is not added to it.
    EXPECT_EQ(receipt["timing"], (json{{"started_at_ms", 5000},
                                       {"ended_at_ms", 65000},
                                       {"elapsed_ms", 60000},
                                       {"measurement_source", kStopwatchSource},
                                       {"evaluation_ms", 4200}}));
    EXPECT_EQ(receipt["plan_ref"]["plan_digest"], subscription_plan()["integrity"]["digest"]);
    EXPECT_EQ(receipt["plan_ref"]["label"], "Ring Alpha");
    EXPECT_EQ(receipt["readiness"]["reliability_denominator_eligible"], true);
    EXPECT_EQ(receipt["cost"]["api_overage_eur"], 1.5);
    // The index of 85 corresponds to one semantic intervention and no manual edit: 100 - 15.
    EXPECT_EQ(receipt["autonomy"]["exploratory_index"], 85);
    // A receipt reports a failure and makes no statement about quality, so these two members of
    // the run result must be absent altogether, not null.
    EXPECT_FALSE(receipt.contains("arrangement"));
    EXPECT_FALSE(receipt.contains("quality"));
    EXPECT_EQ(receipt["integrity"]["digest"], test::node_digest(without_integrity(receipt)));
    EXPECT_EQ(receipt["integrity"]["kind"], kStackIntegrityKind);
    EXPECT_EQ(receipt["integrity"]["provenance_authenticated"], false);

    // Nothing read yet: both artifact slots null.
    const ArtifactImportFailure folder{std::string(kStageArtifactImport), std::string(kReasonFolderContractInvalid),
                                       false};
    const auto early = receipt_for(subscription_plan(), folder, std::nullopt, std::nullopt);
    ASSERT_TRUE(early.has_value()) << early.error();
    // The slots are null and not missing. The validator accepts null here but refuses a receipt in
    // which one of these members is absent.
    EXPECT_TRUE((*early)["artifact"]["digest"].is_null());
    EXPECT_TRUE((*early)["artifact"]["bytes_total"].is_null());

    // A label the receipt may not carry turns the receipt into a message.
    for (const char* label : {"Ring /home/alice", "Ring Bearer abc", "Ring /mnt/c"}) {
        // These labels are fine for compiling a plan. The builder refuses at the receipt, so the
        // raw path or token-like text does not reach a stored document.
        EXPECT_EQ(outcome(receipt_for(plan_of(kLaneSubscription, label), kStaticFailed)), kReceiptRawData) << label;
    }
    // The word "stderr" inside a value and "Home" with a capital letter are both allowed. The
    // filter is narrow: it looks for stderr as a member name and for the path in lower case.
    EXPECT_EQ(outcome(receipt_for(plan_of(kLaneSubscription, "Ring stderr Home"), kStaticFailed)), "accepted");
}

// A failure is described by status, stage and reason, and only nine combinations are valid. The
// test tries both statuses with each stage and reason pair, both through the lookup and through
// the builder.
TEST(StackFailureReceipt, NineOutcomesAndNoOther) {
    // The order matters: the first three pairs are conclusive, meaning that the artifact itself
    // failed. The other six are inconclusive, because the attempt could not be judged. The loop
    // relies on this split by index.
    const std::array<std::pair<std::string_view, std::string_view>, 9> pairs = {{
        {kStageArtifactImport, kReasonFolderContractInvalid},
        {kStageArtifactContract, kReasonSubmissionContractInvalid},
        {kStageStaticChecks, kReasonStaticChecksFailed},
        {kStageArtifactImport, kReasonFolderUnreadable},
        {kStageTemporaryWorkspace, kReasonWorkspaceUnavailable},
        {kStageStaticChecks, kReasonStaticEvaluatorUnavailable},
        {kStageBrowserPreflight, kReasonPreflightUnavailable},
        {kStageVisibleGameplay, kReasonVisibleInconclusive},
        {kStageHiddenHoldout, kReasonHiddenInconclusive},
    }};
    std::size_t known = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const bool conclusive = i < 3;
        for (const bool inconclusive : {false, true}) {
            const std::string_view status = inconclusive ? kInconclusiveFailure : kConclusiveFailure;
            // Each pair is valid with exactly one status. For the first pair, conclusive is true,
            // so only the pass with inconclusive false is expected to succeed; for the fourth it
            // is the reverse.
            const bool expected = inconclusive != conclusive;
            const auto& [stage, reason] = pairs[i];
            EXPECT_EQ(is_known_failure_outcome(status, stage, reason), expected) << status << " " << reason;
            known += expected ? 1 : 0;
            const auto receipt =
                receipt_for(subscription_plan(), {std::string(stage), std::string(reason), inconclusive});
            // The builder does not repair a wrong combination. It returns the same message as the
            // validator would.
            if (!expected) {
                EXPECT_EQ(outcome(receipt), kReceiptMisleading) << status << " " << reason;
                continue;
            }
            ASSERT_TRUE(receipt.has_value()) << receipt.error();
            EXPECT_EQ((*receipt)["outcome"]["status"], status);
            EXPECT_EQ((*receipt)["outcome"]["conclusive"], !inconclusive);
            // Only conclusive failures count towards reliability. An attempt that could not be
            // judged must not lower the rate of an arrangement.
            EXPECT_EQ((*receipt)["readiness"]["reliability_denominator_eligible"], !inconclusive);
        }
    }
    // Nine of the eighteen combinations are valid, one per pair.
    EXPECT_EQ(known, 9u);
    // Stage and reason are each known here but belong to different pairs. Checking them one by one
    // would let this through.
    EXPECT_FALSE(is_known_failure_outcome(kConclusiveFailure, kStageHiddenHoldout, kReasonStaticChecksFailed));
    // Status names are compared with their case, and an empty stage is no wildcard.
    EXPECT_FALSE(
        is_known_failure_outcome("Conclusive_artifact_failure", kStageStaticChecks, kReasonStaticChecksFailed));
    EXPECT_FALSE(is_known_failure_outcome(kConclusiveFailure, "", kReasonStaticChecksFailed));
}

// Pins the rules of the validator and the order in which they are applied. Many steps share one
// message, so the step number in the name tells which rule a row is about.
TEST(StackFailureReceipt, ValidatorStepsInOrder) {
    const std::string misleading(kReceiptMisleading);
    const std::string autonomy(kReceiptAutonomyMissing);
    const std::string raw(kReceiptRawData);
    // Some rows mark how far a rule goes. The id needs the prefix and 24 characters, but these
    // need not be hex digits; digests do need to be hex, in either case. A count of 3.0 is refused
    // where 3 is expected, since the type is checked too. The autonomy step asks for integers
    // only, so 500 corrections pass here although the observation check stops at 100. Broken UTF-8
    // is refused before the search for raw data, and the digest is compared last, so a forbidden
    // text is reported even though the seal is stale as well.
    const std::vector<DocumentCase> cases = {
        {"1 no task, wrong schema too",
         [](json& d) {
             // Two rules are broken at once. The message about the task must win, because the task
             // is looked at before the schema.
             d.erase("task");
             d["schema"] = "x";
         },
         std::string(kReceiptTaskMissing)},
        {"2 task altered", set("/task/title", "Autre"), std::string(kTaskIdentityAltered)},
        {"2 task unknown", set("/task/id", "autre-v1"), std::string(kUnknownStackTrack)},
        {"2 task without id", erase("/task", "id"), std::string(kTaskIdentityMissing)},
        {"3 schema", set("/schema", kStackRunResultSchema), misleading},
        {"4 contract version", set("/contract_version", "2026-07-14"), misleading},
        {"5 attempt id of a run", set("/attempt_id", "twsr-0123456789abcdef01234567"), misleading},
        {"5 attempt id of 28", set("/attempt_id", "twsf-0123456789abcdef0123456"), misleading},
        {"5 attempt id of 30", set("/attempt_id", "twsf-0123456789abcdef012345678"), misleading},
        {"5 any 24 characters", set("/attempt_id", "twsf-ZZZZZZZZZZZZZZZZZZZZZZZZ"), "accepted", true},
        {"6 plan digest of 63", set("/plan_ref/plan_digest", std::string(63, 'a')), misleading},
        {"6 plan digest in upper case", set("/plan_ref/plan_digest", std::string(64, 'A')), "accepted", true},
        {"7 benchmark id", set("/benchmark/id", "dezize-dara-v2"), misleading},
        {"8 wrong pairing", set("/outcome/reason_code", kReasonStaticEvaluatorUnavailable), misleading},
        {"8 stage missing", erase("/outcome", "stage"), misleading},
        {"9 conclusive disagrees", set("/outcome/conclusive", false), misleading},
        {"9 conclusive as a number", set("/outcome/conclusive", 1), misleading},
        {"10 raw error stored", set("/outcome/raw_error_stored", true), misleading},
        {"11 expected files 3.0", set("/artifact/expected_files_total", 3.0), misleading},
        {"11 expected files 4", set("/artifact/expected_files_total", 4), misleading},
        {"11 digest absent", erase("/artifact", "digest"), misleading},
        {"11 digest not hex", set("/artifact/digest", std::string(64, 'g')), misleading},
        {"11 digest null", set("/artifact/digest", nullptr), "accepted", true},
        {"11 bytes 0", set("/artifact/bytes_total", 0), misleading},
        {"11 bytes absent", erase("/artifact", "bytes_total"), misleading},
        {"11 bytes null", set("/artifact/bytes_total", nullptr), "accepted", true},
        {"12 source path returned", set("/artifact/source_path_returned", true), misleading},
        {"13 raw files stored", set("/artifact/raw_files_stored", true), misleading},
        {"14 execution not confirmed", set("/security/native_execution_confirmed", false), misleading},
        {"15 subscription automation", set("/security/subscription_automation", true), misleading},
        {"16 network during evaluation", set("/security/external_network_during_evaluation", true), misleading},
        {"17 isolation bypassed", set("/security/isolation_bypassed", true), misleading},
        {"18 workspace not removed", set("/security/temporary_workspace_removed", false), misleading},
        {"19 attribution", set("/provenance/arrangement_attribution", "verified"), misleading},
        {"20 authorship verified", set("/provenance/artifact_authorship_verified", true), misleading},
        {"21 unknown cost is zero", set("/cost/unknown_cost_is_zero", true), misleading},
        {"22 comparison eligible", set("/readiness/comparison_eligible", true), misleading},
        {"23 reliability disagrees", set("/readiness/reliability_denominator_eligible", false), misleading},
        {"24 scientific eligible", set("/readiness/scientific_eligible", true), misleading},
        {"25 winner declared", set("/readiness/winner_declared", true), misleading},
        {"26 elapsed 999", set("/timing/elapsed_ms", 999), misleading},
        {"26 elapsed 28,800,001", set("/timing/elapsed_ms", 28'800'001), misleading},
        {"26 elapsed 1000", set("/timing/elapsed_ms", 1000), "accepted", true},
        {"27 manual edits 1.0", set("/autonomy/manual_edits", 1.0), autonomy},
        {"27 clicks missing", erase("/autonomy", "permission_clicks"), autonomy},
        {"27 corrections 500", set("/autonomy/semantic_interventions", 500), "accepted", true},
        {"28 invalid UTF-8", set("/plan_ref/label", "Ring \xff"), std::string(kReceiptNotSerializable)},
        {"29 stderr member", set("/benchmark/stderr", "x"), raw},
        {"29 error member", set("/cost/error", 1), raw},
        {"29 stdout member", set("/stdout", 1), raw},
        {"29 Windows profile", set("/plan_ref/label", "C:\\Users\\bob"), raw},
        {"29 home path", set("/plan_ref/label", "/home/bob"), raw},
        {"29 mnt path", set("/plan_ref/label", "/mnt/c"), raw},
        {"29 bearer", set("/plan_ref/label", "Bearer x"), raw},
        {"29 the word stderr", set("/plan_ref/label", "stderr: \"error\""), "accepted", true},
        {"29 Home", set("/plan_ref/label", "/Home/bob"), "accepted", true},
        {"30 changed after sealing", set("/recorded_at_ms", 1), "Empreinte du recu d'echec Stack Arena incoherente."},
        {"30 a cost changed", set("/cost/api_overage_eur", 2), "Empreinte du recu d'echec Stack Arena incoherente."},
        {"30 digest absent", erase("/integrity", "digest"), "Empreinte du recu d'echec Stack Arena absente."},
        {"30 presented as a signature", set("/integrity/provenance_authenticated", true),
         "Le controle d'integrite du recu d'echec Stack Arena ne doit pas etre presente comme une signature."},
    };
    run_document_cases(good_receipt(), cases, validate_stack_failure_receipt);
    // A value that is not an object must lead to a normal refusal and not to an exception. It is
    // reported as a missing task, like an object without one.
    EXPECT_EQ(outcome(validate_stack_failure_receipt(json::array())), std::string(kReceiptTaskMissing));
}

// ---- Run result ----

TEST(StackRunResult, BuiltFromTheReportAndSealed) {
    // Checks a result built from a report in which everything passed. Unlike the receipt, it
    // carries the arrangement and the quality figures.
    const json result = good_result();
    EXPECT_EQ(result["schema"], kStackRunResultSchema);
    EXPECT_EQ(result["run_id"], kRunId);
    EXPECT_EQ(result["arrangement"], subscription_plan()["arrangement"]);
    // The reference to the plan repeats target_runs and lane next to the digest, so these can be
    // read without opening the plan.
    EXPECT_EQ(result["plan_ref"]["target_runs"], 3);
    EXPECT_EQ(result["plan_ref"]["lane"], kLaneSubscription);
    EXPECT_EQ(result["artifact"], (json{{"files_total", 3},
                                        {"bytes_total", 24000},
                                        {"digest", kSubmissionDigest},
                                        {"source_path_returned", false},
                                        {"raw_files_stored", false}}));
    // Only counts and durations are kept from the report. The three groups have 7 + 39 + 5 = 51
    // checks together, one more than the 50 written by the rows for steps 10 and 11 in the
    // validator table.
    EXPECT_EQ(result["quality"]["static_checks"], (json{{"passed", 7}, {"total", 7}, {"duration_ms", 850}}));
    EXPECT_EQ(result["quality"]["visible_gameplay"], (json{{"passed", 39}, {"total", 39}, {"viewports", 3}}));
    EXPECT_EQ(result["quality"]["hidden_holdout"],
              (json{{"passed", 5}, {"total", 5}, {"observations_returned", false}}));
    EXPECT_EQ(result["timing"]["elapsed_ms"], 60000);
    EXPECT_EQ(result["timing"]["evaluation_ms"], 9000);
    // Even a complete result names reasons why it does not settle a comparison by itself: it
    // covers a single task, and subjective polish is not scored.
    EXPECT_EQ(result["readiness"]["blockers"], json::array({"single_task_result", "subjective_polish_not_scored"}));
    EXPECT_EQ(result["integrity"]["digest"], test::node_digest(without_integrity(result)));

    // Sealing stores whole floats as integers: an overage of 12.0 is 12.
    json request = request_json();
    // JavaScript writes 12.0 as 12, while this JSON library writes "12.0". If the float were kept,
    // the two sides would hash different text for the same number.
    request["cost_observation"]["api_overage_eur"] = 12.0;
    const json plan = subscription_plan();
    const auto sealed = build_stack_run_result(plan, {5000, 65000}, kRunId, 9000, good_report(),
                                               build_cost_observation(plan, normalized_cost(request)),
                                               compute_autonomy({}), kRecordedAt);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    // The type is checked directly, since comparing the value with 12 would also succeed for the
    // float.
    EXPECT_TRUE((*sealed)["cost"]["api_overage_eur"].is_number_integer());
}

// A run result may be built only from a report with complete proofs. A missing part or a count off
// by one makes the builder return the message, so no partly proven result is sealed.
TEST(StackRunResult, TheCountsOfTheProofsAreRequired) {
    const std::string misleading(kRunResultMisleading);
    struct Case {
        std::string name;
        std::function<void(json&)> change;
        std::string expected;
    };
    // More checks than expected are refused like fewer: 40 visible checks fail as 38 passed ones
    // do. The totals are fixed by the benchmark and are not taken from the report.
    const std::vector<Case> cases = {
        {"the full report", [](json&) {}, "accepted"},
        {"no browser proof", [](json& r) { r.erase("browser"); }, misleading},
        {"no holdout proof", [](json& r) { r.erase("hidden"); }, misleading},
        {"38 of 39 visible", [](json& r) { r["browser"]["checks_passed"] = 38; }, misleading},
        {"40 visible", [](json& r) { r["browser"]["checks_total"] = 40; }, misleading},
        {"2 viewports", [](json& r) { r["browser"]["viewports_total"] = 2; }, misleading},
        {"4 of 5 hidden", [](json& r) { r["hidden"]["private_checks_passed"] = 4; }, misleading},
        {"6 hidden", [](json& r) { r["hidden"]["private_checks_total"] = 6; }, misleading},
        {"no digest", [](json& r) { r.erase("submission_digest"); }, misleading},
    };
    for (const Case& c : cases) {
        json report = good_report();
        c.change(report);
        EXPECT_EQ(outcome(result_for(report)), c.expected) << c.name;
    }
    // The builder applies the stopwatch bounds again: 5999 - 5000 = 999 ms is one too short, 1000
    // ms passes, and so does exactly eight hours.
    EXPECT_EQ(outcome(result_for(good_report(), subscription_plan(), {5000, 5999})), misleading);
    EXPECT_EQ(outcome(result_for(good_report(), subscription_plan(), {5000, 6000})), "accepted");
    EXPECT_EQ(outcome(result_for(good_report(), subscription_plan(), {5000, 5000 + 28'800'000})), "accepted");
}

TEST(StackRunResult, ValidatorStepsInOrder) {
    const std::string misleading(kRunResultMisleading);
    // The result is stricter than the receipt in some places: the artifact digest may not be null,
    // and comparison_eligible must be true where a receipt needs false. Equal passed and total
    // counts are not enough, as the row with 0 of 0 shows; the totals themselves are fixed. As
    // with the receipt, digests may be in upper case, the 24 characters of the id may be any, and
    // 500 clicks pass because the autonomy step checks only for integers. The last rows reach the
    // integrity step, which tells a wrong digest, a missing one and a false claim to be a
    // signature apart.
    const std::vector<DocumentCase> cases = {
        {"1 no task, wrong schema too",
         [](json& d) {
             // Breaks two rules on purpose: the missing task has to be reported before the wrong
             // schema.
             d.erase("task");
             d["schema"] = "x";
         },
         std::string(kRunTaskMissing)},
        {"2 task altered", set("/task/title", "Autre"), std::string(kTaskIdentityAltered)},
        {"3 schema", set("/schema", kStackFailureReceiptSchema), misleading},
        {"4 contract version", set("/contract_version", "2026-07-14"), misleading},
        {"5 run id of a receipt", set("/run_id", "twsf-0123456789abcdef01234567"), misleading},
        {"5 23 characters", set("/run_id", "twsr-0123456789abcdef0123456"), misleading},
        {"5 25 characters", set("/run_id", "twsr-0123456789abcdef012345678"), misleading},
        {"5 any 24 characters", set("/run_id", "twsr-ZZZZZZZZZZZZZZZZZZZZZZZZ"), "accepted", true},
        {"6 plan digest absent", erase("/plan_ref", "plan_digest"), misleading},
        {"6 plan digest in upper case", set("/plan_ref/plan_digest", std::string(64, 'F')), "accepted", true},
        {"7 benchmark id", set("/benchmark/id", "x"), misleading},
        {"8 files 4", set("/artifact/files_total", 4), misleading},
        {"8 files 3.0", set("/artifact/files_total", 3.0), misleading},
        {"9 artifact digest null", set("/artifact/digest", nullptr), misleading},
        {"9 artifact digest in upper case", set("/artifact/digest", std::string(64, 'B')), "accepted", true},
        {"10 objective total", set("/quality/objective_checks_total", 50), misleading},
        {"11 objective passed", set("/quality/objective_checks_passed", 50), misleading},
        {"12 objective percent", set("/quality/objective_percent", 99), misleading},
        {"static 6 of 7", set("/quality/static_checks/passed", 6), misleading},
        {"static total 8", set("/quality/static_checks/total", 8), misleading},
        {"visible 0 of 0", set("/quality/visible_gameplay", json{{"passed", 0}, {"total", 0}, {"viewports", 0}}),
         misleading},
        {"visible viewports 3.0", set("/quality/visible_gameplay/viewports", 3.0), misleading},
        {"hidden 5 of 6", set("/quality/hidden_holdout/total", 6), misleading},
        {"hidden missing", erase("/quality", "hidden_holdout"), misleading},
        {"13 subscription automation", set("/security/subscription_automation", true), misleading},
        {"14 attribution", set("/provenance/arrangement_attribution", "verified"), misleading},
        {"15 authorship verified", set("/provenance/artifact_authorship_verified", true), misleading},
        {"16 handoff trace retained", set("/provenance/handoff_trace_retained", true), misleading},
        {"17 independently authenticated", set("/provenance/independently_authenticated", true), misleading},
        {"18 not frozen", set("/security/artifact_frozen_before_hidden_suite_evaluation", false), misleading},
        {"19 workspace kept", set("/security/temporary_workspace_removed", false), misleading},
        {"20 unknown cost is zero", set("/cost/unknown_cost_is_zero", true), misleading},
        {"21 not comparable", set("/readiness/comparison_eligible", false), misleading},
        {"22 scientific", set("/readiness/scientific_eligible", true), misleading},
        {"23 winner", set("/readiness/winner_declared", true), misleading},
        {"24 elapsed 999", set("/timing/elapsed_ms", 999), misleading},
        {"24 elapsed 28,800,001", set("/timing/elapsed_ms", 28'800'001), misleading},
        {"24 elapsed 28,800,000", set("/timing/elapsed_ms", 28'800'000), "accepted", true},
        {"25 corrections 2.0", set("/autonomy/semantic_interventions", 2.0), std::string(kRunAutonomyMissing)},
        {"25 edits missing", erase("/autonomy", "manual_edits"), std::string(kRunAutonomyMissing)},
        {"25 clicks 500", set("/autonomy/permission_clicks", 500), "accepted", true},
        {"26 changed after sealing", set("/recorded_at_ms", 1), "Empreinte du run Stack Arena incoherente."},
        {"26 digest absent", erase("/integrity", "digest"), "Empreinte du run Stack Arena absente."},
        {"26 presented as a signature", set("/integrity/kind", "signature"),
         "Le controle d'integrite du run Stack Arena ne doit pas etre presente comme une signature."},
    };
    // Uses the same runner as the receipt table, so the handling of stale and renewed seals is
    // identical for both documents.
    run_document_cases(good_result(), cases, validate_stack_run_result);
}

}  // namespace korvanta::agent_bench::stack_documents_test
