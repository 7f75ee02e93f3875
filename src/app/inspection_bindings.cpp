#include "app/bindings.hpp"
#include "inspection/machine_scan.hpp"
#include "inspection/runtime_watch.hpp"
#include "model_runtime/gpu_diagnostic.hpp"

namespace korvanta::app {

std::vector<CommandBinding> inspection_bindings() {
    return {
        async_command("scan_machine", inspection::scan_machine),
        async_command(
            "check_compatibility",
            [](const inspection::MachineScan& scan) { return inspection::check_compatibility(scan); },
            arg::record("scan", inspection::read_machine_scan_value)),
        // The GPU placement diagnostic is model_runtime's; the page lists its
        // cancel with the inspection commands.
        cancel_command("cancel_gpu_diagnostic", model_runtime::GPU_DIAGNOSTIC_CANCEL),
        async_command("get_runtime_watch", inspection::get_runtime_watch, inject::app),
        async_command("check_runtime_updates", inspection::check_runtime_updates, inject::app),
    };
}

}  // namespace korvanta::app
