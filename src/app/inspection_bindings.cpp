/*
 * Declares the machine scan, compatibility check, GPU diagnostic and runtime watch commands. All
 * are async except the diagnostic's cancel, which raises GPU_DIAGNOSTIC_CANCEL.
 */
#include "app/bindings.hpp"
#include "inspection/gpu_diagnostic.hpp"
#include "inspection/machine_scan.hpp"
#include "inspection/runtime_watch.hpp"

namespace korvanta::app {

std::vector<CommandBinding> inspection_bindings() {
    // The compatibility check does not get its scan from a managed state: the page passes one in
    // as the "scan" record.
    return {
        async_command("scan_machine", inspection::scan_machine),
        async_command("check_compatibility", inspection::check_compatibility,
                      arg::record("scan", inspection::read_machine_scan_value)),
        async_command("probe_gpu_diagnostic", inspection::probe_gpu_diagnostic,
                      arg::record("request", inspection::read_gpu_diagnostic_request)),
        cancel_command("cancel_gpu_diagnostic", inspection::GPU_DIAGNOSTIC_CANCEL),
        async_command("get_runtime_watch", inspection::get_runtime_watch, inject::app),
        async_command("check_runtime_updates", inspection::check_runtime_updates, inject::app),
    };
}

}  // namespace korvanta::app
