#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>

#include "app/bindings.hpp"
#include "app/command_table.hpp"
#include "support/fake_app.hpp"
#include "core/build_info.hpp"
#include "core/cancel_flags.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Collects replies; a test waits for them with a bound.
struct Replies {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<CommandOutcome> outcomes;

    ReplyFn fn() {
        return [this](CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
            cv.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return outcomes.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return outcomes.size();
    }
};

// One call of the real table, answered before dispatch_command returns.
CommandOutcome call_sync(std::string_view name, json args, core::AppHandle& app) {
    std::optional<CommandOutcome> out;
    bool known = dispatch_command(name, std::move(args), app, [&](CommandOutcome o) { out = std::move(o); });
    EXPECT_TRUE(known) << name;
    EXPECT_TRUE(out.has_value()) << name << " did not reply before returning";
    return out.value_or(CommandOutcome::failure("no reply"));
}

// A gate that async test bodies wait on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    bool pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        return cv.wait_for(lock, 20s, [&] { return open; });
    }
    bool wait_waiting(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

TEST(Dispatch, UnknownNamesAnswerFalseAndRunNothing) {
    test::FakeApp app;
    std::atomic<int> ran{0};
    std::vector<CommandBinding> table;
    table.push_back(bind_sync("count_calls", {}, {}, [&](const Call&) -> BodyResult {
        ++ran;
        return ordered_json(nullptr);
    }));
    table.push_back(bind_async("count_calls_later", {}, {}, [&](const Call&) -> BodyResult {
        ++ran;
        return ordered_json(nullptr);
    }));
    bool replied = false;
    auto reply = [&](CommandOutcome) { replied = true; };
    for (std::string_view name : {"Count_calls", "count_call", "count_calls ", " count_calls", "", "count_calls_late",
                                  "COUNT_CALLS_LATER", "count_calls\n"}) {
        EXPECT_FALSE(dispatch_in(table, name, json::object(), app, reply)) << '"' << name << '"';
    }
    EXPECT_FALSE(replied);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(dispatch_in(table, "count_calls", json::object(), app, reply));
    EXPECT_TRUE(replied);
    EXPECT_EQ(ran.load(), 1);

    replied = false;
    core::lower_cancel_flag(core::GPU_DIAGNOSTIC_CANCEL);
    for (std::string_view name : {"Cancel_gpu_diagnostic", "cancel_gpu_diagnosti", "cancel_gpu_diagnostic ", "",
                                  "cancel_GPU_diagnostic"}) {
        EXPECT_FALSE(dispatch_command(name, json::object(), app, reply)) << '"' << name << '"';
    }
    EXPECT_FALSE(core::cancel_flag_raised(core::GPU_DIAGNOSTIC_CANCEL));
    EXPECT_FALSE(replied);
}

TEST(Dispatch, ArgumentsAreRefusedWithTheFrameworkText) {
    test::FakeApp app;
    const std::string prefix = "invalid args `url` for command `open_external_url`: ";
    struct Case {
        json args;
        std::string reason;
    };
    const Case cases[] = {
        {json::object(), "command open_external_url missing required key url"},
        {json(nullptr), "command open_external_url missing required key url"},
        {json{{"URL", "https://korvanta.example"}}, "command open_external_url missing required key url"},
        {json{{"url", nullptr}}, "invalid type: null, expected a string"},
        {json{{"url", 5}}, "invalid type: integer `5`, expected a string"},
        {json{{"url", json::array()}}, "invalid type: sequence, expected a string"},
    };
    for (const Case& c : cases) {
        CommandOutcome out = call_sync("open_external_url", c.args, app);
        EXPECT_FALSE(out.ok) << c.args.dump();
        EXPECT_EQ(out.value, prefix + c.reason) << c.args.dump();
    }
    CommandOutcome content = call_sync("write_windows_recipe_file", json{{"contents", "{}"}}, app);
    EXPECT_EQ(content.value,
              "invalid args `content` for command `write_windows_recipe_file`: command write_windows_recipe_file "
              "missing required key content");
}

TEST(Dispatch, BodyFailureIsPassedOnAndExtraKeysAreIgnored) {
    test::FakeApp app;
    for (json args : {json{{"url", "https://evil.example/"}},
                      json{{"url", "https://evil.example/"}, {"other", 1}, {"request", {{"x", 1}}}}}) {
        CommandOutcome out = call_sync("open_external_url", args, app);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.value, "URL externe refusee.");
    }
}

TEST(Dispatch, CancelCommandsRaiseTheirFlagWhateverTheArguments) {
    test::FakeApp app;
    struct Case {
        std::string_view name;
        std::atomic<bool>* flag;
    };
    for (const Case& c : {Case{"cancel_gpu_diagnostic", &core::GPU_DIAGNOSTIC_CANCEL},
                          Case{"cancel_decision_quality_bench", &core::DECISION_QUALITY_CANCEL}}) {
        for (const json& args : {json::object(), json(nullptr), json{{"runId", "x"}, {"model", 3}}}) {
            core::lower_cancel_flag(*c.flag);
            CommandOutcome out = call_sync(c.name, args, app);
            EXPECT_TRUE(out.ok) << c.name;
            EXPECT_TRUE(out.value.is_null()) << c.name;
            EXPECT_TRUE(core::cancel_flag_raised(*c.flag)) << c.name;
        }
        // A second cancel with no run leaves it raised.
        call_sync(c.name, json::object(), app);
        EXPECT_TRUE(core::cancel_flag_raised(*c.flag));
        core::lower_cancel_flag(*c.flag);
    }
}

TEST(Dispatch, SyncCallIsAnsweredWhileAnAsyncOneRuns) {
    test::FakeApp app;
    Gate gate;
    std::vector<CommandBinding> table;
    table.push_back(bind_async("slow", {{"tag", "text"}}, {}, [&](const Call& call) -> BodyResult {
        auto tag = call.text("tag");
        if (!tag) return std::unexpected(tag.error());
        if (!gate.pass()) return std::unexpected(std::string("gate never opened"));
        return ordered_json("slow:" + *tag);
    }));
    table.push_back(bind_sync("quick", {}, {}, [](const Call&) -> BodyResult { return ordered_json("quick"); }));

    Replies slow;
    ASSERT_TRUE(dispatch_in(table, "slow", json{{"tag", "a"}}, app, slow.fn()));
    ASSERT_TRUE(gate.wait_waiting(1));
    EXPECT_EQ(slow.size(), 0u);

    std::optional<CommandOutcome> quick;
    ASSERT_TRUE(dispatch_in(table, "quick", json::object(), app, [&](CommandOutcome o) { quick = std::move(o); }));
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->value, "quick");
    EXPECT_EQ(slow.size(), 0u);

    gate.release();
    ASSERT_TRUE(slow.wait_for(1));
    EXPECT_TRUE(slow.outcomes[0].ok);
    EXPECT_EQ(slow.outcomes[0].value, "slow:a");
}

TEST(Dispatch, ConcurrentCallsOfOneAsyncCommandAreEachAnswered) {
    test::FakeApp app;
    Gate gate;
    std::vector<CommandBinding> table;
    table.push_back(bind_async("echo", {{"tag", "text"}}, {}, [&](const Call& call) -> BodyResult {
        auto tag = call.text("tag");
        if (!tag) return std::unexpected(tag.error());
        if (!gate.pass()) return std::unexpected(std::string("gate never opened"));
        return ordered_json(*tag);
    }));
    Replies first;
    Replies second;
    Replies refused;
    ASSERT_TRUE(dispatch_in(table, "echo", json{{"tag", "one"}}, app, first.fn()));
    ASSERT_TRUE(dispatch_in(table, "echo", json{{"tag", "two"}}, app, second.fn()));
    // Argument reading happens in the task too.
    ASSERT_TRUE(dispatch_in(table, "echo", json::object(), app, refused.fn()));
    ASSERT_TRUE(refused.wait_for(1));
    EXPECT_EQ(refused.outcomes[0].value,
              "invalid args `tag` for command `echo`: command echo missing required key tag");
    // Both run at once: each waits at the gate before either is released.
    ASSERT_TRUE(gate.wait_waiting(2));
    gate.release();
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    EXPECT_EQ(first.outcomes[0].value, "one");
    EXPECT_EQ(second.outcomes[0].value, "two");
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}

TEST(Dispatch, ThrowingAndUnwritableBodiesFailTheCall) {
    test::FakeApp app;
    std::vector<CommandBinding> table;
    auto throws = [](const Call&) -> BodyResult { throw std::runtime_error("boom"); };
    auto unwritable = [](const Call&) -> BodyResult {
        ordered_json out = ordered_json::object();
        out["text"] = std::string("a\xff");
        return out;
    };
    auto fails = [](const Call&) -> BodyResult { return std::unexpected(std::string("Échec français.")); };
    table.push_back(bind_sync("throws", {}, {}, throws));
    table.push_back(bind_async("throws_later", {}, {}, throws));
    table.push_back(bind_sync("unwritable", {}, {}, unwritable));
    table.push_back(bind_async("unwritable_later", {}, {}, unwritable));
    table.push_back(bind_async("fails_later", {}, {}, fails));

    struct Case {
        std::string_view name;
        std::string text;
    };
    for (const Case& c : {Case{"throws", "task panicked: boom"}, Case{"throws_later", "task panicked: boom"},
                          Case{"unwritable", "invalid UTF-8 byte at index 1: 0xFF"},
                          Case{"unwritable_later", "invalid UTF-8 byte at index 1: 0xFF"},
                          Case{"fails_later", "Échec français."}}) {
        Replies replies;
        ASSERT_TRUE(dispatch_in(table, c.name, json::object(), app, replies.fn()));
        ASSERT_TRUE(replies.wait_for(1)) << c.name;
        EXPECT_FALSE(replies.outcomes[0].ok) << c.name;
        EXPECT_EQ(replies.outcomes[0].value, c.text) << c.name;
    }
}

TEST(AnswerJson, ValuesBecomeTheirJsonForms) {
    EXPECT_EQ(answer(std::expected<void, std::string>{}).value(), ordered_json(nullptr));
    EXPECT_EQ(answer(std::expected<std::string, std::string>{"x"}).value(), "x");
    EXPECT_EQ(answer(std::expected<int, std::string>{std::unexpected(std::string("non"))}).error(), "non");
    std::optional<std::string> none;
    EXPECT_TRUE(answer_json(none).is_null());
    EXPECT_EQ(answer_json(std::vector<std::optional<std::string>>{"a", std::nullopt}).dump(), R"(["a",null])");
    EXPECT_EQ(answer_json(core::app_build_info()).begin().key(), "app_version");
    EXPECT_EQ(answer_json(json{{"b", 1}, {"a", 2}}).dump(), R"({"a":2,"b":1})");
}

TEST(CoreCommands, BuildInfoIsTheSameDocumentEachTime) {
    test::FakeApp app;
    CommandOutcome first = call_sync("get_app_build_info", json::object(), app);
    CommandOutcome second = call_sync("get_app_build_info", json{{"unused", true}}, app);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value.dump(), second.value.dump());
    ASSERT_TRUE(first.value.contains("source_commit"));
    EXPECT_EQ(first.value["source_commit"], "");
    EXPECT_EQ(first.value.begin().key(), "app_version");
    EXPECT_EQ(first.value["target_os"], "windows");
}

TEST(CoreCommands, RecipeFileIsWrittenBesideTheExecutable) {
    test::FakeApp app;
    const std::filesystem::path expected = std::filesystem::path(KVH_BIN_DIR) / "RECETTE-RESULTAT.json";
    const std::string content = "{\n  \"verdict\": \"ok\",\n  \"cases\": [1, 2]\n}\n";
    CommandOutcome out = call_sync("write_windows_recipe_file", json{{"content", content}}, app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    ASSERT_TRUE(out.value.is_string());
    EXPECT_EQ(std::filesystem::weakly_canonical(out.value.get<std::string>()),
              std::filesystem::weakly_canonical(expected));
    std::ifstream in(out.value.get<std::string>(), std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), content);
    std::filesystem::remove(out.value.get<std::string>());

    CommandOutcome invalid = call_sync("write_windows_recipe_file", json{{"content", "{\"a\":"}}, app);
    EXPECT_FALSE(invalid.ok);
    EXPECT_TRUE(invalid.value.get<std::string>().starts_with("Recette JSON invalide: ")) << invalid.value.dump();
    EXPECT_FALSE(std::filesystem::exists(expected));
}

TEST(CoreCommands, WslInstallReportsThroughTheAppEvents) {
    test::SavedEnv saved_path("PATH");
    const char* old_path = std::getenv("PATH");
    ::setenv("PATH", (std::string(KVH_BIN_DIR) + ":" + (old_path ? old_path : "/usr/bin:/bin")).c_str(), 1);
    test::FakeApp app;
    CommandOutcome out = call_sync("install_wsl_runtime", json::object(), app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value["model"], "wsl");
    EXPECT_EQ(out.value["success"], true);
    auto events = app.recorded().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, core::kInstallProgressEvent);
    EXPECT_EQ(events.back().second["model"], "wsl");
    EXPECT_EQ(events.back().second["stream"], "ok");
    EXPECT_EQ(events.back().second["done"], true);
}

}  // namespace
}  // namespace korvanta::app
