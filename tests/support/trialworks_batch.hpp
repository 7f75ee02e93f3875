#pragma once
// A real worker sandbox batch in a temporary data folder, made from fixture
// documents that pass their checks: a compile result of the workstack and
// router fixtures (protocol ready, the default stacks) and an isolation
// result of a passing canary run on this platform. For the suites that hand
// workspaces out (the sandbox's own, the reference pilot's).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "support/trialworks_fixtures.hpp"

namespace korvanta::test::trialworks {

inline constexpr std::uint64_t kBatchCreatedAtMs = 1783000020000;

// The compile result as the page holds it; `stacks` and `seed_count` as the
// compile request takes them (none: the compiler's defaults).
inline json compile_result(std::optional<std::vector<std::string>> stacks = std::nullopt,
                           std::optional<std::uint64_t> seed_count = std::nullopt) {
    const json plan = workstack();
    json request{{"schema", "korvanta.trialworks_compile_request.v1"},
                 {"benchmark_id", "dezize-dara-v1"},
                 {"workstack", plan},
                 {"capability_routing", router_result(plan)}};
    if (stacks) request["candidate_stacks"] = *stacks;
    if (seed_count) request["seed_count"] = *seed_count;
    auto read = agent_bench::read_compile_request(request);
    if (!read) return json();
    auto result = agent_bench::compile_trialworks_experiment_with(std::nullopt, *read, 1783000010000);
    if (!result) return json();
    return json::parse(agent_bench::to_json(*result).dump());
}

// The prepare request around a compile result.
inline json prepare_request(const json& result = compile_result(), std::optional<bool> replace = std::nullopt) {
    json request{{"schema", "korvanta.trialworks_worker_sandbox_prepare_request.v1"}, {"trialworks_result", result}};
    if (replace) request["replace_existing"] = *replace;
    return request;
}

// Prepares and activates a batch in `data_dir` (the nonce from `nonce_byte`,
// so two calls with different bytes give two batches); the receipt, or the
// message of the step that refused.
inline std::expected<json, std::string> prepare_batch(const std::filesystem::path& data_dir,
                                                      const json& request = prepare_request(),
                                                      std::uint8_t nonce_byte = 7) {
    auto read = agent_bench::parse_prepare_sandbox_request(request);
    if (!read) return std::unexpected("reader: " + read.error());
    std::array<std::uint8_t, 16> nonce{};
    nonce.fill(nonce_byte);
    auto prepared = agent_bench::prepare_worker_sandbox_in(data_dir, *read, kBatchCreatedAtMs, nonce);
    if (!prepared) return std::unexpected(prepared.error());
    return prepared->receipt.get();
}

// An isolation result that passes validate_isolation_probe_result and
// require_wsl_bwrap_backend on this build: a passing canary run judged on
// the platform's sandbox, sealed.
inline json isolation_result(const core::SandboxPlatform& platform = core::kSandboxPlatform) {
    agent_bench::CanaryRun run{.executed = true,
                               .timed_out = false,
                               .exit_code = 0,
                               .stdout_text = "backend_version=bubblewrap 0.8.0\n"
                                              "host_user=user:[1]\nhost_mnt=mnt:[2]\nhost_net=net:[3]\n"
                                              "host_pid=pid:[4]\nmarker=trialworks-isolation-ok\n"
                                              "inside_user=user:[11]\ninside_mnt=mnt:[12]\ninside_net=net:[13]\n"
                                              "inside_pid=pid:[14]\nhost_root_hidden=true\n",
                               .workspace_write = true,
                               .sentinel_unchanged = true};
    const json native = agent_bench::unavailable_isolation_candidate(agent_bench::kNativeCandidateId, "Windows natif",
                                                                     "windows_native",
                                                                     "no_supported_native_isolation_backend");
    json document = agent_bench::build_isolation_document(
        json::array({native, agent_bench::judge_canary_run(run, platform)}), 1783000015000,
        platform.host_environment);
    (void)agent_bench::seal_trialworks_integrity(document);
    return document;
}

}  // namespace korvanta::test::trialworks
