/*
 * Builds action receipts from made-up facts and passes them to the ledger's own checker, so that
 * builder and checker are held to the same receipt format. The helpers stack up: a common base of
 * facts, then a rejection or an execution on top of it. The first test follows whole receipts
 * through to the ledger's verdict; the second varies plans and results, then alters a finished
 * receipt to see it refused.
 */
#include "action_lane/action_receipt.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/canonical_json.hpp"
#include "ledger/evidence_entry.hpp"

namespace {

using namespace korvanta::action_lane;
using korvanta::ledger::check_local_action_receipt_evidence;
using nlohmann::json;

// 64 characters, the length of a SHA-256 in hex. The parentheses matter: with braces the string
// would hold two characters, not 64.
const std::string kPlanDigest(64, 'a');

// The base leaves state, decision, channels and capability at their defaults. Two values are there
// to be looked for later: "secret-session" in the session id must not show up in a receipt, and
// the target's "extra" must be dropped.
ReceiptFacts facts(std::string action = "install_model") {
    ReceiptFacts f;
    f.request_id = "larq-0123456789abcdef01234567";
    f.session_id = "als-secret-session-0123456789";
    f.client_id = "codex-local";
    f.action = std::move(action);
    f.plan_sha256 = kPlanDigest;
    f.plan = {{"schema", "korvanta.local_action_plan.v0"},
              {"target", {{"model", "qwen3:8b"}, {"runtime", "native"}, {"extra", 1}}}};
    return f;
}

// Sets no capability, which the receipt must report as not issued, with null times.
ReceiptFacts rejected() {
    ReceiptFacts f = facts();
    f.state = "rejected";
    f.human_decision = "explicitly_rejected_in_native_ui";
    f.decision_channel = "os_native_dialog";
    f.result = {{"decision", "rejected"}};
    return f;
}

// The decision channel and the confirmation channel are separate arguments because the receipt
// reports them in separate sections, each with its own native UI flag.
ReceiptFacts executed(std::string decision, std::string channel, std::string confirmation) {
    ReceiptFacts f = facts();
    f.state = "completed";
    f.human_decision = std::move(decision);
    f.decision_channel = std::move(channel);
    f.execution_confirmation_channel = std::move(confirmation);
    // The second and third values come back as expires_at_ms and consumed_at_ms: use at 5'000
    // falls well before expiry at 121'000.
    f.capability = CapabilityTimes{1'000, 121'000, 5'000};
    f.result = {{"success", true}, {"elapsed_ms", 42}};
    return f;
}

TEST(ActionReceipt, AsTheLedgerChecksIt) {
    struct Case {
        const char* name;
        ReceiptFacts facts;
        // Given to the builder beside the facts, since ReceiptFacts is filled here without saying
        // whether execution began.
        bool started;
        std::string ledger;  // empty: accepted
        std::function<void(const json&)> check;
    };
    const std::vector<Case> cases = {
        {"a native rejection of an approved request (its capability removed)", rejected(), false, "",
         [](const json& r) {
             // Comparing the whole object also refuses extra keys, and requires the unused times
             // to be present as null rather than left out.
             EXPECT_EQ(r["capability"], (json{{"issued", false},
                                              {"issued_at_ms", nullptr},
                                              {"expires_at_ms", nullptr},
                                              {"consumed_at_ms", nullptr},
                                              {"secret_stored", false},
                                              {"secret_exposed", false}}));
             // The loop passes 1'234 ms for this row too, yet elapsed_ms must be 0 because
             // execution never started.
             EXPECT_EQ(r["execution"], (json{{"started", false},
                                             {"success", false},
                                             {"elapsed_ms", 0},
                                             {"confirmation_channel", "none"},
                                             {"native_ui_confirmed", false}}));
             // This flag tells where the decision was made, not which way it went, so a rejection
             // in the native dialog sets it as well.
             EXPECT_EQ(r["human_decision"]["native_ui"], true);
             EXPECT_EQ(r["result"], (json{{"decision", "rejected"}}));
         }},
        {"approved and executed natively",
         executed("explicitly_approved_in_native_ui", "os_native_dialog", "os_native_dialog"), true, "",
         [](const json& r) {
             EXPECT_EQ(r["capability"]["issued"], true);
             EXPECT_EQ(r["capability"]["consumed_at_ms"], 5'000);
             EXPECT_EQ(r["capability"]["expires_at_ms"], 121'000);
             EXPECT_EQ(r["human_decision"]["native_ui"], true);
             EXPECT_EQ(r["execution"]["native_ui_confirmed"], true);
             EXPECT_EQ(r["execution"]["success"], true);
             // The duration comes from the builder's argument; the 42 inside the action's own
             // result must not replace it.
             EXPECT_EQ(r["execution"]["elapsed_ms"], 1'234);
             EXPECT_EQ(r["authorization"], (json{{"source", "os_native_dialog"},
                                                 {"conversation_confirmation_declared", false},
                                                 {"human_only_attested", false},
                                                 {"one_shot", true},
                                                 {"plan_bound", true},
                                                 {"desktop_required", true},
                                                 {"native_ui_required", true}}));
             EXPECT_EQ(r["target"], (json{{"model", "qwen3:8b"}, {"runtime", "native"}}));
         }},
        {"approved by a conversational GO",
         executed("client_declared_explicit_user_go", "mcp_conversation_go", "mcp_conversation_go"), true,
         "Execution Vovaz Action Lane non prouvee.",
         [](const json& r) {
             // A GO given in conversation still yields a complete receipt, with the native flags
             // off. The refusal comes later, from the ledger, which doesn't take such an approval
             // as proof of execution.
             EXPECT_EQ(r["authorization"]["conversation_confirmation_declared"], true);
             EXPECT_EQ(r["authorization"]["desktop_required"], false);
             EXPECT_EQ(r["human_decision"]["native_ui"], false);
             EXPECT_EQ(r["execution"]["native_ui_confirmed"], false);
         }},
    };
    const std::regex receipt_id("^lar-[0-9a-f]{24}$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receipt = build_local_action_receipt(c.facts, c.started, 1'234);
        ASSERT_TRUE(receipt) << receipt.error();
        EXPECT_TRUE(std::regex_match((*receipt)["receipt_id"].get<std::string>(), receipt_id));
        EXPECT_EQ((*receipt)["session_id_sha256"].get<std::string>().size(), 64u);
        // Searches the whole serialized receipt, so the raw session id can't slip in through
        // another field; only its digest may stand there.
        EXPECT_EQ(receipt->dump().find("secret-session"), std::string::npos);
        // The digest is checked before the ledger's verdict, which shows that the conversational
        // row is refused for its content and not for a bad digest.
        EXPECT_TRUE(korvanta::core::integrity_matches(*receipt, false));
        auto checked = check_local_action_receipt_evidence(*receipt);
        // An accepted receipt is turned into an empty string, so one comparison serves accepted
        // and refused rows.
        EXPECT_EQ(checked ? std::string() : checked.error(), c.ledger);
        c.check(*receipt);
    }
}

TEST(ActionReceipt, TargetsResultsAndTampering) {
    ReceiptFacts bare = rejected();
    // Without a target in the plan, the receipt still has one for this action, with both keys
    // null.
    bare.plan = {{"schema", "korvanta.local_action_plan.v0"}};
    EXPECT_EQ((*build_local_action_receipt(bare, false, 0))["target"],
              (json{{"model", nullptr}, {"runtime", nullptr}}));

    // Each action has its own target keys. The numeric destination is copied as it is, and the
    // absent content_sha256 becomes null.
    ReceiptFacts report = facts("export_report");
    report.plan = {{"target", {{"format", "markdown"}, {"filename", "r.md"}, {"destination", 7}}}};
    EXPECT_EQ((*build_local_action_receipt(report, false, 0))["target"],
              (json{{"format", "markdown"}, {"filename", "r.md"}, {"destination", 7}, {"content_sha256", nullptr}}));
    // The plan does hold a target here, but for an action the builder has no target keys for, the
    // whole target is null.
    EXPECT_EQ((*build_local_action_receipt(facts("other"), false, 0))["target"], nullptr);

    // Success needs an object whose "success" is the boolean true. The string "true", an array, an
    // empty object and null all count as false without making the build fail, even though
    // execution started and the state is "completed".
    for (const json& result : {json(nullptr), json{{"success", "true"}}, json::array({true}), json::object()}) {
        ReceiptFacts f = executed("explicitly_approved_in_native_ui", "os_native_dialog", "os_native_dialog");
        f.result = result;
        EXPECT_EQ((*build_local_action_receipt(f, true, 5))["execution"]["success"], false) << result.dump();
    }

    auto receipt = *build_local_action_receipt(rejected(), false, 0);
    // Four fields change while the digest stays as built. The error returned is the one about the
    // digest, not one about the state or the capability.
    receipt["state"] = "failed";
    receipt["execution"]["started"] = true;
    receipt["human_decision"]["status"] = "explicitly_approved_in_native_ui";
    receipt["capability"]["consumed_at_ms"] = 3;
    auto tampered = check_local_action_receipt_evidence(receipt);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "Empreinte du recu Vovaz Action Lane incoherente.");
}

}  // namespace
