/*
 * Checks how replies from the Korvanta service become JSON values or French messages, first on
 * bare status and body pairs, then over HTTPS against a local scripted service. A test scripts a
 * reply for a path, makes the call, then compares the outcome and the requests that the service
 * recorded. Failures fall into three kinds with different openings: unreadable replies, refusals
 * with a status, and requests that could not be sent, which carry the caller's prefix. Several
 * tests also follow the desktop token from the local store to the Authorization header and make
 * sure that it stays out of messages.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/machine_actions.hpp"
#include "account/service_client.hpp"
#include "account_env.hpp"
#include "core/text.hpp"
#include "support/french_text.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;
using namespace std::chrono_literals;

// One row for read_service_response; ok decides whether expected is compared with the value or
// with the error.
struct ReplyCase {
    const char* name;
    long status;
    std::string body;
    bool ok;
    std::string expected;  // the JSON text of the value, or the whole message
};

// Pins the success range at both ends: 299 still yields the value, while 300 is refused although
// its body is good JSON. Expected texts have sorted members because nlohmann's default object
// orders its keys, so {"z":…,"error":…} is quoted with error first.
TEST(ServiceReplies, StatusAndBodyTable) {
    const std::vector<ReplyCase> cases = {
        {"object", 200, R"({"b":1,"a":{"y":2,"x":1}})", true, R"({"a":{"x":1,"y":2},"b":1})"},
        {"null", 200, "null", true, "null"},
        {"299 is a success", 299, R"({"ok":true})", true, R"({"ok":true})"},
        {"300 is a refusal", 300, R"({"to":"x"})", false,
         R"(Korvanta a refuse la requete (300 Multiple Choices): {"to":"x"})"},
        {"401 with its members sorted", 401, R"({"z":"fin","error":"token"})", false,
         R"(Korvanta a refuse la requete (401 Unauthorized): {"error":"token","z":"fin"})"},
        {"410", 410, R"({"error":"expired"})", false, R"(Korvanta a refuse la requete (410 Gone): {"error":"expired"})"},
        {"unknown phrase", 499, "{}", false, "Korvanta a refuse la requete (499 <unknown status code>): {}"},
        {"array refusal", 500, "[1,2]", false, "Korvanta a refuse la requete (500 Internal Server Error): [1,2]"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = read_service_response(c.status, c.body);
        ASSERT_EQ(out.has_value(), c.ok) << (out ? out->dump() : out.error());
        // Reading the value or the error by c.ok is valid only because the assertion above has
        // already matched it with has_value().
        EXPECT_EQ(c.ok ? out->dump() : out.error(), c.expected);
    }
    // Unreadable comes first, whatever the status.
    for (auto [status, body] : std::vector<std::pair<long, std::string>>{
             {204, ""}, {200, "   "}, {502, "<html>Bad gateway</html>"}, {503, ""}, {200, "{\"a\":1} x"}}) {
        SCOPED_TRACE(body);
        auto out = read_service_response(status, body);
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().starts_with("Reponse Korvanta illisible: ")) << out.error();
        // The message must go on after its prefix, so that the reader gets a reason and not just
        // the heading.
        EXPECT_GT(out.error().size(), std::string_view("Reponse Korvanta illisible: ").size());
    }
}

// GoogleTest builds a new fixture for each test, so scripts and recorded requests do not carry
// over. The checks on the number of requests rely on this.
class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine that cannot start
        // the service reports skipped tests, not failures.
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
    }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
};

TEST_F(ServiceClientTest, OverHttpsTheReplyTableGivesValuesAndMessages) {
    const std::string path = "/api/desktop/updates";
    struct Case {
        const char* name;
        Reply reply;
        std::string expected_prefix;
    };
    // Between brackets these blanks form a valid empty array of 5 MiB plus 2 bytes, so size is the
    // one ground for refusing it. The two rows send it with a declared length and in chunks, where
    // no length is announced beforehand.
    const std::string big(5 * 1024 * 1024, ' ');
    // A redirect that is not followed is judged like any other reply: the 302 has an empty body
    // and is unreadable, while the 307 has a JSON body and is quoted as a refusal.
    const std::vector<Case> cases = {
        {"token reply", Reply{.body = R"({"desktop_token":"t","status":"approved"})"}, "{"},
        {"401 with JSON", Reply{.status = 401, .body = R"({"error":"revoked"})"},
         R"(Korvanta a refuse la requete (401 Unauthorized): {"error":"revoked"})"},
        {"HTML 503", Reply{.status = 503, .body = "<html>down</html>", .content_type = "text/html"},
         "Reponse Korvanta illisible: "},
        {"empty 200", Reply{.body = ""}, "Reponse Korvanta illisible: "},
        {"oversized with its length", Reply{.body = "[" + big + "]"}, "Reponse Korvanta illisible: réponse trop volumineuse"},
        {"oversized, chunked", Reply{.body = "[" + big + "]", .chunked = true},
         "Reponse Korvanta illisible: réponse trop volumineuse"},
        {"redirect elsewhere", Reply{.status = 302, .body = "", .location = "https://other.example/api/desktop/updates"},
         "Reponse Korvanta illisible: "},
        {"redirect to http", Reply{.status = 307, .body = R"({"moved":true})",
                                    .location = "http://korvanta.example/api/desktop/updates"},
         R"(Korvanta a refuse la requete (307 Temporary Redirect): {"moved":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maker.service().script(path, c.reply);
        const std::size_t before = maker.service().requests().size();
        // The prefix passed here appears in no expected text, because a reply did arrive in each
        // row; it is kept for requests that fail to be sent.
        auto out = call_service(maker.endpoints(), {.method = "GET", .path = path, .bearer_token = "secret-token-1"},
                                "Impossible de recuperer les mises a jour: ");
        if (out) {
            EXPECT_EQ(out->dump().substr(0, c.expected_prefix.size()), c.expected_prefix);
        } else {
            EXPECT_TRUE(out.error().starts_with(c.expected_prefix)) << out.error();
            EXPECT_EQ(out.error().find("secret-token-1"), std::string::npos);
            // Messages must be worded in French, so wording from the system or the network library
            // may not leak into them.
            for (std::string_view word : korvanta::test::kEnglishSystemWords)
                EXPECT_EQ(out.error().find(word), std::string::npos) << out.error();
        }
        // One request each: no redirect left the origin or its scheme.
        EXPECT_EQ(maker.service().requests().size(), before + 1);
    }
    // The token went in the Authorization header alone, and no user agent.
    for (const auto& seen : maker.service().requests()) {
        // Reset for each request. Without this flag, a request that lacked the header altogether
        // would pass the loop unnoticed.
        bool authorized = false;
        for (const auto& [name, value] : seen.headers) {
            if (name == "Authorization") {
                EXPECT_EQ(value, "Bearer secret-token-1");
                authorized = true;
            } else {
                EXPECT_EQ(value.find("secret-token-1"), std::string::npos) << name;
            }
            EXPECT_NE(name, "User-Agent");
        }
        EXPECT_TRUE(authorized);
        EXPECT_EQ(seen.body.find("secret-token-1"), std::string::npos);
    }
}

// The counterpart of the refused redirects above: a relative Location stays on the same origin, so
// the call goes on and returns the second reply.
TEST_F(ServiceClientTest, SameOriginRedirectIsFollowedWithItsToken) {
    maker.service().script("/api/desktop/updates", Reply{.status = 307, .location = "/api/desktop/manifest"});
    maker.service().script("/api/desktop/manifest", Reply{.body = R"({"manifest":1})"});
    auto out = call_service(maker.endpoints(), {.path = "/api/desktop/updates", .bearer_token = "tok"}, "P: ");
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->dump(), R"({"manifest":1})");
    auto seen = maker.service().requests();
    // Stops the test here if the redirect was not followed, since seen[1] would then be out of
    // range.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/api/desktop/manifest");
}

TEST_F(ServiceClientTest, SlowDripEndsAtTheTotalTimeOut) {
    // The status arrives well within the limit; the body would take a minute.
    maker.service().script("/api/desktop/manifest", Reply{.body = std::string(600, ' ') + "{}", .drip = 100ms});
    ServiceEndpoints endpoints = maker.endpoints();
    endpoints.total_timeout = 3s;
    const auto begin = std::chrono::steady_clock::now();
    auto out = call_service(endpoints, {.path = "/api/desktop/manifest"}, "P: ");
    // A loose bound on purpose: well above the 3 s limit to tolerate a slow machine, yet half the
    // minute that the full body needs. steady_clock is not affected by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(),
              "Reponse Korvanta illisible: délai dépassé (l'échange avec « korvanta.example » dépasse le délai)");
}

// Covers failures that happen before a reply exists. The message is then the command's own prefix,
// the kind of fault and, where a connection was tried, the host.
TEST_F(ServiceClientTest, SendFailuresCarryTheCommandPrefix) {
    struct Case {
        const char* name;
        ServiceEndpoints endpoints;
        std::string expected;  // the whole message: the command's prefix, the kind, the fault at the host
    };
    ServiceEndpoints untrusted = maker.endpoints();
    untrusted.ca_file.clear();  // the system's roots do not know the test's authority
    const std::vector<Case> cases = {
        {"closed port", ServiceEndpoints{.base_url = "https://127.0.0.1:1"},
         "Impossible de demarrer le pairing: connexion impossible (« 127.0.0.1 » refuse la connexion ou reste hors "
         "d'atteinte)"},
        {"untrusted certificate", untrusted,
         "Impossible de demarrer le pairing: échec de la connexion sécurisée (la connexion sécurisée avec "
         "« korvanta.example » échoue : certificat ou négociation refusés)"},
        {"plain http", ServiceEndpoints{.base_url = maker.service().base_url().replace(0, 5, "http")},
         "Impossible de demarrer le pairing: adresse refusée (HTTPS seulement)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = call_service(c.endpoints, {.method = "POST", .path = "/api/desktop/pair/start", .json_body = "{}"},
                                "Impossible de demarrer le pairing: ");
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.expected);
        korvanta::test::expect_french_text(out.error(), c.name);
    }
    // Even the untrusted case, which does reach the service's port, must fail during the TLS
    // handshake, before an HTTP request is sent.
    EXPECT_TRUE(maker.service().requests().empty());
}

// A service (or proxy) that echoes the Authorization header never puts the
// token on the page, and a refusal quotes at most 200 code points of it.
TEST_F(ServiceClientTest, EchoedTokenIsMaskedAndLongRepliesAreCut) {
    constexpr std::string_view kToken = "SECRET-bearer-7f3a";
    // Must come before the calls below, which take the token from the local store and not from an
    // argument.
    ASSERT_TRUE(save_desktop_auth({.desktop_token = std::string(kToken), .saved_at_ms = 1}).has_value());
    // A marker for the scripted bodies: the service puts the received Authorization header in its
    // place, so the reply really contains "Bearer " and the token.
    const std::string echo(testing::FakeMakerService::kAuthorizationEcho);
    // Longer than the 200 code points that a refusal may quote, so that each reply ending with it
    // has to be cut.
    const std::string tail(300, 'z');
    struct Case {
        const char* name;
        bool recallsmith;  // else the updates call
        Reply reply;
        std::string expected_prefix;  // of the error, or of the value's JSON text
        bool cut;                     // the quote ends in "…"
    };
    // The rows take the token through a refused JSON reply, a reply with two copies, JSON broken
    // off before its end, a success and a plain text refusal. The success row shows that masking
    // applies to returned values as well as to errors.
    const std::vector<Case> cases = {
        {"JSON refusal", false, Reply{.status = 401, .body = R"({"error":"refused","seen":")" + echo + tail + R"("})"},
         R"(Korvanta a refuse la requete (401 Unauthorized): {"error":"refused","seen":"Bearer [token]zz)", true},
        {"token twice, short", false, Reply{.status = 403, .body = R"({"a":")" + echo + R"(","b":")" + echo + R"("})"},
         R"(Korvanta a refuse la requete (403 Forbidden): {"a":"Bearer [token]","b":"Bearer [token]"})", false},
        {"cut reply", false, Reply{.status = 502, .body = R"({"error":")" + echo + " " + tail, .content_type = "text/html"},
         "Reponse Korvanta illisible: ", false},
        {"success", false, Reply{.body = R"({"seen":")" + echo + R"("})"}, R"({"seen":"Bearer [token]"})", false},
        {"memory file refusal", true,
         Reply{.status = 403, .body = "refusé pour " + echo + " " + tail, .content_type = "text/markdown"},
         "RecallSmith refuse (403 Forbidden): refusé pour Bearer [token] zz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two calls return different types, so the JSON answer is dumped to text and both
        // paths share the checks below.
        std::expected<std::string, std::string> out;
        if (c.recallsmith) {
            maker.service().script("/api/desktop/machines/7/recallsmith.md", c.reply);
            out = fetch_desktop_recallsmith_with_token(7, maker.endpoints());
        } else {
            maker.service().script("/api/desktop/updates", c.reply);
            auto answer = call_service_with_token(maker.endpoints(), {.path = "/api/desktop/updates"}, "absent", "P: ");
            out = answer ? std::expected<std::string, std::string>(answer->dump())
                         : std::unexpected(answer.error());
        }
        const std::string& text = out ? *out : out.error();
        EXPECT_EQ(text.find(kToken), std::string::npos) << text;
        EXPECT_TRUE(text.starts_with(c.expected_prefix)) << text;
        if (c.cut) {
            // The quote starts after the "): " that closes the status, as in "(401 Unauthorized):
            // ".
            const std::string_view quoted = std::string_view(text).substr(text.find("): ") + 3);
            EXPECT_TRUE(quoted.ends_with("…")) << text;
            // The first 200 code points must be everything but the ellipsis, so the cut is neither
            // shorter nor longer. Counting bytes would be wrong: the quote with "refusé" takes 201
            // bytes for its 200 code points, then 3 for the ellipsis.
            EXPECT_EQ(core::utf8_prefix(quoted, 200).size(), quoted.size() - std::string_view("…").size()) << text;
        }
    }
    // The service did get the token, as the bearer.
    for (const auto& seen : maker.service().requests())
        for (const auto& [name, value] : seen.headers)
            if (name == "Authorization") EXPECT_EQ(value, "Bearer " + std::string(kToken));
}

// Walks the store through its three states: no file, a saved token and a damaged file. None of
// them may cause a request.
TEST_F(ServiceClientTest, TokenCallsReadTheStoreFirst) {
    constexpr std::string_view absent = "Token desktop absent. Lance le pairing Korvanta.";
    auto none = desktop_token_for_call(absent);
    ASSERT_FALSE(none.has_value());
    // The caller's text comes back unchanged as the error, so each command can word its own
    // advice.
    EXPECT_EQ(none.error(), absent);

    ASSERT_TRUE(save_desktop_auth({.desktop_token = "tok-42", .saved_at_ms = 5}).has_value());
    auto token = desktop_token_for_call(absent);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, "tok-42");

    // Leaves the file with an unclosed object. The temporary stream is destroyed at the end of
    // this statement, which writes and closes the file before the next read.
    std::ofstream(env.auth_file(), std::ios::trunc) << "{";
    auto broken = desktop_token_for_call(absent);
    ASSERT_FALSE(broken.has_value());
    // A damaged store has a message of its own; reporting it as an absent token would hide the
    // fault from the user.
    EXPECT_TRUE(broken.error().starts_with("Token desktop local corrompu: ")) << broken.error();
    EXPECT_TRUE(maker.service().requests().empty());
}

}  // namespace
}  // namespace korvanta::account
