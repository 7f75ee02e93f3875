// The arena pilot through the command table: the request read before the
// body, the body's answer from the blocking pool, and a checked request on
// a data folder without a batch ending in the pilot's message with the runs
// root left empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"
#include "support/workstack_arena_receipt.hpp"
#include "workstacks/workstack_arena.hpp"

namespace korvanta::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace tw = test::trialworks;

json arena_request() {
    const json workstack = tw::workstack();
    return json{{"schema", "korvanta.workstack_arena_run_request.v1"},
                {"workstack", workstack},
                {"capability_routing", tw::router_result(workstack)},
                {"trialworks_result", tw::compile_result()},
                {"reference_pilot_result", test::arena::reference_pilot()},
                {"isolation_result", tw::isolation_result()},
                {"candidate_id", test::arena::kCandidateId},
                {"consent", test::arena::consent()},
                {"budget", test::arena::budget(180)}};
}

TEST(WorkstackArenaBindings, ReadsTheRequestThenRunsTheBody) {
    const CommandBinding* binding = command_table().find("run_workstack_arena_codex_pilot");
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->kind, CommandKind::async);
    EXPECT_EQ(binding->injected, std::vector<std::string_view>{"app"});

    test::TempDir temp{"kvh-arena-bindings"};
    const fs::path data = temp.path() / "app-data";
    core::set_app_data_dir_override(data);
    test::FakeApp app;
    const std::string prefix = "invalid args `request` for command `run_workstack_arena_codex_pilot`: ";
    json without_budget = arena_request();
    without_budget.erase("budget");
    json other_schema = arena_request();
    other_schema["schema"] = "korvanta.workstack_arena_run_request.v2";
    const struct {
        json args;
        std::string answer;
    } refused[] = {
        {json{{"request", without_budget}}, prefix + "missing field `budget`"},
        {json{{"request", other_schema}}, "Contrat Vodavarur Arena invalide."},
    };
    for (const auto& row : refused) {
        const CommandOutcome outcome = binding->run(row.args, app);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.value, row.answer);
    }
    EXPECT_FALSE(fs::exists(data));

    // Every check passes; the pilot finds no batch, and its folder is gone.
    const CommandOutcome outcome = binding->run(json{{"request", arena_request()}}, app);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "Aucun batch TrialWorks verifie n'est disponible.");
    EXPECT_TRUE(fs::is_empty(data / workstacks::kArenaRunsFolderName));
    EXPECT_FALSE(workstacks::arena_slot().load());
    core::set_app_data_dir_override(std::nullopt);
}

}  // namespace
}  // namespace korvanta::app
