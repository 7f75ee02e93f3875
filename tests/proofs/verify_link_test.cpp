/*
 * Covers verify links from building the envelope to reading a pasted link back. An envelope holds
 * a payload summarising passport and ledger, the SHA-256 digest of that payload, and an Ed25519
 * signature over the digest text; encoding puts all of it in the link's "#p=" fragment. Tests call
 * envelope() for a repeatable valid sample, change one thing and expect the refusal of the first
 * check that notices. The last test runs the commands themselves, with a stored ledger and the
 * installation's own key.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "proofs/proof_fixtures.hpp"
#include "proofs/verify_link.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::proofs {
namespace {

using fixtures::key_from;
using fixtures::passport;
using fixtures::ProofEnv;
using nlohmann::json;

// Passport, ledger, seed and default time are fixed, so two calls give the same envelope. A failed
// build is recorded and gives a null value.
json envelope(std::uint64_t at = 1'780'000'000'000, const ProofSigningKey& key = key_from(7)) {
    auto built = build_verify_link_payload(passport(), ledger::fixtures::chained_ledger(2), key, at);
    EXPECT_TRUE(built.has_value()) << built.error();
    return built.value_or(json());
}

// Renews the digest but not the signature, so an edited payload gets past the integrity check and
// reaches the checks behind it.
void rehash(json& env) { env["payload_sha256"] = core::canonical_json_digest(env["payload"]); }

TEST(VerifyLink, AnEnvelopeCarriesTheSummaryAndItsSignature) {
    const json env = envelope();
    const json& payload = env["payload"];
    // Four of the passport's eight machine members travel in the link. The comparison is exact, so
    // one more, such as the free storage, would fail here.
    EXPECT_EQ(
        payload["machine"],
        (json{{"cpu", "AMD Ryzen 7 7700"}, {"gpu", "NVIDIA GeForce RTX 4070"}, {"ram_gb", 32}, {"vram_gb", 12.5}}));
    // The machine key and the source commit of the passport's binding are left out.
    EXPECT_EQ(payload["binding"], (json{{"app_version", "0.2.1"}, {"build_id", "build-7"}, {"os", "Debian 12"}}));
    EXPECT_EQ(payload["digests"]["ledger_entries"], 2);
    // Searches the whole envelope, because the machine key also occurs in the passport's source
    // revision, where a check of the binding alone would miss it.
    EXPECT_EQ(env.dump().find("mk-1"), std::string::npos);
    EXPECT_EQ(env["payload_sha256"], core::canonical_json_digest(payload));
    const std::string pk = env["signature"]["public_key_base64"], sig = env["signature"]["value_base64"];
    // Padded base64 turns 32 bytes of public key into 44 characters and 64 bytes of signature into
    // 88.
    EXPECT_EQ(pk.size(), 44u);
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_TRUE(ed25519_verify(*core::base64_decode(pk), env["payload_sha256"].get<std::string>(),
                               *core::base64_decode(sig)));
    // Ed25519 signatures are deterministic, so the same inputs give the same envelope, signature
    // included.
    EXPECT_EQ(envelope(), env);
    // One millisecond later: the time is part of the payload, so the digest changes while the key
    // id stays.
    const json later = envelope(1'780'000'000'001);
    EXPECT_NE(later["payload_sha256"], env["payload_sha256"]);
    EXPECT_EQ(later["signature"]["key_id"], env["signature"]["key_id"]);

    json no_gpu = passport();
    // A missing member becomes null in the summary, and one of an unexpected type is copied as it
    // is.
    no_gpu["machine"].erase("gpu");
    no_gpu["machine"]["cpu"] = {{"name", "x"}};
    // Sealed again after the edits, which had outdated the digest. The new ledger has no entries,
    // so there is no head digest to report and null takes its place.
    auto built =
        build_verify_link_payload(fixtures::sealed_passport(no_gpu), ledger::new_evidence_ledger(1), key_from(7), 1);
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE((*built)["payload"]["machine"]["gpu"].is_null());
    EXPECT_EQ((*built)["payload"]["machine"]["cpu"], (json{{"name", "x"}}));
    EXPECT_TRUE((*built)["payload"]["digests"]["ledger_head_sha256"].is_null());
}

TEST(VerifyLink, EncodedLinksReadBackAndVerify) {
    const json env = envelope();
    auto link = encode_verify_link(env);
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(link->starts_with("https://korvanta.example/verify#p="));
    const std::string fragment = link->substr(link->find("#p=") + 3);
    // What counts is the text after "#p=". White space around the link, base64 padding, another
    // address in front or none at all make no difference to the result.
    for (const std::string& text :
         {*link, " \n" + *link + "\n", *link + "==", "ailleurs#p=" + fragment, "#p=" + fragment}) {
        auto decoded = decode_verify_link(text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        auto verified = verify_verify_link_envelope(*decoded);
        ASSERT_TRUE(verified.has_value()) << verified.error();
        EXPECT_EQ((*verified)["valid"], true);
        EXPECT_EQ((*verified)["payload_sha256"], env["payload_sha256"]);
        EXPECT_EQ((*verified)["key_id"], proof_key_id(key_from(7).public_key_bytes()));
    }
}

TEST(VerifyLink, LinksThatCannotBeRead) {
    const std::string fragment = core::base64url_encode(envelope().dump());
    // The same fragment in the standard base64 alphabet, with '+' and '/' in place of '-' and '_'.
    // It must be refused, as the link uses the URL form.
    std::string standard = fragment;
    for (char& ch : standard) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    // If the fragment has none of these characters, both forms are the same valid text, and the
    // case is left out.
    const bool has_url_chars = standard != fragment;
    struct Case {
        std::string link;
        const char* message;
    };
    // The limit counts the whole link: 98302 characters and the three of "#p=" make 98305, one too
    // many. "{} {}" shows that nothing may follow the first JSON value.
    std::vector<Case> cases = {
        {"", "Lien de verification vide ou trop long."},
        {" \n\t", "Lien de verification vide ou trop long."},
        {"#p=" + std::string(98'302, 'A'), "Lien de verification vide ou trop long."},
        {"https://korvanta.example/verify?p=abc", "Lien de verification sans fragment #p=."},
        {"x#p=abc!", "Fragment de verification illisible."},
        {"x#p=A", "Fragment de verification illisible."},
        {"x#p=" + core::base64url_encode("not json"), "Contenu de verification invalide."},
        {"x#p=" + core::base64url_encode("{} {}"), "Contenu de verification invalide."},
    };
    if (has_url_chars) cases.push_back({"x#p=" + standard, "Fragment de verification illisible."});
    for (const Case& c : cases) {
        auto decoded = decode_verify_link(c.link);
        // Cut to 60 characters, so that a failure of the oversized case does not print the whole
        // link.
        ASSERT_FALSE(decoded.has_value()) << c.link.substr(0, 60);
        EXPECT_EQ(decoded.error(), c.message) << c.link.substr(0, 60);
    }
    // Exactly at the limit the link is read (and fails further on).
    const auto at_limit = decode_verify_link("#p=" + std::string(98'301, 'A'));
    // 98301 and 3 make 98304, which is allowed. The fragment is still refused, since 98301
    // characters leave a single one over after groups of four, which base64 cannot decode.
    ASSERT_FALSE(at_limit.has_value());
    EXPECT_NE(at_limit.error(), "Lien de verification vide ou trop long.");
}

TEST(VerifyLink, EnvelopeSizeLimit) {
    json env = envelope();
    // Size of the envelope once it has an empty padding member: the 13 characters of ,"padding":""
    // are added. Each x then adds exactly one byte, as it needs no escaping.
    const std::size_t base = env.dump().size() + std::string(",\"padding\":\"\"").size();
    env["padding"] = std::string(49'152 - base, 'x');
    // Confirms the sum before the limit is tested, so that the two cases really are 49152 and
    // 49153 bytes.
    ASSERT_EQ(env.dump().size(), 49'152u);
    EXPECT_TRUE(encode_verify_link(env).has_value());
    env["padding"] = std::string(49'152 - base + 1, 'x');
    EXPECT_EQ(test::refusal_of(encode_verify_link(env)), "Synthese trop volumineuse pour un lien de verification.");
}

TEST(VerifyLink, TamperedEnvelopesAreRefusedAtTheirFirstFault) {
    using Edit = std::function<void(json&)>;
    // The edit is made on a fresh envelope. With rehash set, the digest is renewed afterwards,
    // which decides whether the integrity check or a later one refuses it.
    struct Case {
        const char* what;
        Edit edit;
        bool rehash;
        std::string message;
    };
    const ProofSigningKey other = key_from(8);
    const std::string other_pk = core::base64_encode(other.public_key_bytes());
    // The expected messages fix the order of the checks: version, payload, digest, assurances,
    // then algorithm, key, key id and signature. A hardware claim with the old digest fails on
    // integrity, and with a new digest on the claim itself, before the signature is looked at. An
    // assurance that is missing, or 0 where false is expected, is refused like a true one.
    const std::vector<Case> cases = {
        {"not an object", [](json& e) { e = json::array(); }, false, "Version de lien de verification incompatible."},
        {"version", [](json& e) { e["v"] = "korvanta.verify_link.v2"; }, false,
         "Version de lien de verification incompatible."},
        {"no payload", [](json& e) { e.erase("payload"); }, false, "Synthese absente du lien de verification."},
        {"payload schema", [](json& e) { e["payload"]["schema"] = "x"; }, false,
         "Synthese de verification incompatible."},
        {"payload not an object", [](json& e) { e["payload"] = "x"; }, false, "Synthese de verification incompatible."},
        {"digest absent", [](json& e) { e.erase("payload_sha256"); }, false,
         "Empreinte de synthese absente ou invalide."},
        {"member changed", [](json& e) { e["payload"]["machine"]["cpu"] = "autre"; }, false,
         "Integrite de la synthese de verification invalide."},
        {"member changed, digest too", [](json& e) { e["payload"]["machine"]["cpu"] = "autre"; }, true,
         "Signature locale du lien non reconnue."},
        {"hardware attested", [](json& e) { e["payload"]["assurance"]["hardware_attested"] = true; }, true,
         "Synthese de verification refusee: /assurance/hardware_attested doit rester faux."},
        {"hardware attested, digest kept", [](json& e) { e["payload"]["assurance"]["hardware_attested"] = true; },
         false, "Integrite de la synthese de verification invalide."},
        {"machine identity", [](json& e) { e["payload"]["assurance"].erase("machine_identity_verified"); }, true,
         "Synthese de verification refusee: /assurance/machine_identity_verified doit rester faux."},
        {"owner identity", [](json& e) { e["payload"]["assurance"]["owner_identity_verified"] = 0; }, true,
         "Synthese de verification refusee: /assurance/owner_identity_verified doit rester faux."},
        {"notarized", [](json& e) { e["payload"]["assurance"]["korvanta_server_notarized"] = true; }, true,
         "Synthese de verification refusee: /assurance/korvanta_server_notarized doit rester faux."},
        {"network", [](json& e) { e["payload"]["assurance"]["network_verified"] = true; }, true,
         "Synthese de verification refusee: /assurance/network_verified doit rester faux."},
        {"not local", [](json& e) { e["payload"]["assurance"].erase("local_only"); }, true,
         "Synthese refusee: la synthese doit rester locale."},
        {"algorithm", [](json& e) { e["signature"]["alg"] = "ed25519"; }, false,
         "Algorithme de signature du lien invalide."},
        {"key absent", [](json& e) { e["signature"].erase("public_key_base64"); }, false,
         "Cle publique du lien invalide."},
        {"key unreadable", [](json& e) { e["signature"]["public_key_base64"] = "A*=="; }, false,
         "Cle publique du lien illisible."},
        {"key off the curve",
         [](json& e) {
             // 32 bytes, so the length is right and the base64 is readable, but they are not a
             // point on the curve. That gives the "invalide" message, not the "illisible" one.
             e["signature"]["public_key_base64"] = core::base64_encode(std::string("\x07") + std::string(31, '\0'));
         },
         false, "Cle publique du lien invalide."},
        {"key swapped", [&](json& e) { e["signature"]["public_key_base64"] = other_pk; }, false,
         "Identifiant de cle du lien incoherent."},
        {"key swapped with its id",
         [&](json& e) {
             // Key and key id agree with each other here, so the id check passes and only the
             // signature can tell that another key made it.
             e["signature"]["public_key_base64"] = other_pk;
             e["signature"]["key_id"] = proof_key_id(other.public_key_bytes());
         },
         false, "Signature locale du lien non reconnue."},
        {"signature absent", [](json& e) { e["signature"].erase("value_base64"); }, false,
         "Signature du lien invalide."},
        {"signature unreadable", [](json& e) { e["signature"]["value_base64"] = "AA"; }, false,
         "Signature du lien illisible."},
    };
    for (const Case& c : cases) {
        json e = envelope();
        // The edit comes before the rehash, which must take the digest of the changed payload.
        c.edit(e);
        if (c.rehash) rehash(e);
        auto verified = verify_verify_link_envelope(e);
        ASSERT_FALSE(verified.has_value()) << c.what;
        EXPECT_EQ(verified.error(), c.message) << c.what;
    }
    // Outside the signed payload: the envelope's own time, reported.
    json e = envelope();
    // Neither the digest nor the signature covers this member, so a changed value still verifies
    // and is given back as it stands.
    e["signed_at_ms"] = 5;
    // An uppercase digest is accepted as well. The signature was made over the lowercase text and
    // still verifies, and the report gives the lowercase form.
    std::string upper = e["payload_sha256"];
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    e["payload_sha256"] = upper;
    auto verified = verify_verify_link_envelope(e);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ((*verified)["signed_at_ms"], 5);
    EXPECT_EQ((*verified)["payload_sha256"], lower_ascii(upper));
}

TEST(VerifyLink, TheCommands) {
    ProofEnv env;
    env.store_ledger(ledger::fixtures::chained_ledger(3));
    // Kept for a second use below, to show that a repeated request signs with the same stored key.
    const BuildVerifyLinkRequest request{.schema = "korvanta.verify_link_build_request.v1", .passport = passport()};
    auto receipt = export_brevant_verify_link(request);
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    const std::string link = (*receipt)["link"];
    // Counts the complete link, address included, not just its fragment.
    EXPECT_EQ((*receipt)["link_bytes"], link.size());
    EXPECT_EQ((*receipt)["status"], "ready");
    EXPECT_EQ((*receipt)["key_id"], read_local_proof_key_id());
    EXPECT_EQ(receipt->size(), 12u);
    auto again = export_brevant_verify_link(request);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["key_id"], (*receipt)["key_id"]);

    // The link verifies without the key, pasted with a line break.
    std::filesystem::remove(env.key_file());
    auto verified =
        verify_brevant_verify_link({.schema = "korvanta.verify_link_verify_request.v1", .link = link + "\n"});
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ((*verified)["valid"], true);
    EXPECT_EQ((*verified)["payload_sha256"], (*receipt)["payload_sha256"]);
    EXPECT_EQ((*verified)["digests"]["ledger_entries"], 3);
    EXPECT_FALSE(std::filesystem::exists(env.key_file()));

    // The schemas of building and verifying are swapped in these two calls, and each command
    // refuses the other's.
    EXPECT_EQ(test::refusal_of(export_brevant_verify_link(
                  {.schema = "korvanta.verify_link_verify_request.v1", .passport = passport()})),
              "Contrat de lien de verification invalide.");
    EXPECT_EQ(
        test::refusal_of(verify_brevant_verify_link({.schema = "korvanta.verify_link_build_request.v1", .link = link})),
        "Contrat de verification de lien invalide.");
    // A refused passport on a fresh installation still leaves the new key.
    json edited = passport();
    edited["machine"]["cpu"] = "autre";
    // The schema is right, so the call gets past the contract. The key is loaded or created before
    // the passport is checked; with these steps the other way round no key file would be left.
    EXPECT_EQ(test::refusal_of(export_brevant_verify_link({.schema = request.schema, .passport = edited})),
              "Checksum de l'instantane incoherent.");
    EXPECT_TRUE(std::filesystem::exists(env.key_file()));

    // The same reading rules as for the export requests: no unknown member, and an array is read
    // by position.
    EXPECT_FALSE(read_build_verify_link_request({{"schema", "x"}, {"passport", 1}, {"link", ""}}).has_value());
    EXPECT_TRUE(read_verify_verify_link_request(json::array({"x", "y"})).has_value());
    // Unlike a passport or a document, the link must be a string already when the request is read.
    EXPECT_FALSE(read_verify_verify_link_request({{"schema", "x"}, {"link", 1}}).has_value());
}

}  // namespace
}  // namespace korvanta::proofs
