/*
 * Follows a desktop pairing from the start request through repeated claims to the stored token.
 * The name and request helpers are tested alone, then the fixture runs the commands against a
 * scripted HTTPS service and reads the saved sign-in back. A claim that brings a token as text
 * saves it and returns the rest of the answer without it. The other tests fix what leaves the
 * store unchanged and how failures are worded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/pairing.hpp"
#include "account_env.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

TEST(Pairing, DeviceNameTable) {
    // An absent, empty or blank name falls back to the default, and blank covers a no-break space
    // and an em space as well as ASCII ones. A name with anything else in it is kept as typed,
    // outer spaces included.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "Korvanta Vovaz Helmora"},
        {"", "Korvanta Vovaz Helmora"},
        {"   ", "Korvanta Vovaz Helmora"},
        {"\t\u00a0\u2003", "Korvanta Vovaz Helmora"},
        {"  poste-1  ", "  poste-1  "},
        {"Atelier é", "Atelier é"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(pairing_device_name(name), expected) << name.value_or("<none>");
    }
    EXPECT_EQ(pair_start_body("  poste-1  "), R"({"device_name":"  poste-1  "})");
}

TEST(Pairing, ClaimRequestReader) {
    EXPECT_TRUE(read_pair_claim_request(json{{"code", "c"}, {"poll_token", "p"}, {"other", 1}}).has_value());
    // The fields may also come as an array, in the order code then poll token; with one element
    // the second field has no value and reading fails.
    EXPECT_TRUE(read_pair_claim_request(json::array({"c", "p"})).has_value());
    auto missing = read_pair_claim_request(json{{"code", "c"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "missing field `poll_token`");
    EXPECT_FALSE(read_pair_claim_request(json::array({"c"})).has_value());
}

class PairingFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
    }
    // Reading can fail or find no token, and both end up as an empty optional here. A read failure
    // is recorded as a test failure first, so it cannot pass for an empty store.
    std::optional<StoredDesktopAuth> stored() {
        auto read = read_desktop_auth();
        EXPECT_TRUE(read.has_value()) << read.error();
        return read ? *read : std::nullopt;
    }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
};

TEST_F(PairingFlow, StartPendingThenClaimStoresTheTokenAndHidesIt) {
    auto started = start_pairing(std::string("  poste-1  "), maker.endpoints());
    ASSERT_TRUE(started.has_value()) << started.error();
    // Nothing is scripted for this path, so the service gives its built-in start answer.
    EXPECT_EQ(*started, json::parse(testing::FakeMakerService::kPairStart));

    const PairClaimRequest request{(*started)["code"], (*started)["poll_token"]};
    // The claim is not scripted yet either and is answered as pending. That is a success without a
    // token, so no sign-in file may appear.
    auto pending = claim_pairing(request, maker.endpoints());
    ASSERT_TRUE(pending.has_value()) << pending.error();
    EXPECT_EQ(pending->dump(), R"({"status":"pending"})");
    EXPECT_FALSE(std::filesystem::exists(env.auth_file()));

    // From here the same request gets an approval, as when a poll is repeated after the user has
    // agreed.
    maker.service().script("/api/desktop/pair/claim",
                           Reply{.body = R"({"status":"approved","desktop_token":"dt-1","account_url":"/compte","extra":1})"});
    auto approved = claim_pairing(request, maker.endpoints());
    ASSERT_TRUE(approved.has_value()) << approved.error();
    // The token is taken out of what the caller sees, while the account address and the unknown
    // "extra" field pass through.
    EXPECT_EQ(approved->dump(), R"({"account_url":"/compte","extra":1,"status":"approved"})");
    auto auth = stored();
    ASSERT_TRUE(auth.has_value());
    EXPECT_EQ(auth->auth.desktop_token, "dt-1");
    EXPECT_EQ(auth->auth.account_url, "/compte");
    // The answer had no address of this kind, and the store keeps that as absent rather than as
    // empty text.
    EXPECT_EQ(auth->auth.account_email, std::nullopt);
    EXPECT_TRUE(auth->auth.saved_at_ms > 0);

    // One start and two claims, in that order. A polling loop inside claim_pairing would show up
    // here as extra requests.
    auto seen = maker.service().requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/api/desktop/pair/start");
    EXPECT_EQ(seen[0].body, R"({"device_name":"  poste-1  "})");
    EXPECT_EQ(seen[1].body, R"({"code":"KVH-4821","poll_token":"poll-7f3a"})");
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        bool json_type = false;
        for (const auto& [name, value] : s.headers) {
            // Pairing is how a token is obtained, so none of its requests may carry one.
            EXPECT_NE(name, "Authorization");
            // The flag stays set once the right header is seen, whatever headers follow it.
            json_type = json_type || (name == "Content-Type" && value == "application/json");
        }
        EXPECT_TRUE(json_type);
    }
}

TEST_F(PairingFlow, ClaimAnswersThatStoreNothing) {
    // A recognisable token is saved first, so that overwriting it or clearing it by mistake shows
    // up after each row.
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "kept", .saved_at_ms = 1}).has_value());
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
        std::string expected;
    };
    // A numeric token is not stored, yet the field is still removed from the answer. An answer
    // that is not an object passes through as it is. In the 410 row the token is text, but the
    // failed status decides and nothing is saved.
    const std::vector<Case> cases = {
        {"token as a number", Reply{.body = R"({"desktop_token":5,"status":"approved"})"}, true, R"({"status":"approved"})"},
        {"array answer", Reply{.body = R"([1])"}, true, "[1]"},
        {"410 with JSON", Reply{.status = 410, .body = R"({"desktop_token":"x","error":"expired"})"}, false,
         R"(Korvanta a refuse la requete (410 Gone): {"desktop_token":"x","error":"expired"})"},
        {"HTML 502", Reply{.status = 502, .body = "<html/>", .content_type = "text/html"}, false,
         "Reponse Korvanta illisible: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maker.service().script("/api/desktop/pair/claim", c.reply);
        auto out = claim_pairing({"c", "p"}, maker.endpoints());
        ASSERT_EQ(out.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(out->dump(), c.expected);
        } else {
            EXPECT_TRUE(out.error().starts_with(c.expected)) << out.error();
        }
        EXPECT_EQ(stored()->auth.desktop_token, "kept");
    }
}

TEST_F(PairingFlow, AnyStatusWithATextTokenStoresIt) {
    // The status still says "pending" here: a token given as text is enough to store it, and the
    // status word is not consulted.
    maker.service().script("/api/desktop/pair/claim",
                           Reply{.body = R"({"status":"pending","desktop_token":"dt-2","account_email":"a@b.fr"})"});
    auto out = claim_pairing({"c", "p"}, maker.endpoints());
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->dump(), R"({"account_email":"a@b.fr","status":"pending"})");
    EXPECT_EQ(stored()->auth.desktop_token, "dt-2");
    EXPECT_EQ(stored()->auth.account_email, "a@b.fr");
}

TEST_F(PairingFlow, ClaimWhoseTokenCannotBeWrittenAnswersTheStoreMessage) {
    // This puts a directory with a child in the place of the sign-in file. Neither a write nor a
    // rename can replace a directory that is not empty, so saving fails.
    std::filesystem::create_directories(env.auth_file() / "occupied");
    maker.service().script("/api/desktop/pair/claim", Reply{.body = R"({"desktop_token":"dt-3"})"});
    auto out = claim_pairing({"c", "p"}, maker.endpoints());
    ASSERT_FALSE(out.has_value());
    // The service did answer with a token, but the claim counts as failed when the token cannot be
    // kept, so the caller does not believe the pairing is done.
    EXPECT_TRUE(out.error().starts_with("Impossible d'ecrire le token desktop: ")) << out.error();
}

TEST_F(PairingFlow, UnreachableServiceGivesEachCommandItsPrefix) {
    // One closed port serves both commands, so the only difference left to check is the prefix
    // each puts before the transport error.
    const ServiceEndpoints closed{.base_url = "https://127.0.0.1:1"};
    auto start = start_pairing(std::nullopt, closed);
    ASSERT_FALSE(start.has_value());
    EXPECT_TRUE(start.error().starts_with("Impossible de demarrer le pairing: ")) << start.error();
    auto claim = claim_pairing({"c", "p"}, closed);
    ASSERT_FALSE(claim.has_value());
    EXPECT_TRUE(claim.error().starts_with("Impossible de verifier le pairing: ")) << claim.error();
}

}  // namespace
}  // namespace korvanta::account
