/*
 * Builds the agent bench command list from small groups, each a function that returns its own
 * bindings. agent_bench_bindings calls the groups in turn and joins their entries, so a command's
 * place depends on the order of the groups and on its position inside its group. When a command is
 * called, its readers run first and its function receives the values they produced.
 */
#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_candidate.hpp"
#include "agent_bench/trialworks_finish_review.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "agent_bench/trialworks_runtime.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "agent_bench/trialworks_stack_compass.hpp"
#include "agent_bench/trialworks_stack_evaluation.hpp"
#include "agent_bench/trialworks_stack_kit.hpp"
#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "app/bindings.hpp"

namespace korvanta::app {

namespace ab = agent_bench;

namespace {

// Experiment compilation.
std::vector<CommandBinding> experiment_bindings() {
    // If read_compile_request refuses the page's value, its text is the answer and the compile
    // function is not called. The same holds for the other record arguments in these groups.
    return {
        sync_command("compile_trialworks_experiment", ab::compile_trialworks_experiment, inject::unused_app,
                     arg::record("request", ab::read_compile_request)),
    };
}

// The isolation probe and the Chromium preflight (a blocking job, so async).
std::vector<CommandBinding> isolation_bindings() {
    return {
        sync_command("probe_trialworks_isolation", ab::probe_trialworks_isolation, inject::unused_app,
                     arg::record("request", ab::read_isolation_request)),
        async_command("probe_trialworks_runtime", ab::probe_trialworks_runtime, inject::unused_app,
                      arg::record("request", ab::read_runtime_request)),
    };
}

// The Hidden Suite vault: seal, status, clear.
std::vector<CommandBinding> hidden_suite_bindings() {
    // Status and clear have no page argument, and unused_app passes nothing, so their functions
    // are called without values; if they declare trailing parameters, trailing_default fills them.
    return {
        sync_command("seal_trialworks_hidden_suite", ab::seal_trialworks_hidden_suite, inject::unused_app,
                     arg::record("request", ab::read_seal_hidden_suite_request)),
        sync_command("get_trialworks_hidden_suite_status", ab::get_trialworks_hidden_suite_status, inject::unused_app),
        sync_command("clear_trialworks_hidden_suite", ab::clear_trialworks_hidden_suite, inject::unused_app),
    };
}

// The worker sandbox: prepare, status, clear.
std::vector<CommandBinding> worker_sandbox_bindings() {
    // These are sync but not declared instant, so they may wait: the call runs them off the thread
    // that read it. Changing one to instant_command would need a function that never blocks.
    return {
        sync_command("prepare_trialworks_worker_sandbox", ab::prepare_trialworks_worker_sandbox, inject::unused_app,
                     arg::record("request", ab::parse_prepare_sandbox_request)),
        sync_command("get_trialworks_worker_sandbox_status", ab::get_trialworks_worker_sandbox_status,
                     inject::unused_app),
        sync_command("clear_trialworks_worker_sandbox", ab::clear_trialworks_worker_sandbox, inject::unused_app),
    };
}

// The reference pilot, then the local Ollama candidate (a run of minutes on
// its task: async).
std::vector<CommandBinding> pilot_bindings() {
    return {
        sync_command("run_trialworks_reference_pilot", ab::run_trialworks_reference_pilot, inject::unused_app,
                     arg::record("request", ab::read_pilot_request)),
        async_command("run_trialworks_ollama_candidate", ab::run_trialworks_ollama_candidate, inject::unused_app,
                      arg::record("request", ab::read_candidate_request)),
    };
}

// The stack arena: the compass, the finish review, the plan compile, the
// starter kit export, the artifact evaluation and the scoreboard.
std::vector<CommandBinding> stack_arena_bindings() {
    // The three async commands here take the application handle as their first argument, ahead of
    // the request. The compass and the plan only name it, and the scoreboard does not name it at
    // all, so its list of injected names is empty. Switching between these forms changes either
    // the arguments passed or the names the table reports.
    return {
        sync_command("compile_trialworks_stack_compass", ab::compile_trialworks_stack_compass, inject::unused_app,
                     arg::record("request", ab::read_stack_compass_request)),
        async_command("record_trialworks_stack_finish_review", ab::record_trialworks_stack_finish_review, inject::app,
                      arg::record("request", ab::read_finish_review_request)),
        sync_command("compile_trialworks_stack_plan", ab::compile_trialworks_stack_plan, inject::unused_app,
                     arg::record("request", ab::read_stack_plan_request)),
        async_command("export_trialworks_stack_starter", ab::export_trialworks_stack_starter, inject::app,
                      arg::record("request", ab::read_stack_starter_export_request)),
        async_command("evaluate_trialworks_stack_artifact", ab::evaluate_trialworks_stack_artifact, inject::app,
                      arg::record("request", ab::read_stack_run_request)),
        sync_command("compile_trialworks_stack_scoreboard", ab::compile_trialworks_stack_scoreboard,
                     arg::record("request", ab::read_stack_scoreboard_request)),
    };
}

}  // namespace

// Each group's list in catalogue order.
std::vector<CommandBinding> agent_bench_bindings() {
    std::vector<CommandBinding> out;
    // The braced list needs one common type, so each group must keep the same signature: no
    // parameters, returning a vector of bindings. A new group has to be added here to reach the
    // table. With 1, 2, 3, 3 and 2 entries ahead of it, the first stack arena command lands at
    // index 11.
    for (auto group : {experiment_bindings, isolation_bindings, hidden_suite_bindings, worker_sandbox_bindings,
                       pilot_bindings, stack_arena_bindings}) {
        // The vector returned by group() lives until this loop ends, so its elements can be moved
        // out instead of copied.
        for (CommandBinding& binding : group()) out.push_back(std::move(binding));
    }
    return out;
}

}  // namespace korvanta::app
