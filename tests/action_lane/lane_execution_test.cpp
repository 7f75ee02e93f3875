/*
 * Runs execute_local_action against fake ports and recording callbacks, then compares the order of
 * its steps and the JSON it returns. ExportPorts decides whether the export succeeds, and steps()
 * builds the closing and ledger callbacks, which both write into one Recorded that the test reads
 * after the call. The closing has to run before the ledger step, because the receipt given to the
 * ledger is the one the closing returned. A Recorded must outlive the steps made from it, since
 * they hold it by reference.
 */
#include "action_lane/lane_execution.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvanta::action_lane;
using nlohmann::json;

// The export's own refusal and success, nothing else of the machine.
struct ExportPorts final : LaneActionPorts {
    bool refuse = false;
    std::expected<json, std::string> install_preflight(std::string_view, std::string_view) override {
        return std::unexpected("unused");
    }
    std::expected<korvanta::model_runtime::InstallModelResult, std::string> pull(
        const korvanta::model_runtime::InstallModelRequest&) override {
        return std::unexpected("unused");
    }
    bool installed(std::string_view, std::string_view) override { return false; }
    std::expected<korvanta::model_runtime::BenchmarkResult, std::string> benchmark(
        const korvanta::model_runtime::BenchmarkRequest&) override {
        return std::unexpected("unused");
    }
    // Ignores the action, so the refuse flag alone decides the outcome. The refusal's words differ
    // from the message the refused case expects, so a result that passed the port's text on as its
    // message would fail.
    std::expected<json, std::string> export_report(const ExportReportAction&) override {
        if (refuse) return std::unexpected("Un export portant ce nom existe deja.");
        return json{{"success", true}, {"bytes_written", 4}, {"content", "never copied"}};
    }
};

// Filled by position, so the order has to follow the members of ExportReportAction. The first two
// values come back as request_id and plan_sha256 in the result.
const ExportReportAction kReportAction{"larq-7", "plan-7", "markdown", "r.md", "downloads", "# R\n", "d"};

struct Recorded {
    std::vector<std::string> calls;
    std::optional<json> outcome;
};

ExecutionSteps steps(Recorded& seen, std::expected<json, std::string> appended,
                     std::optional<std::string> refuse_closing = std::nullopt) {
    ExecutionSteps out;
    // Takes refuse_closing by copy because the callback runs after steps() has returned. The call
    // is noted before the refusal, so a refused closing still leaves its entry in calls.
    out.complete = [&seen, refuse_closing](const std::string& id, bool success, korvanta::core::u128,
                                           json outcome) -> std::expected<ClosedRequest, std::string> {
        seen.calls.push_back("complete " + id + (success ? " ok" : " failed"));
        seen.outcome = std::move(outcome);
        if (refuse_closing) return std::unexpected(*refuse_closing);
        return ClosedRequest{json{{"request_id", id}, {"state", success ? "completed" : "failed"}},
                             json{{"receipt_id", "lar-1"}}};
    };
    out.record = [&seen, appended](const json& receipt) {
        seen.calls.push_back("record " + receipt["receipt_id"].get<std::string>());
        return appended;
    };
    return out;
}

TEST(LaneExecution, ResultDocumentAndLedgerSummary) {
    struct Case {
        const char* name;
        bool refuse_export;
        std::expected<json, std::string> appended;
        bool success;
        std::string message;
        json ledger;
    };
    // The second row's ledger answer has no appended member, and the summary is expected to read
    // that as false. In the third both the export and the ledger fail, yet a result is still
    // expected, with success false and a fixed error code.
    const std::vector<Case> cases = {
        {"written, appended", false, json{{"appended", true}, {"duplicate", false}}, true,
         "Rapport exporté par la Vovaz Action Lane.",
         json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}},
        {"written, a duplicate with a member missing", false, json{{"duplicate", true}}, true,
         "Rapport exporté par la Vovaz Action Lane.",
         json{{"appended", false}, {"duplicate", true}, {"error", nullptr}}},
        {"refused by the export, the ledger refusing the receipt", true,
         std::unexpected("Execution Vovaz Action Lane non prouvee."), false,
         "Export refuse ou interrompu par le noyau local.",
         json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportPorts ports;
        ports.refuse = c.refuse_export;
        Recorded seen;
        auto result = execute_local_action(ports, kReportAction, steps(seen, c.appended));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(seen.calls, (std::vector<std::string>{std::string("complete larq-7 ") + (c.success ? "ok" : "failed"),
                                                        "record lar-1"}));
        EXPECT_EQ((*result)["schema"], "korvanta.local_action_execution_result.v0");
        EXPECT_EQ((*result)["contract_version"], "2026-07-28-native-consent-v1");
        EXPECT_EQ((*result)["request_id"], "larq-7");
        EXPECT_EQ((*result)["plan_sha256"], "plan-7");
        EXPECT_EQ((*result)["success"], c.success);
        EXPECT_EQ((*result)["message"], c.message);
        EXPECT_EQ((*result)["request"]["state"], c.success ? "completed" : "failed");
        EXPECT_EQ((*result)["receipt"], (json{{"receipt_id", "lar-1"}}));
        EXPECT_EQ((*result)["ledger"], c.ledger);
        // The nine members are the ones compared above, so an extra one in the document would fail
        // here.
        EXPECT_EQ(result->size(), 9u);
        // The default of true makes an absent member fail the refused row, where false is
        // expected.
        EXPECT_EQ(seen.outcome->value("success", true), c.success);
        // the appender's own message is not passed on
        EXPECT_EQ(result->dump().find("non prouvee"), std::string::npos);
    }
}

TEST(LaneExecution, ARefusedClosingIsTheOnlyErrorAndGoesToStandardError) {
    ExportPorts ports;
    Recorded seen;
    auto result = execute_local_action(ports, kReportAction, steps(seen, json::object(), "Action en cours incoherente."));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Action en cours incoherente.");
    // The export itself succeeded, hence "ok"; the lack of a record entry shows that the ledger
    // step is skipped once the closing is refused.
    EXPECT_EQ(seen.calls, std::vector<std::string>{"complete larq-7 ok"});

    ::testing::internal::CaptureStderr();
    // One capture covers both calls and is compared whole, so the second, which gets a value, must
    // write nothing.
    report_go_execution(result);
    report_go_execution(json{{"success", true}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Action Control interrompu apres GO: Action en cours incoherente.\n");
}

}  // namespace
