/*
 * Drives the TrialWorks compile and hidden suite commands by name against a temporary data
 * directory, then checks both the JSON answers and the files left behind. Tests start from one
 * valid compile request, replace the members under test and send the result through the fixture's
 * single call helper. The directory listing shows whether a command wrote anything. The data
 * directory override has to be in place before the first call and is lifted after each test, so
 * vault state does not pass from one test to the next.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_fixtures.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
namespace tw = test::trialworks;

class TrialWorksCommands : public ::testing::Test {
protected:
    void SetUp() override { core::set_app_data_dir_override(data.path()); }
    // Lifting the override matters because it is set outside the fixture object: left in place, it
    // would still name this test's directory once the fixture is gone.
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }
    CommandOutcome call(std::string_view name, json args) { return test::call_sync(name, std::move(args), app); }
    // Replacement is per top-level key: a nested object in `extra` takes the place of the whole
    // member and is not merged into it. A key absent from the base request, such as `seed_count`,
    // is simply added.
    json request(const json& extra = json::object()) const {
        // The same plan feeds both the workstack and the routing result, so the two members agree
        // with each other.
        const json plan = tw::workstack();
        json out{{"schema", "korvanta.trialworks_compile_request.v1"},
                 {"benchmark_id", "dezize-dara-v1"},
                 {"workstack", plan},
                 {"capability_routing", tw::router_result(plan)}};
        for (const auto& [key, value] : extra.items()) out[key] = value;
        return out;
    }
    // Paths are relative to the data directory, and subdirectories are listed too. Directory
    // iteration has no guaranteed order, so the sort is what makes two listings comparable.
    std::vector<std::string> data_files() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
            out.push_back(entry.path().lexically_relative(data.path()).string());
        }
        std::ranges::sort(out);
        return out;
    }

    test::TempDir data{"kvh-trialworks-cmd"};
    test::FakeApp app;
};

// The compile through the table: the request read as an object or as an
// array, the answer the typed result in its field order; nothing written.
TEST_F(TrialWorksCommands, CompileAnswersTheSealedResultAndWritesNothing) {
    CommandOutcome compiled = call("compile_trialworks_experiment", {{"request", request()}});
    ASSERT_TRUE(compiled.ok) << compiled.value.dump();
    // Under alphabetical ordering "experiment" would come before "schema", so this fails if the
    // answer loses its declared field order.
    EXPECT_EQ(compiled.value.begin().key(), "schema");
    EXPECT_EQ(compiled.value["schema"], "korvanta.trialworks_compile_result.v1");
    EXPECT_EQ(compiled.value["experiment"]["protocol"]["hidden_suite"]["status"], "not_provisioned");
    EXPECT_EQ(compiled.value["experiment"]["readiness"]["exploratory_ready"], true);

    const json r = request();
    // In array form position replaces the key: the four required members come first, and the four
    // trailing nulls give the same experiment id as leaving the optional members out.
    CommandOutcome from_array =
        call("compile_trialworks_experiment",
             {{"request", json::array({r["schema"], r["benchmark_id"], r["workstack"], r["capability_routing"], nullptr,
                                       nullptr, nullptr, nullptr})}});
    ASSERT_TRUE(from_array.ok) << from_array.value.dump();
    EXPECT_EQ(from_array.value["experiment"]["experiment_id"], compiled.value["experiment"]["experiment_id"]);
    EXPECT_TRUE(data_files().empty());
}

// Refusals: the reader's through the framework's argument text, the
// compile's own French messages; nothing written either way.
TEST_F(TrialWorksCommands, CompileRefusals) {
    const std::string prefix = "invalid args `request` for command `compile_trialworks_experiment`: ";
    // A whole-valued float is still refused: 3.0 is stored as floating point, not as an integer.
    EXPECT_EQ(call("compile_trialworks_experiment", {{"request", request({{"seed_count", 3.0}})}}).value,
              prefix + "invalid type: floating point `3.0`, expected u64");
    EXPECT_EQ(call("compile_trialworks_experiment", {{"request", request({{"seed_count", "3"}})}}).value,
              prefix + "invalid type: string \"3\", expected u64");
    EXPECT_EQ(call("compile_trialworks_experiment", json::object()).value,
              prefix + "command compile_trialworks_experiment missing required key request");
    // 4 is a valid u64, so it gets past the reader and is refused by the compile, hence no prefix.
    EXPECT_EQ(call("compile_trialworks_experiment", {{"request", request({{"seed_count", 4}})}}).value,
              "Nombre de seeds TrialWorks invalide.");
    // Case counts here: "scientific" in lower case is accepted by the vault test below.
    EXPECT_EQ(call("compile_trialworks_experiment", {{"request", request({{"claim_level", "Scientific"}})}}).value,
              "Niveau de preuve TrialWorks inconnu.");
    // The two names differ only in case and a trailing space, yet count as the same stack.
    EXPECT_EQ(call("compile_trialworks_experiment",
                   {{"request", request({{"candidate_stacks", json::array({"codex-solo", "CODEX-SOLO "})}})}})
                  .value,
              "Stack TrialWorks dupliquee.");
    EXPECT_TRUE(data_files().empty());
}

// With a suite sealed in the vault the experiment carries its receipt; a
// damaged vault answers its own message before the request is looked at,
// until it is cleared.
TEST_F(TrialWorksCommands, CompileReadsTheVaultFirst) {
    CommandOutcome sealed =
        call("seal_trialworks_hidden_suite", {{"request",
                                               {{"schema", "korvanta.trialworks_hidden_suite_seal_request.v1"},
                                                {"benchmark_id", "dezize-dara-v1"},
                                                {"hidden_seed_count", 5}}}});
    ASSERT_TRUE(sealed.ok) << sealed.value.dump();
    CommandOutcome status = call("get_trialworks_hidden_suite_status", json::object());
    ASSERT_TRUE(status.ok) << status.value.dump();
    const json receipt = status.value["receipt"];

    CommandOutcome compiled =
        call("compile_trialworks_experiment", {{"request", request({{"claim_level", "scientific"}})}});
    ASSERT_TRUE(compiled.ok) << compiled.value.dump();
    const json& block = compiled.value["experiment"]["protocol"]["hidden_suite"];
    EXPECT_EQ(block["status"], "locally_sealed");
    EXPECT_EQ(block["receipt_digest"], receipt["integrity"]["digest"]);
    EXPECT_EQ(block["hidden_seeds_total"], 5);
    // Sealing locally does not remove the blocker: the suite exists but is not isolated.
    EXPECT_EQ(compiled.value["experiment"]["readiness"]["blockers"], json::array({"hidden_suite_not_isolated"}));
    EXPECT_EQ(compiled.value["experiment"]["readiness"]["warnings"],
              json::array({"local_hidden_suite_not_worker_isolated"}));

    {
        // The inner scope closes the stream, so the damaged bytes are on disk before the next
        // command reads the file.
        std::ofstream damaged(data.path() / "trialworks-hidden-suite-v1.json", std::ios::trunc);
        damaged << "{not json";
    }
    const std::vector<std::string> before = data_files();
    // The request is wrong as well, so getting the vault's message proves which check runs first.
    CommandOutcome refused = call("compile_trialworks_experiment", {{"request", request({{"schema", "wrong"}})}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("Hidden Suite locale corrompue: ")) << refused.value;
    // The message must not reveal the absolute path of the data directory.
    EXPECT_EQ(refused.value.get<std::string>().find(data.path().string()), std::string::npos);
    EXPECT_EQ(data_files(), before);
    ASSERT_TRUE(call("clear_trialworks_hidden_suite", json::object()).ok);
    CommandOutcome after = call("compile_trialworks_experiment", {{"request", request()}});
    ASSERT_TRUE(after.ok) << after.value.dump();
    EXPECT_EQ(after.value["experiment"]["protocol"]["hidden_suite"]["status"], "not_provisioned");
}

}  // namespace
}  // namespace korvanta::app
