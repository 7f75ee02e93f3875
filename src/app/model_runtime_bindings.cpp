#include "app/bindings.hpp"
#include "model_runtime/benchmark_commands.hpp"
#include "model_runtime/install_operations.hpp"
#include "model_runtime/install_preflight.hpp"
#include "model_runtime/model_install.hpp"
#include "model_runtime/model_removal.hpp"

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
        async_command(
            "unload_ollama_model",
            [](const std::string& model, const std::optional<std::string>& runtime) {
                return model_runtime::unload_ollama_model(model, runtime);
            },
            arg::text("model"), arg::optional_text("runtime")),
        async_command(
            "preflight_ollama_install",
            [](const model_runtime::InstallPreflightRequest& request) {
                return model_runtime::preflight_ollama_install(request);
            },
            arg::record("request", model_runtime::read_install_preflight_request)),
        async_command(
            "install_ollama_model",
            [](core::AppHandle& app, model_runtime::ActiveInstalls& installs,
               const model_runtime::InstallModelRequest& request) {
                return model_runtime::pull_ollama_model(app, installs, request);
            },
            inject::app, inject::state<model_runtime::ActiveInstalls>(),
            arg::record("request", model_runtime::read_install_model_request)),
        sync_command(
            "cancel_ollama_install",
            [](core::AppHandle& app, model_runtime::ActiveInstalls& installs, const std::string& model) {
                return model_runtime::cancel_ollama_install(app, installs, model);
            },
            inject::app, inject::state<model_runtime::ActiveInstalls>(), arg::text("model")),
        async_command(
            "delete_ollama_model",
            [](core::AppHandle& app, const model_runtime::InstallModelRequest& request) {
                return model_runtime::delete_ollama_model(app, request);
            },
            inject::app, arg::record("request", model_runtime::read_install_model_request)),
        sync_command(
            "install_ollama_runtime", [](core::AppHandle& app) { return model_runtime::install_ollama_runtime(app); },
            inject::app),
    };
}

}  // namespace korvanta::app
