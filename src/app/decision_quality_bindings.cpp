#include "app/bindings.hpp"
#include "core/cancel_flags.hpp"

namespace korvanta::app {

std::vector<CommandBinding> decision_quality_bindings() {
    std::vector<CommandBinding> out;
    out.push_back(bind_cancel_flag("cancel_decision_quality_bench", core::DECISION_QUALITY_CANCEL));
    return out;
}

}  // namespace korvanta::app
