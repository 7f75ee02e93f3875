/*
 * Builds the command table for local model work, from benchmark and chat to preflight, install,
 * cancel and delete. An entry ties a command name to its handler, to whatever is injected into it
 * and to the reader that decodes its argument.
 */
#include "app/bindings.hpp"
#include "model_runtime/benchmark_commands.hpp"
#include "model_runtime/checked_request.hpp"
#include "model_runtime/install_operations.hpp"
#include "model_runtime/install_preflight.hpp"
#include "model_runtime/model_install.hpp"
#include "model_runtime/model_removal.hpp"

namespace korvanta::app {

std::vector<CommandBinding> model_runtime_bindings() {
    namespace mr = model_runtime;
    // Two readers are shared: read_benchmark_call serves benchmark and chat, read_install_call
    // serves install and delete, so changing one affects both commands. Install and cancel receive
    // the same ActiveInstalls state, and cancel names its target by model text.
    return {
        async_command("benchmark_ollama", mr::benchmark_ollama, inject::app,
                      arg::record("request", mr::read_benchmark_call)),
        async_command("chat_ollama", mr::chat_ollama, arg::record("request", mr::read_benchmark_call)),
        async_command("unload_ollama_model", mr::unload_ollama_model, arg::text("model"),
                      arg::optional_text("runtime")),
        async_command("preflight_ollama_install", mr::preflight_ollama_install,
                      arg::record("request", mr::read_preflight_call)),
        async_command("install_ollama_model", mr::pull_ollama_model, inject::app,
                      inject::state<mr::ActiveInstalls>(), arg::record("request", mr::read_install_call)),
        sync_command("cancel_ollama_install", mr::cancel_ollama_install, inject::app,
                     inject::state<mr::ActiveInstalls>(), arg::text("model")),
        async_command("delete_ollama_model", mr::delete_ollama_model, inject::app,
                      arg::record("request", mr::read_install_call)),
        sync_command("install_ollama_runtime", mr::install_ollama_runtime, inject::app),
    };
}

}  // namespace korvanta::app
