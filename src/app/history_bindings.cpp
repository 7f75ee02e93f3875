/*
 * Declares the history commands: import and list run on the dispatching thread, while the clear
 * runs in a task.
 */
#include "app/bindings.hpp"
#include "proofs/benchmark_history.hpp"

namespace korvanta::app {

// The long benchmark history's import, list and clear, in catalogue order.
std::vector<CommandBinding> history_bindings() {
    // A list dispatched straight after a clear may run before it, so wait for the clear's reply
    // when the order matters.
    return {
        sync_command("import_brevant_benchmark_history", proofs::import_brevant_benchmark_history, inject::unused_app,
                     arg::record_list("entries", proofs::read_history_entry_value)),
        sync_command("list_brevant_benchmark_history", proofs::list_brevant_benchmark_history, inject::unused_app,
                     arg::optional_count("limit")),
        async_command("clear_brevant_benchmark_history", proofs::clear_brevant_benchmark_history, inject::app),
    };
}

}  // namespace korvanta::app
