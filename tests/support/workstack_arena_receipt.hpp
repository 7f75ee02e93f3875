/*
 * Builds a workstack arena receipt in layers: facts() describes one finished run,
 * unsealed_receipt() joins it to the workstack, routing, pilot, consent and budget documents, and
 * sealed_receipt() seals the outcome. Digests are hashes of fixed words, so repeated calls agree.
 * reference_pilot() and facts() spell out the same backend, batch id, experiment and protocol
 * digests and seed separately, so a change to one needs the same change in the other.
 */
#pragma once
// An arena receipt as a passed pilot on this platform seals it: the workstack
// and router fixtures, a sealed reference pilot result, the consent and
// budget a run request carries, and the visible evaluation's passing proof.
// Shared by the workstack and app suites.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_bench/trialworks_runner.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"
#include "support/trialworks_fixtures.hpp"
#include "support/trialworks_proofs.hpp"
#include "workstacks/workstack_arena_result.hpp"

namespace korvanta::test::arena {

using nlohmann::json;

// Follows the build's platform: an environment of linux_native gives codex-cli:linux_native.
inline const std::string kCandidateId = "codex-cli:" + std::string(core::kSandboxPlatform.environment);
inline const std::string kSubmissionDigest = core::sha256_hex("submission");

inline json consent(const std::string& candidate_id = kCandidateId) {
    return json{{"confirmed", true},
                {"scope", "codex_cli_dezize_dara_pilot_v1"},
                {"candidate_id", candidate_id},
                {"vendor_cli_network_allowed", true},
                {"vendor_cli_quota_or_cost_unknown_accepted", true},
                {"disposable_workspace_write_allowed", true},
                {"generated_code_execution_allowed", true},
                {"original_repository_write_allowed", false},
                {"board_write_allowed", false},
                {"merge_allowed", false},
                {"publish_allowed", false},
                {"hidden_suite_allowed", false}};
}

// The limit is taken as json, so a test can also put null or text there; 524288 bytes are 512 KiB.
inline json budget(json seconds = 300) {
    return json{{"max_duration_seconds", std::move(seconds)}, {"max_attempts", 1}, {"max_output_bytes", 524288}};
}

// The reference pilot of the same batch, sealed by its own writer.
inline json reference_pilot() {
    const json pilot_consent{{"confirmed", true},
                             {"scope", "reference_worker_pilot_v1"},
                             {"network_access", false},
                             {"paid_api_allowed", false},
                             {"candidate_cli_allowed", false}};
    agent_bench::PilotFacts facts;
    facts.pilot_id = "twp-0123456789abcdef01234567";
    facts.host_environment = std::string(core::kSandboxPlatform.host_environment);
    facts.backend_id = std::string(core::kSandboxPlatform.backend_id);
    // Only the address is kept here, so pilot_consent must live until build_pilot_document() has
    // returned.
    facts.consent = &pilot_consent;
    facts.batch_id = "twsb-0123456789abcdef01234567";
    facts.experiment_digest = core::sha256_hex("experiment");
    facts.protocol_digest = core::sha256_hex("protocol");
    // The hash of the seed's decimal text, where facts() gives the same seed as the number 1337.
    facts.public_seed_sha256 = core::sha256_hex("1337");
    facts.worker_duration_ms = 40;
    facts.evaluator_duration_ms = 41;
    facts.output_bytes = 4096;
    facts.submission_digest = core::sha256_hex("reference submission");
    json document = agent_bench::build_pilot_document(facts);
    // The document is sealed in place; value() throws if the sealing fails, so no unsealed pilot
    // is returned.
    agent_bench::seal_pilot_result_integrity(document).value();
    return document;
}

inline workstacks::ArenaRunFacts facts() {
    workstacks::ArenaRunFacts out;
    out.run_id = "wsa-0123456789abcdef01234567";
    out.selected_backend = std::string(core::kSandboxPlatform.backend_id);
    out.batch_id = "twsb-0123456789abcdef01234567";
    out.experiment_digest = core::sha256_hex("experiment");
    out.protocol_digest = core::sha256_hex("protocol");
    out.stack_key = "codex-solo";
    out.public_seed = 1337;
    out.candidate = {kCandidateId, "Codex CLI", std::string(core::kSandboxPlatform.environment), "0.46.0"};
    // 61.25 seconds, well within the 300 that budget() grants by default.
    out.codex_duration_ms = 61250;
    out.prompt_sha256 = core::sha256_hex("prompt");
    out.stdout_sha256 = core::sha256_hex("stdout");
    out.stdout_bytes = 2048;
    out.stderr_sha256 = core::sha256_hex("stderr");
    out.stderr_bytes = 512;
    out.submission_bytes = 9000;
    out.submission_digest = kSubmissionDigest;
    out.static_gate_duration_ms = 800;
    // The proof names the same digest as submission_digest above; a test that changes one has to
    // change the other to keep them matching.
    out.browser_proof = trialworks_proofs::passing_browser_proof(kSubmissionDigest);
    return out;
}

// The unsealed receipt of the facts above.
inline json unsealed_receipt(const workstacks::ArenaRunFacts& run = facts()) {
    const json workstack = trialworks::workstack();
    const json routing = trialworks::router_result(workstack);
    const json pilot = reference_pilot();
    // Taken from the run and not from kCandidateId, so a run with another candidate still carries
    // a consent that names it.
    const json run_consent = consent(run.candidate.id);
    const json run_budget = budget();
    return workstacks::build_arena_run_result({workstack, routing, pilot, run_consent, run_budget}, run);
}

// Covers the default facts only; for a changed run, pass unsealed_receipt(run) to
// seal_arena_run_result().
inline json sealed_receipt() { return workstacks::seal_arena_run_result(unsealed_receipt()).value(); }

}  // namespace korvanta::test::arena
