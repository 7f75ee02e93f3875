#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/updates_feedback.hpp"
#include "account_env.hpp"
#include "measurements/fixture.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

// Tells presence only, by exact-case name; the header's value is not looked at.
bool has_header(const testing::FakeMakerService::Seen& seen, std::string_view name) {
    for (const auto& [key, value] : seen.headers)
        if (key == name) return true;
    return false;
}

// A request can be read from an object or from an array of values by position. Accepted rows check
// only that reading succeeds; BodyTable looks at the values.
TEST(Feedback, ReaderTable) {
    struct Case {
        const char* name;
        json value;
        std::string error;  // empty: read
    };
    // The array form needs all six places even when the last ones are null: five values fail on
    // length. A missing message and a null one are both refused, but with different errors.
    const std::vector<Case> cases = {
        {"message only", json{{"message", "x"}}, ""},
        {"unknown key dropped", json{{"message", "x"}, {"categorie", "autre"}}, ""},
        {"six values", json::array({5, "perf", "m", nullptr, nullptr, nullptr}), ""},
        {"five values", json::array({5, "perf", "m", nullptr, nullptr}),
         "invalid length 5, expected struct FeedbackRequest with 6 elements"},
        {"no message", json{{"category", "c"}}, "missing field `message`"},
        {"null message", json{{"message", nullptr}}, "invalid type"},
        {"message a number", json{{"message", 3}}, "invalid type"},
        {"machine id negative", json{{"message", "m"}, {"machine_id", -1}}, "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = read_feedback_request(c.value);
        if (c.error.empty()) {
            EXPECT_TRUE(out.has_value()) << out.error();
        } else {
            ASSERT_FALSE(out.has_value());
            // Only the beginning is compared, so a row such as "invalid type" leaves the rest of
            // the message free.
            EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
        }
    }
}

// Runs each request through the reader and then feedback_body, so it fixes the result of the pair
// and not which of the two fills in a default. The body has the same seven keys in every row, with
// null or an empty object for what was not given.
TEST(Feedback, BodyTable) {
    // The same value serves as input and as expected output, so the scan must come through the
    // reader and the body unchanged.
    const json scan = inspection::machine_scan_to_value(test::session_scan());
    struct Case {
        const char* name;
        json request;
        json expected;
    };
    // An absent category becomes "detection" but an empty one stays empty; a null context becomes
    // {} while a null compatibility stays null. Id 0 must not be taken for no id, and
    // 18446744073709551615, the largest unsigned 64-bit value, would not survive a signed integer
    // or a double.
    const std::vector<Case> cases = {
        {"defaults", json{{"message", " "}},
         json{{"app_version", "0.2.1"}, {"category", "detection"}, {"compatibility", nullptr}, {"context", json::object()},
              {"machine_id", nullptr}, {"message", " "}, {"scan", nullptr}}},
        {"nulls as none, empty category kept, id 0 kept",
         json{{"message", "m"}, {"category", ""}, {"context", nullptr}, {"compatibility", nullptr}, {"machine_id", 0}},
         json{{"app_version", "0.2.1"}, {"category", ""}, {"compatibility", nullptr}, {"context", json::object()},
              {"machine_id", 0}, {"message", "m"}, {"scan", nullptr}}},
        {"everything", json{{"message", "m"}, {"category", "perf"}, {"context", {{"view", "tests"}}},
                            {"compatibility", {{"score", 80}}}, {"machine_id", 18446744073709551615ull}, {"scan", scan}},
         json{{"app_version", "0.2.1"}, {"category", "perf"}, {"compatibility", {{"score", 80}}},
              {"context", {{"view", "tests"}}}, {"machine_id", 18446744073709551615ull}, {"message", "m"}, {"scan", scan}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = read_feedback_request(c.request);
        ASSERT_TRUE(request.has_value()) << request.error();
        EXPECT_EQ(feedback_body(*request), c.expected);
    }
}

class UpdatesFeedback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
    }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
};

TEST_F(UpdatesFeedback, TokenCommandsNeedTheTokenAndSendIt) {
    constexpr std::string_view absent = "Token desktop absent. Lance le pairing Korvanta.";
    // These two calls must come before the save below: they rely on the store being empty.
    EXPECT_EQ(test::refusal_of(fetch_desktop_updates_with_token(maker.endpoints())), absent);
    EXPECT_EQ(test::refusal_of(send_feedback_with_token({.message = "m"}, maker.endpoints())), absent);
    EXPECT_TRUE(maker.service().requests().empty());

    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-up", .saved_at_ms = 1}).has_value());
    // The reply says "ok": false with status 200, and the call still succeeds: the body's own flag
    // is handed to the caller, not turned into an error.
    maker.service().script(std::string(kUpdatesPath), Reply{.body = R"({"ok":false,"updates":[]})"});
    auto updates = fetch_desktop_updates_with_token(maker.endpoints());
    ASSERT_TRUE(updates.has_value()) << updates.error();
    EXPECT_EQ(updates->dump(), R"({"ok":false,"updates":[]})");
    maker.service().script(std::string(kFeedbackPath), Reply{.body = R"({"feedback":{"id":12}})"});
    auto sent = send_feedback_with_token({.category = "perf", .message = "lent"}, maker.endpoints());
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->dump(), R"({"feedback":{"id":12}})");

    // Taken after both calls, so index 0 is the updates fetch and index 1 the feedback.
    auto seen = maker.service().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, kUpdatesPath);
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_EQ(seen[1].method, "POST");
    // An exact text comparison works because nlohmann's default json object keeps its keys sorted.
    // A key added to the body, or a change of app_version, changes this string.
    EXPECT_EQ(seen[1].body,
              R"({"app_version":"0.2.1","category":"perf","compatibility":null,"context":{},"machine_id":null,"message":"lent","scan":null})");
    for (const auto& s : seen) EXPECT_TRUE(has_header(s, "Authorization"));

    // The token is still stored, so both calls get past the token check and fail on the
    // connection. Each message begins with the operation that failed.
    EXPECT_TRUE(test::refusal_of(fetch_desktop_updates_with_token({.base_url = "https://127.0.0.1:1"}))
                    .starts_with("Impossible de charger les updates Korvanta: "));
    EXPECT_TRUE(test::refusal_of(send_feedback_with_token({.message = "m"}, {.base_url = "https://127.0.0.1:1"}))
                    .starts_with("Impossible d'envoyer le feedback beta: "));
}

TEST_F(UpdatesFeedback, ManifestAndSignalsAreAnonymous) {
    // A stored token is not read, and a broken one does not matter.
    std::filesystem::create_directories(env.data_dir());
    // A lone brace is not valid JSON, so a call that needed the store would meet a read error
    // here.
    std::ofstream(env.auth_file()) << "{";
    maker.service().script(std::string(kManifestPath), Reply{.body = R"({"current_version":"0.2.1","ok":true})"});
    maker.service().script(std::string(kContentSignalsPath), Reply{.status = 500, .body = R"({"error":"x"})"});
    auto manifest = fetch_desktop_manifest(maker.endpoints());
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->dump(), R"({"current_version":"0.2.1","ok":true})");
    // A refusal carries the status, its reason phrase and the service's body, so the service's own
    // explanation reaches the caller.
    EXPECT_EQ(test::refusal_of(fetch_content_signals(maker.endpoints())),
              R"(Korvanta a refuse la requete (500 Internal Server Error): {"error":"x"})");
    // The log includes the signals request answered with 500, so the refused call is held to the
    // same rule as the successful one.
    for (const auto& s : maker.service().requests()) {
        EXPECT_EQ(s.method, "GET");
        EXPECT_FALSE(has_header(s, "Authorization"));
    }
    const ServiceEndpoints closed{.base_url = "https://127.0.0.1:1"};
    EXPECT_TRUE(
        test::refusal_of(fetch_desktop_manifest(closed)).starts_with("Impossible de charger le manifeste desktop: "));
    EXPECT_TRUE(
        test::refusal_of(fetch_content_signals(closed)).starts_with("Impossible de charger les signaux contenus: "));
}

}  // namespace
}  // namespace korvanta::account
