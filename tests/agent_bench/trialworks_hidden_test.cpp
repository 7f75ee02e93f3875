/*
 * Checks four things on values in memory: the rules a holdout proof must meet, its match with the
 * sealed material, the material a run may start from, and the drawing of the nonce. The tables
 * share one pattern: build a fresh good value, apply one row's change, call the checker and
 * compare the exact message, where an empty expected text means accepted. validate_holdout_proof
 * sees the proof and the submission digest; check_holdout_against_vault also gets the material and
 * applies the proof's own rules first. The French messages are compared whole, so a change of
 * wording breaks these tests.
 */
#include "agent_bench/trialworks_hidden.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "support/trialworks_proofs.hpp"
#include "busy_machine.hpp"

namespace korvanta::agent_bench {
namespace {

using nlohmann::json;

// The digests are made of the letters a to e, which are valid hex and change when put in upper
// case. With digits alone the upper-case rows would test nothing.
const std::string kHoldoutSubmission(64, 'a');
const std::string kHoldoutSuiteDigest = std::string(32, 'b') + std::string(32, 'c');
const std::string kHoldoutAttestation(64, 'd');

// The suite id and the two counts are not handed to holdout_proof(), so they must agree with what
// passing_holdout_proof writes by itself; otherwise the "as written" row of the vault test fails.
HiddenSuiteMaterial holdout_material() {
    return HiddenSuiteMaterial{
        .suite_id = "hs-0123456789abcdef01234567",
        .suite_digest = kHoldoutSuiteDigest,
        .receipt_digest = std::string(64, 'e'),
        .hidden_seeds = {11, 22, 33, 44},
        .private_checks_total = 5,
    };
}

// What a passing holdout run writes for holdout_material().
json holdout_proof() {
    // Three strings of equal length in a fixed order, suite digest, attestation, submission: a
    // swap would still compile.
    return test::trialworks_proofs::passing_holdout_proof(kHoldoutSuiteDigest, kHoldoutAttestation, kHoldoutSubmission);
}

constexpr auto upper_text = test::trialworks_proofs::upper_ascii;

struct HoldoutProofCase {
    const char* name;
    std::function<void(json&)> mutate;
    std::string expected;  // empty: accepted
};

// kHoldoutFields answers a wrong set of members, kHoldoutIncoherent a member whose value or type
// is wrong.
constexpr const char* kHoldoutIncoherent = "Preuve holdout TrialWorks incoherente.";
constexpr const char* kHoldoutFields = "Champs de preuve holdout inattendus.";

TEST(HoldoutProof, EachRuleOfTheProofHasItsMessage) {
    // The durations are checked against the product's limits.
    const test_support::ProductTimeLimits product_limits;
    // Limits are tested from both sides: duration 0 and 60001 are refused but 1 and 60000 pass; 2
    // and 17 seeds are refused but 3 and 16 pass; "hs-" plus 61 letters makes 64 characters and
    // passes, one more does not. A count of 16 seeds passes here although holdout_material() has
    // four, because this check never sees the material. Numbers must be JSON integers: 1200.0 is
    // refused although it equals a valid duration.
    const std::vector<HoldoutProofCase> cases = {
        {"as written", [](json&) {}, ""},
        {"a 32nd member",
         [](json& p) {
             // The proof carries the number of seeds, not the seeds, so a member that lists them
             // is refused even with every other value right.
             p["hidden_seeds"] = json::array({11, 22, 33, 44});
         },
         kHoldoutFields},
        {"paths_returned missing", [](json& p) { p.erase("paths_returned"); }, kHoldoutFields},
        {"kind", [](json& p) { p["kind"] = "chromium_visible_gameplay_gate"; }, kHoldoutIncoherent},
        {"controller kind", [](json& p) { p["controller_kind"] = "trusted_public_contract_controller_v1"; },
         kHoldoutIncoherent},
        {"browser family", [](json& p) { p["browser_family"] = "firefox"; }, kHoldoutIncoherent},
        {"origin from the playwright cache", [](json& p) { p["browser_origin"] = "playwright_cache"; }, ""},
        {"origin in another case", [](json& p) { p["browser_origin"] = "System"; }, kHoldoutIncoherent},
        {"flag as text", [](json& p) { p["started"] = "true"; }, kHoldoutIncoherent},
        {"not succeeded", [](json& p) { p["succeeded"] = false; }, kHoldoutIncoherent},
        {"timed out", [](json& p) { p["timed_out"] = true; }, kHoldoutIncoherent},
        {"duration 0", [](json& p) { p["duration_ms"] = 0; }, kHoldoutIncoherent},
        {"duration 1", [](json& p) { p["duration_ms"] = 1; }, ""},
        {"duration 60000", [](json& p) { p["duration_ms"] = 60'000; }, ""},
        {"duration 60001", [](json& p) { p["duration_ms"] = 60'001; }, kHoldoutIncoherent},
        {"duration as a fraction", [](json& p) { p["duration_ms"] = json::parse("1200.0"); }, kHoldoutIncoherent},
        {"duration as text", [](json& p) { p["duration_ms"] = "1200"; }, kHoldoutIncoherent},
        {"duration negative", [](json& p) { p["duration_ms"] = -1200; }, kHoldoutIncoherent},
        {"vault file mounted", [](json& p) { p["vault_file_mounted"] = true; }, kHoldoutIncoherent},
        {"vault said encrypted", [](json& p) { p["vault_encrypted_at_rest"] = true; }, kHoldoutIncoherent},
        {"same-user isolation claimed", [](json& p) { p["same_user_process_isolation_enforced"] = true; },
         kHoldoutIncoherent},
        {"seeds not injected", [](json& p) { p["runtime_seed_inputs_injected"] = false; }, kHoldoutIncoherent},
        {"suite id hs- alone", [](json& p) { p["suite_id"] = "hs-"; }, ""},
        {"suite id in upper case", [](json& p) { p["suite_id"] = "HS-0123"; }, kHoldoutIncoherent},
        {"suite id with _ for -", [](json& p) { p["suite_id"] = "hs_0123"; }, kHoldoutIncoherent},
        {"suite id with a dot", [](json& p) { p["suite_id"] = "hs-01.23"; }, kHoldoutIncoherent},
        {"suite id of 64", [](json& p) { p["suite_id"] = "hs-" + std::string(61, 'a'); }, ""},
        {"suite id of 65", [](json& p) { p["suite_id"] = "hs-" + std::string(62, 'a'); }, kHoldoutIncoherent},
        {"suite digest in upper case", [](json& p) { p["suite_digest"] = upper_text(kHoldoutSuiteDigest); }, ""},
        {"suite digest of 63", [](json& p) { p["suite_digest"] = std::string(63, 'b'); }, kHoldoutIncoherent},
        {"2 seeds", [](json& p) { p["hidden_seeds_total"] = 2; }, kHoldoutIncoherent},
        {"3 seeds", [](json& p) { p["hidden_seeds_total"] = 3; }, ""},
        {"16 seeds", [](json& p) { p["hidden_seeds_total"] = 16; }, ""},
        {"17 seeds", [](json& p) { p["hidden_seeds_total"] = 17; }, kHoldoutIncoherent},
        {"4 private checks", [](json& p) { p["private_checks_total"] = 4; }, kHoldoutIncoherent},
        {"4 checks passed", [](json& p) { p["private_checks_passed"] = 4; }, kHoldoutIncoherent},
        {"2 viewports", [](json& p) { p["viewports_total"] = 2; }, kHoldoutIncoherent},
        {"observations returned", [](json& p) { p["observations_returned"] = true; }, kHoldoutIncoherent},
        {"paths returned", [](json& p) { p["paths_returned"] = true; }, kHoldoutIncoherent},
        {"attestation in upper case", [](json& p) { p["attestation_digest"] = upper_text(kHoldoutAttestation); }, ""},
        {"attestation not hex", [](json& p) { p["attestation_digest"] = std::string(64, 'g'); }, kHoldoutIncoherent},
        {"submission in another case", [](json& p) { p["submission_digest"] = upper_text(kHoldoutSubmission); },
         kHoldoutIncoherent},
        {"submission one longer", [](json& p) { p["submission_digest"] = kHoldoutSubmission + "a"; },
         kHoldoutIncoherent},
        {"submission as null", [](json& p) { p["submission_digest"] = nullptr; }, kHoldoutIncoherent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new proof for each row, so one row's change cannot reach the next.
        json proof = holdout_proof();
        c.mutate(proof);
        // The submission digest expected here stays unchanged, and it is compared exactly: upper
        // case is refused, while the suite and attestation digests are accepted in either case.
        auto valid = validate_holdout_proof(proof, kHoldoutSubmission);
        if (c.expected.empty()) {
            EXPECT_TRUE(valid) << valid.error();
        } else {
            // error() is read only after the result is known to be a refusal. A failed ASSERT
            // leaves the whole test, so the rows after it are not run.
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.expected);
        }
    }
    // Anything other than an object counts as no proof at all and has its own message, not the one
    // about unexpected fields.
    for (const json& absent : {json(nullptr), json::array(), json("proof")}) {
        auto valid = validate_holdout_proof(absent, kHoldoutSubmission);
        ASSERT_FALSE(valid);
        EXPECT_EQ(valid.error(), "Preuve holdout absente.");
    }
}

TEST(HoldoutProof, TheVaultCheckBindsTheProofToTheMaterialUsed) {
    constexpr const char* kMismatch = "Preuve holdout et vault TrialWorks incoherents.";
    struct Case {
        const char* name;
        std::function<void(json&, HiddenSuiteMaterial&)> mutate;
        std::string expected;
    };
    // The upper-case suite digest passes validate_holdout_proof on its own, yet is refused here,
    // since it must equal the material's text exactly. The seed row adds a fifth seed to the
    // material, so its 5 no longer matches the proof's 4.
    const std::vector<Case> cases = {
        {"as written", [](json&, HiddenSuiteMaterial&) {}, ""},
        {"another suite id", [](json&, HiddenSuiteMaterial& m) { m.suite_id = "hs-another"; }, kMismatch},
        {"another suite digest", [](json&, HiddenSuiteMaterial& m) { m.suite_digest = std::string(64, 'f'); },
         kMismatch},
        {"suite digest in upper case",
         [](json& p, HiddenSuiteMaterial&) { p["suite_digest"] = upper_text(kHoldoutSuiteDigest); }, kMismatch},
        {"another seed count", [](json&, HiddenSuiteMaterial& m) { m.hidden_seeds.push_back(55); }, kMismatch},
        {"another check count", [](json&, HiddenSuiteMaterial& m) { m.private_checks_total = 6; }, kMismatch},
        {"the proof's own rules first",
         [](json& p, HiddenSuiteMaterial& m) {
             // Two faults at once, one against the material and one in the proof itself. The
             // message expected is the proof's, which fixes the order of the two checks.
             m.suite_id = "hs-another";
             p["timed_out"] = true;
         },
         kHoldoutIncoherent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json proof = holdout_proof();
        HiddenSuiteMaterial used = holdout_material();
        c.mutate(proof, used);
        auto checked = check_holdout_against_vault(proof, kHoldoutSubmission, used);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.expected);
        }
    }
}

TEST(HoldoutMaterial, ARunStartsOnlyFromSoundMaterial) {
    constexpr const char* kInvalid = "Materiel holdout TrialWorks invalide.";
    struct Case {
        const char* name;
        std::function<void(std::string&, HiddenSuiteMaterial&)> mutate;
        std::string expected;
    };
    // Each refused row breaks one rule and leaves the rest sound: the 'z' at index 10 keeps the
    // digest at 64 characters, so only the hex rule can refuse it. An upper-case submission digest
    // is accepted at this step, unlike in the proof.
    const std::vector<Case> cases = {
        {"as sealed", [](std::string&, HiddenSuiteMaterial&) {}, ""},
        {"submission in upper case", [](std::string& d, HiddenSuiteMaterial&) { d = upper_text(d); }, ""},
        {"3 seeds",
         [](std::string&, HiddenSuiteMaterial& m) {
             m.hidden_seeds = {1, 2, 3};
         },
         ""},
        {"2 seeds",
         [](std::string&, HiddenSuiteMaterial& m) {
             m.hidden_seeds = {1, 2};
         },
         kInvalid},
        {"4 private checks", [](std::string&, HiddenSuiteMaterial& m) { m.private_checks_total = 4; }, kInvalid},
        {"receipt digest of 63", [](std::string&, HiddenSuiteMaterial& m) { m.receipt_digest = std::string(63, 'e'); },
         kInvalid},
        {"suite digest of 63", [](std::string&, HiddenSuiteMaterial& m) { m.suite_digest.pop_back(); }, kInvalid},
        {"submission not hex", [](std::string& d, HiddenSuiteMaterial&) { d[10] = 'z'; }, kInvalid},
        {"submission empty", [](std::string& d, HiddenSuiteMaterial&) { d.clear(); }, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the row edits the digest in place.
        std::string digest = kHoldoutSubmission;
        HiddenSuiteMaterial used = holdout_material();
        c.mutate(digest, used);
        auto checked = check_holdout_material(digest, used);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.expected);
        }
    }
}

TEST(HoldoutNonce, TheNonceAndTheTokenAreDrawnAnewForEachCall) {
    std::size_t calls = 0;
    // Byte i gets i * 17, which is the same hex digit twice: 1 gives 11, 10 gives aa, 15 gives 255
    // or ff, the largest that fits. The expected text therefore shows 16 bytes, in order, in lower
    // case.
    auto fixed = [&](std::span<unsigned char> out) {
        ++calls;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 17);
    };
    EXPECT_EQ(new_holdout_nonce(fixed), "00112233445566778899aabbccddeeff");
    // One call fills all 16 bytes; the source is not asked byte by byte.
    EXPECT_EQ(calls, 1u);

    // Without an argument the function uses its own default source, so only the form of the text
    // and the difference between two draws can be checked.
    const std::string nonce = new_holdout_nonce();
    const std::string token = new_holdout_nonce();
    for (const std::string& drawn : {nonce, token}) {
        ASSERT_EQ(drawn.size(), 32u);
        EXPECT_EQ(drawn.find_first_not_of("0123456789abcdef"), std::string::npos) << drawn;
    }
    // Two equal draws of 16 random bytes have a chance of 1 in 2^128, so this does not fail by bad
    // luck.
    EXPECT_NE(nonce, token);
}

}  // namespace
}  // namespace korvanta::agent_bench
