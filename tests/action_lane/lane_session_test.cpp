/*
 * Takes a lane through its life: a start asks a scripted dialog, opens a loopback port and stores
 * a session, a status read reports it or clears a dead one, and a stop closes it. The session
 * lives in one shared state behind a mutex, used by the tests and by server threads, so each test
 * here begins with a LaneReset and waits for threads by bounded polling. Besides the answers, the
 * tests look at three separate facts: whether the port accepts a connection, whether the server
 * flag is set, and whether a session is still held.
 */
#include "action_lane/lane_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "action_lane/lane_fixture.hpp"
#include "action_lane/lane_tools.hpp"
#include "mcp_bridge/bridge_fixture.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::LaneReset;
using mcp_bridge::bridge_test::connect_loopback;
using nlohmann::json;

// Searches from the right because the URL scheme has a colon of its own. Needs the answer of a
// running lane: a stopped one gives an empty base_url, rfind finds nothing, npos + 1 wraps to 0
// and stoi throws on the empty text.
int port_of(const json& status) {
    const std::string url = status["base_url"];
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// A negative descriptor means the connection was not made. A successful probe is closed at once,
// so repeated probes leak no descriptor.
bool port_open(int port) {
    const int fd = connect_loopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Folds the read error and the start error into one string, so a caller can't tell which step
// refused. The answer is parsed again into plain json, which sorts members by key; a check on
// member order has to use the command's own answer instead.
std::expected<json, std::string> start(test::FakeApp& app, const json& request = lane_test::start_request()) {
    auto read = read_start_local_action_lane_request(request);
    if (!read) return std::unexpected(read.error());
    auto started = start_local_action_lane(app, std::move(*read));
    if (!started) return std::unexpected(started.error());
    return json::parse(started->dump());
}

// value() throws when status fails, which ends the calling test rather than giving it an empty
// document.
json status() { return json::parse(get_local_action_lane_status().value().dump()); }

// Waits for a state of a server thread (bounded).
template <class F>
bool eventually(F&& ready) {
    // Uses the steady clock, which the lane clock shifts made by these tests don't move.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready()) {
        // The deadline is looked at after a failed check, so the condition is tried at least once
        // however slow the machine is.
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// False has two meanings: no session at all, or a session whose server loop has ended. Pair it
// with session_held() to tell them apart. The lock keeps the session from being removed between
// the test of the optional and the read of its flag.
bool server_running() {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    return state.session && state.session->flags.server_running->load();
}

// Stays true after the server loop ends, until something clears the session.
bool session_held() {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    return state.session.has_value();
}

TEST(LaneSession, StartAnswersBothTokensOnceThenStatusAndStopCloseTheLane) {
    LaneReset reset;
    test::FakeApp app;
    app.scripted().confirms.push_back(true);
    // Taken before the start so that, with a second reading afterwards, the expiry can be held
    // between two bounds without knowing the exact moment it was set.
    const core::u128 before = lane_now_ms();
    // The answer as the command gives it, members in their order.
    const auto started = start_local_action_lane(app, *read_start_local_action_lane_request(lane_test::start_request()));
    ASSERT_TRUE(started.has_value()) << started.error();
    // A copy for lookups by name. Its members are sorted, so the order check below walks `started`
    // and not this one.
    const json s = json::parse(started->dump());

    // Stops the test here on a wrong count, because asked[0] is indexed next.
    ASSERT_EQ(app.scripted().asked.size(), 1u);
    EXPECT_EQ(app.scripted().asked[0].message, lane_consent_message(lane_test::checked_start()).message);
    EXPECT_EQ(app.scripted().asked[0].ok_label, "Ouvrir la voie Brevant");
    std::vector<std::string> keys;
    for (const auto& item : started->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "schema", "contract_version", "running", "base_url", "mcp_url", "mcp_protocol_version",
                        "mcp_server_version", "mcp_tools", "token", "control_mcp_url", "control_mcp_tools",
                        "control_token", "control_contract_version", "control_token_persisted",
                        "control_actions_execute_over_mcp", "control_authorization_channel",
                        "control_human_only_attested", "session_id", "client_id", "client_label", "expires_at_ms",
                        "ttl_seconds", "bind", "enabled_by_default", "token_persisted", "queue_persisted",
                        "actions_execute_over_mcp"}));
    const std::string token = s["token"];
    const std::string control_token = s["control_token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(control_token.size(), 64u);
    EXPECT_NE(token, control_token);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(s["session_id"].get<std::string>().starts_with("als-"));
    // 28 is the 4 characters of the prefix plus 24 more.
    EXPECT_EQ(s["session_id"].get<std::string>().size(), 28u);
    EXPECT_EQ(s["mcp_url"], s["base_url"].get<std::string>() + "/mcp");
    EXPECT_EQ(s["control_mcp_url"], s["base_url"].get<std::string>() + "/control/mcp");
    EXPECT_EQ(s["ttl_seconds"], 900);
    // 900 seconds are 900000 ms. With a reading of 1000 before the start and 1005 after it, the
    // expiry must lie from 901000 to 901005.
    EXPECT_GE(s["expires_at_ms"].get<std::uint64_t>(), core::to_json_u64(before) + 900000);
    EXPECT_LE(s["expires_at_ms"].get<std::uint64_t>(), core::to_json_u64(lane_now_ms()) + 900000);
    EXPECT_EQ(s["control_mcp_tools"],
              json::array({"korvanta_action_go", "korvanta_get_action_execution", "korvanta_cancel_pending_action"}));

    const json running = status();
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["session_id"], s["session_id"]);
    // Where the start answer carries the tokens themselves, status carries flags saying they are
    // not shown.
    EXPECT_EQ(running["token_exposed"], false);
    EXPECT_EQ(running["control_token_exposed"], false);
    EXPECT_EQ(running["pending_requests"], 0);
    EXPECT_EQ(running["executing_request_id"], nullptr);
    EXPECT_FALSE(running.contains("ttl_seconds"));
    // Held by name: a loop over items() of a temporary reads it after it is gone.
    const auto status_answer = get_local_action_lane_status();
    ASSERT_TRUE(status_answer.has_value()) << status_answer.error();
    std::vector<std::string> status_keys;
    for (const auto& item : status_answer->items()) status_keys.push_back(item.key());
    EXPECT_EQ(status_keys,
              (std::vector<std::string>{
                  "schema", "contract_version", "running", "base_url", "mcp_url", "mcp_protocol_version",
                  "mcp_server_version", "mcp_tools", "control_mcp_url", "control_mcp_tools",
                  "control_contract_version", "control_token_exposed", "control_token_persisted",
                  "control_actions_execute_over_mcp", "control_authorization_channel", "control_human_only_attested",
                  "session_id", "client_id", "client_label", "expires_at_ms", "bind", "enabled_by_default",
                  "token_exposed", "token_persisted", "queue_persisted", "actions_execute_over_mcp",
                  "pending_requests", "executing_request_id"}));
    // Searches the whole serialized text, so a token would be found under whatever member name it
    // came out.
    for (const std::string& secret : {token, control_token}) {
        EXPECT_EQ(running.dump().find(secret), std::string::npos);
        EXPECT_EQ(list_local_action_requests()->dump().find(secret), std::string::npos);
    }

    // Read before the stop, since the stopped answer has no port left in its base_url.
    const int port = port_of(s);
    EXPECT_TRUE(port_open(port));
    const json stopped = json::parse(stop_local_action_lane().value().dump());
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["base_url"], "");
    EXPECT_EQ(stopped["expires_at_ms"], 0);
    EXPECT_EQ(stopped["executing_request_id"], nullptr);
    EXPECT_FALSE(port_open(port)) << "the port is closed once stop answers";
    // Stopping twice is not an error: the second call gives the same closed answer as the first.
    EXPECT_EQ(json::parse(stop_local_action_lane().value().dump()), stopped) << "stop without a lane";
}

TEST(LaneSession, NoLaneOpensWithoutConsent) {
    LaneReset reset;
    struct Row {
        const char* name;
        std::function<void(test::FakeApp&)> script;
        json request;
        std::string error;
        // The number of dialogs shows where a start gave up. The missing window and the bad
        // request end at 0, before the user is asked; the other rows get as far as the dialog.
        std::size_t dialogs;
    };
    // Kept out of the table because the rows compare whole messages, while for a negative lifetime
    // just the beginning is checked.
    json bad = lane_test::start_request();
    bad["ttl_seconds"] = -5;
    json unsupported = lane_test::start_request();
    unsupported["export_snapshot"]["destination"] = "desktop";
    const Row rows[] = {
        {"refused", [](test::FakeApp& a) { a.scripted().confirms.push_back(false); }, lane_test::start_request(),
         "local_action_lane_cancelled_by_user: voie d'action locale non ouverte", 1},
        {"no window", [](test::FakeApp& a) { a.main_window = false; }, lane_test::start_request(),
         "Fenêtre native Korvanta indisponible.", 0},
        {"dialog failed", [](test::FakeApp&) {}, lane_test::start_request(),
         "Dialogue systeme Korvanta interrompu: no scripted answer", 1},
        {"window gone meanwhile",
         [](test::FakeApp& a) {
             a.scripted().confirms.push_back(std::unexpected(core::DialogFault::no_window()));
         },
         lane_test::start_request(), "Fenêtre native Korvanta indisponible.", 1},
        {"bad request", [](test::FakeApp& a) { a.scripted().confirms.push_back(true); }, unsupported,
         "Destination export non autorisee.", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new app for each row, so an answer left unused (the bad request queues a yes it never
        // reaches) can't serve the next one.
        test::FakeApp app;
        row.script(app);
        const auto out = start(app, row.request);
        // "started" matches no expected error, so a lane that opens by mistake fails here with a
        // readable value.
        EXPECT_EQ(out ? "started" : out.error(), row.error);
        EXPECT_EQ(app.scripted().asked.size(), row.dialogs);
        EXPECT_FALSE(session_held());
    }
    test::FakeApp app;
    EXPECT_TRUE(test::refusal_of(start(app, bad)).starts_with("invalid value")) << test::refusal_of(start(app, bad));
}

TEST(LaneSession, ASecondStartReplacesTheLaneUnlessAnActionExecutes) {
    LaneReset reset;
    test::FakeApp app;
    // Consumed in order: the first lane, its replacement, a refusal. The last yes is there for the
    // start made while an action executes, which must be refused even with consent at hand.
    app.scripted().confirms = {true, true, false, true};
    const json first = *start(app);
    const std::string first_session = first["session_id"];
    // Puts a request in the first lane's queue, so the empty list after the replacement proves
    // that requests don't pass to the new session.
    ASSERT_TRUE(prepare_local_action(first_session, "korvanta_prepare_report_export", json::object()).has_value());
    const json second = *start(app);
    EXPECT_NE(second["session_id"], first["session_id"]);
    EXPECT_NE(second["token"], first["token"]);
    EXPECT_NE(second["base_url"], first["base_url"]);
    // The old port must be closed by the time the second start has answered.
    EXPECT_FALSE(port_open(port_of(first)));
    EXPECT_EQ(list_local_action_requests()->size(), 0u);

    // A refused dialog leaves the running lane as it was.
    EXPECT_TRUE(test::refusal_of(start(app)).starts_with("local_action_lane_cancelled_by_user"));
    EXPECT_EQ(status()["session_id"], second["session_id"]);

    // Marks an action as executing by writing the id straight into the session; nothing really
    // runs. From here both a new start and a stop must be refused.
    lane_test::with_session([](LaneSession& s) {
        s.executing_request_id = "larq-000000000000000000000001";
        return 0;
    });
    EXPECT_EQ(test::refusal_of(start(app)), std::string(kLaneExecuting));
    EXPECT_EQ(test::refusal_of(stop_local_action_lane()), std::string(kLaneExecuting));
    EXPECT_EQ(status()["session_id"], second["session_id"]);
    // One second past the 900 second lifetime. Without the executing id, the status read below
    // would tear the lane down.
    testing::shift_lane_clock(901000);
    const json late = status();
    EXPECT_EQ(late["running"], true) << "an executing lane outlives its expiry";
    EXPECT_EQ(late["executing_request_id"], "larq-000000000000000000000001");
}

TEST(LaneSession, StatusTearsDownAnExpiredOrEndedLane) {
    LaneReset reset;
    test::FakeApp app;
    for (const char* ending : {"expiry", "server ended"}) {
        SCOPED_TRACE(ending);
        // Puts the lane clock back before the start, because the expiry round leaves it 900
        // seconds ahead.
        testing::shift_lane_clock(0);
        app.scripted().confirms.push_back(true);
        const json started = *start(app);
        const int port = port_of(started);
        if (std::string_view(ending) == "expiry") {
            // Moves the clock by the full lifetime, so the lane has reached its expiry.
            testing::shift_lane_clock(900000);
        } else {
            // Ends the server loop through its own flag and leaves the session in place, as a
            // server that ended by itself would.
            lane_test::with_session([](LaneSession& s) {
                s.flags.stop_requested->store(true);
                return 0;
            });
        }
        // The loop ends on its own and closes its port; the session stays
        // until a status read.
        EXPECT_TRUE(eventually([] { return !server_running(); }));
        // Checked as soon as the flag reads false, so the server has to close its port before it
        // clears the flag.
        EXPECT_FALSE(port_open(port));
        // The order matters: this must come before the status read, which is what removes the
        // session.
        EXPECT_TRUE(session_held());
        EXPECT_EQ(status()["running"], false);
        EXPECT_FALSE(session_held());
    }
}

// Status removes a session whose server is not running. A start that made its session visible
// before the server counted as running could lose the new lane to a status read on another thread.
// The reader thread polls without pause to hit that moment.
TEST(LaneSession, StatusReadsDuringAStartLeaveTheNewLaneRunning) {
    LaneReset reset;
    test::FakeApp app;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) (void)get_local_action_lane_status();
    });
    // Repeated because the clash depends on timing. From the second round on, each start also
    // replaces a running lane, so the reader meets teardown and start together.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        app.scripted().confirms.push_back(true);
        const auto started = start(app);
        ASSERT_TRUE(started.has_value()) << started.error();
        const json now = status();
        EXPECT_EQ(now["running"], true);
        // Comparing ids as well as the running flag shows that the lane found is the one just
        // started and not its predecessor.
        EXPECT_EQ(now["session_id"], (*started)["session_id"]);
    }
    // Must come before join(), or the reader would loop on and join() would not return.
    done.store(true);
    reader.join();
}

}  // namespace
}  // namespace korvanta::action_lane
