#include "agent_policy/agent_adapter_policy.hpp"
#include "agent_policy/agent_runtime_doctor.hpp"
#include "agent_policy/board_observer.hpp"
#include "app/bindings.hpp"

namespace korvanta::app {

namespace ap = agent_policy;

// The adapter policy catalogue, the agent runtime doctor and the board
// observer, in catalogue order.
std::vector<CommandBinding> agent_policy_bindings() {
    return {
        instant_command("get_agent_adapter_policy_catalog", agent_policy::get_agent_adapter_policy_catalog),
        async_command("inspect_agent_runtime", ap::inspect_agent_runtime,
                      arg::record("request", ap::read_agent_runtime_doctor_request)),
        async_command("observe_planka_board", ap::observe_planka_board,
                      arg::record("request", ap::read_observe_planka_board_request)),
    };
}

}  // namespace korvanta::app
