/*
 * Checks how a machine scan is uploaded by two routes, one authorised by the stored desktop token
 * and the other by a session cookie given as text. Cookie parsing and request reading are tested
 * first, without a network. The fixture then sends one shared scan through both commands to a
 * scripted HTTPS service and compares headers, body and answer. The token route needs a token
 * saved beforehand, while the session route has to leave a saved token alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/machine_sync.hpp"
#include "account_env.hpp"
#include "measurements/fixture.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

// Returns the first header whose name matches exactly, case included. The empty optional keeps a
// header that was not sent apart from one sent with an empty value.
std::optional<std::string> header(const testing::FakeMakerService::Seen& seen, std::string_view name) {
    for (const auto& [key, value] : seen.headers)
        if (key == name) return value;
    return std::nullopt;
}

TEST(SessionCookie, ParsingTable) {
    // The value is cut at the next semicolon and trimmed, and keeps its own equals signs: "a=b"
    // stays whole. The first of two session cookies wins. Text without the cookie's name is taken
    // entire, as with "x=1;y=2", and the name is also found at the end of a longer one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"theme=dark; korvanta_session=  abc123  ; lang=fr", "abc123"},
        {"  bare-value  ", "bare-value"},
        {"korvanta_session=", ""},
        {"korvanta_session=a=b; korvanta_session=second", "a=b"},
        {"x=1;y=2", "x=1;y=2"},
        {"prefix_korvanta_session=v", "v"},
    };
    for (const auto& [text, expected] : cases) {
        auto out = parse_session_cookie(text);
        ASSERT_TRUE(out.has_value()) << text;
        EXPECT_EQ(*out, expected) << text;
    }
    // Blank text is the refused case. It differs from "korvanta_session=" above, where the name is
    // present and an empty value is accepted.
    for (const char* empty : {"", "   ", "\t\n"}) {
        auto out = parse_session_cookie(empty);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Session Korvanta manquante.");
    }
}

TEST(SessionCookie, RequestReader) {
    // Passing the fixture through the writer gives the reader the same JSON form that is sent on
    // the wire, so the equality below checks a full round trip.
    const json scan = nlohmann::json::parse(inspection::write_machine_scan(test::session_scan()));
    auto read = read_sync_request(json{{"session_cookie", "s"}, {"scan", scan}, {"other", 1}});
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->scan, test::session_scan());
    auto missing = read_sync_request(json{{"scan", scan}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "missing field `session_cookie`");
    // A scan of the wrong type is refused as well; the wording of that error is left open here.
    EXPECT_FALSE(read_sync_request(json{{"session_cookie", "s"}, {"scan", 3}}).has_value());
}

class MachineSync : public ::testing::Test {
protected:
    void SetUp() override {
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
    }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
    inspection::MachineScan scan = test::session_scan();
};

TEST_F(MachineSync, WithTokenSendsTheWholeRecordAndPassesTheAnswerOn) {
    // No token has been saved yet, so the command stops before sending, as the empty request list
    // confirms.
    EXPECT_EQ(test::refusal_of(sync_desktop_with_token(scan, maker.endpoints())),
              "Token desktop absent. Lance le pairing Korvanta.");
    EXPECT_TRUE(maker.service().requests().empty());

    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-sync", .saved_at_ms = 1}).has_value());
    // The keys are in alphabetical order at both levels on purpose: nlohmann::json sorts object
    // keys, so dump() gives back this exact text when the answer is passed on whole.
    const std::string answer = R"({"machine":{"id":7,"name":"poste"},"ok":true,"recallsmith_url":"/api/account/machines/7/x"})";
    maker.service().script(std::string(kSyncPath), Reply{.body = answer});
    auto out = sync_desktop_with_token(scan, maker.endpoints());
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->dump(), answer);

    auto seen = maker.service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, inspection::write_machine_scan(scan));
    EXPECT_EQ(header(seen[0], "Authorization"), "Bearer dt-sync");
    EXPECT_EQ(header(seen[0], "Content-Type"), "application/json");
    // The token alone identifies this route; a cookie beside it would mix the two ways of signing
    // in.
    EXPECT_EQ(header(seen[0], "Cookie"), std::nullopt);

    // A refusal with a JSON body is quoted in the message behind its status, so the service's own
    // reason reaches the user.
    maker.service().script(std::string(kSyncPath), Reply{.status = 403, .body = R"({"error":"quota"})"});
    EXPECT_EQ(test::refusal_of(sync_desktop_with_token(scan, maker.endpoints())),
              R"(Korvanta a refuse la requete (403 Forbidden): {"error":"quota"})");
    EXPECT_TRUE(test::refusal_of(sync_desktop_with_token(scan, {.base_url = "https://127.0.0.1:1"}))
                    .starts_with("Impossible de synchroniser Korvanta: "));
}

TEST_F(MachineSync, BySessionTable) {
    struct Case {
        const char* name;
        std::string cookie;
        Reply reply;
        bool ok;
        std::string expected;                 // the answer's JSON or the message's beginning
        std::optional<std::string> sent;      // the Cookie header, none when nothing is sent
    };
    // " s-1 " is trimmed and sent as "korvanta_session=s-1", without its neighbours, and a bare
    // "s-2" gets the name put in front. The last three rows send nothing: blank text fails in the
    // parser, while a line break or control character in the value is refused under the sending
    // prefix, since it has no place in a header.
    const std::vector<Case> cases = {
        {"cookie among others", "a=1; korvanta_session= s-1 ; b=2", Reply{.body = R"({"machine":{"id":3}})"}, true,
         R"({"machine":{"id":3}})", "korvanta_session=s-1"},
        {"empty session value", "korvanta_session=", Reply{.body = "{}"}, true, "{}", "korvanta_session="},
        {"refusal in its own words", "s-2", Reply{.status = 401, .body = R"({"error":"session"})"}, false,
         R"(Sync refusee (401 Unauthorized): {"error":"session"})", "korvanta_session=s-2"},
        {"unreadable in its own words", "s-3", Reply{.status = 502, .body = "<html/>", .content_type = "text/html"},
         false, "Reponse sync illisible: ", "korvanta_session=s-3"},
        {"spaces only", "   ", Reply{}, false, "Session Korvanta manquante.", std::nullopt},
        {"line feed inside", "korvanta_session=ab\r\nX-Injected: 1", Reply{}, false,
         "Impossible de synchroniser Korvanta: cookie de session refusé", std::nullopt},
        {"control character", std::string("s\x01t"), Reply{}, false,
         "Impossible de synchroniser Korvanta: cookie de session refusé", std::nullopt},
    };
    // A stored token is never sent by the session command.
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-unused", .saved_at_ms = 1}).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reply is queued only for a row that will send a request; left unused, it could answer
        // a later row instead.
        if (c.sent) maker.service().script(std::string(kSyncPath), c.reply);
        // Requests pile up across the rows, so the check below counts from here: one more when a
        // cookie is sent, none when the row is refused locally.
        const std::size_t before = maker.service().requests().size();
        auto out = sync_desktop({c.cookie, scan}, maker.endpoints());
        ASSERT_EQ(out.has_value(), c.ok) << (out ? out->dump() : out.error());
        if (c.ok) {
            EXPECT_EQ(out->dump(), c.expected);
        } else {
            EXPECT_TRUE(out.error().starts_with(c.expected)) << out.error();
        }
        auto seen = maker.service().requests();
        ASSERT_EQ(seen.size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            // Both sides are optionals, so a Cookie header that was not sent fails the comparison
            // instead of passing as empty text.
            EXPECT_EQ(header(seen.back(), "Cookie"), c.sent);
            EXPECT_EQ(header(seen.back(), "Authorization"), std::nullopt);
            EXPECT_EQ(seen.back().body, inspection::write_machine_scan(scan));
        }
    }
}

}  // namespace
}  // namespace korvanta::account
