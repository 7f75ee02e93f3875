/*
 * Takes a chosen artifact folder through import and judging, and answers with a sealed run result,
 * a sealed failure receipt or a refusal text. The command entry point checks the request, asks for
 * the folder and a confirmation, then hands over to an evaluation that holds a process-wide lock,
 * judges a copy of the files in a fresh run folder and removes that folder before answering. The
 * stages form a fixed chain: the first one to stop it decides the receipt's stage, reason and
 * inconclusive flag. Digest, size and detail text gather in slots owned by the caller, so a
 * receipt can carry what was known when the chain stopped.
 */
#include "agent_bench/trialworks_stack_evaluation.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_stack_kit.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/app_paths.hpp"
#include "core/file_write.hpp"
#include "core/json_records.hpp"
#include "core/sandbox.hpp"
#include "core/small_file.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

namespace fs = std::filesystem;
using nlohmann::json;

namespace stack_evaluation_detail {

ArtifactImportFailure import_failure(std::string_view stage, std::string_view reason, bool inconclusive) {
    return ArtifactImportFailure{std::string(stage), std::string(reason), inconclusive};
}

// The inconclusive flag separates two kinds of stop: false blames the artifact itself, true says
// the evaluation could not reach a verdict on it.
std::unexpected<ArtifactImportFailure> failed(std::string_view stage, std::string_view reason, bool inconclusive) {
    return std::unexpected(import_failure(stage, reason, inconclusive));
}

std::unexpected<ArtifactImportFailure> workspace_unavailable() {
    return failed(kStageTemporaryWorkspace, kReasonWorkspaceUnavailable, true);
}
// Inconclusive, because a folder that cannot be read proves nothing about the artifact's contents.
std::unexpected<ArtifactImportFailure> folder_unreadable() {
    return failed(kStageArtifactImport, kReasonFolderUnreadable, true);
}
std::unexpected<ArtifactImportFailure> folder_contract_invalid() {
    return failed(kStageArtifactImport, kReasonFolderContractInvalid, false);
}
std::unexpected<ArtifactImportFailure> submission_contract_invalid() {
    return failed(kStageArtifactContract, kReasonSubmissionContractInvalid, false);
}

// Steps 2 and 3: the folder's entries, none a folder or a link, named
// exactly the three files.
std::expected<void, ArtifactImportFailure> check_artifact_listing(const fs::path& folder) {
    std::error_code error;
    // The error_code overloads keep filesystem failures out of the exception path, so each one can
    // become a receipt.
    fs::directory_iterator it(folder, error);
    if (error) return folder_unreadable();
    std::set<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return folder_unreadable();
        // symlink_status looks at the entry itself, so a link to a regular file is still seen as a
        // link and refused.
        const fs::file_status status = it->symlink_status(error);
        if (error) return folder_unreadable();
        // Other special entries, such as a FIFO, pass here and are turned away by the not_regular
        // case when the files are copied.
        if (fs::is_directory(status) || fs::is_symlink(status)) return folder_contract_invalid();
        std::string name = it->path().filename().string();
        if (!core::is_strict_utf8(name)) return folder_contract_invalid();
        names.insert(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop without
    // reaching the check inside it. Without this test a listing cut short would be compared as if
    // complete and blamed on the artifact.
    if (error) return folder_unreadable();
    const std::set<std::string> expected(kArtifactFileNames.begin(), kArtifactFileNames.end());
    // Set equality refuses a missing name and an extra one alike: the expected files plus a readme
    // give a larger set and fail.
    if (names != expected) return folder_contract_invalid();
    return {};
}

// Step 4: each file read without following a link or waiting on a FIFO,
// regular files only, never past what is left of the submission budget,
// and written new into the workspace.
std::expected<void, ArtifactImportFailure> copy_artifact_files(const fs::path& folder, const fs::path& workspace) {
    std::size_t total = 0;
    for (std::string_view name : kArtifactFileNames) {
        // The cap shrinks by what earlier files used, so the limit applies to the sum. The
        // subtraction cannot wrap, since each file read fits in what was left: if the first files
        // use the whole budget, the next one is read with a cap of 0.
        auto bytes = core::read_file_capped(folder / name, kCandidateSubmissionMaxBytes - total);
        if (!bytes) {
            switch (bytes.error().kind) {
                // Only these two cases are conclusive. A file that is missing by now, or whose
                // read fails, falls to the default and stays inconclusive.
                case core::FileReadError::Kind::not_regular: return folder_contract_invalid();
                case core::FileReadError::Kind::too_large: return submission_contract_invalid();
                default: return folder_unreadable();
            }
        }
        total += bytes->size();
        // The source was read by this point, so a failed write is put down to the workspace and
        // not to the artifact.
        if (!core::write_new_file(workspace / name, *bytes)) return workspace_unavailable();
    }
    return {};
}

// Step 5: the sealed run contract beside the three files.
std::expected<void, ArtifactImportFailure> write_run_contract(const fs::path& workspace, const json& plan,
                                                              std::string_view run_id, std::uint64_t started_at_ms) {
    auto contract = build_guided_run_contract(plan, run_id, started_at_ms);
    if (!contract) return workspace_unavailable();
    std::string text;
    // The JSON library throws when it serialises a string that is not valid UTF-8. Caught here,
    // that becomes an ordinary inconclusive failure and does not unwind past the caller's cleanup
    // step.
    try {
        text = guided_run_contract_text(*contract);
    } catch (const json::exception&) {
        return workspace_unavailable();
    }
    if (!core::write_new_file(workspace / kRunContractFileName, text)) return workspace_unavailable();
    return {};
}

// The steady clock does not jump when the system time is changed, so the measured duration cannot
// go negative.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    return core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - start));
}

std::uint64_t recorded_now_ms() { return core::to_json_u64(core::now_ms()); }

// How a gate stopped before its end is said: the bound that stopped it, or
// its time-out as the browser judges say theirs; nothing for a gate that
// ended by itself.
std::optional<std::string> gate_stop_message(const StaticGateRun& gate) {
    // The bound is tested first, so a gate that has both a bound and a time-out set is reported by
    // its bound.
    if (gate.bound) return static_gate_bound_message(kStaticGateArenaLabel, *gate.bound);
    if (gate.timed_out) return "L'" + std::string(kStaticGateArenaLabel) + std::string(browser_msg::kTimedOut);
    return std::nullopt;
}

}  // namespace stack_evaluation_detail

namespace sed = stack_evaluation_detail;

std::mutex& artifact_import_guard() {
    // Allocated once and never deleted, so the mutex stays valid for a thread still importing
    // while static objects are destroyed at exit. Initialisation of the local static is
    // thread-safe.
    static std::mutex* guard = new std::mutex();
    return *guard;
}

// The submission is read from the workspace copy, so an unreadable one points at the workspace and
// is inconclusive. An invalid one is the artifact's own breach and is conclusive.
ArtifactImportFailure classify_submission_error(const SubmissionFault& fault) {
    switch (fault.kind) {
        case SubmissionFault::Kind::unreadable:
            return sed::import_failure(kStageTemporaryWorkspace, kReasonWorkspaceUnavailable, true);
        case SubmissionFault::Kind::invalid: break;
    }
    return sed::import_failure(kStageArtifactContract, kReasonSubmissionContractInvalid, false);
}

// Expects run_folder to exist already and leaves its removal to the caller on every path. On
// failure, slots keep what was learned before the stop: no digest before the submission is read,
// digest and size from then on.
ArtifactImportOutcome run_artifact_static_evaluation(const fs::path& run_folder, const fs::path& artifact_folder,
                                                     const EvaluateTrialWorksStackArtifactRequest& request,
                                                     std::string_view run_id, const fs::path& data_dir,
                                                     ArtifactImportSlots& slots,
                                                     const StackEvaluationEndpoints& endpoints) {
    const json& plan = request.stack_plan.get();
    const fs::path workspace = run_folder / kRunWorkspaceFolder;
    const fs::path evaluation = run_folder / kRunEvaluationFolder;
    if (!core::make_new_folder(workspace) || !core::make_new_folder(evaluation)) return sed::workspace_unavailable();

    KVH_TRY(sed::check_artifact_listing(artifact_folder));
    KVH_TRY(sed::copy_artifact_files(artifact_folder, workspace));
    KVH_TRY(sed::write_run_contract(workspace, plan, run_id, request.timing.started_at_ms));

    // Digest and size come from the copy, so later edits in the person's folder cannot alter what
    // is judged.
    auto submission = read_candidate_submission(workspace);
    if (!submission) {
        slots.detail = core::echoed_text(submission.error().message);
        return std::unexpected(classify_submission_error(submission.error()));
    }
    const std::string digest = submission->digest;
    // Filled before any judge runs, so a receipt from a later stage names the submission it
    // concerns.
    slots.submission_digest = digest;
    slots.submission_bytes = submission->bytes_total;

    // A judge's refusal (a bound that stopped it among them) goes beside
    // the receipt, as the candidate's and the pilot's refusals say it.
    auto judged = [&slots](const std::string& refusal, std::string_view stage, std::string_view reason) {
        // Every refusal sent through here is inconclusive: a judge that could not do its work says
        // nothing against the artifact.
        slots.detail = core::echoed_text(refusal);
        return sed::failed(stage, reason, true);
    };
    if (auto preflight = run_browser_preflight(run_folder, endpoints.preflight); !preflight) {
        return judged(preflight.error(), kStageBrowserPreflight, kReasonPreflightUnavailable);
    }

    // A gate that could not start, ran out of time or was stopped by a
    // bound is said beside the receipt too.
    auto gate = run_static_gate(run_folder, kStaticGateArenaLabel, endpoints.static_gate);
    if (!gate) return judged(gate.error(), kStageStaticChecks, kReasonStaticEvaluatorUnavailable);
    switch (classify_static_gate_run(*gate, digest)) {
        case StaticGateVerdict::passed: break;
        // The one conclusive outcome after the submission has been accepted. It sets no detail
        // text; stage and reason stand alone.
        case StaticGateVerdict::checks_failed: return sed::failed(kStageStaticChecks, kReasonStaticChecksFailed, false);
        case StaticGateVerdict::evaluator_unavailable:
            // A gate that was stopped gets its stop message; one that ended by itself without a
            // usable verdict gets the detail derived from its output.
            if (auto stopped = sed::gate_stop_message(*gate)) {
                return judged(*stopped, kStageStaticChecks, kReasonStaticEvaluatorUnavailable);
            }
            return judged(static_gate_failure_detail(kStaticGateArenaLabel, *gate, digest), kStageStaticChecks,
                          kReasonStaticEvaluatorUnavailable);
    }

    auto hidden_inconclusive = [] { return sed::failed(kStageHiddenHoldout, kReasonHiddenInconclusive, true); };
    auto material = load_hidden_suite_material(data_dir);
    // Two layers are tested: the load may fail, or succeed with no material. Both end the same way
    // and leave the detail empty.
    if (!material || !material->has_value()) return hidden_inconclusive();
    // Compared before the browser runs, so a suite that no longer matches the plan costs no
    // browser session. The receipt then names the hidden stage although the visible one has not
    // run.
    if (!check_plan_hidden_suite_material(plan, **material)) return hidden_inconclusive();

    auto browser = run_browser_evaluation(run_folder, digest, endpoints.browser);
    if (!browser) return judged(browser.error(), kStageVisibleGameplay, kReasonVisibleInconclusive);
    auto hidden = run_hidden_holdout_evaluation(run_folder, digest, **material, endpoints.holdout);
    if (!hidden) return judged(hidden.error(), kStageHiddenHoldout, kReasonHiddenInconclusive);
    // Both proofs are checked only after both runs have ended. If the visible proof is bad and the
    // hidden run also fails to complete, the receipt therefore names the hidden stage.
    if (auto proof = validate_browser_proof(*browser, digest); !proof) {
        return judged(proof.error(), kStageVisibleGameplay, kReasonVisibleInconclusive);
    }
    if (auto proof = validate_holdout_proof(*hidden, digest); !proof) {
        return judged(proof.error(), kStageHiddenHoldout, kReasonHiddenInconclusive);
    }

    json report = json::object();
    report["submission_digest"] = digest;
    report["submission_bytes"] = submission->bytes_total;
    report["static_duration_ms"] = gate->duration_ms;
    // The proofs are moved into the report, so neither may be read after this; validation has to
    // come first.
    report["browser"] = std::move(*browser);
    report["hidden"] = std::move(*hidden);
    return core::JsonValue(std::move(report));
}

std::expected<json, std::string> evaluate_stack_artifact_in(const fs::path& data_dir,
                                                            const EvaluateTrialWorksStackArtifactRequest& request,
                                                            const fs::path& artifact_folder,
                                                            const StackEvaluationEndpoints& endpoints,
                                                            const StackEvaluationSeam& seam) {
    const json& plan = request.stack_plan.get();
    // Plan, consent and observations are checked before the lock and before any folder is made, so
    // a refused request leaves nothing to clean up.
    KVH_TRY(validate_stack_plan(plan));
    KVH_TRY(validate_guided_run_consent(request.consent.get()));
    const StackObservations observations = KVH_TRY(check_stack_observations(request));
    const json& normalized_cost = observations.normalized_cost.get();

    // A second import is refused at once instead of queued. The lock is held until return, so
    // removing the run folder also happens under it.
    std::unique_lock guard(artifact_import_guard(), std::try_to_lock);
    if (!guard.owns_lock()) return refusal(stack_eval_msg::kImportBusy);

    const fs::path runs = KVH_TRY(private_runs_folder(data_dir));
    const std::string run_id = new_stack_run_id(plan, request.timing.started_at_ms);
    const fs::path run_folder = runs / run_id;
    auto receipt = [&](const ArtifactImportSlots& slots, std::uint64_t evaluation_ms,
                       const ArtifactImportFailure& failure) {
        return build_stack_failure_receipt(request, run_id, observations.elapsed_ms, evaluation_ms, normalized_cost,
                                           slots.submission_digest, slots.submission_bytes, failure,
                                           sed::recorded_now_ms());
    };
    if (!create_private_kit_folder(run_folder)) {
        // Something may have been made there: it goes, whatever it is.
        auto state = core::examine_folder(run_folder);
        // A state that cannot be determined counts as something present, so removal is attempted.
        // If that fails, the caller gets a refusal and no receipt.
        if (!state || *state != core::FolderState::absent) {
            RunFolderKeeper leftover{run_folder};
            if (!leftover.remove()) return refusal(stack_eval_msg::kRunFolderNotRemoved);
        }
        // Empty slots and a duration of 0, because no evaluation had started.
        return receipt({}, 0, sed::import_failure(kStageTemporaryWorkspace, kReasonWorkspaceUnavailable, true));
    }

    RunFolderKeeper keeper{run_folder};
    if (seam.before_import) seam.before_import(run_folder);
    const auto started = std::chrono::steady_clock::now();
    ArtifactImportSlots slots;
    ArtifactImportOutcome outcome =
        run_artifact_static_evaluation(run_folder, artifact_folder, request, run_id, data_dir, slots, endpoints);
    if (seam.before_cleanup) seam.before_cleanup(run_folder);
    // Removal comes before the outcome is looked at: even a passing run is refused while its
    // folder cannot be removed.
    if (!keeper.remove()) return refusal(stack_eval_msg::kRunFolderNotRemoved);
    // Read after the removal, so the reported duration includes cleanup.
    const std::uint64_t evaluation_ms = sed::elapsed_ms_since(started);

    if (!outcome) {
        json answer = KVH_TRY(receipt(slots, evaluation_ms, outcome.error()));
        // Added once the receipt is sealed and validated, so its digest does not cover this member
        // and code checking the seal must allow for it.
        if (slots.detail) answer[kStackFailureDetailKey] = *slots.detail;
        return answer;
    }
    const json cost = build_cost_observation(plan, normalized_cost);
    // For example, 2 semantic interventions and 1 manual edit give 100 - 30 - 25 = 45; permission
    // clicks cost nothing.
    const json autonomy = compute_autonomy(request.autonomy);
    return build_stack_run_result(plan, request.timing, run_id, evaluation_ms, outcome->get(), cost, autonomy,
                                  sed::recorded_now_ms());
}

std::expected<json, std::string> evaluate_stack_artifact(const EvaluateTrialWorksStackArtifactRequest& request,
                                                         const fs::path& artifact_folder) {
    return evaluate_stack_artifact_in(core::app_data_dir(), request, artifact_folder);
}

std::string stack_arrangement_label(const json& plan) {
    return std::string(json_text(json_at(plan, "/arrangement/label")).value_or(kStackArrangementFallbackLabel));
}

// Refusals come cheapest first: schema, plan, consent, hidden suite and observations are all
// settled before the person sees a picker.
std::expected<json, std::string> evaluate_trialworks_stack_artifact(
    core::AppHandle& app, const EvaluateTrialWorksStackArtifactRequest& request) {
    if (request.schema != kStackRunRequestSchema) return refusal(stack_eval_msg::kImportContractInvalid);
    const json& plan = request.stack_plan.get();
    KVH_TRY(validate_stack_plan(plan));
    KVH_TRY(validate_guided_run_consent(request.consent.get()));
    const std::optional<json> receipt = KVH_TRY(load_hidden_suite_receipt(core::app_data_dir()));
    // A receipt that fails to load has already returned its own message; reaching this with none
    // means no suite has been sealed.
    if (!receipt) return refusal(stack_eval_msg::kSuiteNotSealed);
    KVH_TRY(check_plan_hidden_suite_receipt(plan, *receipt));
    // The evaluation checks them again; here they keep a refused request
    // from opening a window.
    KVH_TRY(check_stack_observations(request));

    const std::optional<fs::path> folder = KVH_TRY(pick_stack_folder(app, kStackArtifactPickerTitle));
    if (!folder) return refusal(stack_eval_msg::kImportCancelled);

    if (!app.has_main_window()) return refusal(kStackNativeWindowUnavailable);
    const std::string label = stack_arrangement_label(plan);
    std::expected<bool, core::DialogFault> confirmed;
    // The thread that owns the dialogs calls the confirmation directly. Any other thread hands it
    // to the task runtime and blocks until it ends, which keeps the captured app reference valid
    // throughout.
    if (app.dialogs().owns_calling_thread()) {
        confirmed = confirm_artifact_evaluation_dialog(app, label);
    } else {
        auto outcome = core::TaskRuntime::instance().block_on(
            [&app, label] { return confirm_artifact_evaluation_dialog(app, label); });
        // The outer failure means the task itself did not finish; the dialog's own fault or answer
        // is inside and is examined below.
        if (!outcome) return refusal(stack_eval_msg::kDialogInterrupted);
        confirmed = std::move(*outcome);
    }
    if (!confirmed) {
        if (confirmed.error().kind == core::DialogFault::Kind::no_window) return refusal(kStackNativeWindowUnavailable);
        return refusal(stack_eval_msg::kDialogInterrupted);
    }
    // Reached only when the dialog worked, so false here is the person's refusal and not a fault.
    if (!*confirmed) return refusal(stack_eval_msg::kEvaluationCancelled);

    return evaluate_stack_artifact(request, *folder);
}

}  // namespace korvanta::agent_bench
