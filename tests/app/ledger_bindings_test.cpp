// The evidence ledger's commands through the command table: the request read
// before the body, an append, the read and the reset; and start-up handing
// the ledger to the contributions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "contributions/parlavel_state.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

// The receipt describes a refused install: nothing started, no secret kept. The two digests are 64
// repeated letters, which have the length of a SHA-256 in hex without being one of real data.
json rejected_receipt() {
    json receipt = {
        {"schema", "korvanta.local_action_receipt.v0"},
        {"contract_version", "2026-07-28-native-consent-v1"},
        {"action", "install_model"},
        {"state", "rejected"},
        {"plan_sha256", std::string(64, 'c')},
        {"session_id_sha256", std::string(64, 'd')},
        {"privacy",
         {{"raw_source_stored", false},
          {"raw_prompt_stored", false},
          {"raw_model_output_stored", false},
          {"credentials_stored", false},
          {"export_content_stored", false},
          {"capability_secret_stored", false}}},
        {"capability", {{"secret_stored", false}, {"secret_exposed", false}}},
        {"execution", {{"started", false}}},
        {"human_decision", {{"status", "explicitly_rejected_in_native_ui"}}},
    };
    // Sealing comes last because the seal covers the body: a field changed after it would no
    // longer match.
    core::seal_integrity(receipt, /*normalize=*/false);
    return receipt;
}

TEST(EvidenceLedgerBindings, AppendReadAndReset) {
    test::TempDir dir("kvh-ledger-app");
    core::set_app_data_dir_override(dir.path());
    test::FakeApp app;
    // This request carries a schema and nothing else, so the refusal is about the first argument
    // found missing, and no ledger entry is made.
    const CommandOutcome unread = test::call_sync(
        "append_evidence_entry", {{"request", {{"schema", "korvanta.evidence_append_request.v1"}}}}, app);
    EXPECT_FALSE(unread.ok);
    EXPECT_EQ(unread.value, "invalid args `request` for command `append_evidence_entry`: missing field `event_type`");
    // Besides the sealed receipt, the request has an extra `note` key, which must not make the
    // append fail.
    const json request = {{"schema", "korvanta.evidence_append_request.v1"},
                          {"event_type", "local_action_decision_recorded"},
                          {"source_document", rejected_receipt()},
                          {"note", "ignored"}};
    const CommandOutcome appended = test::call_sync("append_evidence_entry", {{"request", request}}, app);
    // A fatal check, since the lines after it index into the answer as an object.
    ASSERT_TRUE(appended.ok) << appended.value.dump();
    EXPECT_EQ(appended.value["schema"], "korvanta.evidence_append_result.v1");
    EXPECT_EQ(appended.value["appended"], true);
    const CommandOutcome read = test::call_sync("get_evidence_ledger", json::object(), app);
    ASSERT_TRUE(read.ok) << read.value.dump();
    // The read goes back to the store, so equality shows that the ledger answered by the append is
    // the one kept.
    EXPECT_EQ(read.value, appended.value["ledger"]);
    const CommandOutcome cleared = test::call_sync("clear_evidence_ledger", json::object(), app);
    ASSERT_TRUE(cleared.ok) << cleared.value.dump();
    EXPECT_TRUE(cleared.value["entries"].empty());
    // A reset leaves no file at all, rather than a file holding an empty ledger.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "evidence-ledger-v1.json"));
    core::set_app_data_dir_override(std::nullopt);
}

TEST(EvidenceLedgerBindings, StartUpGivesTheContributionsTheLedger) {
    core::ManagedStates states;
    register_managed_states(states);
    // Registration alone must be enough: no command has run and no app exists when the recorder is
    // asked whether it is available.
    EXPECT_TRUE(states.find<contributions::ParlavelState>()->recorder->available());
}

}  // namespace
}  // namespace korvanta::app
