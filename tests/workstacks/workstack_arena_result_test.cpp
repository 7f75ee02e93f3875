/*
 * Checks how an arena run receipt is built, sealed and validated. The fixtures supply run facts
 * and a receipt that passes; seal_arena_run_result adds the integrity block, and
 * validate_workstack_arena_run_result answers with the message of the first check that fails. The
 * long table changes one valid receipt at a time and normally seals it again before validating, so
 * a wrong digest does not mask the check under test. Rows that skip the new seal do so because
 * sealing would undo their change, refuse it or correct the digest they rely on.
 */
#include "workstacks/workstack_arena_result.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "agent_bench/trialworks_browser.hpp"
#include "core/canonical_json.hpp"
#include "core/sandbox.hpp"
#include "support/expect_answer.hpp"
#include "support/trialworks_proofs.hpp"
#include "support/workstack_arena_receipt.hpp"

namespace korvanta::workstacks {
namespace {

using nlohmann::json;
namespace fixture = test::arena;

json::json_pointer receipt_ptr(const std::string& pointer) { return json::json_pointer(pointer); }

// Splits the pointer at its last slash: "/execution/stderr_bytes" erases stderr_bytes inside
// /execution, and "/budget" leaves an empty parent, which is the whole document. The last part is
// used as a plain member name, so this works for objects and not for array indexes.
void receipt_erase(json& document, const std::string& pointer) {
    const auto slash = pointer.rfind('/');
    document[receipt_ptr(pointer.substr(0, slash))].erase(pointer.substr(slash + 1));
}

TEST(ArenaRunResult, TheReceiptNamesThisHostAndCutsTheCandidate) {
    workstacks::ArenaRunFacts run = fixture::facts();
    // Both texts are longer than the receipt allows, so the cut is visible: 130 characters become
    // 120 for the label, and 70 become 64 for the version.
    run.candidate.label = std::string(130, 'L');
    run.candidate.version = std::string(70, '9');
    run.public_seed = 0;
    const json receipt = fixture::unsealed_receipt(run);
    EXPECT_EQ(receipt["host_environment"], core::kSandboxPlatform.host_environment);
    EXPECT_EQ(receipt["selected_backend"], core::kSandboxPlatform.backend_id);
    EXPECT_EQ(receipt["candidate"]["environment"], core::kSandboxPlatform.environment);
    EXPECT_EQ(receipt["candidate"]["label"], std::string(120, 'L'));
    EXPECT_EQ(receipt["candidate"]["version"], std::string(64, '9'));
    // The seed is hashed as decimal text. A seed of 0 is a real value and gives the hash of "0",
    // not an absent one.
    EXPECT_EQ(receipt["batch_ref"]["public_seed_sha256"], core::sha256_hex("0"));
    EXPECT_EQ(receipt["workstack_ref"]["workstack_id"], test::trialworks::kWorkstackId);
    EXPECT_EQ(receipt["reference_pilot_ref"]["pilot_id"], "twp-0123456789abcdef01234567");
    EXPECT_FALSE(receipt.contains("integrity"));

    run.candidate.version.reset();
    // A missing version stays in the receipt as null; the member is not dropped.
    EXPECT_TRUE(fixture::unsealed_receipt(run)["candidate"]["version"].is_null());
}

TEST(ArenaRunResult, SealingReplacesAnOldBlockAndSurvivesThePage) {
    json unsealed = fixture::unsealed_receipt();
    const json fresh = seal_arena_run_result(unsealed).value();
    test::expect_answer(validate_workstack_arena_run_result(fresh), "");
    EXPECT_EQ(fresh["integrity"], (json{{"algorithm", "SHA-256"},
                                        {"canonicalization", "recursive-key-sort-json-v1"},
                                        {"scope", "canonical_document_without_integrity"},
                                        {"digest", core::canonical_json_digest(unsealed)}}));

    json stale = unsealed;
    // The old block has a wrong digest and an additional member. Equality with the fresh receipt
    // shows that the block is replaced as a whole, with signed_by gone, and that its content does
    // not enter the new digest.
    stale["integrity"] = {{"digest", std::string(64, 'f')}, {"signed_by", "nobody"}};
    EXPECT_EQ(seal_arena_run_result(stale).value(), fresh);

    // A whole float enters as an integer, as the page's JSON round trip gives it back.
    unsealed["browser_evaluator"]["duration_ms"] = 5300.0;
    json sealed = seal_arena_run_result(unsealed).value();
    // The digest was computed before this step and must still hold after it, so sealing has to
    // treat 5300.0 and 5300 as the same number.
    core::normalize_json_integers(sealed);
    test::expect_answer(validate_workstack_arena_run_result(sealed), "");

    // An integrity block needs an object to sit in, so sealing an array is refused.
    test::expect_answer(seal_arena_run_result(json::array()), arena_msg::kResultInvalid);
}

// One change of the sealed receipt; resealed unless told, so that only the
// check it aims at can fail.
struct ReceiptChange {
    const char* name;
    std::function<void(json&)> apply;
    std::string message;  // empty: accepted
    // Turned off for a row that sealing would repair or reject, or whose purpose is an outdated
    // digest.
    bool reseal = true;
};

std::function<void(json&)> set_at(const std::string& pointer, json value) {
    // Captures by copy, because the returned function outlives both parameters. Assigning through
    // a JSON pointer also creates the last member when it is absent.
    return [=](json& d) { d[receipt_ptr(pointer)] = value; };
}
std::function<void(json&)> drop_at(const std::string& pointer) {
    return [=](json& d) { receipt_erase(d, pointer); };
}

TEST(ArenaRunResult, ChecksRunInOrderWithTheirMessages) {
    const std::string non_compliant(arena_msg::kResultNonCompliant);
    const std::string other_digest = core::sha256_hex("another submission");
    const std::string blockers_text(arena_msg::kBlockersMisleading);
    // The expected text is taken from the proof validator itself, called with the same wrong
    // proof. The rows that use it thus require the receipt check to pass that message on
    // unchanged, and they follow if its wording changes.
    const std::string proof_other = test::refusal_of(agent_bench::validate_browser_proof(
        test::trialworks_proofs::passing_browser_proof(other_digest), fixture::kSubmissionDigest));
    const std::string proof_null =
        test::refusal_of(agent_bench::validate_browser_proof(json(nullptr), fixture::kSubmissionDigest));
    const std::string upper_digest =
        test::trialworks_proofs::upper_ascii(fixture::sealed_receipt()["integrity"]["digest"]);

    // The numbered groups follow the order of the checks. The array row is not resealed because
    // sealing refuses it and value() would throw; attempts 1.0 is not because sealing treats a
    // whole float as an integer, which would remove the difference being tested. "wsa-" alone is
    // accepted as a run id, while 4 + 77 = 81 bytes is too long. An amount of 0 is refused just
    // like a missing amount.
    const std::vector<ReceiptChange> changes = {
        {"as sealed", [](json&) {}, ""},
        // 2: the fixed members.
        {"not an object", [](json& d) { d = json::array({d}); }, non_compliant, false},
        {"another schema", set_at("/schema", "korvanta.workstack_arena_run_result.v2"), non_compliant},
        {"contract 2026-07-12", set_at("/contract_version", "2026-07-12"), non_compliant},
        {"run id wsa- alone", set_at("/run_id", "wsa-"), ""},
        {"run id of 81 bytes", set_at("/run_id", "wsa-" + std::string(77, 'a')), non_compliant},
        {"run id in upper case", set_at("/run_id", "WSA-0123456789abcdef01234567"), non_compliant},
        {"another track", set_at("/benchmark/track", "codex_cli_hidden"), non_compliant},
        {"another stack", set_at("/batch_ref/stack_key", "claude-solo"), non_compliant},
        {"candidate with a space", set_at("/candidate/id", "codex-cli: x"), non_compliant},
        {"quota verified", set_at("/candidate/subscription_or_vendor_quota_verified", true), non_compliant},
        {"timed out", set_at("/execution/timed_out", true), non_compliant},
        {"attempts 1.0", set_at("/execution/attempts", 1.0), non_compliant, false},
        {"output 262144 + 262144",
         [](json& d) {
             // The two streams add up to 524288 bytes, which is still accepted; the next row has
             // one byte more, 524289, and is refused.
             d["execution"]["stdout_bytes"] = 262144;
             d["execution"]["stderr_bytes"] = 262144;
         },
         ""},
        {"output 262144 + 262145",
         [](json& d) {
             d["execution"]["stdout_bytes"] = 262144;
             d["execution"]["stderr_bytes"] = 262145;
         },
         non_compliant},
        {"stderr_bytes missing", drop_at("/execution/stderr_bytes"), non_compliant},
        {"output budget exceeded", set_at("/execution/output_budget_exceeded", true), non_compliant},
        {"four files as text", set_at("/submission/files_total", "4"), non_compliant},
        {"merged", set_at("/security/merged", true), non_compliant},
        {"paths_returned missing", drop_at("/security/paths_returned"), non_compliant},
        {"amount 0", set_at("/cost/amount_eur", 0), non_compliant},
        {"amount absent", drop_at("/cost/amount_eur"), non_compliant},
        {"winner approved", set_at("/human_gate/winner_approval_recorded", true), non_compliant},
        {"winner declared", set_at("/readiness/winner_declared", true), non_compliant},
        // 3, 4: consent and budget, against the receipt's candidate.
        {"consent absent", drop_at("/consent"), "Objet consentement Vodavarur Arena absent."},
        {"consent of another candidate", set_at("/consent/candidate_id", "codex-cli:other"),
         "Consentement Vodavarur Arena absent ou trop large."},
        {"budget absent", drop_at("/budget"), "Objet budget Vodavarur Arena absent."},
        {"budget of 240 s", set_at("/budget/max_duration_seconds", 240), "Duree Vodavarur Arena invalide."},
        // 5: the static gate.
        {"gate of another submission", set_at("/evaluator/submission_digest", other_digest),
         std::string(arena_msg::kStaticIncoherent)},
        {"six static checks", set_at("/evaluator/visible_checks_passed", 6), std::string(arena_msg::kStaticIncoherent)},
        // 6: the browser proof, before any digest format.
        {"proof of another submission",
         [&](json& d) {
             d["browser_evaluator"] = test::trialworks_proofs::passing_browser_proof(other_digest);
             // A second fault is planted on purpose. Since the proof's message is the one
             // expected, this row fixes the order: the browser proof is judged before the digest
             // formats.
             d["execution"]["prompt_sha256"] = "short";
         },
         proof_other},
        {"proof absent", drop_at("/browser_evaluator"), proof_null},
        // 7: digest formats.
        {"prompt digest short", set_at("/execution/prompt_sha256", std::string(63, 'a')),
         std::string(arena_msg::kDigestMissing)},
        {"workstack digest null", set_at("/workstack_ref/integrity_digest", nullptr),
         std::string(arena_msg::kDigestMissing)},
        // 8: the blockers as a set of texts.
        {"blockers twice each",
         [](json& d) {
             json& list = d["readiness"]["blockers"];
             // The length is read once, before the loop, because the list grows with each step;
             // comparing with the current size would never end. Four blockers become eight, and
             // the receipt is still accepted because repeats do not count. The rows after it show
             // that a number in the list is ignored, while an unknown text or a missing blocker is
             // refused.
             for (std::size_t i = 0, n = list.size(); i < n; ++i) list.push_back(list[i]);
         },
         ""},
        {"blockers with a number", [](json& d) { d["readiness"]["blockers"].push_back(4); }, ""},
        {"three blockers", [](json& d) { d["readiness"]["blockers"].erase(3); }, blockers_text},
        {"a fifth blocker", [](json& d) { d["readiness"]["blockers"].push_back("none"); }, blockers_text},
        {"blockers absent", drop_at("/readiness/blockers"), blockers_text},
        // 9: the digest, recomputed.
        {"label changed after sealing", set_at("/candidate/label", "Autre"), std::string(arena_msg::kDigestMismatch),
         false},
        {"duration changed after sealing", set_at("/execution/duration_ms", 1), std::string(arena_msg::kDigestMismatch),
         false},
        {"digest in upper case", set_at("/integrity/digest", upper_digest), std::string(arena_msg::kDigestMismatch),
         false},
    };
    const json sealed = fixture::sealed_receipt();
    for (const ReceiptChange& change : changes) {
        SCOPED_TRACE(change.name);
        // Each row starts from a fresh copy, so no change carries over to the next one.
        json document = sealed;
        change.apply(document);
        // Done after the change, so the digest fits the altered receipt. Without it, rows expected
        // to pass, such as the repeated blockers, would fail on the digest. The last three rows
        // skip it: their content passes the earlier checks, and the stored digest, outdated or in
        // upper case, is what gets them refused.
        if (change.reseal) document = seal_arena_run_result(document).value();
        test::expect_answer(validate_workstack_arena_run_result(document), change.message);
    }
}

}  // namespace
}  // namespace korvanta::workstacks
