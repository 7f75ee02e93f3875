#include "app/bindings.hpp"
#include "model_runtime/benchmark_commands.hpp"
#include "model_runtime/install_operations.hpp"

namespace korvanta::app {

std::vector<CommandBinding> model_runtime_bindings() {
    return {
        async_command(
            "benchmark_ollama",
            [](core::AppHandle& app, const model_runtime::BenchmarkRequest& request) {
                return model_runtime::benchmark_ollama(app, request);
            },
            inject::app, arg::record("request", model_runtime::read_benchmark_request)),
        async_command(
            "chat_ollama",
            [](const model_runtime::BenchmarkRequest& request) { return model_runtime::chat_ollama(request); },
            arg::record("request", model_runtime::read_benchmark_request)),
        sync_command(
            "cancel_ollama_install",
            [](core::AppHandle& app, model_runtime::ActiveInstalls& installs, const std::string& model) {
                return model_runtime::cancel_ollama_install(app, installs, model);
            },
            inject::app, inject::state<model_runtime::ActiveInstalls>(), arg::text("model")),
        sync_command(
            "install_ollama_runtime", [](core::AppHandle& app) { return model_runtime::install_ollama_runtime(app); },
            inject::app),
    };
}

}  // namespace korvanta::app
