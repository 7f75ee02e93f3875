/*
 * Exercises calls as a page makes them: a command name with JSON arguments goes in, and one JSON
 * answer holding ok or err comes back through a callback. The Engine tests use Fixture, an engine
 * joined to a recording transport and a fake app, while the Application tests build the object
 * that owns the engine, the states and the dialogs. Answers may come from other threads, so
 * Answers gathers them under a lock and the tests wait for a count. Tests that touch stores first
 * point the process-wide data folder at a temporary directory.
 */
#include "shell/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <thread>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "core/build_info.hpp"
#include "shell/application.hpp"
#include "core/folder.hpp"
#include "core/store_lock.hpp"
#include "support/fake_app.hpp"
#include "support/lock_holder.hpp"
#include "support/test_support.hpp"

namespace korvanta::shell {
namespace {

using nlohmann::json;

// Records what the engine sends; main-thread work runs when drained.
class RecordingTransport : public Transport {
public:
    // Only queues the work; nothing runs until a test calls drain on its own thread.
    void post_to_main(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
    }
    void deliver_event(std::string message) override {
        std::lock_guard lock(mutex_);
        events.push_back(std::move(message));
    }
    // Runs queued work until none is left, including work queued meanwhile. Each function is moved
    // out under the lock but called without it, because a function that posts again would
    // otherwise lock the same mutex twice.
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                fn = std::move(posted_.front());
                posted_.pop_front();
            }
            fn();
        }
    }

    // Written under the lock but read directly by the tests, which do so after the answer to the
    // emitting call has arrived.
    std::vector<std::string> events;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

// Collects the answers, from whichever thread they come.
class Answers {
public:
    // The callback keeps a pointer to this object, so the object must outlive each call that was
    // given it.
    std::function<void(std::string)> sink() {
        return [this](std::string text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(std::move(text));
            cv_.notify_all();
        };
    }
    // The answers once `count` have come (or after `limit`).
    std::vector<std::string> wait(std::size_t count,
                                  std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        // The predicate covers answers that came before the wait began as well as wake-ups without
        // cause. After a timeout the copy returned can be shorter than asked, so callers check its
        // size.
        cv_.wait_for(lock, limit, [&] { return texts_.size() >= count; });
        return texts_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

// The engine is built with a reference to the transport, so the transport is declared first and is
// destroyed after it.
struct Fixture {
    RecordingTransport transport;
    Engine engine{transport, app::dispatch_command};
    test::FakeApp app;

    // Makes an asynchronous call look synchronous: it blocks until the answer comes, for up to 30
    // seconds. Without an answer it records a failure and returns a null JSON value, so the
    // caller's comparison fails too instead of parsing nothing.
    json call(std::string_view command, json args = json::object(), CallOrigin origin = {}) {
        Answers answers;
        engine.invoke(command, std::move(args), origin, app, answers.sink());
        auto texts = answers.wait(1);
        EXPECT_EQ(texts.size(), 1u) << command;
        return texts.empty() ? json() : json::parse(texts.front());
    }
};

TEST(Engine, AnswersEachKindOfCall) {
    struct Case {
        const char* command;
        json args;
        CallOrigin origin;
        json expected;  // the whole answer, {"ok":...} or {"err":...}
    };
    const std::string version = core::app_build_info().app_version;
    // An unknown plain command is "not found", while an unknown plugin command is "not allowed by
    // ACL". The default origin may use the event commands; changing its label to "other", or its
    // second field to false, is enough to be refused.
    const Case cases[] = {
        {"no_such_command", json::object(), {}, {{"err", "Command no_such_command not found"}}},
        {"plugin:window|close", json::object(), {}, {{"err", "Command plugin:window|close not allowed by ACL"}}},
        {"plugin:event|listen",
         {{"event", "x"}},
         {"other", true},
         {{"err", "Command plugin:event|listen not allowed by ACL"}}},
        {"plugin:event|listen",
         {{"event", "x"}},
         {"main", false},
         {{"err", "Command plugin:event|listen not allowed by ACL"}}},
        {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, {}, {{"ok", nullptr}}},
        {"plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}, {}, {{"ok", nullptr}}},
        {"plugin:app|name", json::object(), {}, {{"ok", std::string(core::kProductName)}}},
        {"plugin:app|version", json::object(), {}, {{"ok", version}}},
        {"plugin:app|identifier", json::object(), {}, {{"ok", std::string(core::kAppIdentifier)}}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps listener ids and recorded events from carrying over.
        Fixture f;
        EXPECT_EQ(f.call(c.command, c.args, c.origin), c.expected) << c.command;
    }
}

// A name the caller sent is quoted by its first 200 characters, then "…".
TEST(Engine, QuotesALongCommandNameByItsFirst200Characters) {
    // Each é takes two bytes, which tells a limit in characters from one in bytes and would expose
    // a cut in the middle of a letter.
    std::string accented;
    for (int i = 0; i < 1000; ++i) accented += "é";
    struct Case {
        std::string command;
        std::string quoted;
        std::string_view tail;
    };
    // The prefix counts towards the 200: "plugin:" has 7 characters and leaves 193, "plugin:app|"
    // has 11 and leaves 189. For the accented name 193 letters are 386 bytes. The last row has
    // exactly 200 characters, so it is quoted whole, without the ellipsis.
    const Case cases[] = {
        {"plugin:" + std::string(900000, 'n'), "plugin:" + std::string(193, 'n') + "…", " not allowed by ACL"},
        {"plugin:app|" + std::string(60000, 'v'), "plugin:app|" + std::string(189, 'v') + "…", " not allowed by ACL"},
        {"plugin:" + accented, "plugin:" + accented.substr(0, 2 * 193) + "…", " not allowed by ACL"},
        {std::string(60000, 'c'), std::string(200, 'c') + "…", " not found"},
        {"plugin:" + std::string(193, 'n'), "plugin:" + std::string(193, 'n'), " not allowed by ACL"},
    };
    for (const Case& c : cases) {
        Fixture f;
        const json answer = f.call(c.command);
        EXPECT_EQ(answer, json({{"err", "Command " + c.quoted + std::string(c.tail)}})) << c.command.substr(0, 40);
        // Keeps the size of the answer independent of the request, which is up to 900000
        // characters here.
        EXPECT_LT(answer.dump().size(), 600u);
    }
}

TEST(Engine, ListenGivesFreshIdsAndEmitReachesTheTransport) {
    Fixture f;
    json first = f.call("plugin:event|listen", {{"event", "a"}});
    // The same event name is used twice on purpose: ids belong to the listener, not to the event,
    // and they grow.
    json second = f.call("plugin:event|listen", {{"event", "a"}});
    ASSERT_TRUE(first["ok"].is_number_unsigned());
    EXPECT_GT(second["ok"].get<std::uint64_t>(), first["ok"].get<std::uint64_t>());

    EXPECT_EQ(f.call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), json({{"ok", nullptr}}));
    ASSERT_EQ(f.transport.events.size(), 1u);
    EXPECT_EQ(json::parse(f.transport.events[0]), json({{"event", "ping"}, {"payload", {{"n", 1}}}}));

    // An emit without an event name is refused with a text that mentions the field, and nothing is
    // sent: the count of events stays at one.
    json missing = f.call("plugin:event|emit", {{"payload", 1}});
    ASSERT_TRUE(missing.contains("err"));
    EXPECT_NE(missing["err"].get<std::string>().find("event"), std::string::npos);
    EXPECT_EQ(f.transport.events.size(), 1u);
}

TEST(Engine, SyncAndAsyncCommandsOfTheTable) {
    Fixture f;
    json info = f.call("get_app_build_info");
    ASSERT_TRUE(info.contains("ok")) << info;
    EXPECT_EQ(info["ok"]["app_version"], core::app_build_info().app_version);
    EXPECT_EQ(info["ok"]["target_os"], "linux");

    // Asynchronous: answered from the task, with the argument reader's text.
    json bad = f.call("check_compatibility", {{"scan", 12}});
    ASSERT_TRUE(bad.contains("err")) << bad;
    const std::string text = bad["err"].get<std::string>();
    EXPECT_NE(text.find("check_compatibility"), std::string::npos) << text;
    EXPECT_NE(text.find("scan"), std::string::npos) << text;
}

TEST(Engine, BridgeMessagesCarryTheirIdAndUnreadableOnesAreDropped) {
    Fixture f;
    Answers answers;
    // Sends raw text as the bridge does, with the default origin; all answers go to the one
    // collector.
    auto send = [&](const std::string& text) { f.engine.handle_message(text, {}, f.app, answers.sink()); };

    send(R"({"id":7,"cmd":"plugin:app|name"})");
    // A null args is accepted like a missing one, and the refusal is about the command alone.
    send(R"({"id":8,"cmd":"no_such_command","args":null})");
    auto texts = answers.wait(2);
    ASSERT_EQ(texts.size(), 2u);
    // Answers are compared by position, which relies on both calls being answered in the order
    // they were sent.
    EXPECT_EQ(json::parse(texts[0]), json({{"id", 7}, {"ok", std::string(core::kProductName)}}));
    EXPECT_EQ(json::parse(texts[1]), json({{"id", 8}, {"err", "Command no_such_command not found"}}));

    // Valid JSON apart from its depth of 100000 levels, which could exhaust the stack of a reader
    // that recursed without a limit.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A message counts only if it is one complete JSON object with an id that is a non-negative
    // integer and a cmd that is text. A repeated key makes it unreadable too, at the top level or
    // inside args, so there is never a choice between two values.
    const std::string dropped[] = {
        "not json",
        "",
        "[1,2]",
        R"({"cmd":"plugin:app|name"})",
        R"({"id":-1,"cmd":"plugin:app|name"})",
        R"({"id":1.5,"cmd":"plugin:app|name"})",
        R"({"id":"1","cmd":"plugin:app|name"})",
        R"({"id":1})",
        R"({"id":1,"cmd":5})",
        R"({"id":1,"cmd":"plugin:app|name"} trailing)",
        R"({"id":1,"cmd":"plugin:app|name","cmd":"plugin:app|version"})",
        R"({"id":1,"cmd":"get_app_build_info","args":{"a":1,"a":2}})",
        R"({"id":1,"cmd":"plugin:app|name","args":)" + deep + "}",
    };
    for (const auto& text : dropped) send(text);
    f.transport.drain();
    // Two answers are already there, so this returns at once; an answer to any of the dropped
    // messages would show as a third.
    EXPECT_EQ(answers.wait(2).size(), 2u);
}

// A page's mark comes back with each answer; a call the page marks to keep
// answers with its ticket, waits for its own page to release it, and
// another page cannot take it meanwhile. Bad marks count as none.
TEST(Engine, MarkedCallsAnswerWithTheirPageAndTicket) {
    Fixture f;
    Answers answers;
    auto send = [&](const std::string& text) { f.engine.handle_message(text, {}, f.app, answers.sink()); };

    // The page mark comes back as "page", the keep mark serves later as the tag in the list of
    // running calls, and "kept" holds the ticket with which the page releases the answer.
    send(R"({"id":1,"cmd":"get_app_build_info","page":"p1","keep":"bench"})");
    auto reply = json::parse(answers.wait(1).at(0));
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["page"], "p1");
    ASSERT_TRUE(reply["kept"].is_number_unsigned()) << reply.dump();
    EXPECT_EQ(reply["ok"]["app_version"], core::app_build_info().app_version);

    // The command has finished but its answer is still held for p1, so p2 sees it under "running"
    // with finished set to true and under "pending", yet receives no answer.
    send(R"({"id":1,"cmd":"plugin:kept|take","page":"p2"})");
    auto took = json::parse(answers.wait(2).at(1));
    EXPECT_EQ(took["ok"]["pending"], 1) << "still its own page's to take";
    EXPECT_EQ(took["ok"]["answers"], json::array());
    EXPECT_EQ(took["ok"]["more"], false);
    ASSERT_EQ(took["ok"]["running"].size(), 1U) << took.dump();
    EXPECT_EQ(took["ok"]["running"][0]["command"], "get_app_build_info");
    EXPECT_EQ(took["ok"]["running"][0]["tag"], "bench");
    EXPECT_EQ(took["ok"]["running"][0]["finished"], true);
    // The ticket is copied from the reply as it was printed, so it stays a number. Once p1 has
    // released it, the next take by p2 finds nothing left.
    send(R"({"id":2,"cmd":"plugin:kept|release","page":"p1","args":{"ticket":)" + reply["kept"].dump() + "}}");
    EXPECT_EQ(json::parse(answers.wait(3).at(2)), json::parse(R"({"id":2,"page":"p1","ok":null})"));
    send(R"({"id":3,"cmd":"plugin:kept|take","page":"p2"})");
    EXPECT_EQ(json::parse(answers.wait(4).at(3)),
              json::parse(R"({"id":3,"page":"p2","ok":{"answers":[],"running":[],"pending":0,"more":false}})"));

    // A page mark with a space is bad, and so is a keep mark that is a number. The calls are still
    // carried out and answered; only the ticket, and for the first one the page mark, is left out.
    send(R"({"id":4,"cmd":"get_app_build_info","page":"p 1","keep":"bench"})");
    send(R"({"id":5,"cmd":"get_app_build_info","page":"p1","keep":7})");
    const auto texts = answers.wait(6);
    ASSERT_EQ(texts.size(), 6U);
    for (const auto& text : {texts[4], texts[5]}) EXPECT_FALSE(json::parse(text).contains("kept")) << text;
    EXPECT_FALSE(json::parse(texts[4]).contains("page"));
    // Unlike a bad mark, a ticket of the wrong type is a bad argument, so the call is answered
    // with an error.
    send(R"({"id":6,"cmd":"plugin:kept|release","page":"p1","args":{"ticket":"1"}})");
    EXPECT_TRUE(json::parse(answers.wait(7).at(6)).contains("err"));

    // Only the main window's own page reaches them.
    EXPECT_EQ(f.call("plugin:kept|take", json::object(), CallOrigin{.window_label = "other", .page = "p2"}),
              json({{"err", "Command plugin:kept|take not allowed by ACL"}}));
}

TEST(Application, OwnsTheEngineStatesAndDialogs) {
    RecordingTransport transport;
    auto dialogs = std::make_unique<test::ScriptedDialogs>();
    dialogs->confirms.push_back(true);
    bool window = false;
    // The window is looked up through this callback at each question and not remembered, so
    // changing the flag below changes the answer.
    Application app(transport, app::application_commands(), std::move(dialogs), [&] { return window; });
    EXPECT_FALSE(app.has_main_window());
    window = true;
    EXPECT_TRUE(app.has_main_window());
    EXPECT_EQ(app.dialogs().confirm({}), true);
    // Events raised through the application go out by the engine itself, as the comparison of the
    // two addresses shows.
    EXPECT_EQ(&app.events(), static_cast<core::EventEmitter*>(&app.engine()));
    // The names are compared as a list, so their order counts as well as their presence.
    EXPECT_EQ(app.states().names(), (std::vector<std::string>{"ActiveInstalls", "ParlavelState", "ImageBenchmarkState",
                                                              "ImageModelLibraryState"}));

    Answers answers;
    app.handle_message(R"({"id":3,"cmd":"plugin:event|emit","args":{"event":"e"}})", answers.sink());
    EXPECT_EQ(json::parse(answers.wait(1).at(0)), json({{"id", 3}, {"ok", nullptr}}));
    ASSERT_EQ(transport.events.size(), 1u);
    // An event sent without a payload reaches the transport with an explicit null.
    EXPECT_EQ(json::parse(transport.events[0]), json({{"event", "e"}, {"payload", nullptr}}));
}

// A call that cannot wait is answered on the thread that read it, before
// the message is handed back; one that may wait (a store's read) is
// answered from another thread.
TEST(Application, AnswersWhereItIsReadOnlyACallThatCannotWait) {
    // Declared before the application so that the folder is removed only after the application has
    // been destroyed.
    test::TempDir root("kvh-where-read");
    core::set_app_data_dir_override(root.path());
    RecordingTransport transport;
    Application app(transport, app::application_commands(), std::make_unique<test::ScriptedDialogs>(),
                    [] { return true; });
    struct Row {
        std::string message;
        bool here;
    } rows[] = {
        {R"({"id":1,"cmd":"get_app_build_info"})", true},
        {R"({"id":2,"cmd":"plugin:app|version"})", true},
        {R"({"id":3,"cmd":"no_such_command"})", true},
        {R"({"id":4,"cmd":"get_evidence_ledger"})", false},
        {R"({"id":5,"cmd":"list_local_snapshots"})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<std::thread::id> answered_on;
        // Set only after handle_message has returned. A callback that finds it still false ran
        // before this thread got that far.
        bool returned = false;
        bool before_return = false;
        app.handle_message(row.message, [&](std::string) {
            std::lock_guard lock(mutex);
            answered_on = std::this_thread::get_id();
            before_return = !returned;
            answered.notify_all();
        });
        // Locked only after the call has returned: an answer given on this thread takes the same
        // mutex, and holding it during the call would block for ever.
        std::unique_lock lock(mutex);
        returned = true;
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answered_on.has_value(); }));
        EXPECT_EQ(*answered_on == std::this_thread::get_id(), row.here);
        // Checked only for the calls answered here. An answer from another thread may come before
        // or after the return, and both are fine.
        if (row.here) EXPECT_TRUE(before_return);
    }
    core::set_app_data_dir_override(std::nullopt);
}

// Another process reads the ledger (a shared lock held) while this window's
// resets wait for it: the window's own reads, which nothing blocks, answer
// within half a second each, none refused.
TEST(Application, AReadIsAnsweredWhileTheWindowsChangesWaitForAReaderElsewhere) {
    test::TempDir root("kvh-read-beside");
    const std::filesystem::path data = root.path() / "data";
    std::filesystem::create_directories(data);
    core::set_app_data_dir_override(data);
    // A shared lock lets other readers in but keeps out a writer, so the resets have to wait while
    // the reads can go on.
    test::LockHolder holder(data / "evidence-ledger-v1.json", test::LockHolder::Kind::shared);
    ASSERT_TRUE(holder.held());
    RecordingTransport transport;
    Application app(transport, app::application_commands(), std::make_unique<test::ScriptedDialogs>(),
                    [] { return true; });
    Answers resets;
    for (int i = 0; i < 4; ++i) app.invoke("clear_evidence_ledger", json::object(), resets.sink());
    // Gives the four resets time to start waiting for the lock, so that the reads below really run
    // beside them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Answers read;
        // The clock starts before the call is made, so time spent inside invoke counts towards the
        // half second as well.
        const auto start = std::chrono::steady_clock::now();
        app.invoke("get_evidence_ledger", json::object(), read.sink());
        const auto texts = read.wait(1, std::chrono::seconds(10));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(json::parse(texts[0]).contains("ok")) << texts[0];
    }
    // Without this check the test could pass for the wrong reason: had the resets finished early,
    // the reads would have had nothing to get past.
    EXPECT_EQ(resets.count(), 0u) << "the resets did not wait for the reader elsewhere";
    holder.release();
    // After the release all four resets must be answered, which shows that they were waiting and
    // not lost.
    EXPECT_EQ(resets.wait(4, std::chrono::seconds(10)).size(), 4u);
    core::set_app_data_dir_override(std::nullopt);
}

// Forty calls wait for a store another process holds: the thread that reads
// calls hands each on and is free at once, so a ping sent after them is
// answered while they all still wait, and each of them is then refused,
// naming the store, within one bound of its own start.
TEST(Application, APingIsAnsweredWhileFortyCallsWaitForAStoreHeldElsewhere) {
    test::TempDir root("kvh-held-ledger");
    const std::filesystem::path data = root.path() / "data";
    std::filesystem::create_directories(data);
    core::set_app_data_dir_override(data);
    // Held with the default kind of lock, which makes even a read of the ledger wait, unlike the
    // shared one in the previous test.
    test::LockHolder holder(data / "evidence-ledger-v1.json");
    ASSERT_TRUE(holder.held());
    RecordingTransport transport;
    Application app(transport, app::application_commands(), std::make_unique<test::ScriptedDialogs>(),
                    [] { return true; });
    Answers ledger;
    Answers ping;
    // One reader, as the window's main loop or a connection worker reads.
    std::thread reader([&] {
        for (int i = 0; i < 40; ++i) app.invoke("get_evidence_ledger", json::object(), ledger.sink());
        app.invoke("get_app_build_info", json::object(), ping.sink());
    });
    // Room for two waits on the store and two seconds more. Calls queued one behind another would
    // need a wait each, forty in all.
    const auto bound = 2 * core::kStoreLockWait + std::chrono::seconds(2);
    const bool pinged = ping.wait(1, bound).size() == 1;
    // Counted as soon as the ping has come and before waiting for the refusals; zero shows that
    // the ping overtook all forty.
    const std::size_t waiting_answered = ledger.count();
    const auto refusals = ledger.wait(40, bound);
    // Released only after the refusals are collected, since a call that got the lock would succeed
    // instead of being refused.
    holder.release();
    // Joined before the fatal checks: an ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the process.
    reader.join();
    ASSERT_TRUE(pinged) << "the ping waited behind the calls that wait for the store";
    EXPECT_EQ(waiting_answered, 0u) << "the ping was answered only once the store's calls were";
    ASSERT_EQ(refusals.size(), 40u) << "the calls that wait for the store were not all answered within two bounds";
    for (const std::string& text : refusals) {
        EXPECT_EQ(json::parse(text),
                  json({{"err", "« evidence-ledger-v1.json » est en cours d'utilisation par une autre fenêtre ou un "
                                "autre processus de l'application ; réessayez dans un instant."}}));
    }
    // No forty-first answer is due, so this is simply a pause of 100 milliseconds before the
    // override is cleared.
    ledger.wait(41, std::chrono::milliseconds(100));  // the last tasks leave the engine
    core::set_app_data_dir_override(std::nullopt);
}

}  // namespace
}  // namespace korvanta::shell
