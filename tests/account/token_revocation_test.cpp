#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/pairing.hpp"
#include "account/token_revocation.hpp"
#include "account_env.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

class TokenRevocation : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can use `maker`
        // without checking it again.
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
    }
    // Gives nullopt both when no token is stored and when the store can't be read. The second case
    // also records a test failure, so it can't pass for an empty store.
    std::optional<std::string> stored_token() {
        auto read = read_desktop_auth();
        EXPECT_TRUE(read.has_value()) << read.error();
        if (!read || !*read) return std::nullopt;
        return (*read)->auth.desktop_token;
    }
    // Keeps the order of arrival and drops other paths: a pairing claim lands in the same log and
    // would upset the counts.
    std::vector<testing::FakeMakerService::Seen> revocations() {
        std::vector<testing::FakeMakerService::Seen> out;
        for (auto& seen : maker.service().requests())
            if (seen.path == kTokenRevokePath) out.push_back(seen);
        return out;
    }
    // Compares the header name with its exact case. A missing header gives an empty string, which
    // then fails the comparison with "Bearer ...".
    static std::string authorization(const testing::FakeMakerService::Seen& seen) {
        for (const auto& [name, value] : seen.headers)
            if (name == "Authorization") return value;
        return {};
    }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
};

TEST_F(TokenRevocation, NoStoredTokenSendsNothing) {
    auto out = revoke_desktop_auth(maker.endpoints());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Token desktop absent.");
    EXPECT_TRUE(maker.service().requests().empty());
}

// Of these answers, only the 200 with a JSON body removes the auth file. A 200 carrying HTML
// counts as a failure, like the 401 and the lost connection, and the token stays stored.
TEST_F(TokenRevocation, ServiceAnswersTable) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: the service is unreachable
        bool ok;
        std::string expected;  // the answer's JSON, or the message's beginning
    };
    const std::vector<Case> cases = {
        {"401 with JSON", Reply{.status = 401, .body = R"({"error":"unknown_token"})"}, false,
         R"(Korvanta a refuse la requete (401 Unauthorized): {"error":"unknown_token"} Le compte reste lié)"},
        {"200 not JSON", Reply{.body = "<html/>", .content_type = "text/html"}, false, "Reponse Korvanta illisible: "},
        {"unreachable", std::nullopt, false, "Impossible de revoquer le token desktop: connexion impossible"},
        {"200 with JSON", Reply{.body = R"({"revoked":true})"}, true, R"({"revoked":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each row, so that no row depends on what the one before left in the
        // store.
        ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-old", .saved_at_ms = 3}).has_value());
        ServiceEndpoints endpoints = maker.endpoints();
        if (c.reply) {
            maker.service().script(std::string(kTokenRevokePath), *c.reply);
        } else {
            endpoints.base_url = "https://127.0.0.1:1";
        }
        auto out = revoke_desktop_auth(endpoints);
        ASSERT_EQ(out.has_value(), c.ok) << (out ? out->dump() : out.error());
        if (c.ok) {
            EXPECT_EQ(out->dump(), c.expected);
            EXPECT_FALSE(std::filesystem::exists(env.auth_file()));
        } else {
            EXPECT_TRUE(out.error().starts_with(c.expected)) << out.error();
            EXPECT_TRUE(out.error().ends_with(kStillLinkedNote)) << out.error();
            EXPECT_EQ(out.error().find("dt-old"), std::string::npos);
            EXPECT_EQ(stored_token(), "dt-old");
        }
    }
    // Each request was a POST without a body, the token in Authorization alone.
    auto seen = revocations();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_TRUE(s.body.empty());
        EXPECT_EQ(authorization(s), "Bearer dt-old");
    }
}

TEST_F(TokenRevocation, UnreadableStoreIsTheAnswer) {
    std::filesystem::create_directories(env.data_dir());
    // The temporary stream closes at the end of the statement, so the cut-off JSON is on disk
    // before it is read. The folder must exist first, since ofstream creates none.
    std::ofstream(env.auth_file()) << "{\"desktop_token\":";
    auto out = revoke_desktop_auth(maker.endpoints());
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("Token desktop local corrompu: ")) << out.error();
    EXPECT_TRUE(maker.service().requests().empty());
}

TEST_F(TokenRevocation, RePairingRevokesTheFormerTokenOrSaysItCouldNot) {
    struct Case {
        const char* name;
        std::optional<Reply> revoke_reply;  // none: no former token stored
        std::string former;
        json expected_extra;
    };
    // In the second row the former token equals the one being claimed, so revoking it would kill
    // the new link: no request is sent and the answer gains no field. The last row shows that a
    // refused revocation doesn't fail the pairing.
    const std::vector<Case> cases = {
        {"no former token", std::nullopt, "", json::object()},
        {"same token again", std::nullopt, "dt-new", json::object()},
        {"former revoked", Reply{.body = R"({"ok":true})"}, "dt-former", json{{"previous_token_revoked", true}}},
        {"former refused", Reply{.status = 503, .body = R"({"error":"busy"})"}, "dt-former",
         json{{"previous_token_revoked", false},
              {"previous_token_message",
               R"(Ancien token desktop non révoqué : Korvanta a refuse la requete (503 Service Unavailable): {"error":"busy"})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before leaves dt-new stored, which would count as a former token here. On the
        // first row this also requires clearing an empty store to succeed.
        ASSERT_TRUE(clear_desktop_auth().has_value());
        if (!c.former.empty()) {
            ASSERT_TRUE(save_desktop_auth({.desktop_token = c.former, .saved_at_ms = 1}).has_value());
        }
        if (c.revoke_reply) maker.service().script(std::string(kTokenRevokePath), *c.revoke_reply);
        // The log spans all rows, so only its growth is checked: the last row starts at 1 and must
        // end at 2.
        const std::size_t before = revocations().size();
        maker.service().script("/api/desktop/pair/claim", Reply{.body = R"({"status":"approved","desktop_token":"dt-new"})"});
        auto out = claim_pairing({"c", "p"}, maker.endpoints());
        ASSERT_TRUE(out.has_value()) << out.error();
        json expected = {{"status", "approved"}};
        expected.update(c.expected_extra);
        // Equality of the whole object also proves that the claimed desktop_token, present in the
        // service's reply, is not passed on to the caller.
        EXPECT_EQ(json(*out), expected);
        EXPECT_EQ(stored_token(), "dt-new");
        auto seen = revocations();
        ASSERT_EQ(seen.size(), before + (c.revoke_reply ? 1 : 0));
        if (c.revoke_reply) {
            // The former token authorizes its own revocation, although dt-new is the one in the
            // store by the end.
            EXPECT_EQ(authorization(seen.back()), "Bearer " + c.former);
        }
    }
}

}  // namespace
}  // namespace korvanta::account
