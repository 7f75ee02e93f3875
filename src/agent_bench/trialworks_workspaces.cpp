// Worker sandbox batches, their commands and the pilot hand-out.
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_sandbox.hpp"

namespace korvanta::agent_bench {

namespace {
using nlohmann::json;
std::unexpected<std::string> not_ready() { return std::unexpected(std::string("Sandbox TrialWorks indisponible.")); }
std::mutex& workspaces_mutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

WorkspacesLockGuard::WorkspacesLockGuard(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}
WorkspacesLockGuard::~WorkspacesLockGuard() = default;

std::expected<WorkspacesLockGuard, std::string> lock_trialworks_workspaces() {
    return WorkspacesLockGuard(std::unique_lock(workspaces_mutex()));
}

nlohmann::ordered_json to_json(const PreparedPilotWorkspace& w) {
    nlohmann::ordered_json out;
    out["batch_id"] = w.batch_id;
    out["experiment_digest"] = w.experiment_digest;
    out["protocol_digest"] = w.protocol_digest;
    out["stack_key"] = w.stack_key;
    out["public_seed"] = w.public_seed;
    return out;
}

std::expected<PreparedPilotWorkspace, std::string> prepare_pilot_workspace_in(const std::filesystem::path&,
                                                                              const std::filesystem::path&,
                                                                              std::optional<std::string>) {
    return not_ready();
}

std::expected<PreparedPilotWorkspace, std::string> prepare_pilot_workspace(const std::filesystem::path&,
                                                                           std::optional<std::string>) {
    return not_ready();
}

}  // namespace korvanta::agent_bench
