// The Hidden Suite commands through the command table, on a data folder of
// the test's: the request read by its reader before the body, and the road
// seal, status, clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

// Seals, inspects and clears the hidden suite through the command table, with the app data folder
// redirected to a temporary path. That path is not created by the fixture, so the refusal test can
// use its absence as proof that nothing was written. The second test depends on its order: the
// status must return the receipt that the seal produced, and the clear must then remove it.
class TrialWorksVaultBindings : public ::testing::Test {
protected:
    void SetUp() override { core::set_app_data_dir_override(data); }
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    CommandOutcome call(std::string_view name, json args) { return test::call_sync(name, std::move(args), app); }

    // The count is taken as raw JSON and not as a number, so that tests can also send null, a
    // negative or a fraction. Without the outer request key the result is not yet a full argument
    // object.
    static json seal_request(json count) {
        return json{{"schema", "korvanta.trialworks_hidden_suite_seal_request.v1"},
                    {"benchmark_id", "dezize-dara-v1"},
                    {"hidden_seed_count", std::move(count)}};
    }

    test::TempDir temp{"kvh-vault-bindings"};
    // Built from temp, which must therefore be declared first.
    std::filesystem::path data = temp.path() / "app-data";
    test::FakeApp app;
};

TEST_F(TrialWorksVaultBindings, UnreadableRequestsNeverReachTheBody) {
    const std::string prefix = "invalid args `request` for command `seal_trialworks_hidden_suite`: ";
    // The reader tells a wrong value from a wrong type: -1 is an integer out of range for u64,
    // while 5.5 is not an integer at all.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {json{{"request", seal_request(-1)}}, prefix + "invalid value: integer `-1`, expected u64"},
        {json{{"request", seal_request(5.5)}}, prefix + "invalid type: floating point `5.5`, expected u64"},
        {json::object(), prefix + "command seal_trialworks_hidden_suite missing required key request"},
    };
    for (const auto& row : cases) {
        const CommandOutcome refused = call("seal_trialworks_hidden_suite", row.args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
    }
    // Checked once after the loop: a single request that got through to the store would have
    // created the folder.
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST_F(TrialWorksVaultBindings, SealStatusAndClear) {
    const CommandOutcome sealed = call("seal_trialworks_hidden_suite", json{{"request", seal_request(nullptr)}});
    ASSERT_TRUE(sealed.ok) << sealed.value.dump();
    // A null count is allowed and falls back to 5 seeds, which the receipt reports.
    EXPECT_EQ(sealed.value["receipt"]["hidden_seeds_total"], 5);
    const CommandOutcome status = call("get_trialworks_hidden_suite_status", json::object());
    ASSERT_TRUE(status.ok) << status.value.dump();
    // The status must give back the stored receipt unchanged, not build a new one.
    EXPECT_EQ(status.value["receipt"], sealed.value["receipt"]);
    const CommandOutcome cleared = call("clear_trialworks_hidden_suite", json::object());
    ASSERT_TRUE(cleared.ok) << cleared.value.dump();
    EXPECT_EQ(cleared.value["exists"], false);
    // Only the lock beside the store stays, for a process that may wait on it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(data)) left.push_back(entry.path().filename().string());
    // The whole list is compared, so a leftover suite file or temporary file would fail the test
    // as well. With one name expected, the iterator's unspecified order does not matter.
    EXPECT_EQ(left, std::vector<std::string>{"trialworks-hidden-suite-v1.json.lock"});
}

}  // namespace
}  // namespace korvanta::app
