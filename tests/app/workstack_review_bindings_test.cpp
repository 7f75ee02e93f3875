// The human review through the command table: the strict request read before
// the body, then the sealed review of a sealed receipt.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/workstack_arena_receipt.hpp"
#include "workstacks/workstack_review.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

TEST(RecordWorkstackHumanReviewBinding, ReadsStrictlyThenAnswersTheSealedReview) {
    // This one request is good in full and is reused three times: copied with an extra field, sent
    // as it is, then sent with a changed decision.
    json request{{"schema", "korvanta.workstack_human_review_request.v1"},
                 {"arena_result", test::arena::sealed_receipt()},
                 {"decision", "request_correction"},
                 {"reason_code", "new_public_run_requested"},
                 {"acknowledgements",
                  {{"receipt_metrics_reviewed", true},
                   {"limitations_reviewed", true},
                   {"no_visual_artifact_claimed", true},
                   {"no_delivery_or_winner_authorized", true}}}};
    test::FakeApp app;

    // The extra field goes on a copy, so the good request stays intact for the next call. The
    // "invalid args" prefix shows the refusal comes while the request is read, before the review
    // body.
    json extra = request;
    extra["comment"] = "texte libre";
    const CommandOutcome refused = test::call_sync("record_workstack_human_review", {{"request", extra}}, app);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "invalid args `request` for command `record_workstack_human_review`: unknown field `comment`, expected "
              "one of `schema`, `arena_result`, `decision`, `reason_code`, `acknowledgements`");

    const CommandOutcome out = test::call_sync("record_workstack_human_review", {{"request", request}}, app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value.begin().key(), "consequences");
    EXPECT_EQ(out.value["review"]["status"], "revision_requested");
    EXPECT_EQ(out.value["review_id"].get<std::string>().size(), 28u);
    // The answer must pass the module's own validator after conversion to plain json, so the seal
    // has to hold on the value the caller receives.
    EXPECT_TRUE(workstacks::validate_human_review_result(json(out.value)).has_value());

    // One trailing space is enough for a refusal: the decision is not trimmed. The message has no
    // "invalid args" prefix, so it comes from the body, after the request was read.
    request["decision"] = "request_correction ";
    const CommandOutcome padded = test::call_sync("record_workstack_human_review", {{"request", request}}, app);
    EXPECT_FALSE(padded.ok);
    EXPECT_EQ(padded.value, "Decision de revue humaine inconnue.");
}

}  // namespace
}  // namespace korvanta::app
