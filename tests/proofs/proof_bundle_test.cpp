/*
 * Builds signed proof bundles from a fixture passport and a ledger, then checks what the builder
 * writes and what validate_proof_bundle accepts or refuses. Tests that need a changed bundle edit
 * a copy of a built one, then repair it with redigest or resign so that one chosen check is left
 * to fail. The edit has to come before the repair, because the digest covers the edited members
 * and the signature covers the digest. Fixed times and fixture keys keep the results repeatable,
 * which allows whole documents and exact messages to be compared.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "proofs/proof_bundle.hpp"
#include "proofs/proof_checks.hpp"
#include "proofs/proof_fixtures.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::proofs {
namespace {

using fixtures::key_from;
using fixtures::passport;
using nlohmann::json;

// The time defaults to a fixed millisecond count because it feeds the export id; a clock reading
// would change that id from run to run. The streamed error is evaluated only when the expectation
// fails, so a successful result never has its error read. After a failure the helper returns a
// null json rather than unwrapping a missing value.
json built(const json& ledger, std::uint64_t at = 1'780'000'000'123) {
    auto bundle = build_proof_bundle(passport(), ledger, key_from(7), at);
    EXPECT_TRUE(bundle.has_value()) << bundle.error();
    return bundle.value_or(json());
}

// The digest over everything but the integrity and the signature, again.
void redigest(json& bundle) {
    // Works on a copy, so the bundle keeps its old signature, which no longer matches once the
    // digest changes. The integrity has to go because it holds the digest being computed, and the
    // signature because it is made from that digest. Only the digest member is written back, so an
    // edited scope stays edited.
    json rest = bundle;
    rest.erase("integrity");
    rest.erase("signature");
    bundle["integrity"]["digest"] = core::canonical_json_digest(rest);
}

// Leaves the signer block alone: a caller that changes keys must write the new public key and key
// id first, or the bundle names a key that did not sign it. The digest is refreshed before
// signing, and what gets signed is its hexadecimal text, not the 32 bytes that text stands for.
void resign(json& bundle, const ProofSigningKey& key) {
    redigest(bundle);
    bundle["signature"]["signature_base64"] = core::base64_encode(key.sign(bundle["integrity"]["digest"].get<std::string>()));
}

TEST(ProofBundle, ABuiltBundleCarriesItsDocumentsAndValidates) {
    const json ledger = ledger::fixtures::chained_ledger(3);
    const json bundle = built(ledger);
    std::vector<std::string> names;
    // The default nlohmann object keeps its keys sorted, so the names come out alphabetically
    // whatever order the builder set them in. Comparing the full list makes an added or dropped
    // top-level member fail here.
    for (auto it = bundle.begin(); it != bundle.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"assurance", "bundle_version", "documents", "export_id",
                                               "generated_at_ms", "integrity", "issuer", "limitations", "privacy",
                                               "references", "schema", "signature", "signer"}));
    EXPECT_EQ(bundle["documents"]["passport"], passport());
    EXPECT_EQ(bundle["documents"]["evidence_ledger"], ledger);
    EXPECT_EQ(bundle["references"]["ledger_entries"], 3);
    EXPECT_EQ(bundle["references"]["ledger_head_sha256"], ledger["head_digest"]);
    const std::string pk = bundle["signer"]["public_key_base64"];
    const std::string sig = bundle["signature"]["signature_base64"];
    // 32 key bytes are ten groups of three with two left over: 11 x 4 = 44 characters ending in
    // one '='. 64 signature bytes are 21 groups with one left over: 22 x 4 = 88 characters ending
    // in two.
    EXPECT_EQ(pk.size(), 44u);
    EXPECT_TRUE(pk.ends_with("=") && !pk.ends_with("=="));
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_TRUE(sig.ends_with("=="));
    // The export id comes from the time and the digests alone.
    const json basis = {{"generated_at_ms", 1'780'000'000'123ull},
                        {"ledger_head_sha256", ledger["head_digest"]},
                        {"ledger_sha256", ledger["integrity"]["digest"]},
                        {"passport_sha256", passport()["integrity"]["digest"]}};
    // The id is the prefix and the first 24 of the digest's 64 digits, 30 characters together.
    // Signing with key 9 instead of key 7 leaves it unchanged, while one more millisecond gives
    // another id.
    EXPECT_EQ(bundle["export_id"], "proof-" + core::canonical_json_digest(basis).substr(0, 24));
    EXPECT_EQ(build_proof_bundle(passport(), ledger, key_from(9), 1'780'000'000'123).value()["export_id"],
              bundle["export_id"]);
    EXPECT_NE(built(ledger, 1'780'000'000'124)["export_id"], bundle["export_id"]);
    // The signature covers the digest's 64 characters.
    const std::string digest = bundle["integrity"]["digest"];
    EXPECT_TRUE(ed25519_verify(*core::base64_decode(pk), digest, *core::base64_decode(sig)));

    auto report = validate_proof_bundle(bundle);
    ASSERT_TRUE(report.has_value()) << report.error();
    // The whole report is compared, so a member added to it or dropped from it fails the test. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*report, (json{{"schema", "korvanta.proof_export_verification.v1"},
                             {"valid", true},
                             {"export_id", bundle["export_id"]},
                             {"generated_at_ms", 1'780'000'000'123ull},
                             {"document_sha256", digest},
                             {"signature_algorithm", "Ed25519"},
                             {"key_id", proof_key_id(key_from(7).public_key_bytes())},
                             {"assurance", "local_installation_continuity"},
                             {"ledger_entries", 3},
                             {"passport_sha256", passport()["integrity"]["digest"]},
                             {"ledger_sha256", ledger["integrity"]["digest"]},
                             {"hardware_attested", false},
                             {"owner_identity_verified", false},
                             {"korvanta_server_notarized", false},
                             {"network_used", false}}));
}

// Without entries there is no digest to name as head, so the reference is null and the count 0. An
// empty string is not accepted as another spelling of null: the edited bundle is signed again, so
// its digest and signature hold and only the head comparison can refuse it.
TEST(ProofBundle, AnEmptyLedgerHasNoHead) {
    const json bundle = built(ledger::new_evidence_ledger(4));
    EXPECT_TRUE(bundle["references"]["ledger_head_sha256"].is_null());
    EXPECT_EQ(bundle["references"]["ledger_entries"], 0);
    EXPECT_TRUE(validate_proof_bundle(bundle).has_value());
    json empty_head = bundle;
    empty_head["references"]["ledger_head_sha256"] = "";
    resign(empty_head, key_from(7));
    EXPECT_EQ(test::refusal_of(validate_proof_bundle(empty_head)), "Tete Evidence Ledger du dossier incoherente.");
}

TEST(ProofBundle, FormsThatStillValidate) {
    const json bundle = built(ledger::fixtures::chained_ledger(2));
    // Pretty-printed and read back; digest in upper case.
    json reread = json::parse(bundle.dump(4));
    // Validation works on the parsed value, so the indentation of the text it was read from does
    // not affect the digest.
    EXPECT_TRUE(validate_proof_bundle(reread).has_value());
    // No repair is needed here, since the digest lies outside what it covers. The signature was
    // made over the lower-case text and still has to hold, so the signed message cannot be the
    // upper-case text as found; the report gives the lower-case form too.
    json upper = bundle;
    std::string digest = upper["integrity"]["digest"];
    for (char& ch : digest) ch = static_cast<char>(std::toupper(ch));
    upper["integrity"]["digest"] = digest;
    auto report = validate_proof_bundle(upper);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["document_sha256"], bundle["integrity"]["digest"]);
    // Members the validator does not know are tolerated as long as the digest covers them. The
    // same kind of addition without a new digest is refused in the table of tampered bundles.
    json extra = bundle;
    extra["signer"]["note"] = "ignored";
    resign(extra, key_from(7));
    EXPECT_TRUE(validate_proof_bundle(extra).has_value());
    // A bundle of another installation's key is sound in itself.
    json other = bundle;
    // Both signer members change before signing, because the digest covers the signer block and
    // the key id must match the public key. The key id in the report is what tells this bundle
    // from one signed with key 7.
    other["signer"]["public_key_base64"] = core::base64_encode(key_from(8).public_key_bytes());
    other["signer"]["key_id"] = proof_key_id(key_from(8).public_key_bytes());
    resign(other, key_from(8));
    EXPECT_EQ(validate_proof_bundle(other).value()["key_id"], proof_key_id(key_from(8).public_key_bytes()));
}

TEST(ProofBundle, TamperedBundlesAreRefusedAtTheirFirstFault) {
    using Edit = std::function<void(json&)>;
    // resign_other: signed by the other key, whose signature then holds.
    enum class Then { none, redigest, resign, resign_other };
    // The repair decides how far validation gets. With none the old digest and signature stay;
    // with redigest the digest holds again but the signature is stale; with resign both hold, so a
    // refusal can only come from the edited rule itself. The name is printed on failure to
    // identify the row.
    struct Case {
        const char* what;
        Edit edit;
        Then then;
        std::string message;
    };
    // These three must outlive the table, since some of its edits capture them by reference.
    const ProofSigningKey other = key_from(8);
    const std::string other_pk = core::base64_encode(other.public_key_bytes());
    const std::string other_id = proof_key_id(other.public_key_bytes());
    // Edits inside the integrity or signature need no new digest, as neither is covered by it.
    // Oversized padding breaks the digest as well, yet the size message wins, so size is checked
    // first. An erased flag is refused like a wrong one. The edited passport fails on its own
    // inner checksum although the bundle around it is signed again. For the signature, "AAA" is
    // not a whole group of four characters, 63 bytes decode but have the wrong length, and 64
    // wrong bytes get as far as the verification.
    const std::vector<Case> cases = {
        {"schema", [](json& b) { b["schema"] = "korvanta.proof_bundle.v2"; }, Then::resign,
         "Dossier de preuve Korvanta incompatible."},
        {"key storage", [](json& b) { b["signer"]["key_storage"] = "exported"; }, Then::resign,
         "Dossier de preuve Korvanta incompatible."},
        {"too large", [](json& b) { b["padding"] = std::string(4'194'304, 'x'); }, Then::none,
         "Dossier de preuve trop volumineux."},
        {"sensitive", [](json& b) { b["issuer"]["Cookie"] = "x"; }, Then::resign,
         "Dossier refuse: un champ sensible ou brut est present."},
        {"network verified", [](json& b) { b["assurance"]["network_verified"] = true; }, Then::resign,
         "Contrat de preuve invalide: /assurance/network_verified doit valoir false."},
        {"private key", [](json& b) { b["privacy"].erase("private_key_included"); }, Then::resign,
         "Contrat de preuve invalide: /privacy/private_key_included doit valoir false."},
        {"local only", [](json& b) { b["privacy"]["local_only"] = false; }, Then::resign,
         "Contrat de preuve invalide: /privacy/local_only doit valoir true."},
        {"no ledger", [](json& b) { b["documents"].erase("evidence_ledger"); }, Then::resign,
         "Evidence Ledger absent du dossier."},
        {"no passport", [](json& b) { b["documents"].erase("passport"); }, Then::resign,
         "Instantane absent du dossier."},
        {"passport edited", [](json& b) { b["documents"]["passport"]["machine"]["cpu"] = "other"; }, Then::resign,
         "Checksum de l'instantane incoherent."},
        {"upper-case reference",
         [](json& b) {
             // References are compared exactly: upper case is refused here, although the bundle's
             // own digest is accepted in either case.
             std::string d = b["references"]["passport_sha256"];
             for (char& ch : d) ch = static_cast<char>(std::toupper(ch));
             b["references"]["passport_sha256"] = d;
         },
         Then::resign, "References du dossier de preuve incoherentes."},
        {"entry count", [](json& b) { b["references"]["ledger_entries"] = 1.0; }, Then::resign,
         "References du dossier de preuve incoherentes."},
        {"empty-string head", [](json& b) { b["references"]["ledger_head_sha256"] = ""; }, Then::resign,
         "Tete Evidence Ledger du dossier incoherente."},
        {"scope", [](json& b) { b["integrity"]["scope"] = "canonical_document_without_integrity"; }, Then::none,
         "Contrat de signature du dossier invalide."},
        {"digest", [](json& b) { b["integrity"]["digest"] = "abc"; }, Then::none,
         "Contrat de signature du dossier invalide."},
        {"limitation kept digest", [](json& b) { b["limitations"][2] = "Autre texte."; }, Then::none,
         "Integrite du dossier de preuve invalide."},
        {"limitation new digest", [](json& b) { b["limitations"][2] = "Autre texte."; }, Then::redigest,
         "Signature locale du dossier non reconnue."},
        {"member added, digest kept", [](json& b) { b["issuer"]["extra"] = true; }, Then::none,
         "Integrite du dossier de preuve invalide."},
        {"key unreadable", [](json& b) { b["signer"]["public_key_base64"] = "not base64!"; }, Then::redigest,
         "Cle publique du dossier illisible."},
        {"key absent", [](json& b) { b["signer"].erase("public_key_base64"); }, Then::redigest,
         "Cle publique du dossier invalide."},
        {"key off the curve",
         [](json& b) { b["signer"]["public_key_base64"] = core::base64_encode(std::string("\x02") + std::string(31, '\0')); },
         Then::redigest, "Cle publique du dossier invalide."},
        {"key swapped, id kept", [&](json& b) { b["signer"]["public_key_base64"] = other_pk; }, Then::redigest,
         "Identifiant de cle du dossier incoherent."},
        {"key swapped, id kept, signed by that key", [&](json& b) { b["signer"]["public_key_base64"] = other_pk; },
         Then::resign_other, "Identifiant de cle du dossier incoherent."},
        {"key swapped with its id",
         [&](json& b) {
             // Key and id now agree, so the id check passes. The signature still comes from key 7
             // and fails under the new key.
             b["signer"]["public_key_base64"] = other_pk;
             b["signer"]["key_id"] = other_id;
         },
         Then::redigest, "Signature locale du dossier non reconnue."},
        {"signature unreadable", [](json& b) { b["signature"]["signature_base64"] = "AAA"; }, Then::none,
         "Signature du dossier illisible."},
        {"signature short", [](json& b) { b["signature"]["signature_base64"] = core::base64_encode(std::string(63, 'x')); },
         Then::none, "Signature du dossier invalide."},
        {"signature altered", [](json& b) { b["signature"]["signature_base64"] = core::base64_encode(std::string(64, 'x')); },
         Then::none, "Signature locale du dossier non reconnue."},
    };
    const json bundle = built(ledger::fixtures::chained_ledger(2));
    // Each case edits a fresh copy, so no edit leaks into the next. The edit runs before the
    // repair; the other way round, the new digest would not cover it.
    for (const Case& c : cases) {
        json b = bundle;
        c.edit(b);
        if (c.then == Then::redigest) redigest(b);
        if (c.then == Then::resign) resign(b, key_from(7));
        if (c.then == Then::resign_other) resign(b, other);
        auto report = validate_proof_bundle(b);
        // A bundle that passes ends the whole test here, because the next line may read the error
        // only when there is one. A wrong message merely records a failure and lets the remaining
        // cases run.
        ASSERT_FALSE(report.has_value()) << c.what;
        EXPECT_EQ(report.error(), c.message) << c.what;
    }
}

TEST(ProofBundle, SizeLimitOfTheCompactText) {
    json bundle = built(ledger::new_evidence_ledger(4));
    // The added member costs 13 characters besides its content: the comma, the quoted name, the
    // colon and two quotes. Each 'x' is then one more byte, so the padding fills the text to
    // exactly 4'194'304.
    const std::size_t base = bundle.dump().size() + std::string(",\"padding\":\"\"").size();
    bundle["padding"] = std::string(4'194'304 - base, 'x');
    // Signing again keeps the size, because the digest is always 64 characters and the signature
    // always 88.
    resign(bundle, key_from(7));
    ASSERT_EQ(bundle.dump().size(), 4'194'304u);
    EXPECT_TRUE(validate_proof_bundle(bundle).has_value());
    // One byte over the limit is refused, so the limit itself is the largest accepted size.
    bundle["padding"] = std::string(4'194'304 - base + 1, 'x');
    resign(bundle, key_from(7));
    EXPECT_EQ(test::refusal_of(validate_proof_bundle(bundle)), "Dossier de preuve trop volumineux.");
    // A passport and a ledger each within its own limit, too large together.
    json big = passport();
    // Leaves the passport 16 bytes below its own limit of 2'097'152. The assertion that it passes
    // alone matters: without it, the refusal that follows could be about the passport rather than
    // the bundle.
    big["models"]["notes"] = std::string(2'097'152 - passport().dump().size() - 16, 'n');
    big = fixtures::sealed_passport(big);
    ASSERT_TRUE(check_passport_for_proof_export(big).has_value());
    auto refused = build_proof_bundle(big, ledger::fixtures::chained_ledger(1, 2'097'000), key_from(7), 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Dossier de preuve trop volumineux.");
}

}  // namespace
}  // namespace korvanta::proofs
