#include "agent_policy/agent_adapter_policy.hpp"
#include "app/bindings.hpp"

namespace korvanta::app {

// The adapter policy catalogue, the agent runtime doctor and the board
// observer, in catalogue order.
std::vector<CommandBinding> agent_policy_bindings() {
    return {
        sync_command("get_agent_adapter_policy_catalog", agent_policy::get_agent_adapter_policy_catalog),
    };
}

}  // namespace korvanta::app
