/*
 * Drives four token-based machine commands against a scripted HTTPS service and checks both what
 * goes out and what comes back. One helper brings the commands to a common shape, JSON or message,
 * so that two tables can loop over the actions. The first test follows the order of the checks:
 * machine id, then stored token, then a single HTTP exchange. The second stores a token up front
 * and varies the scripted reply, to fix how answers and refusals are told apart and worded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/machine_actions.hpp"
#include "account_env.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

// Every action as the page sees it: its answer as JSON, or its message.
std::expected<json, std::string> run(MachineAction action, std::uint64_t id, const ServiceEndpoints& endpoints) {
    // The cases return on their own and there is no default, so a compiler that warns about
    // unhandled enumerators can point at an action added later. The return below the switch is
    // reached only by a value that has no case.
    switch (action) {
        case MachineAction::share: return create_share_report_with_token(id, endpoints);
        case MachineAction::revoke_share: return revoke_machine_share_with_token(id, endpoints);
        case MachineAction::remove: return delete_machine_with_token(id, endpoints);
        case MachineAction::recallsmith: {
            auto text = fetch_desktop_recallsmith_with_token(id, endpoints);
            if (!text) return std::unexpected(text.error());
            // This command gives text, not JSON. Wrapping it makes a JSON string, so the tables
            // can compare it with the same operator as the object answers.
            return json(*text);
        }
    }
    return std::unexpected(std::string("?"));
}

class MachineActions : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test goes on with a service
        // that failed to start.
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
    }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
};

TEST_F(MachineActions, MachineZeroThenTokenThenOneRequest) {
    // The percent sign marks where the machine id belongs in the path; the loop swaps it for the
    // digits before comparing.
    const std::vector<std::tuple<MachineAction, std::string, std::string, std::string>> expected = {
        {MachineAction::share, "Machine synchronisee requise avant partage.", "POST", "/api/account/machines/%/share"},
        {MachineAction::revoke_share, "Machine synchronisee requise avant revocation.", "POST",
         "/api/account/machines/%/share/revoke"},
        {MachineAction::remove, "Machine synchronisee requise avant suppression.", "DELETE", "/api/account/machines/%"},
        {MachineAction::recallsmith, "Machine synchronisee requise pour RecallSmith.", "GET",
         "/api/desktop/machines/%/recallsmith.md"},
    };
    // This is 2^64 - 1, the largest id the parameter can hold. It shows the path is written
    // unsigned and in full: read as a signed number it would come out as -1.
    const std::string max_id = "18446744073709551615";
    for (const auto& [action, zero_message, method, path] : expected) {
        SCOPED_TRACE(zero_message);
        // The previous turn left a token behind; without this the later actions would get past the
        // token check and the refusal below could not be seen.
        ASSERT_TRUE(clear_desktop_auth().has_value());
        // With neither a valid id nor a token, the id message wins, which fixes the order of the
        // two checks.
        EXPECT_EQ(test::refusal_of(run(action, 0, maker.endpoints())), zero_message);
        EXPECT_EQ(test::refusal_of(run(action, 9, maker.endpoints())),
                  "Token desktop absent. Lance le pairing Korvanta.");
        // Both refusals come before the network is used.
        EXPECT_TRUE(maker.service().requests().empty());

        ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-m", .saved_at_ms = 1}).has_value());
        EXPECT_EQ(test::refusal_of(run(action, 0, maker.endpoints())), zero_message);
        // For the share action, "/api/account/machines/%/share" becomes
        // "/api/account/machines/18446744073709551615/share". The copy leaves the table's own path
        // untouched.
        const std::string sent_path = std::string(path).replace(path.find('%'), 1, max_id);
        EXPECT_EQ(machine_action_path(action, 18446744073709551615ull), sent_path);
        maker.service().script(sent_path, Reply{.body = R"({"ok":true})"});
        auto out = run(action, 18446744073709551615ull, maker.endpoints());
        ASSERT_TRUE(out.has_value()) << out.error();
        // The same reply body is read in two ways: the memory file keeps it as plain text, braces
        // and quotes included, while the other actions parse it into an object.
        const json ok_answer = action == MachineAction::recallsmith ? json(R"({"ok":true})") : json{{"ok", true}};
        EXPECT_EQ(*out, ok_answer);
        auto seen = maker.service().requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, method);
        EXPECT_EQ(seen[0].path, sent_path);
        // The POST actions also send no body, which is why no Content-Type is expected further
        // down.
        EXPECT_TRUE(seen[0].body.empty());
        std::vector<std::string> names;
        for (const auto& [name, value] : seen[0].headers) names.push_back(name);
        EXPECT_NE(std::find(names.begin(), names.end(), "Authorization"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "Content-Type"), names.end());

        // Nothing is expected to listen on port 1 of the loopback, so the connection fails. Only
        // the beginning of the message is compared, because the rest depends on the transport
        // error.
        auto unreachable = run(action, 4, {.base_url = "https://127.0.0.1:1"});
        ASSERT_FALSE(unreachable.has_value());
        EXPECT_TRUE(unreachable.error().starts_with(machine_action_spec(action).send_prefix)) << unreachable.error();
        // The service keeps adding to its list; clearing it lets the next action expect an empty
        // list first and exactly one request later.
        maker.service().clear_requests();
    }
}

TEST_F(MachineActions, AnswerTable) {
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-m", .saved_at_ms = 1}).has_value());
    struct Case {
        const char* name;
        MachineAction action;
        Reply reply;
        bool ok;
        // It is declared as json so that one column serves both outcomes; a failing row holds a
        // JSON string that is unwrapped before comparing.
        json expected;  // the answer, or the whole message as a JSON text
    };
    // An empty 200 or 204 counts as success for a deletion, yet an empty 200 is unreadable for a
    // share. In the UTF-8 row the two bad bytes ff and fe turn into two replacement characters, EF
    // BF BD each. The oversized file is one byte past the cap and chunked, so no length is
    // declared ahead of the body.
    const std::vector<Case> cases = {
        {"deletion, 200 empty", MachineAction::remove, Reply{.body = ""}, true, json{{"ok", true}}},
        {"deletion, 204 empty", MachineAction::remove, Reply{.status = 204, .body = ""}, true, json{{"ok", true}}},
        {"deletion, ok false passes", MachineAction::remove, Reply{.body = R"({"error":"x","ok":false})"}, true,
         json{{"error", "x"}, {"ok", false}}},
        {"deletion, 404 JSON", MachineAction::remove, Reply{.status = 404, .body = R"({"error":"absent"})"}, false,
         R"(Korvanta a refuse la requete (404 Not Found): {"error":"absent"})"},
        {"deletion, 500 empty", MachineAction::remove, Reply{.status = 500, .body = ""}, false,
         "Reponse Korvanta illisible: "},
        {"share, 200 empty", MachineAction::share, Reply{.body = ""}, false, "Reponse Korvanta illisible: "},
        {"memory file, invalid UTF-8", MachineAction::recallsmith,
         Reply{.body = "# Poste\n\xff\xfe fin", .content_type = "text/markdown"}, true, "# Poste\n\xEF\xBF\xBD\xEF\xBF\xBD fin"},
        {"memory file, empty", MachineAction::recallsmith, Reply{.body = "", .content_type = "text/markdown"}, true, ""},
        {"memory file, 404 text", MachineAction::recallsmith,
         Reply{.status = 404, .body = "introuvable", .content_type = "text/plain"}, false,
         "RecallSmith refuse (404 Not Found): introuvable"},
        {"memory file, 503 empty", MachineAction::recallsmith, Reply{.status = 503, .body = "", .content_type = "text/plain"},
         false, "RecallSmith refuse (503 Service Unavailable): "},
        {"memory file, past 8 MiB", MachineAction::recallsmith,
         Reply{.body = std::string(kRecallSmithMaxBytes + 1, '#'), .content_type = "text/markdown", .chunked = true},
         false,
         "Reponse RecallSmith illisible: réponse trop volumineuse (la réponse de « korvanta.example » dépasse la "
         "taille permise)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maker.service().script(machine_action_path(c.action, 5), c.reply);
        auto out = run(c.action, 5, maker.endpoints());
        ASSERT_EQ(out.has_value(), c.ok) << (out ? out->dump() : out.error());
        if (c.ok) {
            EXPECT_EQ(*out, c.expected);
        } else if (c.expected.get<std::string>().ends_with(": ")) {
            // An expected text ending in a colon and a space is treated as a beginning, since a
            // variable detail may follow. The row with the empty 503 takes this branch too,
            // because its message ends there.
            EXPECT_TRUE(out.error().starts_with(c.expected.get<std::string>())) << out.error();
        } else {
            EXPECT_EQ(out.error(), c.expected.get<std::string>());
        }
    }
}

}  // namespace
}  // namespace korvanta::account
