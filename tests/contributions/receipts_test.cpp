/*
 * Checks the exact refusal messages of the local receipt check and of the two server receipt
 * checks. The message tests share one pattern: build a valid receipt, copy it for each case,
 * change the copy, run the check and compare the message. Local receipts carry a digest of their
 * own content, so a changed copy is usually resealed first to get past the digest check. Server
 * receipts are not resealed, since their declared digest is not recomputed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "contributions/contribution_document.hpp"
#include "contributions/receipts.hpp"
#include "receipt_fixtures.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::contributions {
namespace {

using nlohmann::json;
using namespace test_env;

// Returns the same export receipt on each call because its inputs, the time included, are fixed.
// The expectation is not fatal, as a gtest ASSERT cannot be used in a function that returns a
// value; a failed build gives a null JSON value instead.
json export_receipt() {
    auto receipt = build_parlavel_receipt({.action = "export",
                                           .contribution_id = kId,
                                           .observation_sha256 = kObservation,
                                           .document_sha256 = kDocument,
                                           .destination = "downloads",
                                           .filename = "korvanta-benchmark-contribution-x.json",
                                           .recorded_at_ms = 1234,
                                           .file_deleted = false});
    // The streamed error() is evaluated only when the expectation fails, so it is not read from a
    // receipt that was built.
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return receipt ? *receipt : json();
}

// Covers building and checking together: equal inputs give equal receipts, and the check returns
// the digest that the receipt itself carries.
TEST(LocalReceipt, BuiltReceiptIsDeterministicAndChecked) {
    const json receipt = export_receipt();
    EXPECT_EQ(receipt, export_receipt());
    // 30 characters are the 6 of "pvrec-" plus 24 more.
    EXPECT_EQ(receipt["receipt_id"].get<std::string>().size(), 30u);
    EXPECT_TRUE(receipt["receipt_id"].get<std::string>().starts_with("pvrec-"));
    EXPECT_EQ(receipt["human_decision"]["status"], "explicitly_approved_in_native_ui");
    EXPECT_EQ(receipt["file"]["path_included"], false);
    auto digest = validate_parlavel_receipt(receipt);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, receipt["integrity"]["digest"].get<std::string>());
    // The action chooses the human decision: "revoke" gives the revoked status where "export" gave
    // the approved one. A revocation is also accepted when the file was not deleted.
    auto revoke = build_parlavel_receipt({.action = "revoke", .contribution_id = kId, .observation_sha256 = kObservation,
                                          .document_sha256 = kDocument, .destination = "app_data", .filename = "f",
                                          .recorded_at_ms = 5, .file_deleted = false});
    ASSERT_TRUE(revoke.has_value());
    EXPECT_EQ((*revoke)["human_decision"]["status"], "explicitly_revoked_in_native_ui");
    EXPECT_EQ((*revoke)["file"]["deleted"], false);
    // The builder refuses an id without the "pv-" prefix, with the same message that the check
    // gives for a receipt that does not conform.
    auto bad = build_parlavel_receipt({.action = "export", .contribution_id = "xv-1", .observation_sha256 = kObservation,
                                       .document_sha256 = kDocument, .destination = "app_data", .filename = "f"});
    EXPECT_EQ(test::refusal_of(bad), "Recu Parlavel non conforme.");
}

TEST(LocalReceipt, CheckMessages) {
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        // True to recompute the digest after the change, so that the refusal comes from the
        // changed field. The two digest cases leave it false, since resealing would overwrite the
        // digest they damage.
        bool reseal;
        std::string message;  // empty: accepted
    };
    // The cases also mark what the check tolerates: a bare "pv-" as id and an observation digest
    // in upper case pass, while "PV-abc" does not. Types are strict, so the number 0 does not
    // stand for false. The action and the decision status must agree in both directions.
    const std::vector<Case> cases = {
        {"schema", [](json& r) { r["schema"] = "korvanta.parlavel.contribution.v1"; }, true,
         "Schema du recu Parlavel invalide."},
        {"short digest", [](json& r) { r["integrity"]["digest"] = "abc"; }, false, "Empreinte du recu Parlavel absente."},
        {"upper digest",
         [](json& r) {
             // An upper-case digest still has the form of a digest, so it gets past the "absente"
             // message and fails on the comparison, which respects case.
             std::string d = r["integrity"]["digest"];
             // std::toupper needs a value that fits unsigned char; a negative char would be
             // undefined behaviour.
             for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r["integrity"]["digest"] = d;
         },
         false, "Empreinte du recu Parlavel incoherente."},
        {"revoke with approved status", [](json& r) { r["action"] = "revoke"; }, true, "Recu Parlavel non conforme."},
        {"export with revoked status", [](json& r) { r["human_decision"]["status"] = "explicitly_revoked_in_native_ui"; },
         true, "Recu Parlavel non conforme."},
        {"upper PV", [](json& r) { r["contribution_id"] = "PV-abc"; }, true, "Recu Parlavel non conforme."},
        {"id pv- only", [](json& r) { r["contribution_id"] = "pv-"; }, true, ""},
        {"upper observation", [](json& r) { r["observation_sha256"] = std::string(64, 'A'); }, true, ""},
        {"network sent 0", [](json& r) { r["network"]["sent"] = 0; }, true, "Recu Parlavel non conforme."},
        {"native ui false", [](json& r) { r["human_decision"]["native_ui"] = false; }, true, "Recu Parlavel non conforme."},
        {"no privacy", [](json& r) { r.erase("privacy"); }, true, "Bloc confidentialite Parlavel absent."},
        {"no privacy, bad contract",
         [](json& r) {
             // Two faults at once show the order of the checks: the contract version is judged
             // before the privacy block, so its message wins.
             r.erase("privacy");
             r["contract_version"] = "x";
         },
         true, "Recu Parlavel non conforme."},
        {"hostname 0", [](json& r) { r["privacy"]["hostname_included"] = 0; }, true,
         "Garantie de confidentialite hostname_included invalide."},
        {"extra member, no receipt id",
         [](json& r) {
             // Unknown members are accepted and receipt_id is not required, provided the digest
             // covers the receipt as it now stands.
             r["note"] = "x";
             r.erase("receipt_id");
         },
         true, ""},
    };
    const json valid = export_receipt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one change from leaking into the next.
        json receipt = valid;
        c.mutate(receipt);
        if (c.reseal) ASSERT_TRUE(seal_contribution_integrity(receipt).has_value());
        auto out = validate_parlavel_receipt(receipt);
        if (c.message.empty()) {
            EXPECT_TRUE(out.has_value()) << out.error();
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.message);
        }
    }
}

// Each group of fields has its own message, so a case also tells which part of the check refused
// it.
TEST(ServerReceipts, SubmissionCheckMessages) {
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        std::string message;
    };
    // Shared by the cases on the member count, the document digest and the acceptance time.
    const std::string detached = "Recu de soumission serveur detache de la contribution.";
    // The receipt is a closed set: an added member is refused at the top level, under verification
    // and under privacy. The type of a number counts too: 180.0 days is refused although
    // nlohmann::json compares 180.0 and 180 as equal.
    const std::vector<Case> cases = {
        {"fifteenth member", [](json& r) { r["signature"] = "x"; }, detached},
        {"upper document digest", [](json& r) { r["document_sha256"] = kDocumentUpper; }, detached},
        {"fraction time", [](json& r) { r["accepted_at_ms"] = 1.5; }, detached},
        {"negative time", [](json& r) { r["accepted_at_ms"] = -1; }, detached},
        {"cohort 63", [](json& r) { r["verification"]["cohort_key"] = std::string(63, 'a'); },
         "Verification du recu serveur incomplete."},
        {"sixth verification", [](json& r) { r["verification"]["x"] = true; }, "Verification du recu serveur incomplete."},
        {"transport https", [](json& r) { r["network"]["transport"] = "https"; }, "Trace reseau serveur invalide."},
        {"received text", [](json& r) { r["network"]["received"] = "true"; }, "Trace reseau serveur invalide."},
        {"leaderboard", [](json& r) { r["proof"]["leaderboard_eligible"] = true; }, "Le recu serveur surestime la preuve."},
        {"eighth privacy", [](json& r) { r["privacy"]["extra"] = false; },
         "Garanties de confidentialite serveur invalides."},
        {"365 days", [](json& r) { r["retention"]["maximum_days"] = 365; },
         "Retention ou revocation serveur non conforme."},
        {"180.0 days", [](json& r) { r["retention"]["maximum_days"] = 180.0; },
         "Retention ou revocation serveur non conforme."},
        {"scope", [](json& r) { r["server_digest_declaration"]["scope"] = "opaque_server_receipt_correlatio"; },
         "Declaration de digest serveur non conforme."},
        {"declared digest", [](json& r) { r["server_digest_declaration"]["digest"] = "zz"; },
         "Digest declare du recu serveur invalide."},
    };
    const json valid = server_submission_receipt(kId, kObservation, kDocument, 1000);
    // On success the check hands back the declared server digest.
    EXPECT_EQ(check_server_submission_receipt(valid, kId, kObservation, kDocument).value(), kServerDigest);
    // The largest 64-bit time is accepted, so the value must not pass through a signed integer.
    // The digest stays the same although the content changed, which shows that it is not
    // recomputed.
    json late = valid;
    late["accepted_at_ms"] = UINT64_MAX;
    EXPECT_TRUE(check_server_submission_receipt(late, kId, kObservation, kDocument).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json receipt = valid;
        c.mutate(receipt);
        auto out = check_server_submission_receipt(receipt, kId, kObservation, kDocument);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.message);
    }
}

// Same pattern for the revocation receipt, with its own messages for the binding, the proof and
// the privacy block.
TEST(ServerReceipts, RevocationCheckMessages) {
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        std::string message;
    };
    const std::string detached = "Recu de revocation serveur detache de la contribution.";
    // Some cases replace a whole value by another JSON type. A null or an array in place of the
    // receipt, or text in place of the declaration, must give an ordinary refusal and not a JSON
    // type exception.
    const std::vector<Case> cases = {
        {"reason", [](json& r) { r["reason"] = "owner_request"; }, detached},
        {"status", [](json& r) { r["status"] = "accepted"; }, detached},
        {"null", [](json& r) { r = nullptr; }, detached},
        {"array", [](json& r) { r = json::array({1}); }, detached},
        {"proof array", [](json& r) { r["proof"] = json::array(); }, "La revocation serveur surestime la preuve."},
        {"declaration text", [](json& r) { r["server_digest_declaration"] = "x"; },
         "Declaration de digest serveur non conforme."},
        {"proof", [](json& r) { r["proof"]["field_test_proof"] = true; }, "La revocation serveur surestime la preuve."},
        {"privacy", [](json& r) { r["privacy"]["subject_key_returned"] = true; },
         "Confidentialite de revocation serveur invalide."},
        {"verification", [](json& r) { r["server_digest_declaration"]["verification"] = "signed"; },
         "Declaration de digest serveur non conforme."},
    };
    const json valid = server_revocation_receipt(kId, kObservation, kDocument, 2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json receipt = valid;
        c.mutate(receipt);
        auto out = check_server_revocation_receipt(receipt, kId, kObservation, kDocument);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.message);
    }
    // The receipt is valid in itself, but the caller asks about another well-formed id, so the
    // binding alone refuses it.
    EXPECT_EQ(
        test::refusal_of(check_server_revocation_receipt(valid, "pv-" + std::string(24, 'b'), kObservation, kDocument)),
        detached);
    // An upper-case server digest is accepted and returned unchanged, not lowered.
    json upper = valid;
    upper["server_digest_declaration"]["digest"] = std::string(64, 'F');
    EXPECT_EQ(check_server_revocation_receipt(upper, kId, kObservation, kDocument).value(), std::string(64, 'F'));
}

}  // namespace
}  // namespace korvanta::contributions
