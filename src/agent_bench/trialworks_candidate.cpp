/*
 * Runs one local Ollama model as a candidate against a reference pilot and returns a sealed JSON
 * result, or the message of the step that failed. run_ollama_candidate_in checks the request
 * first, then takes the process-wide slot, makes a run folder with a fresh id and hands a
 * CandidateRunContext to run_ollama_candidate_pipeline. The pipeline goes from workspace to prompt
 * to generated files, and the digest of those files is what the static gate, the browser
 * evaluation and the hidden holdout receive. Failures travel as std::expected strings, and KVH_TRY
 * returns early on them, so the order of the steps decides which message the caller sees. The
 * document is sealed and validated after the run folder has been removed.
 */
#include "agent_bench/trialworks_candidate.hpp"

#include <nlohmann/json.hpp>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/record_fields.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::agent_bench {

namespace fs = std::filesystem;
using nlohmann::json;

namespace candidate_detail {

using RQ = RunTrialWorksOllamaCandidateRequest;
// The table order gives the positions of a request sent as an array, so moving an entry changes
// what such a request means. The schema is read as a string, while the other five members stay
// JSON until run_ollama_candidate_in passes them to their validators.
constexpr std::array kRequestFields = {
    core::field<&RQ::schema>("schema"),
    core::json_field<&RQ::trialworks_result>("trialworks_result"),
    core::json_field<&RQ::reference_pilot_result>("reference_pilot_result"),
    core::json_field<&RQ::isolation_result>("isolation_result"),
    core::json_field<&RQ::consent>("consent"),
    core::json_field<&RQ::budget>("budget"),
};
constexpr core::RecordFields<RQ> kRequest{"RunTrialWorksOllamaCandidateRequest", kRequestFields};

// Both folders sit directly under the run folder, so removing that folder takes them along.
constexpr std::string_view kWorkspaceFolder = "workspace";
constexpr std::string_view kEvaluationFolder = "evaluation";
// Limits for the suite reference in the compile result: 2 or 17 hidden seeds are refused, and the
// number of checks must be exactly 5.
constexpr std::uint64_t kSuiteMinSeeds = 3;
constexpr std::uint64_t kSuiteMaxSeeds = 16;
constexpr std::uint64_t kSuiteChecks = 5;
constexpr std::size_t kSuiteIdMinBytes = 3;
constexpr std::size_t kSuiteIdMaxBytes = 80;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - start));
}

// The generation by the worker's runtime.
std::expected<CandidateGeneration, std::string> generate(const CandidateRunContext& context, const std::string& prompt,
                                                         const CandidateEndpoints& endpoints) {
    const OllamaCandidateWorker& worker = context.worker;
    if (worker.runtime == kCandidateRuntimeNative) {
        return generate_ollama_candidate_native(worker.model_ref, prompt, context.time_limit, endpoints.native);
    }
    if (worker.runtime == kCandidateRuntimeWsl) {
        // The closure owns copies of the model, prompt, time limit and endpoints, so the task on
        // the other thread holds no reference into the context. block_on makes the caller wait for
        // its outcome.
        return KVH_TRY_PREFIXED(
            kCandidateWslInterruptedPrefix,
            core::TaskRuntime::instance().block_on(
                [model = worker.model_ref, prompt, limit = context.time_limit, wsl = endpoints.wsl] {
                    return generate_ollama_candidate(model, prompt, limit, wsl);
                }));
    }
    // resolve_candidate_stack yields one of the two runtimes above, so this refusal is for a
    // context filled in some other way.
    return refusal(kCandidateRuntimeUnavailable);
}

}  // namespace candidate_detail

namespace cd = candidate_detail;

// ---- The request ----

std::expected<RunTrialWorksOllamaCandidateRequest, std::string> read_candidate_request(const json& value) {
    // The schema text is not compared here; run_ollama_candidate_in does that before it looks at
    // the other members.
    return core::read_fields_whole(value, cd::kRequest);
}

// ---- The experiment ----

const json* find_worker_stage(const json* entries) {
    if (entries == nullptr || !entries->is_array()) return nullptr;
    for (const json& entry : *entries) {
        // The pointer leads into the caller's array and is valid only while that document lives
        // unchanged.
        if (entry.is_object() && json_is_text(json_member(entry, "role"), kRoleWorker)) return &entry;
    }
    return nullptr;
}

std::expected<OllamaCandidateWorker, std::string> resolve_candidate_stack(const json& trialworks_result) {
    using namespace candidate_msg;
    // The whole compile result is validated before its members are picked out, so a malformed
    // document fails with the validator's message and not with one of those below.
    KVH_TRY(validate_trialworks_compile_result(trialworks_result));
    const json* stacks = json_at(trialworks_result, "/experiment/candidate_stacks");
    const json* stack = nullptr;
    if (stacks != nullptr && stacks->is_array()) {
        for (const json& entry : *stacks) {
            if (json_is_text(json_member(entry, "key"), kStackOllamaLocal)) {
                // The first stack with this key wins; a later duplicate is not looked at.
                stack = &entry;
                break;
            }
        }
    }
    if (stack == nullptr) return refusal(kNoLocalStack);
    // The stack must say that it is available and that neither execution nor scoring has begun, so
    // an experiment already marked as started or scored cannot be run as a candidate.
    if (!json_is_true(json_member_of(stack, "available")) ||
        !json_is_false(json_member_of(stack, "execution_started")) ||
        !json_is_false(json_member_of(stack, "scores_computed"))) {
        return refusal(kStackNotReady);
    }
    const json* worker = find_worker_stage(json_member_of(stack, "bindings"));
    // find_worker_stage may return null and its result is passed on untested, so this chain relies
    // on json_member_of accepting a null pointer.
    const json* candidate = json_member_of(worker, "candidate");
    if (candidate == nullptr) return refusal(kNoWorker);
    const auto candidate_id = json_text(json_member_of(candidate, "candidate_id"));
    if (!candidate_id) return refusal(kNoWorkerId);
    const auto environment = json_text(json_member_of(candidate, "environment"));
    if (!environment) return refusal(kNoEnvironment);
    // The runtime stays empty when the environment matches neither known name, and that emptiness
    // is the test for refusal.
    std::string_view runtime;
    if (*environment == kCandidateEnvironmentNative) runtime = kCandidateRuntimeNative;
    if (*environment == kCandidateEnvironmentWsl) runtime = kCandidateRuntimeWsl;
    if (runtime.empty()) return refusal(kBadEnvironment);
    // The id has to repeat the environment declared beside it. For an environment E, the id must
    // begin with kLocalModelPrefix, then E, then a colon, and what follows is the model reference;
    // an id that names a different environment is refused.
    const std::string prefix = std::string(kLocalModelPrefix) + std::string(*environment) + ":";
    if (!candidate_id->starts_with(prefix)) return refusal(kBadReference);
    const std::string_view model_ref = candidate_id->substr(prefix.size());
    // The remainder may be empty or malformed even when the prefix matches, so it is checked
    // before it can reach a generation call.
    if (!is_valid_model_ref(model_ref)) return refusal(kBadReference);
    // The fields are copied into strings of their own, so the worker does not depend on the JSON
    // document.
    return OllamaCandidateWorker{.candidate_id = std::string(*candidate_id),
                                 .model_ref = std::string(model_ref),
                                 .runtime = std::string(runtime),
                                 .environment = std::string(*environment)};
}

std::expected<void, std::string> check_candidate_hidden_suite(const json& trialworks_result) {
    const json* suite = json_at(trialworks_result, "/experiment/protocol/hidden_suite");
    if (suite == nullptr) return refusal(candidate_msg::kNoSuiteReference);
    const auto suite_id = json_text(json_member_of(suite, "suite_id"));
    // The terms run left to right, and the presence of suite_id is tested before it is
    // dereferenced. The id needs at least 3 bytes, and the last four flags must be false: a
    // reference that claims encryption, blocked access or an isolated evaluator is refused just
    // like one with a bad digest.
    const bool holds =
        json_is_text(json_member_of(suite, "status"), "locally_sealed") && suite_id &&
        suite_id->size() >= cd::kSuiteIdMinBytes &&
        is_prefixed_id(*suite_id, kHiddenSuiteIdPrefix, cd::kSuiteIdMaxBytes) &&
        json_is_hex_digest(json_member_of(suite, "digest")) &&
        json_is_hex_digest(json_member_of(suite, "receipt_digest")) &&
        json_unsigned_within(json_member_of(suite, "hidden_seeds_total"), cd::kSuiteMinSeeds, cd::kSuiteMaxSeeds) &&
        json_unsigned_is(json_member_of(suite, "checks_total"), cd::kSuiteChecks) &&
        json_is_false(json_member_of(suite, "contents_embedded")) &&
        json_is_false(json_member_of(suite, "encrypted_at_rest")) &&
        json_is_false(json_member_of(suite, "worker_access_blocked")) &&
        json_is_false(json_member_of(suite, "evaluator_isolated"));
    if (!holds) return refusal(candidate_msg::kBadSuiteReference);
    return {};
}

std::expected<void, std::string> experiment_hidden_suite_matches(const json& trialworks_result,
                                                                 const HiddenSuiteMaterial& material) {
    // The shape check comes first, so the lookup below finds the member and a malformed reference
    // gets its own message instead of kSuiteChanged.
    KVH_TRY(check_candidate_hidden_suite(trialworks_result));
    const json* suite = json_at(trialworks_result, "/experiment/protocol/hidden_suite");
    // Identity, both digests and both counts must agree. A reference with 5 seeds against material
    // holding 6 is refused even if the id is the same.
    const bool same = json_is_text(json_member_of(suite, "suite_id"), material.suite_id) &&
                      json_is_text(json_member_of(suite, "digest"), material.suite_digest) &&
                      json_is_text(json_member_of(suite, "receipt_digest"), material.receipt_digest) &&
                      json_unsigned_is(json_member_of(suite, "hidden_seeds_total"), material.hidden_seeds.size()) &&
                      json_unsigned_is(json_member_of(suite, "checks_total"), material.private_checks_total);
    if (!same) return refusal(candidate_msg::kSuiteChanged);
    return {};
}

// ---- The slot and the folders ----

std::atomic<std::uint8_t>& candidate_running() {
    // A function-local static is initialised once, on first use and thread-safely, so no other
    // static's initialisation order matters.
    static std::atomic<std::uint8_t> flag{0};
    return flag;
}

std::expected<void, std::string> try_acquire_candidate_slot() {
    std::uint8_t expected = 0;
    // The strong form does not fail spuriously; the weak one could report a free slot as busy.
    // Acquire here pairs with the release store in ~CandidateSlot, so a new holder sees what the
    // previous one wrote before letting go.
    if (!candidate_running().compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        return refusal(candidate_msg::kBusy);
    }
    return {};
}

std::expected<CandidateSlot, std::string> CandidateSlot::acquire() {
    KVH_TRY(try_acquire_candidate_slot());
    // Held from construction, since the flag was taken just above. Moving the temporary into the
    // expected clears its held_, so its destructor does not free the slot that the returned object
    // now owns.
    return CandidateSlot();
}

CandidateSlot::~CandidateSlot() {
    // A moved-from slot has held_ false and must leave the flag alone, or a second run could start
    // while the first still works.
    if (held_) candidate_running().store(0, std::memory_order_release);
}

fs::path candidate_runs_dir(const fs::path& data_dir) { return data_dir / kCandidateRunsFolder; }

std::expected<void, std::string> ensure_candidate_runner_root(const fs::path& root) {
    using namespace candidate_msg;
    std::error_code error;
    // The error_code overload does not throw. A status that cannot be read counts as missing too,
    // so ensure_dir is tried and its error is the one reported.
    if (!fs::exists(fs::status(root, error))) {
        KVH_TRY_PREFIXED(kCreateRoot, core::ensure_dir(root));
    }
    // This check also runs on a root that was just created, so every path to success has seen a
    // plain folder here.
    auto state = KVH_TRY_PREFIXED(kRootUnreadable, core::examine_folder(root));
    if (state != core::FolderState::plain_folder) return refusal(kRootUntrusted);
    return {};
}

std::expected<void, std::string> create_candidate_run_folder(const fs::path& folder) {
    // One mkdir: anything at the path, a dangling link included, is refused.
    if (auto made = core::make_new_folder(folder); !made) {
        // An occupied path gets its own message, since the cause differs from a mkdir that failed
        // for another reason, whose system text is passed on.
        if (made.error().exists) return refusal(candidate_msg::kFolderNotNew);
        return refusal(candidate_msg::kCreateFolder, made.error().text);
    }
    return {};
}

// The result is a view into the argument, so the digest must outlive it. A digest shorter than 24
// characters comes back whole.
std::string_view digest_prefix_24(std::string_view digest) { return digest.substr(0, 24); }

std::string candidate_run_id(std::string_view nonce, std::uint64_t started_at_ms, std::string_view candidate_id,
                             std::string_view backend) {
    // The nonce is raw bytes, which need not be valid UTF-8 and so may not fit a JSON string; its
    // SHA-256 in hex does. Changing a key or value here changes the ids.
    const json seed{{"nonce_sha256", core::sha256_hex(nonce)},
                    {"started_at_ms", started_at_ms},
                    {"candidate_id", candidate_id},
                    {"backend", backend}};
    // The digest is a temporary that lives to the end of this statement, so the view from
    // digest_prefix_24 is copied into a string before it would dangle.
    return std::string(kCandidateRunIdPrefix) + std::string(digest_prefix_24(core::canonical_json_digest(seed)));
}

// ---- The static gate ----

std::expected<std::uint64_t, std::string> run_candidate_static_evaluation(const fs::path& run_folder,
                                                                          std::string_view submission_digest,
                                                                          const StaticGateEndpoints& endpoints) {
    const StaticGateRun run = KVH_TRY(run_static_gate(run_folder, kCandidateStaticGateLabel, endpoints));
    // A run that reports a bound is refused with that bound's message before a verdict is sought.
    if (run.bound) return refusal(static_gate_bound_message(kCandidateStaticGateLabel, *run.bound));
    // There is no default case, so a compiler that checks enum switches can point out a verdict
    // added later.
    switch (classify_static_gate_run(run, submission_digest)) {
        case StaticGateVerdict::passed: return run.duration_ms;
        case StaticGateVerdict::checks_failed: return refusal(candidate_msg::kStaticRefused);
        case StaticGateVerdict::evaluator_unavailable: break;
    }
    // It ended without judging: what it showed is said.
    return refusal(static_gate_failure_detail(kCandidateStaticGateLabel, run, submission_digest));
}

// ---- The run ----

std::expected<json, std::string> run_ollama_candidate_pipeline(const CandidateRunContext& context,
                                                               const CandidateEndpoints& endpoints) {
    using namespace candidate_msg;
    // The context's four JSON pointers are dereferenced without a null test, so the caller must
    // set them and keep the documents alive for the whole call.
    const json& experiment = *context.experiment;
    const json& pilot = *context.reference_pilot;

    const PreparedPilotWorkspace workspace =
        KVH_TRY(prepare_pilot_workspace_in(context.data_dir, context.workspace, std::string(kStackOllamaLocal)));
    if (workspace.stack_key != kStackOllamaLocal) return refusal(kWrongStack);
    const auto experiment_digest = json_text(json_at(experiment, "/experiment/integrity/digest"));
    if (!experiment_digest) return refusal(kNoExperimentDigest);
    const auto protocol_digest = json_text(json_at(experiment, "/experiment/protocol_digest"));
    if (!protocol_digest) return refusal(kNoProtocolDigest);
    // The workspace is the common term: its experiment and protocol digests must equal those of
    // the experiment and of the pilot's batch_ref, and its batch id must equal the pilot's. A
    // pilot from another batch of the same experiment is therefore refused.
    const bool same_batch = workspace.experiment_digest == *experiment_digest &&
                            workspace.protocol_digest == *protocol_digest &&
                            json_is_text(json_at(pilot, "/batch_ref/batch_id"), workspace.batch_id) &&
                            json_is_text(json_at(pilot, "/batch_ref/experiment_digest"), workspace.experiment_digest) &&
                            json_is_text(json_at(pilot, "/batch_ref/protocol_digest"), workspace.protocol_digest);
    if (!same_batch) return refusal(kOtherBatch);

    KVH_TRY(create_candidate_run_folder(context.evaluation));
    // The preflight precedes the generation, so a browser problem ends the run before any model
    // time is spent.
    KVH_TRY(run_browser_preflight(context.run_folder, endpoints.preflight));

    // The prompt is built from the public seed alone; the hidden suite's material is loaded
    // further down, after the answer has been written. The result facts carry the prompt's hash,
    // not its text.
    const std::string prompt = build_candidate_prompt(workspace.public_seed);
    const std::string prompt_sha256 = core::sha256_hex(prompt);
    const CandidateGeneration generation = KVH_TRY(cd::generate(context, prompt, endpoints));
    // An empty std::function throws when called, hence the test.
    if (endpoints.after_generation) endpoints.after_generation();

    const CandidateFiles files = KVH_TRY(materialize_model_answer(generation.response));
    KVH_TRY(write_candidate_files(context.workspace, files));
    // The digest comes from the files as they lie on disk, not from the model's answer, and the
    // three evaluations below all receive this same value.
    const CandidateSubmission submission = KVH_TRY(read_candidate_submission(context.workspace));

    const std::uint64_t static_ms =
        KVH_TRY(run_candidate_static_evaluation(context.run_folder, submission.digest, endpoints.static_gate));
    // The browser evaluation starts only once the static gate has passed; a refusal there returns
    // early and the holdout does not run either.
    json browser = KVH_TRY(run_browser_evaluation(context.run_folder, submission.digest, endpoints.browser));

    // The suite was checked for shape before the run, but it can be cleared or replaced while the
    // model is working. Loading it now and comparing it with the experiment keeps the holdout on
    // the suite that was compiled in.
    const std::optional<HiddenSuiteMaterial> material = KVH_TRY(load_hidden_suite_material(context.data_dir));
    if (!material) return refusal(kSuiteCleared);
    KVH_TRY(experiment_hidden_suite_matches(experiment, *material));
    json holdout =
        KVH_TRY(run_hidden_holdout_evaluation(context.run_folder, submission.digest, *material, endpoints.holdout));

    const auto pilot_digest = json_text(json_at(pilot, "/integrity/digest"));
    if (!pilot_digest) return refusal(kNoPilotDigest);

    const json* pilot_id = json_member(pilot, "pilot_id");
    const json* host = json_member(pilot, "host_environment");
    // A missing pilot_id is recorded as JSON null and a missing host_environment as an empty
    // string, whereas a missing pilot digest was refused above. hidden_suite points at the local
    // material, which lives until this call returns.
    return build_candidate_result(CandidateResultFacts{
        .run_id = context.run_id,
        .host_environment = std::string(json_text(host).value_or("")),
        .selected_backend = context.selected_backend,
        .workspace = workspace,
        .pilot_id = core::JsonValue(pilot_id != nullptr ? *pilot_id : json(nullptr)),
        .pilot_integrity_digest = std::string(*pilot_digest),
        .hidden_suite = &*material,
        .worker = context.worker,
        .consent = core::JsonValue(*context.consent),
        .budget = core::JsonValue(*context.budget),
        .generation = CandidateGenerationFacts{.duration_ms = generation.duration_ms,
                                               .prompt_sha256 = prompt_sha256,
                                               .response = generation.response,
                                               .prompt_eval_count = generation.prompt_eval_count,
                                               .eval_count = generation.eval_count,
                                               .eval_duration_ms = generation.eval_duration_ms,
                                               .total_duration_ms = generation.total_duration_ms},
        .submission_digest = submission.digest,
        .submission_bytes_total = submission.bytes_total,
        .static_duration_ms = static_ms,
        .browser_proof = core::JsonValue(std::move(browser)),
        .holdout_proof = core::JsonValue(std::move(holdout)),
    });
}

std::expected<json, std::string> run_ollama_candidate_in(const fs::path& data_dir,
                                                         const RunTrialWorksOllamaCandidateRequest& request,
                                                         const CandidateEndpoints& endpoints) {
    using namespace candidate_msg;
    // From here to the backend comparison nothing is created and the slot is not taken, so a bad
    // request is refused without disturbing a run in progress.
    if (request.schema != kCandidateRequestSchema) return refusal(kContract);
    KVH_TRY(validate_candidate_consent(request.consent.get()));
    const std::chrono::seconds time_limit = KVH_TRY(validate_candidate_budget(request.budget.get()));
    const json& experiment = request.trialworks_result.get();
    const OllamaCandidateWorker worker = KVH_TRY(resolve_candidate_stack(experiment));
    KVH_TRY(check_candidate_hidden_suite(experiment));
    const json& pilot = request.reference_pilot_result.get();
    KVH_TRY(validate_reference_pilot_result(pilot));
    const std::string backend = KVH_TRY(require_wsl_bwrap_backend(request.isolation_result.get()));
    // Pilot and candidate must share one isolation backend; otherwise their results would come
    // from different conditions.
    if (!json_is_text(json_member(pilot, "selected_backend"), backend)) return refusal(kBackendsDiffer);

    // Declared before the keeper, the slot is destroyed after it. Even when an exception passes
    // through, the next run cannot begin until the keeper's cleanup is over.
    const CandidateSlot slot = KVH_TRY(CandidateSlot::acquire());
    const fs::path root = candidate_runs_dir(data_dir);
    KVH_TRY(ensure_candidate_runner_root(root));

    // Sixteen random bytes keep two runs of the same worker apart even when they start in the same
    // millisecond.
    std::string nonce(16, '\0');
    platform::random_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
    const std::string run_id = candidate_run_id(nonce, core::to_json_u64(core::now_ms()), worker.candidate_id, backend);
    const fs::path run_folder = root / run_id;
    KVH_TRY(create_candidate_run_folder(run_folder));

    // The keeper is made only after the folder was created by this run, so a folder that was
    // already there and got refused is not deleted.
    RunFolderKeeper keeper{run_folder};
    // The context points into the request, which the caller owns and which outlives the pipeline
    // call.
    const CandidateRunContext context{.data_dir = data_dir,
                                      .workspace = run_folder / cd::kWorkspaceFolder,
                                      .experiment = &experiment,
                                      .reference_pilot = &pilot,
                                      .consent = &request.consent.get(),
                                      .budget = &request.budget.get(),
                                      .evaluation = run_folder / cd::kEvaluationFolder,
                                      .run_folder = run_folder,
                                      .worker = worker,
                                      .time_limit = time_limit,
                                      .run_id = run_id,
                                      .selected_backend = backend};
    // The outcome is kept unopened: a KVH_TRY here would return before the hook and the explicit
    // removal below.
    auto document = run_ollama_candidate_pipeline(context, endpoints);
    if (endpoints.before_cleanup) endpoints.before_cleanup(run_folder);
    const bool removed = keeper.remove();
    // The pipeline's own error goes first, so a folder that could not be removed does not hide why
    // the run failed. After a successful pipeline, a failed removal still discards the document.
    json result = KVH_TRY(std::move(document));
    if (!removed) return refusal(kNotRemoved);

    // Sealing comes before validation, so the check sees the exact document that is returned.
    KVH_TRY(seal_candidate_result(result));
    KVH_TRY(validate_candidate_result(result));
    return result;
}

std::expected<json, std::string> run_trialworks_ollama_candidate(const RunTrialWorksOllamaCandidateRequest& request) {
    // The endpoints argument is left at its default.
    return run_ollama_candidate_in(core::app_data_dir(), request);
}

}  // namespace korvanta::agent_bench
