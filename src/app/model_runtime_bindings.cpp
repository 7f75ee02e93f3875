#include "app/bindings.hpp"
#include "model_runtime/install_operations.hpp"

namespace korvanta::app {

std::vector<CommandBinding> model_runtime_bindings() {
    return {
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
