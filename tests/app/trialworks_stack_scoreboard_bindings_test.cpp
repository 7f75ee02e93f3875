// The stack scoreboard compile through the command table: the request's
// schema is checked before the attempts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

// Sends the scoreboard command the same unusable attempt under two request schemas and compares
// the messages. With v1 the contract is refused, so the attempt's fault goes unmentioned; with v2
// the request is accepted as such and the attempt's unknown type is reported.
TEST(TrialWorksStackScoreboardBindings, TheSchemaIsCheckedBeforeTheAttempts) {
    test::FakeApp app;
    const struct {
        const char* schema;
        const char* expected;
    } cases[] = {
        {"korvanta.trialworks_stack_scoreboard_request.v1", "Contrat de classement TrialWorks invalide."},
        {"korvanta.trialworks_stack_scoreboard_request.v2", "Type de tentative TrialWorks inconnu."},
    };
    for (const auto& c : cases) {
        // Both rows carry a run whose schema is "x", so the request's schema is the one thing that
        // differs between them.
        const CommandOutcome out = test::call_sync(
            "compile_trialworks_stack_scoreboard",
            json{{"request", {{"schema", c.schema}, {"runs", json::array({json{{"schema", "x"}}})}}}}, app);
        EXPECT_FALSE(out.ok) << c.schema;
        EXPECT_EQ(out.value, c.expected) << c.schema;
    }
}

}  // namespace
}  // namespace korvanta::app
