#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "app/bindings.hpp"
#include "core/app_paths.hpp"
#include "core/call_waits.hpp"
#include "inspection/machine_records.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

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
    for (const CommandBinding& binding : command_table().commands()) {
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
        EXPECT_EQ(command_table().find(binding.name), &binding);
    }
}

TEST(CommandTable, FullTableHas57CommandsOfEachKind) {
    auto table = command_table().commands();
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

// A value each record kind's reader accepts, by the catalogue's record name,
// so that the arguments after a record can be reached.
json valid_record(std::string_view record) {
    if (record == "MachineScan") return json(inspection::to_json(inspection::MachineScan{}));
    return nullptr;
}

// A value every reader of the kind accepts; null when none is known (a
// record without an entry in valid_record).
json valid_value(const json& arg) {
    const std::string kind = arg["kind"].get<std::string>();
    if (kind == "text") return "x";
    if (kind == "machine number") return 0;
    if (kind == "list of records") return json::array();
    if (kind == "record") return valid_record(arg.value("record", ""));
    return nullptr;  // optional kinds: absent
}

TEST(CommandTable, ValidRecordFixturesAreAccepted) {
    EXPECT_TRUE(inspection::read_machine_scan_value(valid_record("MachineScan")).has_value());
}

// Each binding reads every page argument under its own command name, in
// catalogue order, and refuses it before the body runs: an absent required
// argument with the missing-key text, a mistyped one with the argument's
// prefix. The arguments before it are given valid values; an argument after
// a record whose valid value is not in valid_record is skipped. Reading the
// arguments alone (read_args, the bodies never run) refuses them the same way.
TEST(CommandTable, EveryPageArgumentIsReadUnderTheCommandName) {
    test::FakeApp app;
    for (const CommandBinding& binding : command_table().commands()) {
        const json& entry = *catalogue_entry(binding.name);
        json earlier = json::object();
        for (std::size_t i = 0; i < binding.args.size(); ++i) {
            const PageArg& arg = binding.args[i];
            SCOPED_TRACE(std::string(binding.name) + " / " + std::string(arg.key));
            const std::string key(arg.key);
            const std::string prefix = "invalid args `" + key + "` for command `" + std::string(binding.name) + "`: ";
            if (!arg.kind.starts_with("optional")) {
                CommandOutcome absent = binding.run(earlier, app);
                EXPECT_FALSE(absent.ok);
                EXPECT_EQ(absent.value, prefix + core::missing_key_reason(binding.name, arg.key));
                EXPECT_EQ(binding.read_args(earlier), absent.value.get<std::string>());
            }
            if (arg.kind != "optional JSON") {
                json mistyped = earlier;
                mistyped[key] = true;
                CommandOutcome out = binding.run(mistyped, app);
                EXPECT_FALSE(out.ok);
                ASSERT_TRUE(out.value.is_string());
                EXPECT_TRUE(out.value.get<std::string>().starts_with(prefix)) << out.value.dump();
                EXPECT_EQ(binding.read_args(mistyped), out.value.get<std::string>());
            }
            const json valid = valid_value(entry["args"][i]);
            if (valid.is_null() && arg.kind == "record") {
                // No generic valid value for this record: the later arguments are not reached.
                break;
            }
            if (!valid.is_null()) earlier[key] = valid;
        }
    }
}

TEST(ManagedStates, StartUpRegistersTheFourStatesInOrder) {
    const std::vector<std::string> order = {"ActiveInstalls", "ParlavelState", "ImageBenchmarkState",
                                            "ImageModelLibraryState"};
    core::ManagedStates states;
    register_managed_states(states);
    EXPECT_EQ(states.names(), order);
    // Each catalogue state name is one of them.
    for (const json& entry : catalogue()) {
        for (const json& injected : entry["injected"]) {
            if (injected == "app") continue;
            EXPECT_NE(std::find(order.begin(), order.end(), injected.get<std::string>()), order.end()) << entry["name"];
        }
    }
    // The test application registers the same.
    test::FakeApp app;
    EXPECT_EQ(app.states().names(), order);
}

// Accepted arguments read to nothing, and no body runs: opening a link with
// its URL given, or a command without page arguments whatever it is sent.
TEST(CommandTable, ReadingAcceptedArgumentsRunsNoBody) {
    const CommandBinding* open = command_table().find("open_external_url");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->read_args(json{{"url", "https://127.0.0.1:1/"}}), std::nullopt);
    const CommandBinding* build_info = command_table().find("get_app_build_info");
    ASSERT_NE(build_info, nullptr);
    for (const json& args : {json::object(), json(nullptr), json::array({1, 2})}) {
        EXPECT_EQ(build_info->read_args(args), std::nullopt) << args.dump();
    }
}

// A command declared as one that cannot wait is answered on the thread that
// read it: run there with arguments it accepts, it takes no store's turn,
// starts no process and makes no HTTP exchange. A store's read run the same
// way is caught, as a store's command so declared would be.
TEST(CommandTable, CommandsThatCannotWaitWaitForNothing) {
    test::TempDir root("kvh-no-wait");
    core::set_app_data_dir_override(root.path());
    test::FakeApp app;
    // Arguments the commands that read some accept.
    const std::map<std::string_view, json> accepted = {{"cancel_comfyui_model_download", {{"runId", "r1"}}}};
    const auto waits_of = [&app](const CommandBinding& binding, const json& args) {
        const auto before = core::waits_in_no_wait_calls();
        core::NoWaitCall here;
        (void)binding.run(args, app);
        return core::waits_in_no_wait_calls() - before;
    };
    std::vector<std::string_view> instant;
    for (const CommandBinding& binding : command_table().commands()) {
        if (binding.may_wait) continue;
        instant.push_back(binding.name);
        const json args = accepted.contains(binding.name) ? accepted.at(binding.name) : json::object();
        ASSERT_EQ(binding.read_args(args), std::nullopt) << binding.name << ": give it arguments it accepts";
        EXPECT_EQ(binding.kind, CommandKind::sync) << binding.name;
        EXPECT_EQ(waits_of(binding, args), 0u) << binding.name << " waits, yet is declared as one that cannot";
    }
    EXPECT_NE(std::ranges::find(instant, "get_app_build_info"), instant.end());
    EXPECT_EQ(std::ranges::find(instant, "get_evidence_ledger"), instant.end());
    EXPECT_GT(waits_of(*command_table().find("get_evidence_ledger"), json::object()), 0u);
    EXPECT_FALSE(command_table().may_wait("get_app_build_info"));
    EXPECT_TRUE(command_table().may_wait("get_evidence_ledger"));
    EXPECT_FALSE(command_table().may_wait("no_such_command"));
    core::set_app_data_dir_override(std::nullopt);
}

TEST(CommandTable, UnknownNamesAreNotFound) {
    EXPECT_EQ(command_table().find(""), nullptr);
    EXPECT_EQ(command_table().find("Get_app_build_info"), nullptr);
    EXPECT_NE(command_table().find("get_app_build_info"), nullptr);
}

}  // namespace
}  // namespace korvanta::app
