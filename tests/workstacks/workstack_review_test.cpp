/*
 * Exercises the human review of a sealed arena receipt, from classifying a decision to recording
 * it and validating the stored result. The tests start from one acceptable request and change one
 * thing at a time, so each expected message can be traced to a single cause. The recorder takes
 * its clock value as an argument, which makes ids and digests repeatable. A result made by the
 * recorder is also the starting document for the validator's test, where it is edited and usually
 * sealed again before being checked.
 */
#include "workstacks/workstack_review.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/canonical_json.hpp"
#include "support/expect_answer.hpp"
#include "support/trialworks_proofs.hpp"
#include "support/workstack_arena_receipt.hpp"

namespace korvanta::workstacks {
namespace {

using nlohmann::json;
namespace fixture = test::arena;

// Milliseconds. The expected values in the recording test repeat this number as a literal, so the
// two must change together.
constexpr core::u128 kRecordedAt = 1783000090000;

// Exactly these keys, each the boolean true, let a request through. The refusal test copies this
// object and adds, removes or alters one entry, so a new required acknowledgement has to be added
// here first or the otherwise valid requests start failing.
json review_acknowledgements() {
    return json{{"receipt_metrics_reviewed", true},
                {"limitations_reviewed", true},
                {"no_visual_artifact_claimed", true},
                {"no_delivery_or_winner_authorized", true}};
}

// The defaults together form a request that can be recorded. Decision and reason have to be
// changed as a pair: passing only "request_correction" would leave the acceptance reason in place,
// and that pair is refused.
RecordWorkstackHumanReviewRequest review_request(std::string decision = "accept_for_future_comparison",
                                                 std::string reason = "signed_public_receipt_accepted",
                                                 json acks = review_acknowledgements(),
                                                 json receipt = fixture::sealed_receipt()) {
    // Filled by position: schema, receipt, decision, reason, acknowledgements. Decision and reason
    // are both strings, so swapping them would still compile.
    return {std::string(kHumanReviewRequestSchema), std::move(receipt), std::move(decision), std::move(reason),
            std::move(acks)};
}

TEST(HumanReview, DecisionTable) {
    const struct {
        const char* decision;
        const char* reason;
        const char* status;  // nullptr: unknown
        // The rows for unknown pairs leave these out. They are then false and are not compared,
        // because the loop moves on once it has seen that no value came back.
        bool comparison, rerun, rejected;
    } rows[] = {
        {"accept_for_future_comparison", "signed_public_receipt_accepted", "accepted_for_future_comparison", true,
         false, false},
        {"request_correction", "new_public_run_requested", "revision_requested", false, true, false},
        {"reject_run", "signed_public_receipt_rejected", "rejected_by_human", false, false, true},
        {"request_correction", "signed_public_receipt_accepted", nullptr},
        {"Accept_for_future_comparison", "signed_public_receipt_accepted", nullptr},
        {"reject_run ", "signed_public_receipt_rejected", nullptr},
        {"approve_delivery", "signed_public_receipt_accepted", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.decision) + " / " + row.reason);
        // The pair is matched exactly. "request_correction" with the acceptance reason gives no
        // value although each word is known on its own, and so does "reject_run " with its
        // trailing space.
        const auto decided = classify_review_decision(row.decision, row.reason);
        if (row.status == nullptr) {
            EXPECT_FALSE(decided.has_value());
            continue;
        }
        // Stops the test here, since the lines below dereference the result.
        ASSERT_TRUE(decided.has_value());
        EXPECT_EQ(decided->status, row.status);
        EXPECT_EQ(decided->comparison_eligible, row.comparison);
        EXPECT_EQ(decided->rerun_recommended, row.rerun);
        EXPECT_EQ(decided->run_rejected, row.rejected);
    }
}

TEST(HumanReview, RecordsASealedVerdictOfTheReceipt) {
    // The request builds its own receipt through the default argument. Comparing the review with
    // this copy works only while sealed_receipt() gives the same document on each call.
    const json receipt = fixture::sealed_receipt();
    const auto review =
        record_human_review_at(review_request("reject_run", "signed_public_receipt_rejected"), kRecordedAt);
    ASSERT_TRUE(review.has_value()) << review.error();
    test::expect_answer(validate_human_review_result(*review), "");

    // Recomputes the id independently of the recorder. The digest covers the receipt's integrity
    // digest, the decision, the reason and the time, and the id is "wsr-" followed by its first 24
    // characters. Adding or renaming an input in the recorder changes the ids and fails here.
    const std::string digest =
        core::canonical_json_digest(json{{"arena_integrity_digest", receipt["integrity"]["digest"]},
                                         {"decision", "reject_run"},
                                         {"reason_code", "signed_public_receipt_rejected"},
                                         {"recorded_at_ms", 1783000090000u}});
    EXPECT_EQ((*review)["review_id"], "wsr-" + digest.substr(0, 24));
    EXPECT_EQ((*review)["recorded_at_ms"], 1783000090000u);
    // Whole objects are compared, so a member added to the source reference fails the test just as
    // a wrong value does.
    EXPECT_EQ((*review)["source_ref"], (json{{"schema", "korvanta.workstack_arena_run_result.v1"},
                                             {"run_id", receipt["run_id"]},
                                             {"arena_integrity_digest", receipt["integrity"]["digest"]},
                                             {"workstack_id", test::trialworks::kWorkstackId},
                                             {"candidate_id", fixture::kCandidateId},
                                             {"submission_digest", fixture::kSubmissionDigest},
                                             {"static_checks_passed", 7},
                                             {"browser_checks_passed", 39}}));
    EXPECT_EQ((*review)["review"]["status"], "rejected_by_human");
    // Rejecting sets run_rejected and nothing else. The authorisation flags are spelled out so
    // that a review starting to grant delivery, merge or publication is noticed.
    EXPECT_EQ((*review)["consequences"], (json{{"comparison_eligible", false},
                                               {"rerun_recommended", false},
                                               {"run_rejected", true},
                                               {"delivery_authorized", false},
                                               {"winner_authorized", false},
                                               {"board_write_authorized", false},
                                               {"merge_authorized", false},
                                               {"publish_authorized", false}}));
    EXPECT_TRUE(core::integrity_matches(*review, false));

    // Same receipt, decision and millisecond: same id; another millisecond: another.
    EXPECT_EQ(
        record_human_review_at(review_request("reject_run", "signed_public_receipt_rejected"), kRecordedAt).value(),
        *review);
    // The time is one of the digest's inputs, so a single millisecond is enough to change the id.
    EXPECT_NE(record_human_review_at(review_request("reject_run", "signed_public_receipt_rejected"), kRecordedAt + 1)
                  .value()["review_id"],
              (*review)["review_id"]);
}

TEST(HumanReview, RecordingRefusals) {
    json receipt_changed = fixture::sealed_receipt();
    // Edited without sealing again: the receipt keeps its old digest, which no longer fits its
    // content.
    receipt_changed["candidate"]["label"] = "Autre";
    json five = review_acknowledgements();
    five["screenshot_checked"] = true;
    json one_false = review_acknowledgements();
    one_false["limitations_reviewed"] = false;
    json as_text = review_acknowledgements();
    // The text "true" has to be refused as well: only a JSON boolean counts as an acknowledgement.
    as_text["receipt_metrics_reviewed"] = "true";
    json three = review_acknowledgements();
    three.erase("limitations_reviewed");

    // The null receipt proves the order of the checks. With a good schema it is refused as a
    // non-compliant result, so getting the contract message instead shows that the schema is
    // examined first.
    auto with_schema = [](std::string schema) {
        RecordWorkstackHumanReviewRequest r = review_request();
        r.schema = std::move(schema);
        r.arena_result = nullptr;  // not looked at
        return r;
    };
    const struct {
        const char* name;
        RecordWorkstackHumanReviewRequest request;
        std::string_view message;
    } rows[] = {
        {"schema .v2", with_schema("korvanta.workstack_human_review_request.v2"), review_msg::kContract},
        {"schema with a trailing space", with_schema("korvanta.workstack_human_review_request.v1 "),
         review_msg::kContract},
        {"receipt changed after sealing",
         review_request("reject_run", "signed_public_receipt_rejected", review_acknowledgements(), receipt_changed),
         arena_msg::kDigestMismatch},
        {"receipt absent",
         review_request("reject_run", "signed_public_receipt_rejected", review_acknowledgements(), nullptr),
         arena_msg::kResultNonCompliant},
        {"acknowledgements an array", review_request("reject_run", "signed_public_receipt_rejected", json::array()),
         "Objet accuses de revue humaine absent."},
        {"a fifth acknowledgement", review_request("reject_run", "signed_public_receipt_rejected", five),
         "Champs accuses de revue humaine inattendus."},
        {"three acknowledgements", review_request("reject_run", "signed_public_receipt_rejected", three),
         "Champs accuses de revue humaine inattendus."},
        {"one acknowledgement false", review_request("reject_run", "signed_public_receipt_rejected", one_false),
         review_msg::kAcknowledgements},
        {"one acknowledgement as text", review_request("reject_run", "signed_public_receipt_rejected", as_text),
         review_msg::kAcknowledgements},
        {"another decision's reason", review_request("request_correction", "signed_public_receipt_accepted"),
         review_msg::kDecisionUnknown},
        {"capital first letter", review_request("Accept_for_future_comparison"), review_msg::kDecisionUnknown},
        // Trimmed to classify, stored as sent: the final check refuses it.
        {"padded decision", review_request(" reject_run\t", "signed_public_receipt_rejected"),
         review_msg::kDecisionUnknown},
        {"padded reason", review_request("reject_run", "signed_public_receipt_rejected\u00a0"),
         review_msg::kDecisionUnknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The time is valid for all rows, which leaves the request as the only reason for a
        // refusal.
        test::expect_answer(record_human_review_at(row.request, kRecordedAt), row.message);
    }
    // The reverse case: a request that is otherwise accepted, refused because of a zero time.
    test::expect_answer(record_human_review_at(review_request(), 0), review_msg::kNonCompliant);
}

// One change to a valid review and the answer expected from the validator, where an empty message
// means accepted.
struct ReviewEdit {
    const char* name;
    std::function<void(json&)> apply;
    std::string_view message;
    // Sealing again after the edit makes the digest fit the changed document, so a refusal comes
    // from the rule under test and not from a stale digest. Edits inside "integrity" turn it off,
    // because a new seal would replace the very value being tested.
    bool reseal = true;
};

TEST(HumanReview, ValidatorChecksInOrder) {
    const json review = record_human_review_at(review_request(), kRecordedAt).value();
    // Returns an edit that holds its own copies of the pointer and value, since it runs long after
    // this call has ended. Assigning through a JSON pointer creates a missing last key, so the
    // same helper adds "/note" and overwrites "/recorded_at_ms".
    auto set = [](const char* pointer, json value) { return [=](json& d) { d[json::json_pointer(pointer)] = value; }; };
    // Some rows fix the order of checks. The count 7.0 is not sealed again, yet the answer is
    // non-compliance and not a digest mismatch, so fields are judged before the digest is
    // compared. Letter case differs by place: an upper-case arena digest in the source is
    // accepted, while the review's own digest in upper case is a mismatch.
    const std::vector<ReviewEdit> edits = {
        {"as recorded", [](json&) {}, ""},
        {"not an object", [](json& d) { d = json(nullptr); }, "Objet resultat de revue humaine absent.", false},
        {"a tenth member", set("/note", "ok"), "Champs resultat de revue humaine inattendus."},
        {"source_ref absent", [](json& d) { d.erase("source_ref"); }, "Champs resultat de revue humaine inattendus."},
        {"source_ref null", set("/source_ref", nullptr), "Objet source de revue humaine absent."},
        {"review with a tenth key", set("/review/comment", "x"), "Champs decision de revue humaine inattendus."},
        {"winner_authorized missing", [](json& d) { d["consequences"].erase("winner_authorized"); },
         "Champs consequences de revue humaine inattendus."},
        {"security a list", set("/security", json::array()), "Objet securite de revue humaine absent."},
        {"integrity with a signature", set("/integrity/signature", "x"),
         "Champs integrite de revue humaine inattendus.", false},
        {"decision padded", set("/review/decision", "accept_for_future_comparison "), review_msg::kDecisionUnknown},
        {"decision a number", set("/review/decision", 1), review_msg::kDecisionUnknown},
        {"status of another row", set("/review/status", "rejected_by_human"), review_msg::kNonCompliant},
        {"rerun flag of another row", set("/consequences/rerun_recommended", true), review_msg::kNonCompliant},
        {"contract 2026-07-12", set("/contract_version", "2026-07-12"), review_msg::kNonCompliant},
        {"review id with a space", set("/review_id", "wsr- 0123"), review_msg::kNonCompliant},
        {"recorded at 0", set("/recorded_at_ms", 0), review_msg::kNonCompliant},
        {"workstack id without ws-", set("/source_ref/workstack_id", "wk-1"), review_msg::kNonCompliant},
        {"workstack id null", set("/source_ref/workstack_id", nullptr), review_msg::kNonCompliant},
        {"static checks 6", set("/source_ref/static_checks_passed", 6), review_msg::kNonCompliant},
        {"static checks 7.0", set("/source_ref/static_checks_passed", 7.0), review_msg::kNonCompliant, false},
        {"browser checks 38", set("/source_ref/browser_checks_passed", 38), review_msg::kNonCompliant},
        {"arena digest in upper case",
         set("/source_ref/arena_integrity_digest",
             test::trialworks_proofs::upper_ascii(review["source_ref"]["arena_integrity_digest"])),
         ""},
        {"artifact approved", set("/review/artifact_quality_approved", true), review_msg::kNonCompliant},
        {"merge authorised", set("/consequences/merge_authorized", true), review_msg::kNonCompliant},
        {"free text stored", set("/security/free_text_stored", true), review_msg::kNonCompliant},
        {"another canonicalisation", set("/integrity/canonicalization", "sorted-json-utf8-v1"),
         review_msg::kNonCompliant, false},
        {"digest short", set("/integrity/digest", std::string(63, 'a')), review_msg::kDigestMissing, false},
        {"digest in upper case",
         set("/integrity/digest", test::trialworks_proofs::upper_ascii(review["integrity"]["digest"])),
         review_msg::kDigestMismatch, false},
        {"edited after sealing", set("/source_ref/run_id", "wsa-other"), review_msg::kDigestMismatch, false},
    };
    for (const ReviewEdit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // A fresh copy for each row, so that edits do not pile up.
        json document = review;
        edit.apply(document);
        // The null document has no members to seal, hence the object test.
        if (edit.reseal && document.is_object()) core::seal_integrity(document, /*normalize=*/false);
        test::expect_answer(validate_human_review_result(document), edit.message);
    }
}

}  // namespace
}  // namespace korvanta::workstacks
