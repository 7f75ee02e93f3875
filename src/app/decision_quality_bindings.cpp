/*
 * Declares the decision quality benchmark as an async command, next to a cancel command that does
 * no more than raise the flag DECISION_QUALITY_CANCEL.
 */
#include "app/bindings.hpp"
#include "decision_quality/bench_command.hpp"
#include "decision_quality/quality_bench.hpp"

namespace korvanta::app {

std::vector<CommandBinding> decision_quality_bindings() {
    return {
        async_command("run_decision_quality_bench", decision_quality::run_decision_quality_bench, inject::app,
                      arg::record("request", decision_quality::read_decision_quality_request)),
        cancel_command("cancel_decision_quality_bench", decision_quality::DECISION_QUALITY_CANCEL),
    };
}

}  // namespace korvanta::app
