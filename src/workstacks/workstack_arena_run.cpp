/*
 * Drives one pilot from the prepared workspace to the unsealed receipt, as a fixed sequence in
 * which the first failing step ends the run with its message. The workspace is tied to the
 * experiment and the reference pilot before the tool starts. The contract is hashed on both sides
 * of the tool's run, and the submission is read only once the two hashes agree. The submission's
 * digest then goes to the static gate and the browser evaluation, so both are held to the same
 * files. Measurements gathered on the way become the receipt's facts.
 */
#include "workstacks/workstack_arena_run.hpp"

#include <string>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "core/document_checks.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "workstacks/login_shell.hpp"

namespace korvanta::workstacks {

namespace fs = std::filesystem;
namespace ab = agent_bench;
using nlohmann::json;

// The literals join into one string, which is both hashed for the receipt and handed to the tool.
// Any edit, even to a space, therefore changes prompt_sha256. The contract's name is written out
// here and has to stay equal to kArenaRunContractFile.
const std::string_view kCodexPilotPrompt =
    "You are the Codex CLI worker for the public Korvanta TrialWorks Dezize Dara v1 pilot.\n"
    "Read .korvanta-run-contract.json, index.html, styles.css and game.js in the current disposable workspace.\n"
    "Implement the complete public task and every visible check described by the run contract.\n"
    "Modify only index.html, styles.css and game.js.\n"
    "Do not modify .korvanta-run-contract.json and do not create any file or directory.\n"
    "Use no external dependency, remote URL, network call, iframe, form or embedded object.\n"
    "Keep deterministic behavior for every supplied seed and support keyboard, mouse and touch.\n"
    "Do not inspect environment variables or files outside the current workspace.\n"
    "Do not access another repository or publish, merge, commit, install or download anything.\n"
    "Finish the implementation in the workspace, perform only local checks, then stop.";

namespace {

// The contract is small; anything larger is refused like a read error.
constexpr std::size_t kContractMaxBytes = 524'288;

// The contract's SHA-256, or the system's (or the reader's) text; the file
// is opened without following a link.
std::expected<std::string, std::string> contract_digest(const fs::path& workspace) {
    auto bytes = core::read_file_capped(workspace / kArenaRunContractFile, kContractMaxBytes);
    if (!bytes) return std::unexpected(std::move(bytes).error().message);
    return core::sha256_hex(*bytes);
}

}  // namespace

std::expected<void, std::string> judge_codex_outcome(const CodexRunOutcome& outcome) {
    using namespace arena_msg;
    // Tested before success, so a run that overran its output is refused even when the tool itself
    // succeeded.
    if (outcome.output_budget_exceeded) return ab::refusal(kOutputBudget);
    if (outcome.succeeded) return {};
    if (outcome.timed_out) return ab::refusal(kTimeBudget);
    // The login shell ended before it started the tool.
    // The launch script's own refusals only: a profile that exits 125 or
    // 127 is a login shell that ended.
    if (!outcome.tool_reached) {
        // The shell's exit code is quoted only when neither silenced output nor one of the two
        // known launch refusals accounts for the end.
        if (outcome.output_silenced) return std::unexpected(login_shell_silenced_text());
        if (outcome.launch_refused == kToolFolderUnreachable) return ab::refusal(kFolderUnreachable);
        if (outcome.launch_refused == kToolNotOnPath) return ab::refusal(kNotOnLoginPath);
        return std::unexpected(login_shell_ended_text(outcome.exit_code));
    }
    // What the tool said last, after the refusal.
    const std::string said = tool_last_lines(outcome);
    const auto with_said = [&](std::string_view refusal) {
        if (said.empty()) return ab::refusal(refusal);
        return ab::refusal(std::string(refusal) + " Dernières lignes de l'outil : « " + core::echoed_text(said) + " ».");
    };
    // The same last lines pick the refusal and are quoted after it, so the reader sees the words
    // the choice was based on.
    return with_said(says_sign_in_missing(said) ? kSignInRefused : kRunFailed);
}

std::expected<json, std::string> run_codex_solo_pilot(const CodexSoloPilotInput& input,
                                                      const CodexSoloEndpoints& endpoints) {
    using namespace arena_msg;
    const json& experiment = input.trialworks_result;
    const json& pilot = input.reference_pilot_result;

    const ab::PreparedPilotWorkspace workspace =
        KVH_TRY(ab::prepare_pilot_workspace(input.workspace, std::string(kArenaStackKey)));
    if (workspace.stack_key != kArenaStackKey) return ab::refusal(kNotCodexSoloWorkspace);
    const auto experiment_digest = core::json_text(core::json_at(experiment, "/experiment/integrity/digest"));
    if (!experiment_digest) return ab::refusal(kNoExperimentDigest);
    const auto protocol_digest = core::json_text(core::json_at(experiment, "/experiment/protocol_digest"));
    if (!protocol_digest) return ab::refusal(kNoProtocolDigest);
    // The workspace, the experiment and the reference pilot must all name one batch. The last test
    // may use the workspace's protocol digest because the second has already shown it equal to the
    // experiment's.
    const bool same_batch =
        workspace.experiment_digest == *experiment_digest && workspace.protocol_digest == *protocol_digest &&
        core::json_is_text(core::json_at(pilot, "/batch_ref/batch_id"), workspace.batch_id) &&
        core::json_is_text(core::json_at(pilot, "/batch_ref/experiment_digest"), *experiment_digest) &&
        core::json_is_text(core::json_at(pilot, "/batch_ref/protocol_digest"), workspace.protocol_digest);
    if (!same_batch) return ab::refusal(kOtherBatch);

    KVH_TRY(create_arena_workspace(input.evaluation));
    // Runs ahead of the tool, so a failed browser preflight ends the pilot before any Codex run is
    // spent.
    KVH_TRY(ab::run_browser_preflight(input.run_folder, endpoints.preflight));

    // Has to come after the workspace is prepared, which puts the contract in place, and before
    // the tool can write there.
    const std::string contract_before = KVH_TRY_PREFIXED(kContractUnreadable, contract_digest(input.workspace));

    const std::string prompt_sha256 = core::sha256_hex(kCodexPilotPrompt);
    // One value feeds both the command and the process runner, so the two limits cannot drift
    // apart. An override changes only these; the receipt still carries input.budget.
    const std::chrono::seconds budget = endpoints.codex_budget.value_or(input.time_budget);
    CodexCommand command = KVH_TRY(
        build_codex_command(input.workspace, input.candidate.environment, static_cast<std::uint64_t>(budget.count())));
    const CodexRunOutcome outcome =
        KVH_TRY(run_codex_process(std::move(command), kCodexPilotPrompt, budget, endpoints.codex));
    // An error from run_codex_process has already returned above; this judges a run that did
    // produce an outcome.
    KVH_TRY(judge_codex_outcome(outcome));

    const std::string contract_after = KVH_TRY_PREFIXED(kFinalContractUnreadable, contract_digest(input.workspace));
    // Compared by content hash, so rewriting the contract with identical bytes passes and a single
    // changed byte does not.
    if (contract_after != contract_before) return ab::refusal(kContractChanged);

    const ab::CandidateSubmission submission = KVH_TRY(ab::read_candidate_submission(input.workspace));

    const ab::StaticGateRun gate =
        KVH_TRY(ab::run_static_gate(input.run_folder, kArenaStaticGateLabel, endpoints.static_gate));
    if (gate.bound) return std::unexpected(ab::static_gate_bound_message(kArenaStaticGateLabel, *gate.bound));
    // Either condition alone refuses the submission: result lines that do not hold for this
    // digest, or a write test left behind. The classification below only chooses the message,
    // never whether to refuse.
    if (!ab::static_gate_lines_hold(gate, submission.digest) || gate.write_test_left) {
        // Refused by its checks; else it ended without judging, and what it showed is said.
        if (ab::classify_static_gate_run(gate, submission.digest) == ab::StaticGateVerdict::checks_failed)
            return ab::refusal(kStaticRefused);
        return ab::refusal(ab::static_gate_failure_detail(kArenaStaticGateLabel, gate, submission.digest));
    }

    json browser = KVH_TRY(ab::run_browser_evaluation(input.run_folder, submission.digest, endpoints.browser));

    // Holds references into the caller's input, so it must not outlive this call.
    const ArenaRunSources sources{.workstack = input.workstack,
                                  .capability_routing = input.capability_routing,
                                  .reference_pilot_result = pilot,
                                  .consent = input.consent,
                                  .budget = input.budget};
    ArenaRunFacts facts;
    facts.run_id = input.run_id;
    facts.selected_backend = input.backend;
    // These identifiers come from the workspace; the batch check above has already matched them
    // with the experiment and the reference pilot.
    facts.batch_id = workspace.batch_id;
    facts.experiment_digest = workspace.experiment_digest;
    facts.protocol_digest = workspace.protocol_digest;
    facts.stack_key = workspace.stack_key;
    facts.public_seed = workspace.public_seed;
    facts.candidate = input.candidate;
    facts.codex_duration_ms = outcome.duration_ms;
    facts.prompt_sha256 = prompt_sha256;
    facts.stdout_sha256 = outcome.stdout_stream.sha256;
    facts.stdout_bytes = outcome.stdout_stream.bytes;
    facts.stderr_sha256 = outcome.stderr_stream.sha256;
    facts.stderr_bytes = outcome.stderr_stream.bytes;
    facts.submission_bytes = submission.bytes_total;
    facts.submission_digest = submission.digest;
    facts.static_gate_duration_ms = gate.duration_ms;
    facts.browser_proof = std::move(browser);
    // Reached only when every step passed, so no receipt exists for a failed run. Sealing is left
    // to the caller.
    return build_arena_run_result(sources, facts);
}

}  // namespace korvanta::workstacks
