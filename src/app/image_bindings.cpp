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

namespace korvanta::app {

std::vector<CommandBinding> image_bindings() {
    using image::ImageModelLibraryState;
    using image::ImageModelRequest;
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
        sync_command("get_comfyui_model_catalog", image::get_comfyui_model_catalog),
        async_command("inspect_comfyui_model_library", [] { return image::inspect_comfyui_model_library(); }),
        async_command(
            "prepare_comfyui_model_install",
            [](const ImageModelRequest& request) { return image::prepare_comfyui_model_install(request); },
            arg::record("request", image::read_image_model_request)),
        async_command(
            "start_comfyui_model_install",
            [](core::AppHandle& app, ImageModelLibraryState& state, const ImageModelRequest& request) {
                return image::start_comfyui_model_install(app, state, request);
            },
            inject::app, inject::state<ImageModelLibraryState>(),
            arg::record("request", image::read_image_model_request)),
        sync_command("get_comfyui_model_download", image::get_comfyui_model_download,
                     inject::state<ImageModelLibraryState>(), arg::optional_text("runId")),
        sync_command("cancel_comfyui_model_download", image::cancel_comfyui_model_download,
                     inject::state<ImageModelLibraryState>(), arg::text("runId")),
        async_command(
            "verify_comfyui_catalog_model",
            [](const ImageModelRequest& request) { return image::verify_comfyui_catalog_model(request); },
            arg::record("request", image::read_image_model_request)),
        async_command(
            "remove_comfyui_catalog_model",
            [](core::AppHandle& app, ImageModelLibraryState& state, const ImageModelRequest& request) {
                return image::remove_comfyui_catalog_model(app, state, request);
            },
            inject::app, inject::state<ImageModelLibraryState>(),
            arg::record("request", image::read_image_model_request)),
        async_command(
            "export_comfyui_workflow_pack",
            [](core::AppHandle&, const image::ImageWorkflowExportRequest& request) {
                return image::export_comfyui_workflow_pack(request);
            },
            inject::app, arg::record("request", image::read_image_workflow_export_request)),
        // Image benchmark.
        async_command(
            "prepare_comfyui_image_benchmark",
            [](const image::ImageBenchmarkRequest& request) { return image::prepare_comfyui_image_benchmark(request); },
            arg::record("request", image::read_image_benchmark_request)),
        async_command(
            "start_comfyui_image_benchmark",
            [](core::AppHandle& app, image::ImageBenchmarkState& state, const image::ImageBenchmarkRequest& request) {
                return image::start_comfyui_image_benchmark(app, state, request);
            },
            inject::app, inject::state<image::ImageBenchmarkState>(),
            arg::record("request", image::read_image_benchmark_request)),
        sync_command(
            "get_comfyui_image_benchmark",
            [](image::ImageBenchmarkState& state, const std::optional<std::string>& run_id) {
                return image::get_comfyui_image_benchmark(state, run_id);
            },
            inject::state<image::ImageBenchmarkState>(), arg::optional_text("runId")),
        async_command(
            "cancel_pending_comfyui_image_benchmark",
            [](image::ImageBenchmarkState& state, const std::string& run_id) {
                return image::cancel_pending_comfyui_image_benchmark(state, run_id);
            },
            inject::state<image::ImageBenchmarkState>(), arg::text("runId")),
    };
}

}  // namespace korvanta::app
