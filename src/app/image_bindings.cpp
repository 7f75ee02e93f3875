/*
 * Declares the image commands in three groups: readiness and hand-off, model downloads, and the
 * image benchmark. The start, status and cancel commands of a long job share a managed state,
 * ImageModelLibraryState for downloads and ImageBenchmarkState for benchmarks, through which a
 * later call can reach an earlier run. Both states are added by register_managed_states. The file
 * also supplies the default model library settings.
 */
#include "app/bindings.hpp"
#include "image/image_benchmark.hpp"
#include "image/image_benchmark_run.hpp"
#include "image/image_install_handoff.hpp"
#include "image/image_readiness.hpp"
#include "image/image_runtime_probe.hpp"
#include "image/image_states.hpp"
#include "image/model_catalog.hpp"
#include "image/model_download.hpp"
#include "image/model_download_state.hpp"
#include "image/model_install_plan.hpp"
#include "image/model_inventory.hpp"
#include "image/model_verification.hpp"
#include "image/workflow_pack.hpp"

namespace korvanta::image {

// The model library's settings a command gets when its declaration passes none.
const ModelLibrarySettings& declared_default(std::type_identity<ModelLibrarySettings>) {
    // The std::type_identity parameter carries no data and only selects this overload. Its
    // template argument makes the namespace of ModelLibrarySettings an associated one, so an
    // unqualified call from a template elsewhere can find the function by argument-dependent
    // lookup. The result is a reference, so the settings are not copied here.
    return model_library_settings();
}

}  // namespace korvanta::image

namespace korvanta::app {

std::vector<CommandBinding> image_bindings() {
    using image::ImageModelLibraryState;
    // Shared by the install's prepare and start and by the verify and remove commands, so a change
    // to this reader changes what all four accept.
    const auto model_request = arg::record("request", image::read_image_model_request);
    // Prepare and start read the benchmark request with the same reader, so a request that one can
    // read is not refused by the other over its form.
    const auto benchmark_request = arg::record("request", image::read_image_benchmark_request);
    // The runId is optional when asking for the status of a download or benchmark but required
    // when cancelling one, so a cancel has to name its run. The two cancels differ in kind: the
    // download's is an instant command, while the pending benchmark's is async and replies from
    // its task. Removing a model injects the same library state as starting an install, whereas
    // preparing and verifying do without it.
    return {
        // Readiness, hand-off and probe.
        sync_command("assess_image_readiness", image::assess_image_readiness,
                     arg::record("request", image::read_image_readiness_request)),
        sync_command("prepare_image_install_handoff", image::prepare_image_install_handoff,
                     arg::record("request", image::read_image_install_handoff_request)),
        async_command("launch_official_comfyui_handoff", image::launch_official_comfyui_handoff, inject::app),
        async_command("probe_comfyui_runtime", image::probe_comfyui_runtime,
                      arg::record("request", image::read_image_runtime_probe_request)),
        // Model downloads.
        instant_command("get_comfyui_model_catalog", image::get_comfyui_model_catalog),
        async_command("inspect_comfyui_model_library", image::inspect_comfyui_model_library),
        async_command("prepare_comfyui_model_install", image::prepare_comfyui_model_install, model_request),
        async_command("start_comfyui_model_install", image::start_comfyui_model_install, inject::app,
                      inject::state<ImageModelLibraryState>(), model_request),
        instant_command("get_comfyui_model_download", image::get_comfyui_model_download,
                     inject::state<ImageModelLibraryState>(), arg::optional_text("runId")),
        instant_command("cancel_comfyui_model_download", image::cancel_comfyui_model_download,
                     inject::state<ImageModelLibraryState>(), arg::text("runId")),
        async_command("verify_comfyui_catalog_model", image::verify_comfyui_catalog_model, model_request),
        async_command("remove_comfyui_catalog_model", image::remove_comfyui_catalog_model, inject::app,
                      inject::state<ImageModelLibraryState>(), model_request),
        async_command("export_comfyui_workflow_pack", image::export_comfyui_workflow_pack, inject::unused_app,
                      arg::record("request", image::read_image_workflow_export_request)),
        // Image benchmark.
        async_command("prepare_comfyui_image_benchmark", image::prepare_comfyui_image_benchmark, benchmark_request),
        async_command("start_comfyui_image_benchmark", image::start_comfyui_image_benchmark, inject::app,
                      inject::state<image::ImageBenchmarkState>(), benchmark_request),
        instant_command("get_comfyui_image_benchmark", image::get_comfyui_image_benchmark,
                     inject::state<image::ImageBenchmarkState>(), arg::optional_text("runId")),
        async_command("cancel_pending_comfyui_image_benchmark", image::cancel_pending_comfyui_image_benchmark,
                      inject::state<image::ImageBenchmarkState>(), arg::text("runId")),
    };
}

}  // namespace korvanta::app
