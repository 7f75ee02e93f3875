// The finish review through the command table, with scripted dialogs: the
// strict request read before the body, every refusal before the dialog, the
// dialog's words and answers, and the record once the person confirmed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_finish_review.hpp"
#include "agent_bench/trialworks_stack_arena.hpp"
#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "core/time.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace korvanta::app::finish_review_bindings_test {

using nlohmann::json;
namespace fs = std::filesystem;
namespace ab = agent_bench;

constexpr std::string_view kCommand = "record_trialworks_stack_finish_review";

// A sealed, accepted run result of the plan "Ring Alpha".
json accepted_run() { return test::stack_attempts::run_result(test::stack_attempts::plan_of(ab::kLaneSubscription)); }

// The default scores add up to 17 over five axes, a mean of 3.4, which the tests below expect as
// "3,4/4" in the dialog and as 34 tenths in the record. The rubric may also be passed as an array
// of five scores in the same order.
json review_request(const json& run, json rubric = {{"visual_coherence", 4},
                                                    {"interaction_clarity", 4},
                                                    {"desktop_finish", 3},
                                                    {"mobile_finish", 3},
                                                    {"perceived_responsiveness", 3}}) {
    return json{{"schema", "korvanta.trialworks_stack_finish_review_request.v1"},
                {"run_result", run},
                {"rubric", std::move(rubric)},
                {"acknowledgements",
                 {{"artifact_opened_by_owner", true},
                  {"desktop_view_checked", true},
                  {"mobile_view_checked", true},
                  {"subjective_non_blind_review_understood", true},
                  {"objective_score_unchanged", true}}}};
}

// Takes the document by value, so the caller's copy stays intact. Indexing by pointer creates a
// missing last member, which is how the rows below add unknown fields as well as replace known
// ones.
json with(json value, std::string_view pointer, json replacement) {
    value[json::json_pointer(std::string(pointer))] = std::move(replacement);
    return value;
}

class TrialWorksFinishReviewBindings : public ::testing::Test {
protected:
    // The override names a directory that the fixture itself does not create, so its existence
    // after a call would show that something was written.
    void SetUp() override { core::set_app_data_dir_override(data); }
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    CommandOutcome call(json request) { return test::call_async(kCommand, json{{"request", std::move(request)}}, app); }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. An answer that is
    // not a string is dumped rather than converted, so an unexpected success shows up as a
    // readable mismatch instead of an exception.
    std::string refusal(json request) {
        const CommandOutcome out = call(std::move(request));
        EXPECT_FALSE(out.ok) << out.value.dump();
        return out.value.is_string() ? out.value.get<std::string>() : out.value.dump();
    }

    test::TempDir temp{"kvh-finish-review-bindings"};
    // Initialised from `temp`, which must therefore stay declared above it.
    fs::path data = temp.path() / "app-data";
    test::FakeApp app;
    // Built once per test and kept const; tests that need a different run alter a copy.
    const json run = accepted_run();
};

TEST_F(TrialWorksFinishReviewBindings, RefusedRequestsOpenNoDialog) {
    const std::string prefix = "invalid args `request` for command `record_trialworks_stack_finish_review`: ";
    const json good = review_request(run);
    json broken_run = run;
    // Changed without sealing again, so the receipt no longer matches what was sealed.
    broken_run["quality"]["objective_checks_passed"] = 50;
    json late = review_request(run);
    late["acknowledgements"]["objective_score_unchanged"] = false;
    // Rows with two faults pin the order of the checks: a bad run result is reported before an
    // axis out of range, and an axis out of range before a missing acknowledgement. The axis is
    // also checked twice: 300 does not fit a u8 and fails in the reader, while 5 and 7 fit and
    // reach the later checks, where the limit is 4.
    const struct {
        const char* name;
        json request;
        std::string answer;
    } rows[] = {
        {"axis 2.5", with(good, "/rubric/mobile_finish", 2.5),
         prefix + "invalid type: floating point `2.5`, expected u8"},
        {"axis -1", with(good, "/rubric/mobile_finish", -1), prefix + "invalid value: integer `-1`, expected u8"},
        {"axis 300", with(good, "/rubric/mobile_finish", 300), prefix + "invalid value: integer `300`, expected u8"},
        {"axis \"2\"", with(good, "/rubric/mobile_finish", "2"), prefix + "invalid type: string \"2\", expected u8"},
        {"unknown acknowledgement", with(good, "/acknowledgements/screenshot_taken", true),
         prefix +
             "unknown field `screenshot_taken`, expected one of `artifact_opened_by_owner`, `desktop_view_checked`, "
             "`mobile_view_checked`, `subjective_non_blind_review_understood`, `objective_score_unchanged`"},
        {"unknown request member", with(good, "/comment", "joli"),
         prefix + "unknown field `comment`, expected one of `schema`, `run_result`, `rubric`, `acknowledgements`"},
        {"schema", with(good, "/schema", "korvanta.trialworks_stack_finish_review.v1"),
         "Contrat de revue de finition TrialWorks invalide."},
        {"run result and axis 7", with(review_request(broken_run), "/rubric/desktop_finish", 7),
         "Recu TrialWorks Stack Arena trompeur."},
        {"axis 5 and an acknowledgement false", with(late, "/rubric/desktop_finish", 5),
         "Chaque axe de finition doit etre note de 0 a 4."},
        {"an acknowledgement false", late, "Tous les accuses de revue de finition sont requis."},
    };
    // A yes is queued on purpose: a bad request that got as far as the dialog would be confirmed,
    // and the row would fail instead of passing on a dialog error.
    app.scripted().confirms = {true};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.request), row.answer);
    }
    EXPECT_TRUE(app.scripted().asked.empty()) << "a refused request opened the dialog";

    // The request is valid here, so the missing window alone causes the refusal, and it too comes
    // before any dialog.
    app.main_window = false;
    EXPECT_EQ(refusal(good), "Fenêtre native Korvanta indisponible.");
    EXPECT_TRUE(app.scripted().asked.empty());
}

TEST_F(TrialWorksFinishReviewBindings, TheDialogNamesTheArrangementAndTheMean) {
    using Answer = std::expected<bool, core::DialogFault>;
    // Answers are used up in order, one per call: a plain no, a fault with its own text, then the
    // fault for a missing window. The fault's text is replaced by a fixed message, while the
    // missing window gives the same answer as having no main window at all.
    app.scripted().confirms = {Answer(false), Answer(std::unexpect, std::string("GTK en panne")),
                               Answer(std::unexpect, core::DialogFault::no_window())};
    EXPECT_EQ(refusal(review_request(run)), "Revue de finition annulee.");
    EXPECT_EQ(refusal(review_request(run)), "Dialogue natif de finition interrompu.");
    EXPECT_EQ(refusal(review_request(run)), "Fenêtre native Korvanta indisponible.");
    // No scripted answer left: the dialog fails.
    EXPECT_EQ(refusal(review_request(run)), "Dialogue natif de finition interrompu.");

    ASSERT_EQ(app.scripted().asked.size(), 4u);
    // A reference into the list of recorded questions, not to be used once the loop below clears
    // that list.
    const core::ConfirmationRequest& asked = app.scripted().asked[0];
    EXPECT_EQ(asked.title, "Enregistrer cette finition observée ?");
    // The mean is 17 / 5 = 3.4, written with a French decimal comma.
    EXPECT_EQ(asked.message,
              "Enregistrer votre revue de finition de « Ring Alpha » (3,4/4) ? Cette observation est subjective, non "
              "aveugle et séparée des 51 checks objectifs. Elle ne modifie ni le classement ni le Pareto.");
    EXPECT_EQ(asked.ok_label, "Enregistrer localement");
    EXPECT_EQ(asked.cancel_label, "Annuler");

    // The label: a text, even empty, else "cet arrangement"; the mean with
    // one decimal.
    json unnamed = run;
    unnamed["plan_ref"]["label"] = nullptr;
    // The label is part of the sealed document, so the run is sealed again after the edit; the
    // dialog is only reached with a run that passes its checks.
    ASSERT_TRUE(ab::seal_stack_document(unnamed).has_value());
    json empty = run;
    empty["plan_ref"]["label"] = "";
    ASSERT_TRUE(ab::seal_stack_document(empty).has_value());
    // The two ends of the scale, 20 / 5 and 0 / 5, show that the decimal is kept even when the
    // mean is whole.
    const json all_four = json::array({4, 4, 4, 4, 4});
    const json all_zero = json::array({0, 0, 0, 0, 0});
    const struct {
        json request;
        std::string fragment;
    } rows[] = {
        {review_request(unnamed, all_four), "de « cet arrangement » (4,0/4) ?"},
        {review_request(empty, all_zero), "de «  » (0,0/4) ?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fragment);
        // Emptied for each row, so that the count of one and index 0 refer to this row's question.
        app.scripted().asked.clear();
        // Declining is enough, since the message has been recorded by the time the answer is
        // given.
        app.scripted().confirms = {false};
        EXPECT_EQ(refusal(row.request), "Revue de finition annulee.");
        ASSERT_EQ(app.scripted().asked.size(), 1u);
        EXPECT_NE(app.scripted().asked[0].message.find(row.fragment), std::string::npos)
            << app.scripted().asked[0].message;
    }
}

TEST_F(TrialWorksFinishReviewBindings, AConfirmedReviewIsSealedAndNothingIsKept) {
    app.scripted().confirms = {true};
    // Clock readings on either side of the call bound the recorded time, so no fixed timestamp is
    // needed.
    const std::uint64_t before = core::to_json_u64(core::now_ms());
    const CommandOutcome recorded = call(review_request(run));
    const std::uint64_t after = core::to_json_u64(core::now_ms());
    ASSERT_TRUE(recorded.ok) << recorded.value.dump();
    // Parentheses are deliberate: with braces, nlohmann's list constructor can wrap the value in a
    // one-element array.
    const json record(recorded.value);
    EXPECT_TRUE(ab::validate_finish_review_receipt(record).has_value());
    const std::uint64_t at = record["recorded_at_ms"];
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    // The record refers to the run through its integrity digest, which ties the review to that
    // exact sealed result.
    EXPECT_EQ(record["source_ref"]["run_integrity_digest"], run["integrity"]["digest"]);
    // Stored as an integer in tenths: 17 * 10 / 5 = 34.
    EXPECT_EQ(record["assessment"]["owner_finish_mean_tenths"], 34);
    EXPECT_EQ(record["assessment"]["owner_finish_band"], "polished");
    EXPECT_EQ(record["security"]["native_confirmation_recorded"], true);
    EXPECT_EQ(app.scripted().asked.size(), 1u);
    // Even a confirmed review leaves the data directory uncreated; the record is handed back in
    // the answer.
    EXPECT_FALSE(fs::exists(data));
}

}  // namespace korvanta::app::finish_review_bindings_test
