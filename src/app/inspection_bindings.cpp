#include "app/bindings.hpp"
#include "core/cancel_flags.hpp"

namespace korvanta::app {

std::vector<CommandBinding> inspection_bindings() {
    std::vector<CommandBinding> out;
    out.push_back(bind_cancel_flag("cancel_gpu_diagnostic", core::GPU_DIAGNOSTIC_CANCEL));
    return out;
}

}  // namespace korvanta::app
