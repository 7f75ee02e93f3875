/*
 * Joins the feature lists into one table and packs its dispatch, its may-wait query and the state
 * registration into the command set the shell runs. Dispatch and the query go through the same
 * function-local table, which is built on first use; the states are registered separately.
 */
#include "app/command_table.hpp"

#include "app/bindings.hpp"
#include "contributions/parlavel_state.hpp"
#include "image/image_states.hpp"
#include "ledger/evidence_append.hpp"
#include "model_runtime/install_registry.hpp"
#include "shell/application.hpp"

namespace korvanta::app {

// Initialisation of the static is thread-safe and happens once. CommandTable cannot be copied, so
// callers share this object by reference.
const CommandTable& command_table() {
    // Every feature's list, in catalogue order.
    static const CommandTable table{
        core_bindings,
        inspection_bindings,
        model_runtime_bindings,
        measurements_bindings,
        decision_quality_bindings,
        image_bindings,
        account_bindings,
        contributions_bindings,
        agent_bench_bindings,
        workstacks_bindings,
        agent_policy_bindings,
        mcp_bridge_bindings,
        ledger_bindings,
        proofs_bindings,
        history_bindings,
        action_lane_bindings,
    };
    return table;
}

// Both by-value parameters are moved on and are gone even when the result is false, so a caller
// that answers an unknown name needs its own copy of reply.
bool dispatch_command(std::string_view name, nlohmann::json args, core::AppHandle& app, ReplyFn reply) {
    return command_table().dispatch(name, std::move(args), app, std::move(reply));
}

namespace {

// The comma fold runs left to right, so the order of the template arguments is the order of
// registration.
template <class... States>
void manage(core::ManagedStates& states) {
    (states.add<States>(States::kStateName), ...);
}

}  // namespace

void register_managed_states(core::ManagedStates& states) {
    manage<model_runtime::ActiveInstalls, contributions::ParlavelState, image::ImageBenchmarkState,
           image::ImageModelLibraryState>(states);
    // The export and the local revocation record their receipts in the ledger.
    if (auto* parlavel = states.find<contributions::ParlavelState>()) {
        // This has to follow manage, because find can only give a state that has been added.
        parlavel->recorder = ledger::make_parlavel_evidence_recorder();
    }
}

core::CommandSet application_commands() {
    return {dispatch_command, register_managed_states, [](std::string_view name) { return command_table().may_wait(name); }};
}

}  // namespace korvanta::app
