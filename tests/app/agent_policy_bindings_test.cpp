/*
 * Checks the policy catalogue command twice over: its place at the front of the binding list, then
 * the content, key order and integrity of the document it answers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bindings.hpp"
#include "core/canonical_json.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

TEST(AgentPolicyCommands, CatalogueComesFirstAndAnswersTheSealedDocument) {
    ASSERT_FALSE(agent_policy_bindings().empty());
    EXPECT_EQ(agent_policy_bindings().front().name, "get_agent_adapter_policy_catalog");

    test::FakeApp app;
    CommandOutcome out = test::call_sync("get_agent_adapter_policy_catalog", json::object(), app);
    ASSERT_TRUE(out.ok) << out.value.dump();
    // The answer must keep the order its keys were written in: sorted by name, "policies" would
    // come before "schema" and this would fail.
    EXPECT_EQ(out.value.begin().key(), "schema");
    EXPECT_EQ(out.value["schema"], "korvanta.agent_adapter_policy_catalog.v1");
    ASSERT_EQ(out.value["policies"].size(), 4u);
    EXPECT_EQ(out.value["policies"][0]["adapter_id"], "codex-cli");
    EXPECT_EQ(out.value["policies"][0].begin().key(), "adapter_id");
    EXPECT_TRUE(core::integrity_matches(json(out.value), false));
}

}  // namespace
}  // namespace korvanta::app
