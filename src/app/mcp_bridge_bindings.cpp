#include "app/bindings.hpp"
#include "mcp_bridge/capability_bridge.hpp"

namespace korvanta::app {

namespace mb = mcp_bridge;

// The local capability bridge's start, status and stop, in catalogue order.
std::vector<CommandBinding> mcp_bridge_bindings() {
    return {
        async_command("start_local_capability_bridge", mb::start_local_capability_bridge, inject::app,
                      arg::record("request", mb::read_local_capability_bridge_request)),
        sync_command("get_local_capability_bridge_status", mb::get_local_capability_bridge_status),
        sync_command("stop_local_capability_bridge", mb::stop_local_capability_bridge),
    };
}

}  // namespace korvanta::app
