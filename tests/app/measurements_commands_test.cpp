/*
 * Runs the snapshot, memory and Obsidian vault commands by name and checks their answers, down to
 * the exact error texts. The fixture sends the data folder to a temporary one and replaces the
 * shell opener with a recorder, so nothing is opened on the desktop. Folder choices are queued on
 * the fake app before the command that asks for one. Machine scans and benchmarks come from JSON
 * files in the source tree.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "platform/system.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

// The path starts from the source folder, so the working directory does not matter. A missing file
// makes the parse throw, which fails the test.
json measurement_fixture_json(const char* name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/measurements/" + name);
    return json::parse(in);
}

// GoogleTest builds a new fixture for each test, so the folders, the fake app and the list of
// opened targets start fresh.
class MeasurementCommands : public ::testing::Test {
protected:
    void SetUp() override {
        core::set_app_data_dir_override(data.path());
        // Records the target and reports success. The lambda holds `this`, so it must not outlive
        // the fixture.
        platform::set_shell_opener([this](const std::string& target) -> std::expected<void, platform::ProcessFault> {
            opened.push_back(target);
            return {};
        });
    }
    void TearDown() override {
        core::set_app_data_dir_override(std::nullopt);
        // Drops the lambda above before the fixture it points to is destroyed.
        platform::set_shell_opener({});
    }
    CommandOutcome call(std::string_view name, json args) { return test::call_sync(name, std::move(args), app); }

    test::TempDir data{"kvh-measure-cmd"};
    test::TempDir chosen{"kvh-measure-chosen"};
    test::FakeApp app;
    std::vector<std::string> opened;
};

TEST_F(MeasurementCommands, SnapshotCommandsKeepTheFile) {
    const json scan = measurement_fixture_json("session-scan.json");
    auto saved = call("save_local_snapshot", {{"scan", scan}, {"compatibility", {{"b", 1}, {"a", 2}}}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value["scan"]["name"], "PC de Jeu (RTX 4070)");
    // The keys were given as b then a and come back sorted.
    EXPECT_EQ(saved.value["compatibility"].dump(), R"({"a":2,"b":1})");
    // An argument left out is stored as null, not dropped from the snapshot.
    EXPECT_TRUE(saved.value["benchmark"].is_null());

    auto listed = call("list_local_snapshots", json::object());
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], saved.value["id"]);

    // An id made of spaces counts as missing.
    EXPECT_EQ(call("delete_local_snapshot", {{"snapshotId", "  "}}).value, "Identifiant snapshot requis.");
    // A deletion answers the list that remains, here an empty one; clearing a history that is
    // already empty answers the same.
    auto left = call("delete_local_snapshot", {{"snapshotId", saved.value["id"]}});
    ASSERT_TRUE(left.ok);
    EXPECT_EQ(left.value, json::array());
    EXPECT_EQ(call("clear_local_snapshots", json::object()).value, json::array());

    auto refused = call("save_local_snapshot", json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "invalid args `scan` for command `save_local_snapshot`: command save_local_snapshot missing required key "
              "scan");
}

TEST_F(MeasurementCommands, MemoryVaultExportAndOpening) {
    const json scan = measurement_fixture_json("session-scan.json");
    auto memory = call("generate_recallsmith", {{"scan", scan}, {"compatibility", nullptr}});
    ASSERT_TRUE(memory.ok);
    EXPECT_TRUE(memory.value.get<std::string>().starts_with("# Machine IA locale\n\n- Nom : PC de Jeu (RTX 4070)\n"));

    // An empty optional plays a person closing the folder dialog without choosing.
    app.scripted().folders.push_back(std::optional<std::filesystem::path>{});
    auto cancelled = call("export_obsidian_vault", {{"scan", scan}});
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.value, "obsidian_vault_export_cancelled_by_user: Aucun dossier choisi pour le vault Obsidian.");

    app.scripted().folders.push_back(std::optional<std::filesystem::path>{chosen.path()});
    auto exported =
        call("export_obsidian_vault", {{"scan", scan},
                                       {"compatibility", measurement_fixture_json("session-compatibility.json")},
                                       {"benchmark", measurement_fixture_json("session-benchmark.json")},
                                       {"memoryMarkdown", "# Note"}});
    ASSERT_TRUE(exported.ok) << exported.value.dump();
    const std::string path = exported.value["path"];
    // `files` would come before `path` in alphabetical order, so this shows that the answer keeps
    // the order in which its keys were written.
    EXPECT_EQ(exported.value.begin().key(), "path");
    EXPECT_EQ(exported.value["files"].size(), 15u);
    EXPECT_EQ(exported.value["files"].front(), "00-Machine.md");
    EXPECT_EQ(exported.value["files"].back(), "HERMES.md");

    auto opened_vault = call("open_obsidian_vault", {{"path", path}});
    ASSERT_TRUE(opened_vault.ok) << opened_vault.value.dump();
    EXPECT_TRUE(opened_vault.value.is_null());
    EXPECT_EQ(opened, std::vector<std::string>{path});
    // The data folder exists but is not an exported vault, so opening it is refused.
    EXPECT_EQ(call("open_obsidian_vault", {{"path", data.path().string()}}).value,
              "Ouverture refusee hors dossier Obsidian Korvanta.");
}

}  // namespace
}  // namespace korvanta::app
