/*
 * Follows local action requests from preparation to a final state along two roads: approval and
 * execution through native dialogs, and a GO given in the conversation. The LaneDecisions fixture
 * prepares a request, builds the matching decision from its view, and reads the request again to
 * see what a refusal left behind. The lane session is shared and has one executing slot: a GO or a
 * native execution takes it and completion frees it, so an accepted action is closed before
 * another starts. Native decisions reach the ledger, while the receipt of a declared GO is refused
 * there.
 */
#include "action_lane/lane_decisions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "action_lane/lane_control.hpp"
#include "action_lane/lane_fixture.hpp"
#include "action_lane/lane_tools.hpp"
#include "core/app_paths.hpp"
#include "core/json_records.hpp"
#include "doubles/fake_ollama.hpp"
#include "ledger/evidence_append.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::LaneReset;
using nlohmann::json;
using nlohmann::ordered_json;

// Every action answers from a fixed table; nothing of the machine is touched.
struct TablePorts final : LaneActionPorts {
    // The export's refusal, when it refuses.
    std::optional<std::string> export_refusal;

    std::expected<json, std::string> install_preflight(std::string_view, std::string_view) override {
        return json{{"runtime_ready", true}, {"model_already_installed", false}, {"storage_free_gb", 90.0}};
    }
    std::expected<model_runtime::InstallModelResult, std::string> pull(
        const model_runtime::InstallModelRequest& request) override {
        return model_runtime::InstallModelResult{.model = request.model, .success = true, .elapsed_ms = 5};
    }
    bool installed(std::string_view, std::string_view) override { return true; }
    std::expected<model_runtime::BenchmarkResult, std::string> benchmark(
        const model_runtime::BenchmarkRequest& request) override {
        model_runtime::BenchmarkResult result;
        result.model = request.model;
        result.success = true;
        result.estimated_tokens_per_second = 42;
        // Text planted to be dropped: completion keeps a set of metrics and no prompt. The content
        // of the export below serves the same end, and there the view is checked for its absence.
        result.prompt = "never kept";
        return result;
    }
    std::expected<json, std::string> export_report(const ExportReportAction&) override {
        if (export_refusal) return std::unexpected(*export_refusal);
        return json{{"success", true}, {"bytes_written", 17}, {"content", "never kept"}};
    }
};

// A lane with its data folder of its own, the table's ports and no leftover seam.
class LaneDecisions : public ::testing::Test {
protected:
    // The data folder is redirected before the session is put in place, so receipts land in the
    // temporary folder. The seam takes a factory: whenever the lane asks for ports it gets new
    // ones.
    void SetUp() override {
        core::set_app_data_dir_override(data_.path() / "data");
        testing::set_lane_action_ports([](core::AppHandle&) { return std::make_unique<TablePorts>(); });
        session_ = lane_test::put_session();
    }
    // The seams are functions held by the lane, not by the fixture, and some tests set factories
    // that refer to their own local objects; clearing them here keeps these from being called
    // later.
    void TearDown() override {
        testing::set_lane_action_ports(nullptr);
        testing::set_lane_completion(nullptr);
        core::set_app_data_dir_override(std::nullopt);
    }
    // A prepared request's view.
    json prepare(std::string_view tool, json arguments) {
        auto view = prepare_local_action(session_, tool, arguments);
        EXPECT_TRUE(view) << view.error();
        return json(serialize_local_action_request_view(*view));
    }
    json benchmark() { return prepare("korvanta_prepare_benchmark", {{"model", "llama3.1:8b"}}); }
    // Reads the request from the lane again. A view got earlier is a copy and does not follow
    // later changes, so the state after a refusal or an execution is taken from here.
    json request_now(const std::string& id) {
        auto view = get_local_action_request(session_, id);
        EXPECT_TRUE(view) << view.error();
        return json(serialize_local_action_request_view(*view));
    }
    std::size_t ledger_entries() {
        auto ledger = ledger::get_evidence_ledger();
        EXPECT_TRUE(ledger) << ledger.error();
        return ledger ? (*ledger)["entries"].size() : 0;
    }
    // Fills the three members common to the requests from a prepared view, so the id and the
    // digest match unless a test changes them. The callers differ by type and schema.
    template <class Request>
    static Request ask(std::string schema, const json& view) {
        Request request;
        request.schema = std::move(schema);
        request.request_id = view["request_id"];
        request.plan_sha256 = view["plan_sha256"];
        return request;
    }
    ApproveLocalActionRequest approval(const json& view) {
        return ask<ApproveLocalActionRequest>("korvanta.local_action_approval.v1", view);
    }
    RejectLocalActionRequest rejection(const json& view) {
        return ask<RejectLocalActionRequest>("korvanta.local_action_rejection.v1", view);
    }
    ExecuteLocalActionRequest execution(const json& view) {
        return ask<ExecuteLocalActionRequest>("korvanta.local_action_execution_confirmation.v1", view);
    }

    LaneReset reset_;
    test::TempDir data_;
    test::FakeApp app_;
    std::string session_;
};

// Tries the native approval with a wrong schema, a cancelled dialog and no main window before it
// succeeds. The refusals leave the request waiting, which is why one view serves throughout.
TEST_F(LaneDecisions, NativeApprovalAskedRefusedThenGiven) {
    const json waiting = benchmark();
    const std::string id = waiting["request_id"];

    auto wrong = approval(waiting);
    wrong.schema = "korvanta.local_action_approval.v2";
    EXPECT_EQ(test::refusal_of(request_native_local_action_approval(app_, wrong)),
              "Confirmation systeme d'autorisation requise.");
    EXPECT_TRUE(app_.scripted().asked.empty());  // refused before any dialog

    app_.scripted().confirms = {false};
    EXPECT_EQ(test::refusal_of(request_native_local_action_approval(app_, approval(waiting))),
              "Autorisation annulee dans la boite de dialogue systeme.");
    ASSERT_EQ(app_.scripted().asked.size(), 1u);
    EXPECT_EQ(app_.scripted().asked[0].title, "Autorisation système Korvanta");
    EXPECT_EQ(app_.scripted().asked[0].ok_label, "Autoriser 2 min");
    EXPECT_EQ(request_now(id)["state"], "awaiting_human");

    app_.main_window = false;
    EXPECT_EQ(test::refusal_of(request_native_local_action_approval(app_, approval(waiting))),
              "Fenêtre native Korvanta indisponible.");
    app_.main_window = true;

    app_.scripted().confirms = {true};
    auto approved = request_native_local_action_approval(app_, approval(waiting));
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ((*approved)["state"], "approved");
    EXPECT_EQ((*approved)["human_decision"], "explicitly_approved_in_native_ui");
    EXPECT_EQ((*approved)["decision_channel"], "os_native_dialog");
    EXPECT_EQ((*approved)["execution_confirmation_channel"], "none");
    // Two minutes, as the button says: an approval at 1000 expires at 121000.
    EXPECT_EQ((*approved)["capability_expires_at_ms"].get<std::uint64_t>(),
              (*approved)["updated_at_ms"].get<std::uint64_t>() + 120000);
    EXPECT_EQ((*approved)["capability_consumed"], false);
    EXPECT_EQ(approved->begin().key(), "schema");  // the view in its declared order

    // a request the client cancelled while the dialog was open
    const json other = benchmark();
    // approve_local_action is called directly to stand for the moment after the dialog: it has to
    // look at the state again, because the request may have been cancelled meanwhile.
    ASSERT_TRUE(cancel_local_action_request(session_, other["request_id"].get<std::string>()));
    EXPECT_EQ(test::refusal_of(approve_local_action(approval(other), true)),
              "Demande non approuvable dans l'etat cancelled.");
}

// Approves first, so that the rejection has a capability to withdraw: its expiry goes back to null
// and a later execution is refused. Cancelling the rejection dialog changes nothing, and the
// second try succeeds.
TEST_F(LaneDecisions, RejectionRevokesAndLeavesAReceiptInTheLedger) {
    const json waiting = benchmark();
    app_.scripted().confirms = {true};
    ASSERT_TRUE(request_native_local_action_approval(app_, approval(waiting)));

    app_.scripted().confirms = {false};
    EXPECT_EQ(test::refusal_of(request_native_local_action_rejection(app_, rejection(waiting))),
              "Refus annule dans la boite de dialogue systeme.");
    app_.scripted().confirms = {true};
    auto rejected = request_native_local_action_rejection(app_, rejection(waiting));
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_EQ(app_.scripted().asked.back().title, "Refus système Korvanta");
    EXPECT_EQ((*rejected)["schema"], "korvanta.local_action_rejection_result.v0");
    EXPECT_EQ((*rejected)["ledger"], (json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
    const json& view = (*rejected)["request"];
    EXPECT_EQ(view["state"], "rejected");
    EXPECT_EQ(view["capability_expires_at_ms"], nullptr);
    EXPECT_EQ(view["capability_consumed"], false);
    EXPECT_EQ(view["result"], (json{{"reason", "human_rejected"}, {"success", false}}));
    EXPECT_EQ(ledger_entries(), 1u);
    EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, execution(waiting))),
              "Demande non executable dans l'etat rejected.");

    // reasons: cut at 160 scalar values, an empty one kept empty
    for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
             {std::string(100, 'a') + std::string(100, 'e'), std::string(100, 'a') + std::string(60, 'e')},
             {std::string(200, 'x').replace(0, 2, "\xc3\xa9"), "\xc3\xa9" + std::string(159, 'x')},
             {"", ""}}) {
        const json next = benchmark();
        auto ask = rejection(next);
        ask.reason = given;
        auto done = reject_local_action(ask, true);
        ASSERT_TRUE(done) << done.error();
        // The second case shows the unit: "é" is two bytes but one scalar value, so 160 values are
        // "é" and 159 x, 161 bytes long. Counting bytes would keep one x fewer.
        EXPECT_EQ(done->view["result"]["reason"], kept);
    }

    // with the ledger unavailable the rejection stands
    const json last = benchmark();
    // The data folder now lies at a path that is an ordinary file, so the ledger has nowhere to be
    // written; TearDown removes the override.
    core::set_app_data_dir_override(data_.path() / "file");
    std::ofstream(data_.path() / "file") << "x";
    app_.scripted().confirms = {true};
    auto unrecorded = request_native_local_action_rejection(app_, rejection(last));
    ASSERT_TRUE(unrecorded) << unrecorded.error();
    // The failure shows as a fixed code in the ledger member and the call still succeeds, because
    // the rejection does not depend on being recorded.
    EXPECT_EQ((*unrecorded)["ledger"],
              (json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}}));
    EXPECT_EQ(request_now(last["request_id"])["state"], "rejected");
}

// Follows a request spent by a GO and one approved natively, to show that the two roads exclude
// one another. The order matters: the busy refusals are checked while the first action runs, the
// state refusals after it is completed.
TEST_F(LaneDecisions, SpendingOnBothRoads) {
    const json waiting = benchmark();
    const std::string id = waiting["request_id"];
    const std::string digest = waiting["plan_sha256"];
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* refused : {"go", "Go", "GO!", ""}) {
        EXPECT_EQ(test::refusal_of(accept_conversation_go(id, digest, refused)),
                  "Confirmation conversationnelle attendue: GO")
            << refused;
    }
    // The digest is compared as text, so the same hexadecimal value in capitals is another digest
    // here.
    EXPECT_EQ(test::refusal_of(accept_conversation_go(id, upper, "GO")), "Empreinte de plan refusee.");
    EXPECT_EQ(request_now(id)["state"], "awaiting_human");

    auto spent = accept_conversation_go(id, digest, " \n GO \t");
    ASSERT_TRUE(spent) << spent.error();
    // std::get throws if another kind of action came back. The runtime wsl and the 90 seconds were
    // not asked for: prepare gave only the model, so they come from the plan's defaults.
    const auto& action = std::get<BenchmarkModelAction>(*spent);
    EXPECT_EQ(action.model, "llama3.1:8b");
    EXPECT_EQ(action.runtime, "wsl");
    EXPECT_EQ(action.timeout_seconds, 90u);
    // A GO approves and spends in one step: the request goes from awaiting_human to executing
    // without stopping at approved, and its capability is already consumed.
    const json executing = request_now(id);
    EXPECT_EQ(executing["state"], "executing");
    EXPECT_EQ(executing["human_decision"], "client_declared_explicit_user_go");
    EXPECT_EQ(executing["execution_confirmation_channel"], "mcp_conversation_go");
    EXPECT_EQ(executing["capability_consumed"], true);

    // one action at a time, whatever request is named
    EXPECT_EQ(test::refusal_of(accept_conversation_go("larq-nowhere", digest, "GO")),
              "Une action locale est deja en cours: " + id + ".");
    // An unknown id got the busy answer just above, so the slot is looked at before the request.
    // Stopping the lane is refused for the same reason: the running action still owes its receipt.
    EXPECT_EQ(test::refusal_of(stop_local_action_lane()),
              "Une action locale est en cours. Attends son recu final avant d'arreter la session.");
    ASSERT_TRUE(complete_local_action(id, true, 12, json{{"success", true}}));
    EXPECT_EQ(test::refusal_of(accept_conversation_go(id, digest, "GO")),
              "Demande non autorisable par GO dans l'etat completed.");

    // natively approved: no GO; spent natively after its two minutes: expired first
    const json approved = benchmark();
    ASSERT_TRUE(approve_local_action(approval(approved), true));
    EXPECT_EQ(test::refusal_of(accept_conversation_go(approved["request_id"].get<std::string>(),
                                                      approved["plan_sha256"].get<std::string>(), "GO")),
              "Demande non autorisable par GO dans l'etat approved.");
    // One millisecond past the 120000 of an approval, so the limit is surely exceeded. The refusal
    // that follows names the expired state, which shows that expiry is settled before the request
    // is judged.
    testing::shift_lane_clock(120001);
    EXPECT_EQ(
        test::refusal_of(consume_local_capability(approved["request_id"].get<std::string>(),
                                                  approved["plan_sha256"].get<std::string>(), SpendingChannel::native)),
        "Demande non executable dans l'etat expired.");
    testing::shift_lane_clock(0);
}

// Twenty rounds give the two threads a chance to meet in different orders. If the GO comes first,
// the approval is refused and by_native keeps its starting error; if the approval comes first, the
// GO is refused and the native road spends it. Exactly one holds an action.
TEST_F(LaneDecisions, AGoAndANativeExecutionRacingForOneRequestRunItOnce) {
    for (int round = 0; round < 20; ++round) {
        const json waiting = benchmark();
        const std::string id = waiting["request_id"];
        const std::string digest = waiting["plan_sha256"];
        std::expected<ApprovedLocalAction, std::string> by_go = std::unexpected(std::string("not run"));
        std::expected<ApprovedLocalAction, std::string> by_native = std::unexpected(std::string("not run"));
        std::thread go([&] { by_go = accept_conversation_go(id, digest, "GO"); });
        std::thread native([&] {
            if (approve_local_action(approval(waiting), true)) {
                by_native = consume_local_capability(id, digest, SpendingChannel::native);
            }
        });
        go.join();
        native.join();
        // Two booleans that differ mean one success and one refusal: neither a double run nor a
        // request that both roads lost. Each thread wrote its own variable and was joined, so
        // reading them here needs no lock.
        EXPECT_NE(by_go.has_value(), by_native.has_value()) << "round " << round;
        EXPECT_EQ(request_now(id)["state"], "executing");
        ASSERT_TRUE(complete_local_action(id, true, 1, json{{"success", true}}));
    }
}

// Edits the stored plan before spending it, to see how limits that are missing or unusable are
// read when the action is built.
TEST_F(LaneDecisions, PlanLimitsOfAnInstall) {
    struct Case {
        json timeout;  // null: member removed
        json free;     // null: member removed
        std::uint64_t seconds;
        std::optional<double> required;
    };
    // 600 is taken as it is; -5 is negative and 12.5 is no whole number, so both fall back to
    // 1800. The space needed may be fractional, 2.5 stays 2.5, and an absent member gives no need
    // at all.
    const std::vector<Case> cases = {
        {json(600), json(4), 600, 4.0}, {json(-5), json(2.5), 1800, 2.5}, {json(12.5), nullptr, 1800, std::nullopt}};
    for (const Case& c : cases) {
        const json view = prepare("korvanta_prepare_model_install", {{"model", "qwen3:0.6b"}});
        const std::string id = view["request_id"];
        // Reaches into the live session, since a view is a copy. The edit leaves the request's own
        // digest member alone, so the digest of the view is still the one expected by the GO.
        lane_test::with_session([&](LaneSession& s) {
            for (LocalActionRequest& r : s.requests) {
                if (r.request_id != id) continue;
                if (c.timeout.is_null()) {
                    r.plan["limits"].erase("timeout_seconds");
                } else {
                    r.plan["limits"]["timeout_seconds"] = c.timeout;
                }
                if (c.free.is_null()) {
                    r.plan["preflight"].erase("required_free_gb");
                } else {
                    r.plan["preflight"]["required_free_gb"] = c.free;
                }
            }
            return 0;
        });
        auto spent = accept_conversation_go(id, view["plan_sha256"].get<std::string>(), "GO");
        ASSERT_TRUE(spent) << spent.error();
        const auto& install = std::get<InstallModelAction>(*spent);
        EXPECT_EQ(install.timeout_seconds, c.seconds) << c.timeout;
        EXPECT_EQ(install.required_free_gb, c.required) << c.free;
        ASSERT_TRUE(complete_local_action(id, false, 0, json{{"success", false}}));
    }
}

// An action reports its own JSON at the end; completion filters it, and the success flag passed as
// argument overrules the one inside.
TEST_F(LaneDecisions, CompletionKeepsOnlyTheMetrics) {
    const json first = benchmark();
    const std::string id = first["request_id"];
    ASSERT_TRUE(accept_conversation_go(id, first["plan_sha256"].get<std::string>(), "GO"));
    // Closing under another id is refused and leaves the running request as it was.
    EXPECT_EQ(test::refusal_of(complete_local_action("larq-other", true, 1, json::object())),
              "Action en cours incoherente.");
    EXPECT_EQ(request_now(id)["state"], "executing");
    auto closed = complete_local_action(id, false, 7, json{{"success", true}, {"prompt", "p"}, {"content", "c"}});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->view["state"], "failed");
    // A benchmark's result has these seven members: those not reported are null, and prompt and
    // content are gone. The 7 ms given as argument do not fill elapsed_ms here; they go to the
    // receipt's execution part.
    EXPECT_EQ(closed->view["result"], (json{{"elapsed_ms", nullptr},
                                            {"estimated_tokens_per_second", nullptr},
                                            {"measurement_source", nullptr},
                                            {"model", nullptr},
                                            {"runtime_gpu_offload_percent", nullptr},
                                            {"runtime_processor", nullptr},
                                            {"success", false}}));
    EXPECT_EQ(closed->receipt["execution"]["started"], true);
    EXPECT_EQ(closed->receipt["execution"]["elapsed_ms"], 7);
    EXPECT_EQ(test::refusal_of(complete_local_action(id, false, 7, json::object())), "Action en cours incoherente.");
    EXPECT_TRUE(stop_local_action_lane());
}

TEST_F(LaneDecisions, NativeExecutionRunsTheActionAndRecordsTheReceipt) {
    const json waiting = prepare("korvanta_prepare_report_export", json::object());
    auto wrong = execution(waiting);
    wrong.schema += " ";
    EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, wrong)),
              "Schema de confirmation d'execution invalide.");
    EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, execution(waiting))),
              "Demande non executable dans l'etat awaiting_human.");
    // The first answer goes to the approval, the second to the execution dialog.
    app_.scripted().confirms = {true, false};
    ASSERT_TRUE(request_native_local_action_approval(app_, approval(waiting)));
    EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, execution(waiting))),
              "Execution annulee dans la boite de dialogue systeme.");
    EXPECT_EQ(app_.scripted().asked.back().title, "Dernière confirmation système");
    // Cancelling the last dialog does not spend the approval, so the next attempt works without
    // asking for it again.
    EXPECT_EQ(request_now(waiting["request_id"])["state"], "approved");

    app_.scripted().confirms = {true};
    auto result = request_native_local_action_execution(app_, execution(waiting));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["schema"], "korvanta.local_action_execution_result.v0");
    EXPECT_EQ((*result)["success"], true);
    EXPECT_EQ((*result)["message"], "Rapport exporté par la Vovaz Action Lane.");
    EXPECT_EQ((*result)["request"]["state"], "completed");
    EXPECT_EQ((*result)["request"]["execution_confirmation_channel"], "os_native_dialog");
    // bytes_written is a kept metric of an export, while content, planted by TablePorts, must not
    // reach the view.
    EXPECT_EQ((*result)["request"]["result"]["bytes_written"], 17);
    EXPECT_FALSE((*result)["request"]["result"].contains("content"));
    EXPECT_EQ((*result)["receipt"]["human_decision"]["status"], "explicitly_approved_in_native_ui");
    EXPECT_EQ((*result)["ledger"], (json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
    EXPECT_EQ(ledger_entries(), 1u);
    EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, execution(waiting))),
              "Demande non executable dans l'etat completed.");
}

// A report export that fails says why in its execution's view, as the
// export said it (cut as every echo), and on the execution's own road.
TEST_F(LaneDecisions, AFailedExportSaysWhyInItsExecutionView) {
    // The factories below refer to registry, routes and long_reason by reference, so they are
    // valid during this body; TearDown clears the last one.
    model_runtime::ActiveInstalls registry;
    RuntimeRoutes routes;
    routes.folders = {data_.path() / "Downloads" / "Korvanta", data_.path() / "data" / "action-exports"};
    const std::string long_reason = "« rapport » " + std::string(300, 'x');
    struct Case {
        const char* name;
        std::function<std::unique_ptr<LaneActionPorts>(core::AppHandle&)> ports;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"a file already at its name",
         [&](core::AppHandle& app) { return runtime_lane_action_ports(app, registry, routes); },
         "Un export portant ce nom existe deja."},
        {"a reason longer than an echo",
         [&](core::AppHandle&) {
             auto ports = std::make_unique<TablePorts>();
             ports->export_refusal = long_reason;
             return ports;
         },
         core::echoed_text(long_reason)},
    };
    std::filesystem::create_directories(routes.folders.downloads);
    // The name has to be the one the prepared plan gives its report. With another one, the export
    // would find its place free and succeed.
    std::ofstream(routes.folders.downloads / "korvanta-pc-20261218.md") << "deja la";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::set_lane_action_ports(c.ports);
        const json waiting = prepare("korvanta_prepare_report_export", json::object());
        app_.scripted().confirms = {true, true};
        ASSERT_TRUE(request_native_local_action_approval(app_, approval(waiting)));
        auto result = request_native_local_action_execution(app_, execution(waiting));
        // A value although the action failed: the error side reports a refusal by the lane,
        // success false an action that ran and did not succeed.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["success"], false);
        EXPECT_EQ((*result)["message"], "Export refuse ou interrompu par le noyau local.");
        // The receipt, which keeps the reason with the result, is recorded.
        EXPECT_EQ((*result)["receipt"]["result"], (*result)["request"]["result"]);
        EXPECT_EQ((*result)["ledger"], (json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
        const json follow = {{"name", "korvanta_get_action_execution"},
                             {"arguments", {{"request_id", waiting["request_id"]}}}};
        auto view = call_action_control_tool(&follow, session_, &app_);
        ASSERT_TRUE(view) << view.error().message;
        const json& seen = (*view)["structuredContent"];
        EXPECT_EQ(seen["state"], "failed");
        EXPECT_EQ(seen["result"]["success"], false);
        // value() gives the substitute when detail is absent, where operator[] on a const object
        // would be undefined.
        EXPECT_EQ(seen["result"].value("detail", std::string("(none)")), c.detail);
        EXPECT_EQ((*result)["request"]["result"], seen["result"]);
        test::expect_no_english_system_text(seen.dump());
    }
    EXPECT_EQ(test::file_text(routes.folders.downloads / "korvanta-pc-20261218.md"), "deja la");
}

// The GO tool answers at once with the request executing and leaves the work to a background task,
// so the test has to poll. The receipt of such a run is not accepted by the ledger.
TEST_F(LaneDecisions, AGoRunsInTheBackgroundAndTheLedgerRefusesItsReceipt) {
    const json waiting = benchmark();
    const std::string id = waiting["request_id"];
    auto call = [&](const json& params, core::AppHandle* app) {
        return call_action_control_tool(&params, session_, app);
    };
    // The refusal of a call, or code 0 and the answer when it was accepted.
    auto refusal = [&](const json& params, core::AppHandle* app) {
        // Code 0 stands for an accepted call, so a comparison with a refusal fails with the answer
        // in its message instead of reading an error that is not there.
        auto out = call(params, app);
        return out ? ToolError{0, "accepted: " + out->dump()} : out.error();
    };
    const json go = {
        {"name", "korvanta_action_go"},
        {"arguments", {{"request_id", id}, {"plan_sha256", waiting["plan_sha256"]}, {"confirmation", "GO"}}}};
    // Without an application handle the GO is refused and nothing is spent: the same parameters
    // are accepted on the next line. -32001 lies in the range JSON-RPC leaves to servers.
    EXPECT_EQ(refusal(go, nullptr).code, -32001);
    auto answer = call(go, &app_);
    ASSERT_TRUE(answer) << answer.error().message;
    const json& started = (*answer)["structuredContent"];
    EXPECT_EQ(started["schema"], "korvanta.local_action_go_result.v1");
    EXPECT_EQ(started["spawned"], true);
    EXPECT_EQ(started["authorization"]["source"], "client_declared_explicit_user_go");
    EXPECT_EQ(started["request"]["state"], "executing");

    const json follow = {{"name", "korvanta_get_action_execution"}, {"arguments", {{"request_id", id}}}};
    std::string state;
    // At most 600 waits of 20 ms, 12 s; a task that hangs fails the check below instead of
    // blocking the run.
    for (int i = 0; i < 600 && state != "completed"; ++i) {
        state = (*call(follow, &app_))["structuredContent"]["state"];
        if (state != "completed") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(state, "completed");
    EXPECT_EQ(ledger_entries(), 0u);  // a declared GO is no proof
    const json cancel = {{"name", "korvanta_cancel_pending_action"}, {"arguments", {{"request_id", id}}}};
    EXPECT_EQ(refusal(cancel, &app_).message, "Demande non annulable dans l'etat completed.");
    // Arguments given as null are refused as such, while absent arguments get as far as the id,
    // which is then found invalid.
    EXPECT_EQ(refusal({{"name", "korvanta_action_go"}, {"arguments", nullptr}}, &app_).message,
              "Arguments de controle requis.");
    EXPECT_EQ(refusal({{"name", "korvanta_action_go"}}, &app_).message, "Identifiant de demande invalide.");
    const json catalogue = action_control_tool_catalog();
    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0]["name"], "korvanta_action_go");
    EXPECT_EQ(catalogue[1]["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(catalogue[2]["annotations"]["readOnlyHint"], false);
}

// The GO road on the runtime's own functions, against the fake Ollama: a
// refused GO spends nothing and the fake hears nothing; an accepted one runs
// the benchmark, and the ledger refuses its receipt as no proof.
TEST_F(LaneDecisions, ARefusedGoReachesNoRuntimeAnAcceptedOneRunsOnIt) {
    korvanta::testing::FakeOllama server;
    server.set_models(json::parse(R"([{"name":"mistral:7b","size":4100000000}])"));
    server.reply("POST", "/api/show", {200, R"({"details":{"format":"gguf"},"capabilities":["completion"]})"});
    server.set_chat_reply({{"message", {{"role", "assistant"}, {"content", "La VRAM garde le modele."}}},
                           {"done", true},
                           {"eval_count", 300},
                           {"eval_duration", 10'000'000'000LL},
                           {"prompt_eval_count", 40},
                           {"prompt_eval_duration", 1'000'000'000LL}});
    RuntimeRoutes routes = lane_test::loopback_runtime_routes(server.base_url());
    routes.folders = {data_.path() / "Downloads" / "Korvanta", data_.path() / "data" / "action-exports"};
    model_runtime::ActiveInstalls registry;
    testing::set_lane_action_ports(
        [&](core::AppHandle& app) { return runtime_lane_action_ports(app, registry, routes); });
    auto mistral = [&] { return prepare("korvanta_prepare_benchmark", {{"model", "mistral:7b"}}); };
    auto go = [&](const json& arguments) {
        const json params = {{"name", "korvanta_action_go"}, {"arguments", arguments}};
        return call_action_control_tool(&params, session_, &app_);
    };

    const json waiting = mistral();
    const std::string id = waiting["request_id"];
    const std::string digest = waiting["plan_sha256"];
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A well-formed digest belonging to another request, which makes the refusal one of mismatch
    // and not of form.
    const std::string foreign = benchmark()["plan_sha256"];
    const json exact = {{"request_id", id}, {"plan_sha256", digest}, {"confirmation", "GO"}};
    // Copies the exact arguments with one member changed, or erased when the value is null, so a
    // case differs from the accepted GO in one place.
    auto with = [&](const char* key, json value) {
        json arguments = exact;
        if (value.is_null()) {
            arguments.erase(key);
        } else {
            arguments[key] = std::move(value);
        }
        return arguments;
    };
    const std::string kWord = "Confirmation conversationnelle attendue: GO";
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    };
    // Form and match are refused in different words: a digest with a trailing space is "invalide",
    // one that is well formed but not this plan's is "refusee". A capitalised digest is well
    // formed and still does not match.
    const std::vector<Case> cases = {
        {"another plan's digest", with("plan_sha256", foreign), "Empreinte de plan refusee."},
        {"the digest in upper case", with("plan_sha256", upper), "Empreinte de plan refusee."},
        {"the digest with a trailing space", with("plan_sha256", digest + " "), "Empreinte de plan invalide."},
        {"no confirmation", with("confirmation", nullptr), kWord},
        {"go", with("confirmation", "go"), kWord},
        {"Go", with("confirmation", "Go"), kWord},
        {"GO!", with("confirmation", "GO!"), kWord},
        {"a confirmation that is no text", with("confirmation", true), kWord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = go(c.arguments);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, -32602);
        EXPECT_EQ(refused.error().message, c.message);
        const json now = request_now(id);
        // The same request goes through the whole table and is accepted at the end, which holds
        // only if a refusal leaves it waiting and without a capability.
        EXPECT_EQ(now["state"], "awaiting_human");
        EXPECT_EQ(now["capability_expires_at_ms"], nullptr);
    }

    // approved natively, past its two minutes: expired, for a GO and for the native road
    const json expiring = mistral();
    ASSERT_TRUE(approve_local_action(approval(expiring), true));
    testing::shift_lane_clock(120001);
    auto late =
        go({{"request_id", expiring["request_id"]}, {"plan_sha256", expiring["plan_sha256"]}, {"confirmation", "GO"}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Demande non autorisable par GO dans l'etat expired.");
    const std::size_t dialogs = app_.scripted().asked.size();
    // The state is examined before the person is asked, so the number of dialogs must not grow.
    EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, execution(expiring))),
              "Demande non executable dans l'etat expired.");
    EXPECT_EQ(app_.scripted().asked.size(), dialogs);  // no dialog
    testing::shift_lane_clock(0);

    // another request executing: refused, naming it
    const json running = mistral();
    // accept_conversation_go marks the request and returns the action without running it, so the
    // slot is taken while the fake still hears nothing.
    ASSERT_TRUE(accept_conversation_go(running["request_id"].get<std::string>(),
                                       running["plan_sha256"].get<std::string>(), "GO"));
    auto busy = go(exact);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message,
              "Une action locale est deja en cours: " + running["request_id"].get<std::string>() + ".");
    EXPECT_EQ(request_now(id)["state"], "awaiting_human");
    ASSERT_TRUE(complete_local_action(running["request_id"].get<std::string>(), false, 0, json{{"success", false}}));
    EXPECT_EQ(server.requests(), std::vector<std::string>{});  // nothing reached the runtime

    // the exact GO: the benchmark runs on the runtime, once
    auto accepted = go(exact);
    ASSERT_TRUE(accepted) << accepted.error().message;
    std::string state;
    // Stops on failed too, so a benchmark that goes wrong is reported at once and not after the 30
    // s that 1500 waits of 20 ms allow.
    for (int i = 0; i < 1500 && state != "completed" && state != "failed"; ++i) {
        state = request_now(id)["state"];
        if (state == "executing") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(state, "completed");
    // Kept as a copy to compare after the second GO: an equal list means that no further request
    // was sent.
    const std::vector<std::string> heard = server.requests();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "POST /api/chat"), heard.end());
    auto again = go(exact);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Demande non autorisable par GO dans l'etat completed.");
    EXPECT_EQ(server.requests(), heard);

    // the control road's routine: the receipt says the client declared it,
    // and the ledger's refusal shows in the result's ledger member
    const json declared = mistral();
    auto spent = accept_conversation_go(declared["request_id"].get<std::string>(),
                                        declared["plan_sha256"].get<std::string>(), "GO");
    ASSERT_TRUE(spent) << spent.error();
    // Runs in the calling thread and returns the result, where the tool above starts a background
    // task; the receipt can then be read directly.
    auto result = execute_local_action_go(app_, *spent);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["success"], true);
    EXPECT_EQ((*result)["message"], "Benchmark Vovaz Action Lane terminé.");
    EXPECT_EQ((*result)["receipt"]["human_decision"]["status"], "client_declared_explicit_user_go");
    EXPECT_EQ((*result)["receipt"]["execution"]["confirmation_channel"], "mcp_conversation_go");
    EXPECT_EQ((*result)["ledger"],
              (json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}}));
    // The result holds just a fixed code, so the receipt is offered to the ledger once more to get
    // the refusal in words.
    EXPECT_EQ(test::refusal_of(ledger::record_local_action_evidence((*result)["receipt"])),
              "Execution Vovaz Action Lane non prouvee.");
    EXPECT_EQ(ledger_entries(), 0u);
    testing::set_lane_action_ports(nullptr);
}

// Replaces completion with one that refuses, on both roads. The lane must then fail the request by
// itself; otherwise the slot would stay taken, and the second pass of the loop could not start its
// action.
TEST_F(LaneDecisions, ALaneWhoseClosingIsRefusedIsFreed) {
    for (bool by_go : {false, true}) {
        SCOPED_TRACE(by_go ? "GO" : "native");
        const json waiting = benchmark();
        const std::string id = waiting["request_id"];
        testing::set_lane_completion(
            [](const std::string&, bool, core::u128, json) -> std::expected<ClosedRequest, std::string> {
                return std::unexpected(std::string("Action en cours incoherente."));
            });
        if (by_go) {
            auto spent = accept_conversation_go(id, waiting["plan_sha256"].get<std::string>(), "GO");
            ASSERT_TRUE(spent);
            ::testing::internal::CaptureStderr();
            // Spending is separate from running: this hands the accepted action to a background
            // task, which reports to stderr because nobody waits for its result. The capture began
            // before it, or the line could be missed.
            spawn_lane_action_task(app_, *spent);
            std::string state;
            for (int i = 0; i < 600 && state != "failed"; ++i) {
                state = request_now(id)["state"];
                if (state != "failed") std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // the line is written before the lane is freed
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "Action Control interrompu apres GO: Action en cours incoherente.\n");
        } else {
            app_.scripted().confirms = {true, true};
            ASSERT_TRUE(request_native_local_action_approval(app_, approval(waiting)));
            // The caller is still there on this road, so it gets the closing error as the answer.
            EXPECT_EQ(test::refusal_of(request_native_local_action_execution(app_, execution(waiting))),
                      "Action en cours incoherente.");
        }
        const json after = request_now(id);
        EXPECT_EQ(after["state"], "failed");
        EXPECT_EQ(after["result"]["success"], false);
        EXPECT_EQ(lane_test::with_session([](LaneSession& s) { return s.executing_request_id.has_value(); }), false);
    }
    EXPECT_TRUE(stop_local_action_lane());
}

}  // namespace
}  // namespace korvanta::action_lane
