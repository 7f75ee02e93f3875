/*
 * Runs one approved action through to its result document. The action runs first, the complete
 * step then closes the request, and the record step gets the receipt only if that closing
 * succeeded. A refused closing therefore returns an error with nothing appended, while a failed
 * append still returns a result and shows up only in its ledger member.
 */
#include "action_lane/lane_execution.hpp"

#include <chrono>
#include <cstdio>

#include "action_lane/action_receipt.hpp"
#include "core/try.hpp"

namespace korvanta::action_lane {

using nlohmann::json;

json ledger_summary(const std::expected<json, std::string>& appended) {
    // The append's own error text is dropped here; the result carries a fixed code instead.
    if (!appended) {
        return json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}};
    }
    // An absent or non-boolean member reads as false, so an append result of {"appended": true}
    // gives duplicate false.
    auto flag = [&](const char* name) {
        if (!appended->is_object()) return false;
        auto found = appended->find(name);
        return found != appended->end() && found->is_boolean() && found->get<bool>();
    };
    return json{{"appended", flag("appended")}, {"duplicate", flag("duplicate")}, {"error", nullptr}};
}

std::expected<json, std::string> execute_local_action(LaneActionPorts& ports, const ApprovedLocalAction& action,
                                                      const ExecutionSteps& steps) {
    const std::string request_id = action_request_id(action);
    const std::string plan_sha256 = action_plan_sha256(action);
    // A steady clock keeps wall-clock changes during a long action out of the elapsed time.
    const auto started = std::chrono::steady_clock::now();
    LaneActionOutcome outcome = run_lane_action(ports, action);
    const core::u128 elapsed = core::duration_ms(std::chrono::steady_clock::now() - started);
    auto closed = KVH_TRY(steps.complete(request_id, outcome.success, elapsed, std::move(outcome.outcome)));
    // Must come before the document below, which moves the receipt out of closed.
    const json ledger = ledger_summary(steps.record(closed.receipt));
    return json{
        {"schema", kExecutionResultSchema},
        {"contract_version", kLaneContractVersion},
        {"request_id", request_id},
        {"plan_sha256", plan_sha256},
        {"success", outcome.success},
        {"message", outcome.message},
        {"request", std::move(closed.view)},
        {"receipt", std::move(closed.receipt)},
        {"ledger", ledger},
    };
}

void report_go_execution(const std::expected<json, std::string>& executed) {
    if (!executed) {
        std::fprintf(stderr, "Action Control interrompu apres GO: %s\n", executed.error().c_str());
        std::fflush(stderr);
    }
}

}  // namespace korvanta::action_lane
