// The stack compass through the command table: the request read before the
// body, the contract refused before the compile, a board answered sealed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_compass.hpp"
#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "app/command_table.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/trialworks_stack_attempts.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
namespace ab = agent_bench;
namespace sa = test::stack_attempts;

// Compiles a scoreboard from five attempts at one plan and sends it to the compass command in
// refused and accepted shapes. The board is built directly with the library, so the command table
// is used for the compass alone. Refusals from the request's reader carry the "invalid args"
// prefix, while those from the contract or the compile are bare sentences, which shows how far
// each request got.
json compass_bindings_board() {
    const json plan = sa::plan(sa::PlanSpec{});
    std::vector<json> attempts;
    // The attempts differ by run id alone, 1 to 5, and share one plan.
    for (std::uint64_t n = 1; n <= 5; ++n) {
        sa::AttemptSpec spec;
        spec.run_id = sa::run_id(n);
        attempts.push_back(sa::run_result(plan, spec));
    }
    auto board = ab::compile_stack_scoreboard_at(attempts, sa::kCompiledAt);
    // An ASSERT cannot be used in a function that returns a value, so a failed compile is recorded
    // here and a null board is handed back.
    EXPECT_TRUE(board.has_value()) << board.error();
    return board.value_or(json());
}

TEST(TrialWorksStackCompassBindings, TheRequestAndItsContractAreReadBeforeTheCompile) {
    test::FakeApp app;
    const json board = compass_bindings_board();
    const std::string prefix = "invalid args `request` for command `compile_trialworks_stack_compass`: ";
    // The trailing space shows that the schema must match exactly. A null scoreboard counts as
    // present, so it passes the reader and fails later with the compile's message, unlike the row
    // where the member is missing.
    const struct {
        const char* name;
        json request;
        std::string error;
    } cases[] = {
        {"another version",
         {{"schema", "korvanta.trialworks_stack_compass_request.v2"}, {"scoreboard", board}},
         "Contrat de Boussole TrialWorks invalide."},
        {"a trailing space",
         {{"schema", "korvanta.trialworks_stack_compass_request.v1 "}, {"scoreboard", board}},
         "Contrat de Boussole TrialWorks invalide."},
        {"no scoreboard", {{"schema", ab::kStackCompassRequestSchema}}, prefix + "missing field `scoreboard`"},
        {"one element", json::array({ab::kStackCompassRequestSchema}),
         prefix + "invalid length 1, expected struct CompileTrialWorksStackCompassRequest with 2 elements"},
        {"a null scoreboard",
         {{"schema", ab::kStackCompassRequestSchema}, {"scoreboard", nullptr}},
         "Tache du tableau TrialWorks absente."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const CommandOutcome refused =
            test::call_sync("compile_trialworks_stack_compass", json{{"request", row.request}}, app);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
    }

    // The array form and an extra member are read like the object.
    for (const json& request :
         {json::array({ab::kStackCompassRequestSchema, board}),
          json{{"schema", ab::kStackCompassRequestSchema}, {"scoreboard", board}, {"label", "ignored"}}}) {
        const CommandOutcome answered =
            test::call_sync("compile_trialworks_stack_compass", json{{"request", request}}, app);
        ASSERT_TRUE(answered.ok) << answered.value.dump();
        EXPECT_EQ(answered.value["schema"], ab::kStackCompassSchema);
        // A board made from a single plan is still a successful answer; the status says that there
        // is too little to compare.
        EXPECT_EQ(answered.value["status"], "needs_two_monthly_arrangements");
        // The answer must also pass the library's own validator, so it can be checked again after
        // it leaves the command.
        EXPECT_TRUE(ab::validate_stack_compass(answered.value).has_value());
    }
}

}  // namespace
}  // namespace korvanta::app
