#include "app/bindings.hpp"
#include "contributions/contribution_commands.hpp"
#include "contributions/network_revocation.hpp"

namespace korvanta::app {

namespace c = contributions;

std::vector<CommandBinding> contributions_bindings() {
    const auto parlavel = inject::state<c::ParlavelState>();
    return {
        sync_command(
            "prepare_benchmark_contribution",
            [](core::AppHandle&, c::ParlavelState& state, const c::PrepareContributionRequest& request) {
                return c::prepare_benchmark_contribution(state, request);
            },
            inject::app, parlavel, arg::record("request", c::read_prepare_request)),
        sync_command(
            "approve_benchmark_contribution",
            [](c::ParlavelState& state, const c::ApproveContributionRequest& request) {
                return c::approve_benchmark_contribution(state, request);
            },
            parlavel, arg::record("request", c::read_approve_request)),
        sync_command(
            "export_benchmark_contribution",
            [](core::AppHandle&, c::ParlavelState& state, const c::ExportContributionRequest& request) {
                return c::export_benchmark_contribution(state, request);
            },
            inject::app, parlavel, arg::record("request", c::read_export_request)),
        async_command(
            "submit_benchmark_contribution_with_token",
            [](core::AppHandle&, c::ParlavelState& state, const c::SubmitContributionNetworkRequest& request) {
                return c::submit_benchmark_contribution_with_token(state, request);
            },
            inject::app, parlavel, arg::record("request", c::read_network_submit_request)),
        async_command(
            "revoke_benchmark_contribution_with_token",
            [](core::AppHandle&, c::ParlavelState& state, const c::RevokeContributionNetworkRequest& request) {
                return c::revoke_benchmark_contribution_with_token(state, request);
            },
            inject::app, parlavel, arg::record("request", c::read_network_revoke_request)),
        sync_command(
            "revoke_benchmark_contribution",
            [](core::AppHandle&, c::ParlavelState& state, const c::RevokeContributionRequest& request) {
                return c::revoke_benchmark_contribution(state, request);
            },
            inject::app, parlavel, arg::record("request", c::read_revoke_request)),
        sync_command(
            "rotate_parlavel_pseudonym",
            [](core::AppHandle&, c::ParlavelState& state, const c::RotatePseudonymRequest& request) {
                return c::rotate_parlavel_pseudonym(state, request);
            },
            inject::app, parlavel, arg::record("request", c::read_rotate_request)),
        sync_command(
            "get_parlavel_status",
            [](core::AppHandle&, c::ParlavelState& state) { return c::get_parlavel_status(state); }, inject::app,
            parlavel),
    };
}

}  // namespace korvanta::app
