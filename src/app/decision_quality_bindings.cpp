#include "app/bindings.hpp"
#include "decision_quality/quality_bench.hpp"

namespace korvanta::app {

std::vector<CommandBinding> decision_quality_bindings() {
    return {
        cancel_command("cancel_decision_quality_bench", decision_quality::DECISION_QUALITY_CANCEL),
    };
}

}  // namespace korvanta::app
