#include "agent_policy/board_observer.hpp"
#include "app/bindings.hpp"

namespace korvanta::app {

namespace ap = agent_policy;

// The adapter policy catalogue, the agent runtime doctor and the board
// observer, in catalogue order.
std::vector<CommandBinding> agent_policy_bindings() {
    return {
        async_command("observe_planka_board", ap::observe_planka_board,
                      arg::record("request", ap::read_observe_planka_board_request)),
    };
}

}  // namespace korvanta::app
