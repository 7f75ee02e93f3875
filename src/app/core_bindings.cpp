/*
 * Declares the general commands: opening a link, writing the recipe file, reading the build
 * information and installing the WSL runtime.
 */
#include "app/bindings.hpp"
#include "core/build_info.hpp"
#include "core/external_links.hpp"
#include "core/wsl.hpp"
#include "model_runtime/install_progress.hpp"

namespace korvanta::app {

std::vector<CommandBinding> core_bindings() {
    return {
        sync_command("open_external_url", core::open_external_url, arg::text("url")),
        sync_command("write_windows_recipe_file", core::write_windows_recipe_file, arg::text("content")),
        instant_command("get_app_build_info", core::app_build_info),
        sync_command(
            "install_wsl_runtime",
            [](core::AppHandle& app) {
                // The installer takes a progress sink rather than the app handle, so the lambda
                // builds that sink from the app's events for each call.
                return core::install_wsl_runtime(model_runtime::install_progress_events(app.events()));
            },
            inject::app),
    };
}

}  // namespace korvanta::app
