// The worker sandbox commands through the command table, on a data folder
// of the test's: the request read by its reader before the body, the
// request's rules before any file, and the road prepare, status, clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
namespace tw = test::trialworks;

// Runs the prepare, status and clear commands by name through the command table and checks what
// each answers and leaves on disk. The fixture points the app data folder at a path under a
// temporary directory without creating it, so that path existing later means a command made it.
// One test sends requests that must fail and looks for an untouched disk; the other prepares,
// reads back, replaces and clears one store in that order. The override is process-wide state, so
// it is set before each test and dropped after it.
class TrialWorksSandboxBindings : public ::testing::Test {
protected:
    void SetUp() override { core::set_app_data_dir_override(data); }
    // This runs before the fixture's members are destroyed, so the override is gone before the
    // temporary directory goes.
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    CommandOutcome call(std::string_view name, json args) { return test::call_sync(name, std::move(args), app); }

    test::TempDir temp{"kvh-sandbox-bindings"};
    // Members are initialised in declaration order, and this path is built from temp, so temp has
    // to stay above it.
    std::filesystem::path data = temp.path() / "app-data";
    test::FakeApp app;
};

TEST_F(TrialWorksSandboxBindings, UnreadableOrRefusedRequestsTouchNoFile) {
    const std::string prefix = "invalid args `request` for command `prepare_trialworks_worker_sandbox`: ";
    // This request is well formed, so it passes the reader and is refused by the body's own rule,
    // with a plain message that has no prefix.
    json not_ready = tw::prepare_request(tw::compile_result(std::vector<std::string>{"codex-solo"}));
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), prefix + "command prepare_trialworks_worker_sandbox missing required key request"},
        {json{{"request", json{{"schema", "x"}}}}, prefix + "missing field `trialworks_result`"},
        {json{{"request", not_ready}}, "Le protocole TrialWorks doit etre pret avant le sandbox."},
    };
    for (const auto& row : cases) {
        const CommandOutcome refused = call("prepare_trialworks_worker_sandbox", row.args);
        EXPECT_FALSE(refused.ok);
        // A refusal carries its message as a plain JSON string, so the whole text is compared, not
        // a part of it.
        EXPECT_EQ(refused.value, row.error);
    }
    EXPECT_FALSE(std::filesystem::exists(data));
    // Status and clear on a machine that never prepared: nothing created.
    const CommandOutcome status = call("get_trialworks_worker_sandbox_status", json::object());
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["exists"], false);
    EXPECT_TRUE(call("clear_trialworks_worker_sandbox", json::object()).ok);
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST_F(TrialWorksSandboxBindings, PrepareStatusAndClear) {
    const CommandOutcome prepared = call("prepare_trialworks_worker_sandbox", json{{"request", tw::prepare_request()}});
    ASSERT_TRUE(prepared.ok) << prepared.value.dump();
    EXPECT_EQ(prepared.value["prepared"], true);
    EXPECT_EQ(prepared.value["replaced"], false);
    // The answer must not give away where the data folder lies on the machine.
    EXPECT_EQ(prepared.value.dump().find(data.string()), std::string::npos);
    const CommandOutcome status = call("get_trialworks_worker_sandbox_status", json::object());
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["receipt"], prepared.value["receipt"]);
    // The same request again, without the replace argument, must be refused while a batch exists;
    // the next call passes true and goes through.
    const CommandOutcome again = call("prepare_trialworks_worker_sandbox", json{{"request", tw::prepare_request()}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "Un batch sandbox existe deja. Confirmez son remplacement.");
    const CommandOutcome replaced =
        call("prepare_trialworks_worker_sandbox", json{{"request", tw::prepare_request(tw::compile_result(), true)}});
    ASSERT_TRUE(replaced.ok) << replaced.value.dump();
    EXPECT_EQ(replaced.value["replaced"], true);
    // A replacement is a new batch with its own id, even though the request is built from the same
    // helpers.
    EXPECT_NE(replaced.value["receipt"]["batch_id"], prepared.value["receipt"]["batch_id"]);
    const CommandOutcome cleared = call("clear_trialworks_worker_sandbox", json::object());
    ASSERT_TRUE(cleared.ok) << cleared.value.dump();
    EXPECT_EQ(cleared.value["exists"], false);
    EXPECT_EQ(cleared.value["receipt"], nullptr);
    // Only the lock beside the store stays, for a process that may wait on it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(data)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"trialworks-worker-sandboxes-v1.lock"});
}

}  // namespace
}  // namespace korvanta::app
