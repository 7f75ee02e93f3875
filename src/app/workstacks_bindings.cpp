#include "app/bindings.hpp"
#include "workstacks/capability_records.hpp"
#include "workstacks/capability_routing.hpp"
#include "workstacks/workstack_composer.hpp"

namespace korvanta::app {

namespace ws = workstacks;

// The work-card composer, then the capability router (its probes are
// blocking work, so async).
std::vector<CommandBinding> workstacks_bindings() {
    return {
        sync_command("compile_work_card", ws::compile_work_card,
                     arg::record("request", ws::read_compile_work_card_request)),
        async_command("route_workstack_capabilities", ws::route_workstack_capabilities,
                      arg::record("request", ws::read_route_request)),
    };
}

}  // namespace korvanta::app
