/*
 * Follows one bridge session through start, status, replacement, expiry and stop, then checks the
 * consent text, the reading of requests and the app commands that put a system dialog in front of
 * the start. The session is shared state: status and stop take no handle, so a bridge left running
 * would show up in the next test. The fixture therefore stops it after each of its tests, while
 * the command test, which has no fixture, ends with a stop of its own. Whether a port is alive is
 * judged by connecting to it, not by the status alone.
 */
#include "mcp_bridge/capability_bridge.hpp"

#include <gtest/gtest.h>

#include "mcp_bridge/bridge_fixture.hpp"
#include "mcp_bridge/bridge_server.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"

namespace korvanta::mcp_bridge {
namespace {

using nlohmann::json;

using bridge_test::port_of;

// Health needs no token, so a 200 shows that this port is being served without involving
// authorization.
int health_status(int port) {
    return bridge_test::raw_exchange(port, "GET /v1/health HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                               "\r\nConnection: close\r\n\r\n")
        .status;
}

class CapabilityBridge : public ::testing::Test {
protected:
    // Runs even when a test stopped at a failed assertion. The hook is cleared because it may hold
    // a reference to a local of the finished test, and the clock is put back so that later
    // sessions do not expire early. Stopping succeeds with no bridge running, so the assertion
    // holds for every test.
    void TearDown() override {
        testing::set_after_session_stored(nullptr);
        testing::shift_bridge_clock(0);
        ASSERT_TRUE(stop_local_capability_bridge().has_value());
    }
    // A null ttl stands for "not given" and yields the default of 900 seconds. The answer passes
    // through text to become the plain json type used here.
    json start(json ttl = nullptr) {
        auto request =
            read_local_capability_bridge_request(json{{"payload", bridge_test::valid_payload()}, {"ttl_seconds", ttl}});
        EXPECT_TRUE(request.has_value());
        auto started = start_capability_bridge(*request);
        EXPECT_TRUE(started.has_value()) << started.error();
        return json::parse(started->dump());
    }
};

TEST_F(CapabilityBridge, StartAnswersTheTokenOnceAndStatusNever) {
    const json started = start();
    const std::string token = started["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(started["ttl_seconds"], 900);
    EXPECT_EQ(started["mcp_url"], started["base_url"].get<std::string>() + "/mcp");
    EXPECT_EQ(started["token_persisted"], false);
    const auto status = get_local_capability_bridge_status();
    ASSERT_TRUE(status.has_value());
    // Searches the whole text, so the token would be found under any key or inside a longer value.
    EXPECT_EQ(status->dump().find(token), std::string::npos);
    std::vector<std::string> keys;
    for (const auto& item : status->items()) keys.push_back(item.key());
    // The exact list, in order: a new, missing or moved key in the status fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "running", "base_url", "mcp_url",
                                              "mcp_protocol_version", "mcp_server_version", "mcp_tools",
                                              "expires_at_ms", "bind", "read_only", "token_exposed"}));
    EXPECT_EQ((*status)["running"], true);
    EXPECT_EQ((*status)["expires_at_ms"], started["expires_at_ms"]);
    EXPECT_EQ(health_status(port_of(started)), 200);
    const auto stopped = stop_local_capability_bridge();
    EXPECT_EQ((*stopped)["running"], false);
    EXPECT_EQ(stopped->dump().find(token), std::string::npos);
    // The port must already be closed when stop returns, not some time later.
    EXPECT_EQ(bridge_test::connect_loopback(port_of(started)), -1);
}

TEST_F(CapabilityBridge, ASecondStartReplacesTheFirst) {
    const json first = start();
    // 30 is below the minimum and is raised to 60. By the time this call returns, the first
    // bridge's port must be closed.
    const json second = start(30);
    EXPECT_NE(port_of(first), port_of(second));
    EXPECT_NE(first["token"], second["token"]);
    EXPECT_EQ(second["ttl_seconds"], 60);
    EXPECT_EQ(bridge_test::connect_loopback(port_of(first)), -1);
    EXPECT_EQ(health_status(port_of(second)), 200);
}

TEST_F(CapabilityBridge, AStatusReadBeforeTheThreadRunsKeepsTheNewBridge) {
    std::optional<json> seen;
    // The hook runs inside start(), at the moment the session has been stored. A status read there
    // must not take the new bridge for a finished one and drop it, which is why the status and the
    // port are checked again after the start.
    testing::set_after_session_stored([&] { seen = json::parse(get_local_capability_bridge_status()->dump()); });
    const json started = start();
    // Fails if the hook was never called, which would leave the checks below without meaning.
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ((*seen)["running"], true);
    EXPECT_EQ((*seen)["base_url"], started["base_url"]);
    EXPECT_EQ((*get_local_capability_bridge_status())["running"], true);
    EXPECT_EQ(health_status(port_of(started)), 200);
}

TEST_F(CapabilityBridge, ExpiryEndsTheBridgeAndItsPort) {
    const json started = start(60);
    // One second past the 60 second lifetime. The thread needs a moment to notice, so the loop
    // polls up to 500 times at 20 ms, about ten seconds, and leaves as soon as the port refuses.
    testing::shift_bridge_clock(61000);
    // The server stops on its own; the status then drops the session.
    for (int i = 0; i < 500 && bridge_test::connect_loopback(port_of(started)) >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(bridge_test::connect_loopback(port_of(started)), -1);
    const auto status = get_local_capability_bridge_status();
    EXPECT_EQ((*status)["running"], false);
    // An ended session leaves empty addresses and a zero expiry, not the old values.
    EXPECT_EQ((*status)["base_url"], "");
    EXPECT_EQ((*status)["mcp_url"], "");
    EXPECT_EQ((*status)["expires_at_ms"], 0);
}

TEST_F(CapabilityBridge, StopWithoutABridgeAnswersNotRunning) {
    const auto stopped = stop_local_capability_bridge();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ((*stopped)["running"], false);
    EXPECT_EQ((*stopped)["token_exposed"], false);
}

TEST(BridgeConsent, SevenLinesWithTheMinutesRoundedUp) {
    // No ttl means 900 seconds, so 15 minutes. 61 seconds rounds up to 2 minutes, and 5000
    // seconds, more than 83 minutes, is cut to the maximum of 1800, so 30. The user is thus shown
    // the time really granted, not the one asked for.
    const std::pair<json, std::string> cases[] = {{nullptr, "15"}, {61, "2"}, {1800, "30"}, {30, "1"}, {5000, "30"}};
    for (const auto& [ttl, minutes] : cases) {
        auto request =
            read_local_capability_bridge_request(json{{"payload", bridge_test::valid_payload()}, {"ttl_seconds", ttl}});
        ASSERT_TRUE(request.has_value());
        auto consent = bridge_consent_message(*request);
        ASSERT_TRUE(consent.has_value());
        EXPECT_EQ(consent->title, "Ouvrir le serveur MCP local");
        EXPECT_EQ(consent->text,
                  "Ouvrir pendant " + minutes +
                      " minutes un serveur MCP temporaire sur 127.0.0.1 ?\n\n"
                      "8 outils de lecture exposeront uniquement l'instantané Korvanta préparé.\n"
                      "Aucune installation, suppression, analyse, conversation, benchmark ou autre action ne pourra "
                      "être déclenchée.\n"
                      "Le jeton restera uniquement en mémoire et sera révoqué à l'arrêt ou à l'expiration.\n\n"
                      "Aucun port ne sera ouvert avant votre confirmation dans cette boîte de dialogue système.");
        EXPECT_EQ(consent->accept_label, "Ouvrir en lecture seule");
        EXPECT_EQ(consent->cancel_label, "Annuler");
    }
}

TEST(BridgeRequest, TtlMustBeAWholeUnsignedNumber) {
    // A negative, fractional or textual ttl is refused outright; it does not fall back to the
    // default as null does.
    for (const json& ttl : {json(-1), json(90.5), json("900")}) {
        EXPECT_FALSE(read_local_capability_bridge_request(json{{"payload", 1}, {"ttl_seconds", ttl}}).has_value())
            << ttl;
    }
    EXPECT_FALSE(read_local_capability_bridge_request(json{{"ttl_seconds", 60}}).has_value());
    // The array form is payload then ttl, and both must be there. The empty payload object is
    // accepted at this stage, so reading a request does not check what the payload contains.
    auto pair = read_local_capability_bridge_request(json::array({json::object(), 120}));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->ttl_seconds, 120u);
    EXPECT_FALSE(read_local_capability_bridge_request(json::array({json::object()})).has_value());
}

TEST(BridgeCommands, TheDialogDecidesAndARefusalLeavesTheRunningBridge) {
    korvanta::test::FakeApp fake;
    const json args = {{"request", {{"payload", bridge_test::valid_payload()}, {"ttl_seconds", 120}}}};
    // Each queued value answers one dialog, and "asked" records the dialogs shown.
    fake.scripted().confirms.push_back(true);
    const auto opened = korvanta::test::call_async("start_local_capability_bridge", args, fake);
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    const json first = json::parse(opened.value.dump());
    EXPECT_EQ(fake.scripted().asked.size(), 1u);

    json broken = args;
    broken["request"]["payload"]["contract_version"] = "2026-07-12";
    const auto refused_payload = korvanta::test::call_async("start_local_capability_bridge", broken, fake);
    EXPECT_EQ(refused_payload.value.get<std::string>(), "Version de contrat local invalide.");
    const auto refused_ttl = korvanta::test::call_async("start_local_capability_bridge",
                                                        json{{"request", {{"payload", 1}, {"ttl_seconds", -5}}}}, fake);
    EXPECT_FALSE(refused_ttl.ok);
    // Still one: the bad contract version and the negative ttl were both refused before the user
    // was asked anything.
    EXPECT_EQ(fake.scripted().asked.size(), 1u);

    // The user says no while the first bridge is running. It must keep its address and go on
    // serving, so the old session may be replaced only after consent.
    fake.scripted().confirms.push_back(false);
    const auto cancelled = korvanta::test::call_async("start_local_capability_bridge", args, fake);
    EXPECT_EQ(cancelled.value.get<std::string>(), kBridgeCancelled);
    const auto status = korvanta::test::call_sync("get_local_capability_bridge_status", json::object(), fake);
    EXPECT_EQ(status.value["base_url"], first["base_url"]);
    EXPECT_EQ(health_status(port_of(first)), 200);

    // Without a main window the start fails with its own message, and no dialog answer is queued
    // for it.
    fake.main_window = false;
    EXPECT_EQ(korvanta::test::call_async("start_local_capability_bridge", args, fake).value.get<std::string>(),
              "Fenêtre native Korvanta indisponible.");
    EXPECT_EQ(korvanta::test::call_sync("stop_local_capability_bridge", json::object(), fake).value["running"], false);
}

}  // namespace
}  // namespace korvanta::mcp_bridge
