#include "app/bindings.hpp"

namespace korvanta::app {

// The adapter policy catalogue, the agent runtime doctor and the board
// observer, in catalogue order.
std::vector<CommandBinding> agent_policy_bindings() {
    return {
    };
}

}  // namespace korvanta::app
