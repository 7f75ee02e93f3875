/*
 * Checks how a named call travels from dispatch to its reply: the exact name lookup, the reading
 * of JSON into typed parameters, the run of the function either before dispatch returns or in a
 * task, and the turning of its result into JSON. Small tables built in the tests hold commands
 * that count, block or throw, while other tests use the real commands through call_sync. Async
 * tests pair Replies, which gathers outcomes under a lock, with Gate, which holds bodies until the
 * test has seen them waiting. The cancel flags are globals, so tests lower them before relying on
 * them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>

#include "app/bindings.hpp"
#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "core/build_info.hpp"
#include "decision_quality/quality_bench.hpp"
#include "inspection/gpu_diagnostic.hpp"
#include "model_runtime/install_progress.hpp"
#include "model_runtime/install_registry.hpp"
#include "model_runtime/ollama_fault.hpp"
#include "support/call_sync.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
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
    // Filled under `mutex`. Tests index it without the lock only once the reply they expect has
    // arrived.
    std::vector<CommandOutcome> outcomes;

    // The closure keeps a bare `this`, so a Replies must outlive each call it was handed to.
    // Waiting for the reply before the scope ends is what ensures that for async commands.
    ReplyFn fn() {
        return [this](CommandOutcome outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
            cv.notify_all();
        };
    }
    // True once at least `count` replies are in, including those that came before the wait began,
    // since the predicate is tested first. After 20 seconds it gives false, so a lost reply fails
    // the test instead of hanging it.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return outcomes.size() >= count; });
    }
    // Takes the lock, so it can be asked while a worker may still be adding a reply.
    std::size_t size() {
        std::lock_guard lock(mutex);
        return outcomes.size();
    }
};

using test::call_sync;

// A gate that async test bodies wait on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Counts arrivals and is never lowered, so it still includes bodies that have already gone
    // through.
    int waiting = 0;

    // Called from the command body: it announces its arrival first, then blocks. False means the
    // gate stayed shut for 20 seconds; the bodies turn that into an error text, so a stuck test
    // ends with a readable answer.
    bool pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        return cv.wait_for(lock, 20s, [&] { return open; });
    }
    // Called from the test. True proves that this many bodies have really started, which a
    // successful dispatch alone does not show.
    bool wait_waiting(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return waiting >= count; });
    }
    // The gate stays open for good, so a body that arrives after the release passes at once.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

using Text = std::expected<std::string, std::string>;

TEST(Dispatch, UnknownNamesAnswerFalseAndRunNothing) {
    test::FakeApp app;
    // Atomic because the async command would raise it from another thread.
    std::atomic<int> ran{0};
    const CommandTable table({
        sync_command("count_calls", [&] { ++ran; }),
        async_command("count_calls_later", [&] { ++ran; }),
    });
    bool replied = false;
    auto reply = [&](CommandOutcome) { replied = true; };
    // Near misses of both names: other case, a character short, a blank or newline at an end. A
    // lookup that trimmed, folded case or matched a prefix would run a counter here.
    for (std::string_view name : {"Count_calls", "count_call", "count_calls ", " count_calls", "", "count_calls_late",
                                  "COUNT_CALLS_LATER", "count_calls\n"}) {
        EXPECT_FALSE(table.dispatch(name, json::object(), app, reply)) << '"' << name << '"';
    }
    EXPECT_FALSE(replied);
    EXPECT_EQ(ran.load(), 0);
    // The exact name shows that the counter and the reply do work, so the zeros above mean
    // something. A sync command has answered by the time dispatch returns, hence no wait.
    EXPECT_TRUE(table.dispatch("count_calls", json::object(), app, reply));
    EXPECT_TRUE(replied);
    EXPECT_EQ(ran.load(), 1);

    replied = false;
    // Another test may have left the flag raised. Lowered here, it tells whether one of the near
    // misses below reached the cancel command.
    inspection::GPU_DIAGNOSTIC_CANCEL.lower();
    for (std::string_view name :
         {"Cancel_gpu_diagnostic", "cancel_gpu_diagnosti", "cancel_gpu_diagnostic ", "", "cancel_GPU_diagnostic"}) {
        EXPECT_FALSE(dispatch_command(name, json::object(), app, reply)) << '"' << name << '"';
    }
    EXPECT_FALSE(inspection::GPU_DIAGNOSTIC_CANCEL.raised());
    EXPECT_FALSE(replied);
}

TEST(Dispatch, ArgumentsAreRefusedWithTheFrameworkText) {
    test::FakeApp app;
    const std::string prefix = "invalid args `url` for command `open_external_url`: ";
    struct Case {
        json args;
        std::string reason;
    };
    // Null arguments and a key in other case both count as a missing key. A key that is present
    // but holds null is a type error with its own text, so the two must not be merged.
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
    // The similar key `contents` is not taken for `content`, and the refusal names the key that is
    // missing, not the one that was sent.
    CommandOutcome content = call_sync("write_windows_recipe_file", json{{"contents", "{}"}}, app);
    EXPECT_EQ(content.value,
              "invalid args `content` for command `write_windows_recipe_file`: command write_windows_recipe_file "
              "missing required key content");
}

TEST(Dispatch, ArgumentsThatAreNotOneObjectAreRefusedBeforeAnyBody) {
    test::FakeApp app;
    std::atomic<int> ran{0};
    const CommandTable table({
        sync_command("count_calls", [&] { ++ran; }),
        async_command("count_calls_later", [&] { ++ran; }),
    });
    // Unlike the refusals of a single argument, these texts name no key after `invalid args`,
    // since the arguments as a whole are at fault.
    const std::pair<json, std::string> cases[] = {
        {json(5), "invalid type: integer `5`, expected a map"},
        {json("x"), "invalid type: string \"x\", expected a map"},
        {json::array({1}), "invalid type: sequence, expected a map"},
        {json(false), "invalid type: boolean `false`, expected a map"},
    };
    for (std::string_view name : {"count_calls", "count_calls_later"}) {
        for (const auto& [args, reason] : cases) {
            // A new collector for each round, so that index 0 is the answer to this very call.
            Replies replies;
            // True although the call will be refused: the return value says that the name is
            // known, and the refusal itself comes through the reply.
            EXPECT_TRUE(table.dispatch(name, args, app, replies.fn()));
            ASSERT_TRUE(replies.wait_for(1));
            EXPECT_FALSE(replies.outcomes[0].ok);
            EXPECT_EQ(replies.outcomes[0].value, "invalid args for command `" + std::string(name) + "`: " + reason);
        }
    }
    EXPECT_EQ(ran.load(), 0);
    // Null stands for no arguments.
    Replies replies;
    EXPECT_TRUE(table.dispatch("count_calls", json(nullptr), app, replies.fn()));
    EXPECT_TRUE(replies.outcomes.at(0).ok);
    EXPECT_EQ(ran.load(), 1);

    // Through the real table: the cancel reads no key, yet a number is no arguments object.
    inspection::GPU_DIAGNOSTIC_CANCEL.lower();
    // No argument reader could object here, so the refusal must come from the check on the
    // arguments as a whole. The flag still being down shows that the body did not run.
    CommandOutcome out = call_sync("cancel_gpu_diagnostic", json(5), app);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(inspection::GPU_DIAGNOSTIC_CANCEL.raised());
}

TEST(Dispatch, BodyFailureIsPassedOnAndExtraKeysAreIgnored) {
    test::FakeApp app;
    // The second set adds keys the command does not declare, one of them an object. Both must end
    // in the same text from the body, without the `invalid args` prefix, which shows that reading
    // succeeded.
    for (json args : {json{{"url", "https://evil.example/"}},
                      json{{"url", "https://evil.example/"}, {"other", 1}, {"request", {{"x", 1}}}}}) {
        CommandOutcome out = call_sync("open_external_url", args, app);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.value, "URL externe refusee.");
    }
}

// A failure that gives a value of itself answers that value; a text, the
// text.
TEST(Dispatch, AFailureWithAKindAnswersItBesideItsMessage) {
    using model_runtime::OllamaFailure;
    using model_runtime::OllamaFaultKind;
    test::FakeApp app;
    // Three shapes of failure: a text with a kind, the same type without a kind, and a plain
    // string. Only the first becomes an object; the other two answer the bare text.
    const CommandTable table({
        sync_command("typed",
                     [] {
                         return std::expected<int, OllamaFailure>(std::unexpect, "Injoignable.",
                                                                  OllamaFaultKind::unreachable);
                     }),
        sync_command("untyped", [] { return std::expected<int, OllamaFailure>(std::unexpect, "Sans genre."); }),
        sync_command("text", [] { return std::expected<void, std::string>(std::unexpect, "Texte."); }),
    });
    const std::vector<std::pair<std::string_view, ordered_json>> cases = {
        {"typed", ordered_json{{"message", "Injoignable."}, {"error_kind", "unreachable"}}},
        {"untyped", ordered_json("Sans genre.")},
        {"text", ordered_json("Texte.")},
    };
    for (const auto& [name, want] : cases) {
        // Empty until the reply comes, so a call that was never answered is told apart from one
        // that answered a failure.
        std::optional<CommandOutcome> outcome;
        EXPECT_TRUE(table.dispatch(name, json::object(), app, [&](CommandOutcome out) { outcome = std::move(out); }));
        ASSERT_TRUE(outcome) << name;
        EXPECT_FALSE(outcome->ok) << name;
        // Compared as text, so key order counts: `message` comes before `error_kind`.
        EXPECT_EQ(outcome->value.dump(), want.dump()) << name;
    }
}

TEST(Dispatch, CancelCommandsRaiseTheirFlagWhateverTheArguments) {
    test::FakeApp app;
    struct Case {
        std::string_view name;
        core::CancelFlag* flag;
    };
    for (const Case& c : {Case{"cancel_gpu_diagnostic", &inspection::GPU_DIAGNOSTIC_CANCEL},
                          Case{"cancel_decision_quality_bench", &decision_quality::DECISION_QUALITY_CANCEL}}) {
        // Neither command reads an argument, so even a `model` of the wrong type must not stop a
        // cancel.
        for (const json& args : {json::object(), json(nullptr), json{{"runId", "x"}, {"model", 3}}}) {
            // Lowered before each call, so that a raised flag can only come from this one.
            c.flag->lower();
            CommandOutcome out = call_sync(c.name, args, app);
            EXPECT_TRUE(out.ok) << c.name;
            EXPECT_TRUE(out.value.is_null()) << c.name;
            EXPECT_TRUE(c.flag->raised()) << c.name;
        }
        // A second cancel with no run leaves it raised.
        call_sync(c.name, json::object(), app);
        EXPECT_TRUE(c.flag->raised());
        // Leaves the global flag down for whatever runs next in the same process.
        c.flag->lower();
    }
}

TEST(Dispatch, SyncCallIsAnsweredWhileAnAsyncOneRuns) {
    test::FakeApp app;
    Gate gate;
    const CommandTable table({
        async_command(
            "slow",
            [&](const std::string& tag) -> Text {
                if (!gate.pass()) return std::unexpected(std::string("gate never opened"));
                return "slow:" + tag;
            },
            arg::text("tag")),
        sync_command("quick", [] { return std::string("quick"); }),
    });

    Replies slow;
    ASSERT_TRUE(table.dispatch("slow", json{{"tag", "a"}}, app, slow.fn()));
    // Without this wait the quick call could finish before the slow body had begun, and the test
    // would show nothing about running side by side.
    ASSERT_TRUE(gate.wait_waiting(1));
    EXPECT_EQ(slow.size(), 0u);

    std::optional<CommandOutcome> quick;
    ASSERT_TRUE(table.dispatch("quick", json::object(), app, [&](CommandOutcome o) { quick = std::move(o); }));
    // Checked without waiting: the sync answer must be there when dispatch returns, with the slow
    // body still at the gate.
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
    const CommandTable table({
        async_command(
            "echo",
            [&](std::string tag) -> Text {
                if (!gate.pass()) return std::unexpected(std::string("gate never opened"));
                return tag;
            },
            arg::text("tag")),
    });
    // One collector per call ties each answer to its own arguments, whichever task finishes first.
    Replies first;
    Replies second;
    Replies refused;
    ASSERT_TRUE(table.dispatch("echo", json{{"tag", "one"}}, app, first.fn()));
    ASSERT_TRUE(table.dispatch("echo", json{{"tag", "two"}}, app, second.fn()));
    // Argument reading happens in the task too.
    ASSERT_TRUE(table.dispatch("echo", json::object(), app, refused.fn()));
    // This answer arrives while the gate is still shut. Reading fails before the body starts, so
    // the refused call never reaches the gate and is not among the two awaited below.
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
    // Beyond the right text, each call must have been answered once and not twice.
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}

// The task owns the call: the table it came from may be gone while it runs
// (the function's own captures are read after the table is destroyed). The
// injected state is looked up from the worker thread.
TEST(Dispatch, AnAsyncCallOutlivesItsTable) {
    test::FakeApp app;
    Gate gate;
    Replies replies;
    {
        // `separator` is owned by the closure, while `gate` is a reference to an object declared
        // outside the block. The body uses `separator` only after the gate opens, when the table
        // is gone, so the task must keep the function itself alive.
        const CommandTable table({
            async_command(
                "count_installs",
                [&gate, separator = std::string(":")](const std::string& tag,
                                                      model_runtime::ActiveInstalls& installs) -> Text {
                    if (!gate.pass()) return std::unexpected(std::string("gate never opened"));
                    // The install list is shared state of the app, read here on the worker thread,
                    // so its own mutex is held while counting.
                    std::lock_guard lock(installs.mutex);
                    return tag + separator + std::to_string(installs.installs.size());
                },
                arg::text("tag"), inject::state<model_runtime::ActiveInstalls>()),
        });
        ASSERT_TRUE(table.dispatch("count_installs", json{{"tag", "n"}}, app, replies.fn()));
        // The body must be at the gate before the block ends; only then does the table go away in
        // the middle of a call.
        ASSERT_TRUE(gate.wait_waiting(1));
    }
    gate.release();
    ASSERT_TRUE(replies.wait_for(1));
    EXPECT_TRUE(replies.outcomes[0].ok);
    // The tag `n`, the captured colon, and 0 because this app has no active install.
    EXPECT_EQ(replies.outcomes[0].value, "n:0");
}

TEST(Dispatch, ThrowingAndUnwritableBodiesFailTheCall) {
    test::FakeApp app;
    auto throws = []() -> Text { throw std::runtime_error("boom"); };
    // The body succeeds; the failure comes when its result is written as JSON. Byte 0xFF occurs in
    // no UTF-8 text, and since `a` takes index 0, the library reports index 1 of that string.
    auto unwritable = [] { return std::vector<std::string>{"ok", "a\xff"}; };
    auto fails = []() -> std::expected<void, std::string> { return std::unexpected(std::string("Échec français.")); };
    const CommandTable table({
        sync_command("throws", throws),
        async_command("throws_later", throws),
        sync_command("unwritable", unwritable),
        async_command("unwritable_later", unwritable),
        async_command("fails_later", fails),
    });

    struct Case {
        std::string_view name;
        std::string text;
    };
    // Sync and async commands must give the same text for the same fault. The exception text gets
    // the `task panicked: ` prefix, while an error the function returns itself passes unchanged,
    // accents included.
    for (const Case& c :
         {Case{"throws", "task panicked: boom"}, Case{"throws_later", "task panicked: boom"},
          Case{"unwritable", "invalid UTF-8 byte at index 1: 0xFF"},
          Case{"unwritable_later", "invalid UTF-8 byte at index 1: 0xFF"}, Case{"fails_later", "Échec français."}}) {
        Replies replies;
        ASSERT_TRUE(table.dispatch(c.name, json::object(), app, replies.fn()));
        // Serves both kinds: for a sync command the reply is already in, so the wait ends at once.
        ASSERT_TRUE(replies.wait_for(1)) << c.name;
        EXPECT_FALSE(replies.outcomes[0].ok) << c.name;
        EXPECT_EQ(replies.outcomes[0].value, c.text) << c.name;
    }
}

// A declaration's readers give its function typed values in parameter
// order, injected values among them; the first refusal is the answer.
TEST(Declarations, ArgumentsAndInjectedValuesReachTheFunctionInOrder) {
    struct Item {
        std::string name;
    };
    // A record reader returns either the value or a refusal text. That text ends up after the
    // prefix naming the key and the command, as the `not an item` cases below show.
    auto read_item = [](const json& value) -> std::expected<Item, std::string> {
        if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) {
            return std::unexpected(std::string("not an item"));
        }
        return Item{value["name"].get<std::string>()};
    };
    // Writes each parameter into one line, so a value given to the wrong place changes the text.
    // An absent optional prints `-`, and an absent count prints 99, which keeps it apart from a
    // count of 0.
    auto describe = [](const std::string& title, model_runtime::ActiveInstalls& installs,
                       std::optional<std::string> note, std::optional<std::uint64_t> count, std::uint64_t machine,
                       core::AppHandle& app, std::optional<json> extra, const Item& item, std::optional<Item> other,
                       const std::vector<Item>& items) {
        std::lock_guard lock(installs.mutex);
        std::string out = title + "|" + note.value_or("-") + "|" + std::to_string(count.value_or(99)) + "|" +
                          std::to_string(machine) + "|" + (app.has_main_window() ? "window" : "none") + "|" +
                          (extra ? extra->dump() : "-") + "|" + item.name + "|" + (other ? other->name : "-") + "|" +
                          std::to_string(items.size()) + "|" + std::to_string(installs.installs.size());
        return out;
    };
    // The readers stand in the order of the function's parameters: the injected installs come
    // second and the app sixth, between values read from JSON. Moving a parameter means moving its
    // reader.
    const CommandBinding binding =
        sync_command("describe", describe, arg::text("title"), inject::state<model_runtime::ActiveInstalls>(),
                     arg::optional_text("note"), arg::optional_count("count"), arg::machine_number("machineId"),
                     inject::app, arg::optional_json("extra"), arg::record("item", read_item),
                     arg::optional_record("other", read_item), arg::record_list("items", read_item));

    // The injected values are not among the declared arguments, since a caller cannot send them;
    // the binding lists them apart, in their own order.
    const std::vector<std::pair<std::string_view, std::string_view>> declared = {
        {"title", "text"},
        {"note", "optional text"},
        {"count", "optional count"},
        {"machineId", "machine number"},
        {"extra", "optional JSON"},
        {"item", "record"},
        {"other", "optional record"},
        {"items", "list of records"},
    };
    ASSERT_EQ(binding.args.size(), declared.size());
    for (std::size_t i = 0; i < declared.size(); ++i) {
        EXPECT_EQ(binding.args[i].key, declared[i].first);
        EXPECT_EQ(binding.args[i].kind, declared[i].second);
    }
    EXPECT_EQ(binding.injected, (std::vector<std::string_view>{"ActiveInstalls", "app"}));
    EXPECT_EQ(binding.kind, CommandKind::sync);

    test::FakeApp app;
    // One entry makes the last number 1 in both good cases, which shows that the function was
    // given this app's own state and not an empty new one.
    app.states().find<model_runtime::ActiveInstalls>()->installs["m"] = std::make_shared<model_runtime::ActiveInstallEntry>();
    const json full = json::parse(R"({"title": "t", "note": "n", "count": 2, "machineId": 7, "extra": [1],
                                      "item": {"name": "a"}, "other": {"name": "b"},
                                      "items": [{"name": "c"}, {"name": "d"}]})");
    // Only the required keys. The machine number 0 and the empty list are valid values here, not
    // missing ones.
    const json least = json::parse(R"({"title": "t", "machineId": 0, "item": {"name": "a"}, "items": []})");
    struct Case {
        json args;
        bool ok;
        std::string value;
    };
    const std::string prefix = "invalid args `";
    // In the first case the final `2|1` is two items and one install; in the second, `0|1` is no
    // items and the same install. Where `count` and `machineId` are both wrong, `count` is
    // reported because it is declared earlier, and with `title` alone the absent `note` and
    // `count` are passed over and `machineId` is named.
    const Case cases[] = {
        {full, true, "t|n|2|7|window|[1]|a|b|2|1"},
        {least, true, "t|-|99|0|window|-|a|-|0|1"},
        // Every argument is read before the function runs; the first refusal wins.
        {json::object(), false,
         "invalid args `title` for command `describe`: command describe missing required key title"},
        {json{{"title", "t"}, {"note", 3}}, false,
         "invalid args `note` for command `describe`: invalid type: integer `3`, expected a string"},
        {json{{"title", "t"}, {"count", -1}, {"machineId", "x"}}, false,
         "invalid args `count` for command `describe`: invalid value: integer `-1`, expected u64"},
        {json{{"title", "t"}}, false,
         "invalid args `machineId` for command `describe`: command describe missing required key machineId"},
        {json{{"title", "t"}, {"machineId", 1}, {"item", 1}}, false,
         "invalid args `item` for command `describe`: not an item"},
        {json{{"title", "t"}, {"machineId", 1}, {"item", {{"name", "a"}}}, {"other", {{"name", 1}}}}, false,
         "invalid args `other` for command `describe`: not an item"},
        {json{{"title", "t"}, {"machineId", 1}, {"item", {{"name", "a"}}}, {"items", {{{"name", 1}}}}}, false,
         "invalid args `items` for command `describe`: not an item"},
    };
    for (const Case& c : cases) {
        // Called on the binding itself, without a table, so the outcome is returned directly
        // instead of through a reply.
        CommandOutcome out = binding.run(c.args, app);
        EXPECT_EQ(out.ok, c.ok) << c.args.dump();
        EXPECT_EQ(out.value, c.value) << c.args.dump();
    }
}

TEST(Declarations, AStateNotRegisteredRefusesTheCall) {
    struct Unregistered {};
    bool ran = false;
    // The type is local to this test, so no app can have it registered. The name given to the
    // injector is the one the refusal shows.
    const CommandBinding binding = sync_command(
        "needs_state", [&](Unregistered&) { ran = true; }, inject::state<Unregistered>("Unregistered"));
    test::FakeApp app;
    CommandOutcome out = binding.run(json::object(), app);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, "État `Unregistered` non enregistré pour la commande `needs_state`.");
    EXPECT_FALSE(ran);
}

TEST(AnswerJson, ValuesBecomeTheirJsonForms) {
    EXPECT_EQ(answer(std::expected<void, std::string>{}).value(), ordered_json(nullptr));
    EXPECT_EQ(answer(std::expected<std::string, std::string>{"x"}).value(), "x");
    EXPECT_EQ(test::refusal_of(answer(std::expected<int, std::string>{std::unexpected(std::string("non"))})), "non");
    // The largest 64-bit value must keep all its digits. Passed through a double it would be
    // rounded to 18446744073709551616.
    EXPECT_EQ(answer(std::uint64_t{18446744073709551615u}).value().dump(), "18446744073709551615");
    std::optional<std::string> none;
    EXPECT_TRUE(answer_json(none).is_null());
    // An empty optional inside a list becomes null and keeps its place; it is not dropped.
    EXPECT_EQ(answer_json(std::vector<std::optional<std::string>>{"a", std::nullopt}).dump(), R"(["a",null])");
    // The build info document keeps its own key order, so its first key can be relied on. The
    // plain json on the next line has sorted its keys already, which is why `a` comes out before
    // `b`.
    EXPECT_EQ(answer_json(core::app_build_info()).begin().key(), "app_version");
    EXPECT_EQ(answer_json(json{{"b", 1}, {"a", 2}}).dump(), R"({"a":2,"b":1})");
}

TEST(CoreCommands, BuildInfoIsTheSameDocumentEachTime) {
    test::FakeApp app;
    CommandOutcome first = call_sync("get_app_build_info", json::object(), app);
    CommandOutcome second = call_sync("get_app_build_info", json{{"unused", true}}, app);
    ASSERT_TRUE(first.ok);
    // Comparing the dumps also catches a change in key order, and the unused key in the second
    // call must make no difference.
    EXPECT_EQ(first.value.dump(), second.value.dump());
    ASSERT_TRUE(first.value.contains("source_commit"));
    EXPECT_TRUE(first.value["source_commit"].is_string());
    EXPECT_EQ(first.value.begin().key(), "app_version");
    EXPECT_EQ(first.value["target_os"], "linux");
}

TEST(CoreCommands, RecipeFileIsWrittenInTheApplicationDataFolder) {
    test::FakeApp app;
    test::TempDir data("kvh-recipe-command");
    // Sends the application data folder to a temporary one, so the command writes there. The last
    // line of the test takes the override away again.
    core::set_app_data_dir_override(data.path());
    const std::filesystem::path expected = data.path() / "RECETTE-RESULTAT.json";
    json recipe = ordered_json::object();
    for (const char* key : {"ok", "tested_at", "tester", "machine", "app_version", "release_channel", "platform",
                            "build_id", "release_freshness_ok", "native_flow", "second_model", "report",
                            "public_release", "machine_evidence", "benchmark_evidence", "notes"}) {
        recipe[key] = "";
    }
    recipe["ok"] = false;
    // The trailing newline is part of the test: the file must hold the text as it was sent, not a
    // version parsed and written anew.
    const std::string content = recipe.dump(2) + "\n";
    CommandOutcome out = call_sync("write_windows_recipe_file", json{{"content", content}}, app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    ASSERT_TRUE(out.value.is_string());
    EXPECT_EQ(out.value.get<std::string>(), expected.string());
    std::ifstream in(out.value.get<std::string>(), std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), content);
    // The result must land in the data folder alone, not beside the binaries as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(KVH_BIN_DIR) / "RECETTE-RESULTAT.json"));
    // Removed so that the check after the loop can show that the bad recipes wrote nothing.
    std::filesystem::remove(expected);

    // The first text is cut off and is not JSON at all; the second is valid JSON but not a recipe.
    // Both are refused with the same opening words.
    for (const std::string& bad : {std::string("{\"a\":"), std::string("{\"verdict\": \"ok\"}")}) {
        CommandOutcome invalid = call_sync("write_windows_recipe_file", json{{"content", bad}}, app);
        EXPECT_FALSE(invalid.ok);
        EXPECT_TRUE(invalid.value.get<std::string>().starts_with("Recette JSON invalide: ")) << invalid.value.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(expected));
    core::set_app_data_dir_override(std::nullopt);
}

TEST(CoreCommands, WslInstallReportsThroughTheAppEvents) {
    test::SavedEnv saved_path("PATH");
    // Programs in KVH_BIN_DIR are found before the system's, because it is put at the front of
    // PATH. The fallback list serves when PATH is unset, where getenv gives null.
    const char* old_path = std::getenv("PATH");
    ::setenv("PATH", (std::string(KVH_BIN_DIR) + ":" + (old_path ? old_path : "/usr/bin:/bin")).c_str(), 1);
    test::FakeApp app;
    CommandOutcome out = call_sync("install_wsl_runtime", json::object(), app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value["model"], "wsl");
    EXPECT_EQ(out.value["success"], true);
    auto events = app.recorded().events();
    // With WSL already present there is a single event, which is at once the last one and a
    // success.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "ollama-install-progress");
    // The literal above pins the name listeners use; comparing with the constant alone would let a
    // rename pass unnoticed.
    EXPECT_EQ(events[0].first, model_runtime::kInstallProgressEvent);
    EXPECT_EQ(events[0].second.dump(),
              R"({"model":"wsl","stream":"ok","message":"WSL est déjà installé. Lance le scan pour vérifier la )"
              R"(distribution Linux et Ollama côté WSL.","done":true,"success":true})");
}

}  // namespace
}  // namespace korvanta::app
