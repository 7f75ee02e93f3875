#include "app/bindings.hpp"
#include "workstacks/capability_records.hpp"
#include "workstacks/capability_routing.hpp"
#include "workstacks/workstack_arena.hpp"
#include "workstacks/workstack_composer.hpp"
#include "workstacks/workstack_requests.hpp"
#include "workstacks/workstack_review.hpp"

namespace korvanta::app {

namespace ws = workstacks;

// The work-card composer, the capability router (its probes are blocking
// work, so async), the arena pilot (its body on the blocking pool), then the
// human review of an arena receipt.
std::vector<CommandBinding> workstacks_bindings() {
    return {
        sync_command("compile_work_card", ws::compile_work_card,
                     arg::record("request", ws::read_compile_work_card_request)),
        async_command("route_workstack_capabilities", ws::route_workstack_capabilities,
                      arg::record("request", ws::read_route_request)),
        async_command("run_workstack_arena_codex_pilot", ws::run_workstack_arena_codex_pilot, inject::unused_app,
                      arg::record("request", ws::read_arena_run_request)),
        sync_command("record_workstack_human_review", ws::record_workstack_human_review,
                     arg::record("request", ws::read_human_review_request)),
    };
}

}  // namespace korvanta::app
