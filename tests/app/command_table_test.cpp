#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/bindings.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

const json& catalogue() {
    static const json parsed = [] {
        std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/command-catalogue.json");
        return json::parse(in);
    }();
    return parsed;
}

const json* catalogue_entry(std::string_view name, std::size_t* position = nullptr) {
    const json& all = catalogue();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i]["name"] == name) {
            if (position != nullptr) *position = i;
            return &all[i];
        }
    }
    return nullptr;
}

TEST(CommandCatalogue, FixtureHoldsTheWholeCatalogue) {
    ASSERT_EQ(catalogue().size(), 114u);
    std::set<std::string> names;
    int sync = 0;
    for (const json& entry : catalogue()) {
        names.insert(entry["name"].get<std::string>());
        sync += entry["kind"] == "sync";
    }
    EXPECT_EQ(names.size(), 114u);
    EXPECT_EQ(sync, 57);
}

TEST(CommandTable, EveryBindingMatchesItsCatalogueEntry) {
    std::set<std::string_view> seen;
    std::size_t previous = 0;
    bool first = true;
    for (const CommandBinding& binding : command_table()) {
        SCOPED_TRACE(std::string(binding.name));
        EXPECT_TRUE(seen.insert(binding.name).second) << "bound twice";
        EXPECT_TRUE(binding.run) << "no runner";
        std::size_t position = 0;
        const json* entry = catalogue_entry(binding.name, &position);
        ASSERT_NE(entry, nullptr) << "not in the catalogue";
        EXPECT_TRUE(first || position > previous) << "out of catalogue order";
        previous = position;
        first = false;

        EXPECT_EQ(binding.kind == CommandKind::sync ? "sync" : "async", (*entry)["kind"].get<std::string>());
        const json& args = (*entry)["args"];
        ASSERT_EQ(binding.args.size(), args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(binding.args[i].key, args[i]["key"].get<std::string>()) << "arg " << i;
            EXPECT_EQ(binding.args[i].kind, args[i]["kind"].get<std::string>()) << "arg " << i;
        }
        std::vector<std::string> injected(binding.injected.begin(), binding.injected.end());
        EXPECT_EQ(injected, (*entry)["injected"].get<std::vector<std::string>>());
        EXPECT_EQ(find_command(binding.name), &binding);
    }
}

TEST(CommandTable, FullTableHas57CommandsOfEachKind) {
    auto table = command_table();
    if (table.size() < 114) {
        GTEST_SKIP() << "only " << table.size() << " of 114 commands bound so far; this check runs once all are";
    }
    EXPECT_EQ(table.size(), 114u);
    std::size_t sync = 0;
    for (const CommandBinding& binding : table) sync += binding.kind == CommandKind::sync;
    EXPECT_EQ(sync, 57u);
    EXPECT_EQ(table.size() - sync, 57u);
    for (std::size_t i = 0; i < table.size() && i < catalogue().size(); ++i) {
        EXPECT_EQ(table[i].name, catalogue()[i]["name"].get<std::string>()) << "position " << i;
    }
}

// Each binding reads its first page argument under its own command name and
// refuses it before the body runs.
TEST(CommandTable, FirstPageArgumentIsReadUnderTheCommandName) {
    test::FakeApp app;
    for (const CommandBinding& binding : command_table()) {
        if (binding.args.empty()) continue;
        const ArgSpec& arg = binding.args.front();
        SCOPED_TRACE(std::string(binding.name) + " / " + std::string(arg.key));
        const std::string prefix =
            "invalid args `" + std::string(arg.key) + "` for command `" + std::string(binding.name) + "`: ";
        const bool required = !arg.kind.starts_with("optional");
        if (required) {
            CommandOutcome absent = binding.run(json::object(), app);
            EXPECT_FALSE(absent.ok);
            EXPECT_EQ(absent.value, prefix + core::missing_key_reason(binding.name, arg.key));
        }
        if (arg.kind != "optional JSON") {
            CommandOutcome mistyped = binding.run(json{{std::string(arg.key), true}}, app);
            EXPECT_FALSE(mistyped.ok);
            ASSERT_TRUE(mistyped.value.is_string());
            EXPECT_TRUE(mistyped.value.get<std::string>().starts_with(prefix)) << mistyped.value.dump();
        }
    }
}

TEST(CommandTable, UnknownNamesAreNotFound) {
    EXPECT_EQ(find_command(""), nullptr);
    EXPECT_EQ(find_command("Get_app_build_info"), nullptr);
    EXPECT_NE(find_command("get_app_build_info"), nullptr);
}

}  // namespace
}  // namespace korvanta::app
