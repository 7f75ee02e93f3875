#include "app/bindings.hpp"
#include "core/cancel_flags.hpp"
#include "inspection/machine_scan.hpp"

namespace korvanta::app {

std::vector<CommandBinding> inspection_bindings() {
    std::vector<CommandBinding> out;
    out.push_back(bind_async("scan_machine", {}, {}, [](const Call&) -> BodyResult {
        auto scan = inspection::scan_machine();
        if (!scan) return std::unexpected(scan.error());
        return inspection::to_json(*scan);
    }));
    out.push_back(bind_async("check_compatibility", {{"scan", "record"}}, {}, [](const Call& call) -> BodyResult {
        auto scan = call.record("scan", inspection::read_machine_scan_value);
        if (!scan) return std::unexpected(scan.error());
        auto verdict = inspection::check_compatibility(*scan);
        if (!verdict) return std::unexpected(verdict.error());
        return nlohmann::ordered_json(*verdict);
    }));
    out.push_back(bind_cancel_flag("cancel_gpu_diagnostic", core::GPU_DIAGNOSTIC_CANCEL));
    return out;
}

}  // namespace korvanta::app
