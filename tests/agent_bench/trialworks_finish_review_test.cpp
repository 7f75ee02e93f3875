/*
 * Takes the owner's finish review from request to sealed record: a request is read strictly,
 * checked in a fixed order of steps and turned into a record, which the receipt check then judges
 * on its own. The helpers build one good request around a run result that is made once and shared,
 * and the tests spoil copies of it. Answers are compared as whole strings, so the tables fix the
 * wording of each refusal and, where a document holds two faults, which step speaks first. The
 * receipt rows edit a finished record and may seal it again, which separates a refusal for a value
 * from a refusal for a stale digest.
 */
#include "agent_bench/trialworks_finish_review.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_stack_documents.hpp"
#include "core/document_checks.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace korvanta::agent_bench::finish_review_test {

using nlohmann::json;

// A fixed instant in milliseconds, not the clock: the review id is hashed from it, so a moving
// time would give another id on each run.
constexpr std::uint64_t kReviewedAt = 1'790'001'000'000;
using test::stack_attempts::kRunId;

// Folds success and failure into one string, so that a table row needs a single expected answer.
// The value itself is dropped; a test that needs it reads the result directly.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
    return result ? "accepted" : result.error();
}

// A sealed, accepted run result of the plan "Ring Alpha".
const json& accepted_run() {
    // Built on the first call and kept for the whole program, so the returned reference stays
    // valid and later calls cost nothing. Tests that spoil a run must copy it first, as every
    // other test reads the same object.
    static const json run = test::stack_attempts::run_result(test::stack_attempts::plan_of(kLaneSubscription));
    return run;
}

// ---- Requests ----

json rubric_json(std::array<int, 5> axes) {
    // Numbers meet names by position, in the order of kFinishAxes. For example {4, 4, 3, 3, 3}
    // gives 4 to visual_coherence and interaction_clarity and 3 to the other three. Reordering
    // kFinishAxes would shift the meaning of each array in these tests.
    json rubric = json::object();
    for (std::size_t i = 0; i < axes.size(); ++i) rubric[std::string(kFinishAxes[i])] = axes[i];
    return rubric;
}

// With `all` false only mobile_view_checked turns false. The other four stay true, so a refusal
// shows that a single false acknowledgement is enough.
json acknowledgements_json(bool all = true) {
    return json{{"artifact_opened_by_owner", true},
                {"desktop_view_checked", true},
                {"mobile_view_checked", all},
                {"subjective_non_blind_review_understood", true},
                {"objective_score_unchanged", true}};
}

// The default axes add up to 17, a mean of 3.4, which is a valid request in the "polished" band.
// Passing another run puts a spoiled run result under an otherwise good request.
json request_json(std::array<int, 5> axes = {4, 4, 3, 3, 3}, const json& run = accepted_run()) {
    return json{{"schema", kFinishReviewRequestSchema},
                {"run_result", run},
                {"rubric", rubric_json(axes)},
                {"acknowledgements", acknowledgements_json()}};
}

// For requests that the reader must accept, even when a later check refuses them. EXPECT is used
// because ASSERT cannot return from a function that gives back a value; after a failure the caller
// gets a default request instead of reading an empty result.
RecordTrialWorksFinishReviewRequest read_request(const json& value) {
    auto read = read_finish_review_request(value);
    EXPECT_TRUE(read.has_value()) << read.error();
    return read.value_or(RecordTrialWorksFinishReviewRequest{});
}

// Reads and records in one step, for requests expected to pass both. If recording fails, the
// failure is noted here with its message and a null json is returned; looking up a member in that
// constant null then throws and ends the test.
json record_of(const json& request, std::uint64_t at = kReviewedAt) {
    auto record = record_finish_review(read_request(request), at);
    EXPECT_TRUE(record.has_value()) << record.error();
    return record.value_or(json());
}

// Takes the document by value, so the caller's copy stays as it was. Writing through a pointer
// creates a last member that does not exist yet, which is how the row with "/rubric/sound" gets
// its unknown field.
json with(json value, std::string_view pointer, json replacement) {
    value[json::json_pointer(std::string(pointer))] = std::move(replacement);
    return value;
}

// ---- Reading ----

TEST(FinishReviewRequestReader, TheThreeRecordsAreStrict) {
    const json good = request_json();
    json extra_top = good;
    extra_top["note"] = "libre";
    json extra_ack = good;
    extra_ack["acknowledgements"]["screenshot_taken"] = true;
    // `with` can set a member but not remove one, so the missing field needs a copy of its own. A
    // missing acknowledgement is refused here by the reader, while a false one is read and refused
    // later by the request check.
    json no_ack = good;
    no_ack["acknowledgements"].erase("objective_score_unchanged");
    // The reader judges types and not meaning. 2.0 is refused although it equals 2, because it is
    // written as a floating point number; 300 does not fit a u8, while 255 does and passes. A
    // record may also come as an array with its values in member order, provided the length is
    // exact: 4 and 6 values for the rubric are both refused, each with its own message.
    const struct {
        const char* name;
        json request;
        std::string answer;
    } rows[] = {
        {"axis 2", with(good, "/rubric/desktop_finish", 2), "accepted"},
        {"axis 2.5", with(good, "/rubric/desktop_finish", 2.5), "invalid type: floating point `2.5`, expected u8"},
        {"axis 2.0", with(good, "/rubric/desktop_finish", 2.0), "invalid type: floating point `2.0`, expected u8"},
        {"axis -1", with(good, "/rubric/desktop_finish", -1), "invalid value: integer `-1`, expected u8"},
        {"axis 300", with(good, "/rubric/desktop_finish", 300), "invalid value: integer `300`, expected u8"},
        {"axis \"2\"", with(good, "/rubric/desktop_finish", "2"), "invalid type: string \"2\", expected u8"},
        {"axis 255 read, checked later", with(good, "/rubric/desktop_finish", 255), "accepted"},
        {"unknown request member", extra_top,
         "unknown field `note`, expected one of `schema`, `run_result`, `rubric`, `acknowledgements`"},
        {"unknown rubric member", with(good, "/rubric/sound", 3),
         "unknown field `sound`, expected one of `visual_coherence`, `interaction_clarity`, `desktop_finish`, "
         "`mobile_finish`, `perceived_responsiveness`"},
        {"unknown acknowledgement", extra_ack,
         "unknown field `screenshot_taken`, expected one of `artifact_opened_by_owner`, `desktop_view_checked`, "
         "`mobile_view_checked`, `subjective_non_blind_review_understood`, `objective_score_unchanged`"},
        {"missing acknowledgement", no_ack, "missing field `objective_score_unchanged`"},
        {"acknowledgement as text", with(good, "/acknowledgements/desktop_view_checked", "true"),
         "invalid type: string \"true\", expected a boolean"},
        {"rubric as an array", with(good, "/rubric", json::array({4, 4, 3, 3, 3})), "accepted"},
        {"rubric array of 4", with(good, "/rubric", json::array({4, 4, 3, 3})),
         "invalid length 4, expected struct FinishRubricInput with 5 elements"},
        {"rubric array of 6", with(good, "/rubric", json::array({4, 4, 3, 3, 3, 3})),
         "invalid length 6, expected fewer elements in array"},
        {"request as an array",
         json::array({kFinishReviewRequestSchema, accepted_run(), json::array({1, 1, 1, 1, 1}),
                      json::array({true, true, true, true, true})}),
         "accepted"},
        {"request as text", json("revue"),
         "invalid type: string \"revue\", expected struct RecordTrialWorksFinishReviewRequest"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(read_finish_review_request(row.request)), row.answer);
    }
    // Five different values show which position feeds which field. The accepted array row above
    // repeats 4 and 3, so two swapped fields could go unseen there; here index 1 must land in
    // interaction_clarity and index 4 in perceived_responsiveness.
    const auto read = read_finish_review_request(with(good, "/rubric", json::array({0, 1, 2, 3, 4})));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rubric.interaction_clarity, 1);
    EXPECT_EQ(read->rubric.perceived_responsiveness, 4);
    // The reader hands the run result on as the json it received, without judging it. That is why
    // the text "run" in the next test gets through the reader and is refused only by the request
    // check.
    EXPECT_EQ(read->run_result.get(), accepted_run());
}

// ---- The request check ----

TEST(FinishReviewRequestCheck, StepsRunInOrder) {
    // Three of the requests below hold two faults, and the answer tells which step came first: a
    // wrong schema with a broken run, a broken run with an axis of 7, and an axis of 5 with a
    // false acknowledgement. Giving such a request one fault only would no longer prove the order.
    json broken_run = accepted_run();
    broken_run["artifact"]["files_total"] = 4;
    json no_ack = request_json({5, 0, 0, 0, 0});
    no_ack["acknowledgements"] = acknowledgements_json(false);
    json bad_axis_and_run = request_json({7, 0, 0, 0, 0}, broken_run);
    json bad_schema_and_run = request_json({0, 0, 0, 0, 0}, broken_run);
    // This is the schema of the finished record, not of the request, so the two kinds of document
    // cannot stand in for each other.
    bad_schema_and_run["schema"] = "korvanta.trialworks_stack_finish_review.v1";
    // The axes are good here, so the false acknowledgement is the only thing left to refuse.
    json false_ack = request_json();
    false_ack["acknowledgements"] = acknowledgements_json(false);
    const struct {
        const char* name;
        json request;
        std::string answer;
    } rows[] = {
        {"schema first", bad_schema_and_run, "Contrat de revue de finition TrialWorks invalide."},
        {"run result before the rubric", bad_axis_and_run, "Recu TrialWorks Stack Arena trompeur."},
        {"run result not a document", request_json({1, 1, 1, 1, 1}, json("run")), "Tache du run TrialWorks absente."},
        {"rubric before the acknowledgements", no_ack, "Chaque axe de finition doit etre note de 0 a 4."},
        {"an acknowledgement false", false_ack, "Tous les accuses de revue de finition sont requis."},
        {"all good", request_json(), "accepted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The reader must accept all these requests, the axes of 5 and 7 included: the limit of 4
        // belongs to the check that follows.
        const auto request = read_request(row.request);
        const auto checked = validate_finish_review_request(request);
        EXPECT_EQ(checked ? "accepted" : checked.error(), row.answer);
        // Recording has to give the same first answer as the check alone, so a caller that goes
        // straight to record_finish_review gets no record from a bad request.
        EXPECT_EQ(outcome(record_finish_review(request, kReviewedAt)), row.answer);
    }
}

// ---- The record ----

TEST(FinishReviewRecord, BandFollowsTheSumOfTheAxes) {
    // The mean in tenths is the sum times ten over five axes, so twice the sum: {4, 4, 4, 2, 0}
    // adds up to 14 and gives 28. Tenths are therefore even, and the rows stand on both sides of
    // each border: 8 and 10, 18 and 20, 28 and 30, 34 and 36. That same row shows that an axis at
    // 0 does not pull the band down by itself.
    const struct {
        std::array<int, 5> axes;
        std::uint64_t tenths;
        std::string_view band;
        std::string_view mean;
    } rows[] = {
        {{0, 0, 0, 0, 0}, 0, "not_usable", "0,0"},  {{1, 1, 1, 1, 0}, 8, "not_usable", "0,8"},
        {{1, 1, 1, 1, 1}, 10, "rough", "1,0"},      {{3, 3, 3, 0, 0}, 18, "rough", "1,8"},
        {{2, 2, 2, 2, 2}, 20, "acceptable", "2,0"}, {{4, 4, 4, 2, 0}, 28, "acceptable", "2,8"},
        {{3, 3, 3, 3, 3}, 30, "polished", "3,0"},   {{4, 4, 3, 3, 3}, 34, "polished", "3,4"},
        {{4, 4, 4, 3, 3}, 36, "excellent", "3,6"},  {{4, 4, 4, 4, 4}, 40, "excellent", "4,0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tenths);
        const json record = record_of(request_json(row.axes));
        EXPECT_EQ(record["assessment"]["owner_finish_mean_tenths"], row.tenths);
        EXPECT_EQ(record["assessment"]["owner_finish_band"], row.band);
        EXPECT_EQ(record["assessment"]["axes"], rubric_json(row.axes));
        // The text form is built from the tenths with a decimal comma, and a mean below one keeps
        // its leading zero: 8 becomes "0,8".
        EXPECT_EQ(finish_mean_text(row.tenths), row.mean);
    }
}

TEST(FinishReviewRecord, CarriesTheRunReferenceAndTheFixedContract) {
    const json record = record_of(request_json());
    const json& run = accepted_run();
    EXPECT_EQ(outcome(validate_finish_review_receipt(record)), "accepted");
    // The member counts in this test catch an added member, which comparisons of single fields
    // would not notice. A new member in the record means changing the count here and the set that
    // the receipt check accepts.
    EXPECT_EQ(record.size(), 9u);
    EXPECT_EQ(record["schema"], "korvanta.trialworks_stack_finish_review.v1");
    EXPECT_EQ(record["contract_version"], "2026-07-29");
    EXPECT_EQ(record["recorded_at_ms"], kReviewedAt);
    // Compared as a whole object, so both the set of members and their values are fixed. The
    // digests are taken from the run itself, which ties the record to this run, its plan and its
    // artifact.
    EXPECT_EQ(record["source_ref"], (json{{"schema", run["schema"]},
                                          {"run_id", kRunId},
                                          {"run_integrity_digest", run["integrity"]["digest"]},
                                          {"plan_id", run["plan_ref"]["plan_id"]},
                                          {"plan_digest", run["plan_ref"]["plan_digest"]},
                                          {"artifact_digest", run["artifact"]["digest"]},
                                          {"benchmark_id", "dezize-dara-v1"},
                                          {"task_id", "dezize-dara-greenfield-v1"},
                                          {"task_family", "greenfield_browser_game"},
                                          {"objective_checks_passed", 51},
                                          {"objective_checks_total", 51}}));
    const json& assessment = record["assessment"];
    EXPECT_EQ(assessment.size(), 13u);
    EXPECT_EQ(assessment["scale"],
              (json{{"minimum", 0}, {"maximum", 4}, {"meaning", "owner_observed_finish_not_objective_quality"}}));
    EXPECT_EQ(assessment["method"], "structured_non_blind_owner_review");
    for (const char* flag : {"artifact_visual_inspected", "desktop_checked", "mobile_checked"}) {
        EXPECT_EQ(assessment[flag], true) << flag;
    }
    for (const char* flag : {"blind_review", "independent_reviewer", "repeated_review"}) {
        EXPECT_EQ(assessment[flag], false) << flag;
    }
    EXPECT_EQ(record["consequences"].size(), 8u);
    for (const auto& [name, value] : record["consequences"].items()) EXPECT_EQ(value, false) << name;
    EXPECT_EQ(record["security"].size(), 10u);
    for (const auto& [name, value] : record["security"].items()) {
        // The right side is true for one name only, so this asks for native_confirmation_recorded
        // to be true and for the other nine flags to be false.
        EXPECT_EQ(value, name == "native_confirmation_recorded") << name;
    }
    EXPECT_EQ(record["integrity"].size(), 6u);
    EXPECT_EQ(record["integrity"]["kind"], "integrity_digest_not_signature");
    // The result equals the string only when it holds a value, so this line asks for a successful
    // verification and for the digest written in the record at once.
    EXPECT_EQ(verify_stack_document_integrity(record, "de finition"), record["integrity"]["digest"].get<std::string>());
    // Nothing of the run beyond the reference.
    EXPECT_EQ(record.dump().find(run["artifact"].dump()), std::string::npos);
}

TEST(FinishReviewRecord, IdentityIsTheDigestOfRunRubricAndInstant) {
    const json record = record_of(request_json({4, 4, 3, 3, 3}));
    const std::string run_digest = accepted_run()["integrity"]["digest"];
    // The seed is the compact JSON of the three parts with keys in alphabetical order, as nlohmann
    // json writes a default object. It is spelled out by hand so that a change of key order,
    // spacing or member names shows up as another id.
    const std::string seed = R"({"recorded_at_ms":)" + std::to_string(kReviewedAt) +
                             R"(,"rubric":{"desktop_finish":3,"interaction_clarity":4,"mobile_finish":3,)"
                             R"("perceived_responsiveness":3,"visual_coherence":4},"run_integrity_digest":")" +
                             run_digest + "\"}";
    // Only the first 24 of the 64 hex characters are kept, so an id is the prefix "twsfr-" and 24
    // characters.
    EXPECT_EQ(record["review_id"], "twsfr-" + core::sha256_hex(seed).substr(0, 24));
    EXPECT_EQ(record_of(request_json({4, 4, 3, 3, 3}))["review_id"], record["review_id"]);
    EXPECT_NE(record_of(request_json({4, 4, 3, 3, 3}), kReviewedAt + 1)["review_id"], record["review_id"]);
    // These axes also add up to 17, so the mean and the band are the same as before. The id still
    // differs, because each axis enters the seed and not just their sum.
    EXPECT_NE(record_of(request_json({4, 3, 4, 3, 3}))["review_id"], record["review_id"]);
}

TEST(FinishReviewRecord, EdgesOfTheSource) {
    // A run result without a plan id (re-sealed: its check does not read it).
    json run = accepted_run();
    run["plan_ref"].erase("plan_id");
    // Removing a member makes the stored digest stale, so the run is sealed again before it goes
    // into a request.
    ASSERT_TRUE(seal_stack_document(run).has_value());
    const json record = record_of(request_json({2, 2, 2, 2, 2}, run));
    // The member is kept with null instead of being left out. The receipt check wants the full set
    // of source members and refuses a source without plan_id, but it does not look at the value.
    EXPECT_TRUE(record["source_ref"]["plan_id"].is_null());
    EXPECT_EQ(outcome(validate_finish_review_receipt(record)), "accepted");

    // A clock before 1970 gives 0, which the record's own check refuses.
    EXPECT_EQ(outcome(record_finish_review(read_request(request_json()), 0)), "Recu de finition TrialWorks trompeur.");
}

// ---- The receipt check ----

struct Change {
    const char* name;
    // Works on the row's own copy of the record, before any new seal.
    std::function<void(json&)> edit;
    // True recomputes the digest after the edit, so a refusal can only come from the value and an
    // accepted row is not stopped by a stale digest. False leaves the old digest: a row that still
    // answers for its shape or value shows that those checks run before the digest.
    bool reseal;
    std::string answer;
};

// Returns an edit to be run later, so the pointer text is copied into the lambda: a string_view
// could outlive the characters it refers to.
std::function<void(json&)> set(std::string_view pointer, json value) {
    return [pointer = std::string(pointer), value](json& doc) { doc[json::json_pointer(pointer)] = value; };
}
// An empty pointer means the document itself, which lets the same helper drop a top member or a
// nested one.
std::function<void(json&)> erase(std::string_view pointer, std::string member) {
    return [pointer = std::string(pointer), member](json& doc) {
        (pointer.empty() ? doc : doc[json::json_pointer(pointer)]).erase(member);
    };
}
// The new member is false on purpose. The consequences are all false in a good record, so "ranked"
// can be refused there only for being an unexpected name, not for its value.
std::function<void(json&)> add(std::string_view pointer, std::string member) {
    return [pointer = std::string(pointer), member](json& doc) {
        (pointer.empty() ? doc : doc[json::json_pointer(pointer)])[member] = false;
    };
}

// The rows follow the order of the check: the shape of each object, then the values, then the
// digest. A row put in the wrong group, or with the wrong reseal flag, can pass for a reason other
// than the one its name gives.
TEST(FinishReviewReceiptCheck, EachStepAnswersItsMessage) {
    const std::string misleading = "Recu de finition TrialWorks trompeur.";
    const std::string repair_axes = "/assessment/axes";
    const Change rows[] = {
        // Shapes, in order.
        {"not an object", [](json& doc) { doc = json::array(); }, false, "Objet recu de finition absent."},
        {"extra top member", add("", "note"), false, "Champs recu de finition inattendus."},
        // The document's member set is checked first, so a missing source
        // is a wrong set; a source that is not an object is absent.
        {"no source", erase("", "source_ref"), false, "Champs recu de finition inattendus."},
        {"source null", set("/source_ref", nullptr), false, "Objet source de finition absent."},
        {"source short", erase("/source_ref", "plan_id"), false, "Champs source de finition inattendus."},
        {"assessment text", set("/assessment", "x"), false, "Objet evaluation de finition absent."},
        {"assessment extra", add("/assessment", "comment"), false, "Champs evaluation de finition inattendus."},
        {"scale extra", add("/assessment/scale", "step"), false, "Champs echelle de finition inattendus."},
        {"axes short", erase(repair_axes, "mobile_finish"), false, "Champs axes de finition inattendus."},
        {"consequences extra", add("/consequences", "ranked"), false, "Champs consequences de finition inattendus."},
        {"security short", erase("/security", "network_used"), false, "Champs securite de finition inattendus."},
        {"integrity seventh", add("/integrity", "signature"), false, "Champs integrite de finition inattendus."},
        // Values: each departure is misleading, before any digest.
        {"schema", set("/schema", "korvanta.trialworks_stack_finish_review.v2"), false, misleading},
        {"contract version", set("/contract_version", "2026-07-30"), false, misleading},
        {"review id 23", set("/review_id", "twsfr-" + std::string(23, 'a')), false, misleading},
        {"review id 25", set("/review_id", "twsfr-" + std::string(25, 'a')), false, misleading},
        {"review id prefix", set("/review_id", "twsfx-" + std::string(24, 'a')), false, misleading},
        {"review id letters", set("/review_id", "twsfr-" + std::string(24, 'z')), true, "accepted"},
        {"recorded 0", set("/recorded_at_ms", 0), true, misleading},
        {"recorded float", set("/recorded_at_ms", 1.5), true, misleading},
        {"source schema", set("/source_ref/schema", "korvanta.trialworks_stack_failure_receipt.v1"), true, misleading},
        {"run id prefix", set("/source_ref/run_id", "twsf-0123456789abcdef01234567"), true, misleading},
        {"run digest short", set("/source_ref/run_integrity_digest", std::string(63, 'a')), true, misleading},
        {"plan digest upper case", set("/source_ref/plan_digest", std::string(64, 'A')), true, "accepted"},
        {"artifact digest g", set("/source_ref/artifact_digest", std::string(63, 'a') + "g"), true, misleading},
        {"benchmark", set("/source_ref/benchmark_id", "dezize-dara-v2"), true, misleading},
        {"task pair crossed", set("/source_ref/task_id", "dezize-dara-repair-v1"), true, misleading},
        {"repair pair",
         [](json& doc) {
             // Task id and family are valid only as a pair. Both move together here and the record
             // is accepted, while the row above changes the id alone and is refused.
             doc["source_ref"]["task_id"] = "dezize-dara-repair-v1";
             doc["source_ref"]["task_family"] = "maintenance_browser_game";
         },
         true, "accepted"},
        {"plan id not examined", set("/source_ref/plan_id", 7), true, "accepted"},
        {"checks 50 of 50",
         [](json& doc) {
             // Both counts are lowered together, so passed still equals total. The refusal shows
             // that equality is not enough and that the expected count of 51 is checked too.
             doc["source_ref"]["objective_checks_passed"] = 50;
             doc["source_ref"]["objective_checks_total"] = 50;
         },
         true, misleading},
        {"checks 51.0", set("/source_ref/objective_checks_total", 51.0), false, misleading},
        {"scope", set("/assessment/scope", "owner_observed"), true, misleading},
        {"reviewer role", set("/assessment/reviewer_role", "panel"), true, misleading},
        {"method", set("/assessment/method", "blind_review"), true, misleading},
        {"scale maximum", set("/assessment/scale/maximum", 5), true, misleading},
        {"scale meaning", set("/assessment/scale/meaning", "quality"), true, misleading},
        {"axis written 3.0", set("/assessment/axes/mobile_finish", 3.0), false, misleading},
        {"axis 5, mean and band kept coherent",
         [](json& doc) {
             // With mobile_finish at 5 the sum is 4 + 4 + 3 + 5 + 3 = 19, so the mean is 38 and
             // the band "excellent". As the three agree and the record is sealed again, only the
             // limit of 4 on an axis is left to refuse it.
             doc["assessment"]["axes"]["mobile_finish"] = 5;
             doc["assessment"]["owner_finish_mean_tenths"] = 38;
             doc["assessment"]["owner_finish_band"] = "excellent";
         },
         true, misleading},
        {"axis 4 turned 3", set("/assessment/axes/visual_coherence", 3), false, misleading},
        {"mean 35", set("/assessment/owner_finish_mean_tenths", 35), true, misleading},
        {"band excellent at 34", set("/assessment/owner_finish_band", "excellent"), true, misleading},
        {"inspection flag", set("/assessment/mobile_checked", false), true, misleading},
        {"review flag", set("/assessment/independent_reviewer", true), true, misleading},
        {"consequence", set("/consequences/pareto_eligible", true), true, misleading},
        {"confirmation not recorded", set("/security/native_confirmation_recorded", false), true, misleading},
        {"a security flag true", set("/security/screenshot_stored", true), true, misleading},
        {"algorithm", set("/integrity/algorithm", "SHA-512"), false, misleading},
        {"kind", set("/integrity/kind", "signature"), false, misleading},
        {"provenance", set("/integrity/provenance_authenticated", true), false, misleading},
        // The digest.
        {"digest 63", set("/integrity/digest", std::string(63, 'a')), false, "Empreinte de finition absente."},
        {"digest number", set("/integrity/digest", 7), false, "Empreinte de finition absente."},
        {"digest upper case",
         [](json& doc) {
             std::string digest = doc["integrity"]["digest"];
             // The cast to unsigned char is needed because toupper is undefined for a negative
             // char. The result still has 64 hex characters, so it is not taken for an absent
             // digest; it fails on the comparison, which is sensitive to case.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             doc["integrity"]["digest"] = digest;
         },
         false, "Empreinte de finition incoherente."},
        {"recorded moved by one", set("/recorded_at_ms", kReviewedAt + 1), false, "Empreinte de finition incoherente."},
        {"unchanged", [](json&) {}, false, "accepted"},
    };
    // Several rows rely on these axes: the sum of 17 gives a mean of 34 and the band "polished",
    // from which "mean 35", "band excellent at 34" and "axis 5" depart. Other axes here would mean
    // working those rows out again.
    const json record = record_of(request_json({4, 4, 3, 3, 3}));
    for (const Change& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so that one edit never carries over into the next.
        json doc = record;
        row.edit(doc);
        // The seal must come after the edit, since it covers the edited content. A failed seal
        // stops the test, because the answer would then no longer speak for the value under test.
        if (row.reseal) ASSERT_TRUE(seal_stack_document(doc).has_value());
        EXPECT_EQ(outcome(validate_finish_review_receipt(doc)), row.answer);
    }
}

}  // namespace korvanta::agent_bench::finish_review_test
