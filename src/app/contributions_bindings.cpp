/*
 * Declares the contribution commands, which all work on the one ParlavelState that
 * register_managed_states adds. The two commands that take a token are async and run in a task;
 * the others run on the thread that dispatches them and have replied when dispatch returns.
 */
#include "app/bindings.hpp"
#include "contributions/contribution_commands.hpp"
#include "contributions/network_revocation.hpp"

namespace korvanta::app {

namespace c = contributions;

std::vector<CommandBinding> contributions_bindings() {
    // One injection entry serves every declaration below, so they all name the same state type.
    const auto parlavel = inject::state<c::ParlavelState>();
    // Each request has a reader of its own, so a change to what one command accepts leaves the
    // others alone. The status command reads no page argument.
    return {
        sync_command("prepare_benchmark_contribution", c::prepare_benchmark_contribution, inject::unused_app, parlavel,
                     arg::record("request", c::read_prepare_request)),
        sync_command("approve_benchmark_contribution", c::approve_benchmark_contribution, parlavel,
                     arg::record("request", c::read_approve_request)),
        sync_command("export_benchmark_contribution", c::export_benchmark_contribution, inject::unused_app, parlavel,
                     arg::record("request", c::read_export_request)),
        async_command("submit_benchmark_contribution_with_token", c::submit_benchmark_contribution_with_token,
                      inject::unused_app, parlavel, arg::record("request", c::read_network_submit_request)),
        async_command("revoke_benchmark_contribution_with_token", c::revoke_benchmark_contribution_with_token,
                      inject::unused_app, parlavel, arg::record("request", c::read_network_revoke_request)),
        sync_command("revoke_benchmark_contribution", c::revoke_benchmark_contribution, inject::unused_app, parlavel,
                     arg::record("request", c::read_revoke_request)),
        sync_command("rotate_parlavel_pseudonym", c::rotate_parlavel_pseudonym, inject::unused_app, parlavel,
                     arg::record("request", c::read_rotate_request)),
        sync_command("get_parlavel_status", c::get_parlavel_status, inject::unused_app, parlavel),
    };
}

}  // namespace korvanta::app
