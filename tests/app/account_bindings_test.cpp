/*
 * Runs account and release commands found in the command table against a fake application and
 * checks what the caller receives. An outcome is either ok with a JSON value or not ok with a
 * message string in the same value field. Tests of an unreachable service point the base URL at a
 * local port for a single run, then reset it before looking at the outcome.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/account_env.hpp"
#include "account/desktop_auth.hpp"
#include "app/command_table.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
using account::save_desktop_auth;

TEST(AccountBindings, GetDesktopAuthNeverHoldsTheToken) {
    account::test_env::AccountEnv env;
    test::FakeApp app;
    const CommandBinding* get = command_table().find("get_desktop_auth");
    const CommandBinding* clear = command_table().find("clear_desktop_auth");
    ASSERT_NE(get, nullptr);
    ASSERT_NE(clear, nullptr);
    // With nothing saved the command still succeeds and answers null, so an absent sign-in is not
    // an error.
    CommandOutcome none = get->run(json::object(), app);
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.value.is_null());

    ASSERT_TRUE(save_desktop_auth({.desktop_token = "page-must-not-see", .account_email = "a@b.fr", .saved_at_ms = 9})
                    .has_value());
    CommandOutcome some = get->run(json::object(), app);
    ASSERT_TRUE(some.ok);
    // Comparing the whole dump pins the key order and rules out any extra key, so a token added
    // under any name would fail here. The unset account_url appears as null rather than being left
    // out.
    EXPECT_EQ(some.value.dump(),
              R"({"account_url":null,"account_email":"a@b.fr","saved_at_ms":9,"token_protection":"protection locale de base"})");

    CommandOutcome cleared = clear->run(json::object(), app);
    ASSERT_TRUE(cleared.ok);
    EXPECT_TRUE(cleared.value.is_null());
    // Clearing also answers null, so only this second read shows that the saved record is gone.
    EXPECT_TRUE(get->run(json::object(), app).value.is_null());
}

TEST(AccountBindings, StartPairingFailsWithItsPrefixWhenTheServiceIsUnreachable) {
    account::test_env::AccountEnv env;
    test::FakeApp app;
    core::set_maker_service_base_url_override("https://127.0.0.1:1");
    const CommandBinding* start = command_table().find("start_pairing");
    ASSERT_NE(start, nullptr);
    CommandOutcome out = start->run(json::object(), app);
    // The override is not tied to the test's scope. It is reset ahead of ASSERT_FALSE, which
    // returns from the test when it fails.
    core::set_maker_service_base_url_override(std::nullopt);
    ASSERT_FALSE(out.ok);
    EXPECT_TRUE(out.value.get<std::string>().starts_with("Impossible de demarrer le pairing: ")) << out.value.dump();
}

TEST(AccountBindings, FetchReleaseMetadataTakesNoArgumentsAndAnswersItsMessage) {
    test::FakeApp app;
    core::set_maker_service_base_url_override("https://127.0.0.1:1");
    const CommandBinding* fetch = command_table().find("fetch_release_metadata");
    ASSERT_NE(fetch, nullptr);
    CommandOutcome out = fetch->run(json::object(), app);
    core::set_maker_service_base_url_override(std::nullopt);
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value,
              "Impossible de charger le manifeste public Korvanta. « 127.0.0.1 » refuse la connexion ou reste hors "
              "d'atteinte.");
}

}  // namespace
}  // namespace korvanta::app
