/*
 * Checks the tests a passport and a ledger must pass before they go into a proof bundle, along
 * with the search for sensitive keys and the digest that leaves members out. Refusal tests spoil
 * one thing in a valid fixture and compare the exact message. Where the spoiled part is covered by
 * the document's digest, resealing makes the digest right again, so that the refusal comes from
 * the intended rule and not from the checksum.
 */
#include <gtest/gtest.h>

#include <functional>

#include "proofs/proof_checks.hpp"
#include "proofs/proof_fixtures.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::proofs {
namespace {

using fixtures::passport;
using fixtures::sealed_passport;
using nlohmann::json;

TEST(ProofChecks, SensitiveKeysAreWholeKeysInAnyCase) {
    // The search has to go through arrays nested in arrays as well as through objects. json::array
    // is spelled out because a plain brace list of pairs could become an object.
    const json deep = {{"a", json::array({json::array({json::array({{{"Authorization", "x"}}})})})}};
    EXPECT_TRUE(find_sensitive_proof_field(deep));
    EXPECT_TRUE(find_sensitive_proof_field({{"PassWord", 1}}));
    // The key alone decides: a null value under it still counts as a find.
    EXPECT_TRUE(find_sensitive_proof_field({{"x", {{"ollama_storage_path", nullptr}}}}));
    // The word as a value is no find, and neither is a longer key that merely contains a listed
    // one, such as "excludes_account_tokens" with "token" inside.
    EXPECT_FALSE(find_sensitive_proof_field({{"note", "password"}}));
    EXPECT_FALSE(find_sensitive_proof_field({{"raw_prompts_included", false}, {"excludes_account_tokens", true}}));
    EXPECT_FALSE(find_sensitive_proof_field(json::array({"token", "secret"})));
}

TEST(ProofChecks, ThePagesPassportPassesWithItsDigestInLowerCase) {
    const json p = passport();
    auto digest = check_passport_for_proof_export(p);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, p["integrity"]["digest"].get<std::string>());
    json upper = p;
    std::string text = upper["integrity"]["digest"];
    for (char& ch : text) ch = static_cast<char>(std::toupper(ch));
    upper["integrity"]["digest"] = text;
    // Compares both results whole: the upper-case passport must succeed and must return the same
    // lower-case digest.
    EXPECT_EQ(check_passport_for_proof_export(upper), digest);
}

TEST(ProofChecks, PassportRefusals) {
    using Edit = std::function<void(json&)>;
    // With reseal the digest is computed again after the edit. It is false where the seal itself
    // is under test: resealing would overwrite the short digest, or make the late member
    // legitimate.
    struct Case {
        const char* what;
        Edit edit;
        bool reseal;
        const char* message;
    };
    // The 2'097'152 characters of notes equal the limit by themselves, so the rest of the passport
    // takes it over. A required flag must be the boolean itself: the text "true" is refused, and
    // an erased flag gets the same message as a wrong one.
    const Case cases[] = {
        {"version", [](json& p) { p["passport_version"] = "1.5.0"; }, true,
         "Instantane de capacites incompatible avec l'export Brevant."},
        {"not an object", [](json& p) { p = json::array(); }, false,
         "Instantane de capacites incompatible avec l'export Brevant."},
        {"too large", [](json& p) { p["models"]["notes"] = std::string(2'097'152, 'n'); }, true,
         "Instantane de capacites trop volumineux."},
        {"sensitive",
         [](json& p) {
             p["models"]["list"] = json::array({json::array({{{"Authorization", 1}}})});
         },
         true, "Instantane refuse: un champ sensible ou brut est present."},
        {"semantics", [](json& p) { p["integrity"]["verification_semantics"] = "provenance"; }, false,
         "Contrat d'integrite de l'instantane invalide."},
        {"native rederived", [](json& p) { p["assurance"]["native_rederived"] = true; }, true,
         "Contrat de preuve invalide: /assurance/native_rederived doit valoir false."},
        {"provenance", [](json& p) { p["assurance"].erase("provenance_verified"); }, true,
         "Contrat de preuve invalide: /assurance/provenance_verified doit valoir false."},
        {"flag as text", [](json& p) { p["privacy"]["local_generation"] = "true"; }, true,
         "Contrat de preuve invalide: /privacy/local_generation doit valoir true."},
        {"digest short", [](json& p) { p["integrity"]["digest"] = "abc"; }, false,
         "Checksum de l'instantane absent ou invalide."},
        {"member added after sealing", [](json& p) { p["extra"] = 1; }, false, "Checksum de l'instantane incoherent."},
    };
    for (const Case& c : cases) {
        json p = passport();
        c.edit(p);
        // Sealing works on the members of an object, so a passport replaced by an array is passed
        // on as it is.
        if (c.reseal && p.is_object()) {
            p = sealed_passport(p);
        }
        auto checked = check_passport_for_proof_export(p);
        ASSERT_FALSE(checked.has_value()) << c.what;
        EXPECT_EQ(checked.error(), c.message) << c.what;
    }
}

TEST(ProofChecks, PassportAtItsSizeLimit) {
    json p = passport();
    // This sum relies on the fixture already holding an empty notes string, whose name and quotes
    // are then part of base. Each 'n' adds one byte, which brings the text exactly to the limit.
    const std::size_t base = p.dump().size();
    p["models"]["notes"] = std::string(2'097'152 - base, 'n');
    p = sealed_passport(p);
    // The digest is the same length whatever the content.
    ASSERT_EQ(p.dump().size(), 2'097'152u);
    EXPECT_TRUE(check_passport_for_proof_export(p).has_value());
    p["models"]["notes"] = std::string(2'097'152 - base + 1, 'n');
    p = sealed_passport(p);
    EXPECT_EQ(test::refusal_of(check_passport_for_proof_export(p)), "Instantane de capacites trop volumineux.");
}

TEST(ProofChecks, LedgerRefusals) {
    const json good = ledger::fixtures::chained_ledger(3);
    EXPECT_EQ(check_ledger_for_proof_export(good), good["integrity"]["digest"].get<std::string>());
    EXPECT_EQ(check_ledger_for_proof_export(ledger::new_evidence_ledger(5)).has_value(), true);

    // Neither this ledger nor the sensitive one below is resealed, yet each gets its own message,
    // so schema and sensitive keys are checked ahead of the digest.
    json v1 = good;
    v1["schema"] = "korvanta.evidence_ledger.v1";
    EXPECT_EQ(test::refusal_of(check_ledger_for_proof_export(v1)),
              "Version Evidence Ledger incompatible avec l'export Brevant.");
    json sensitive = good;
    sensitive["notes"] = {{"Token", "x"}};
    EXPECT_EQ(test::refusal_of(check_ledger_for_proof_export(sensitive)),
              "Evidence Ledger refuse: un champ sensible ou brut est present.");
    // Resealed so that the digest is right and only the storage version can be refused.
    json version = ledger::fixtures::resealed([&] {
        json l = good;
        l["storage_version"] = 3;
        return l;
    }());
    EXPECT_EQ(test::refusal_of(check_ledger_for_proof_export(version)), "Contrat Evidence Ledger invalide.");
    json edited = good;
    edited["updated_at_ms"] = 99;
    auto refused = check_ledger_for_proof_export(edited);
    ASSERT_FALSE(refused.has_value());
    // Compares with the ledger validator's own answer instead of a fixed text: the export check
    // must hand that error on unchanged, whatever its wording.
    EXPECT_EQ(refused.error(), test::refusal_of(ledger::validate_evidence_ledger_contract(edited)));
}

TEST(ProofChecks, DigestWithoutMembersIsTheDigestOfTheRest) {
    // Covers an object with nothing to leave out, one that becomes empty, and one with an
    // upper-case, a non-ASCII and a control-character key. A separator left behind by a skipped
    // member, or another key order, would change the digest.
    const std::vector<json> documents = {
        passport(),
        ledger::fixtures::chained_ledger(2),
        json::object(),
        {{"integrity", 1}},
        {{"B", 1}, {"a", {{"z", 1.5}, {"é", "x"}}}, {"integrity", 2}, {"signature", 3}, {"\u0001", nullptr}},
    };
    for (const json& document : documents) {
        // The expected value takes the plain way, erasing from a copy and digesting what remains.
        json rest = document;
        rest.erase("integrity");
        rest.erase("signature");
        EXPECT_EQ(canonical_digest_without(document, {"integrity", "signature"}), core::canonical_json_digest(rest));
    }
    // A value that is not an object has no members to leave out and gives an empty string, which
    // no real digest can be.
    EXPECT_EQ(canonical_digest_without(json::array({1}), {"integrity"}), "");
}

}  // namespace
}  // namespace korvanta::proofs
