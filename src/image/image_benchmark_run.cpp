/*
 * Carries one benchmark render at a time from the user's agreement to a final status, with the run
 * held in a single slot behind a lock. start_comfyui_image_benchmark stores the run, posts the
 * workflow and spawns monitor_image_benchmark, which polls the history of that prompt until it
 * succeeds, fails or runs out of time. Reads and cancel requests go through the same slot. Once a
 * run is stored, its changes pass through update_run, which leaves a final run untouched, so the
 * first final status wins. The lock covers slot access only and is not held during network calls
 * or pauses.
 */
#include "image/image_benchmark_run.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/random_token.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "image/comfyui_http.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Used for a receipt without a prompt_id, with one that is not text, and with one that
// validate_comfyui_prompt_id turns down.
constexpr std::string_view kWorkflowRejected =
    "ComfyUI a refusé le workflow standard ou n'a pas retourné de reçu borné.";

// Runs `fn` on the slot's value under its lock; an update that throws
// leaves the slot poisoned.
template <class F>
auto with_slot(ImageBenchmarkState& state, F&& fn) -> decltype(fn(state.slot->value)) {
    std::lock_guard lock(state.slot->mutex);
    // Nothing here clears the mark, so after one exception each later access gets this error. The
    // run could otherwise be shown half changed.
    if (state.slot->poisoned) return std::unexpected(std::string(kBenchmarkStateUnavailable));
    try {
        // fn has to return a std::expected with a std::string error, because both refusals are
        // converted to its return type. That is why the callbacks spell out their return types.
        return fn(state.slot->value);
    } catch (...) {
        // The lock is still held here, so no other thread can see the slot between the exception
        // and the mark.
        state.slot->poisoned = true;
        return std::unexpected(std::string(kBenchmarkStateUnavailable));
    }
}

// Applies `change` to the run with that id while it is active; a final run
// is answered unchanged.
template <class F>
std::expected<ImageBenchmarkRun, std::string> update_run(ImageBenchmarkState& state, std::string_view run_id,
                                                         F&& change) {
    return with_slot(state,
                     [&](std::optional<ImageBenchmarkSlot>& slot) -> std::expected<ImageBenchmarkRun, std::string> {
                         // A slot that has passed to a newer run answers like an empty one, so a
                         // late caller cannot change a run that is not its own.
                         if (!slot || slot->run.run_id != run_id)
                             return std::unexpected(std::string(kBenchmarkNotFound));
                         // The status is tested under the same lock as the change, so no other
                         // thread can end the run in between. A skipped change is not an error: a
                         // caller who needs to know has to look at the returned status.
                         if (!is_final_benchmark_status(slot->run.status)) change(*slot);
                         return slot->run;
                     });
}

// The end of a run: its wall-clock instant, and its time on the monotonic
// clock from the run's start.
void finish(ImageBenchmarkSlot& slot) {
    // The wall clock gives the instant to display, but it can be set while a render runs. The
    // duration therefore comes from steady_clock and need not equal the difference of the two
    // displayed instants.
    slot.run.completed_at_ms = core::now_ms();
    slot.run.metrics.total_elapsed_ms =
        core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - slot.started));
}

// The run as the page shows it at `status`; `may_still_be_running` says
// whether ComfyUI may still be rendering it.
void show_status(ImageBenchmarkSlot& slot, std::string_view status, std::string_view headline, std::string summary,
                 bool may_still_be_running) {
    // Neither the end time nor failure_class is touched, which lets a cancel request change the
    // display without ending the run.
    slot.run.status = status;
    slot.run.headline = headline;
    slot.run.summary = std::move(summary);
    slot.run.evidence.may_still_be_running = may_still_be_running;
}

// A final status, with the end of the run.
void end_run(ImageBenchmarkSlot& slot, std::string_view status, std::string_view headline, std::string summary,
             bool may_still_be_running) {
    show_status(slot, status, headline, std::move(summary), may_still_be_running);
    finish(slot);
}

// The run gets its elapsed time even when it fails. performance_measured stays false, which tells
// the reader that this time is not a benchmark result.
void apply_failed(ImageBenchmarkSlot& slot, std::string failure_class, std::string summary) {
    slot.run.failure_class = std::move(failure_class);
    end_run(slot, "failed", "Rendu standard non mesuré", std::move(summary), false);
}

ordered_json to_json(const RunCheckpoint& c) { return {{"label", c.label}, {"id_sha256", c.id_sha256}}; }

ordered_json to_json(const ImageBenchmarkMetrics& m) {
    return {{"total_elapsed_ms", core::write_optional_u64(m.total_elapsed_ms)},
            {"history_polls", m.history_polls},
            {"queue_was_empty", m.queue_was_empty},
            {"completion_observed", m.completion_observed},
            {"performance_measured", m.performance_measured},
            {"quality_measured", m.quality_measured}};
}

// The code here changes only exact_prompt_history_read, image_generated and may_still_be_running;
// the other values are the defaults declared with the struct. If a step starts to read or send
// something else, its default has to follow.
ordered_json to_json(const ImageBenchmarkEvidence& e) {
    return {{"source", e.source},
            {"network_scope", e.network_scope},
            {"native_confirmation_recorded", e.native_confirmation_recorded},
            {"fixed_workflow_sent", e.fixed_workflow_sent},
            {"request_body_sent", e.request_body_sent},
            {"checkpoint_catalog_read", e.checkpoint_catalog_read},
            {"queue_count_read", e.queue_count_read},
            {"queue_details_read", e.queue_details_read},
            {"exact_prompt_history_read", e.exact_prompt_history_read},
            {"other_history_read", e.other_history_read},
            {"image_generated", e.image_generated},
            {"image_bytes_read_by_korvanta", e.image_bytes_read_by_korvanta},
            {"output_metadata_exported", e.output_metadata_exported},
            {"raw_history_persisted", e.raw_history_persisted},
            {"workflow_exported", e.workflow_exported},
            {"model_download_started", e.model_download_started},
            {"cloud_api_used", e.cloud_api_used},
            {"credentials_sent", e.credentials_sent},
            {"preview_may_exist_in_comfyui_temp", e.preview_may_exist_in_comfyui_temp},
            {"may_still_be_running", e.may_still_be_running}};
}

// The French summary of a submission that brought no usable receipt body,
// or nothing when the answer is a 2xx with its body read.
std::optional<std::string> submission_failure(const ComfyuiExchange& answer) {
    // Without a status no HTTP answer came back, so only the kind of transport failure can tell a
    // timeout from a runtime that could not be reached.
    if (!answer.status) {
        const bool timed_out = answer.failure && answer.failure->kind == core::HttpErrorKind::timeout;
        return timed_out ? "ComfyUI n'a pas accusé réception du workflow à temps."
                         : "Impossible d'envoyer le workflow au runtime ComfyUI local.";
    }
    if (answer.redirect_status()) return "Redirection ComfyUI refusée.";
    if (!answer.success_status()) return "ComfyUI a refusé le workflow standard.";
    // Tested after the status, so a refusal with a large body is reported as a refusal. Size and
    // read failures matter only for a 2xx, whose body holds the receipt.
    if (answer.too_large) return "Réponse ComfyUI refusée : taille excessive.";
    if (answer.failure) return std::string(kComfyuiReadInterrupted);
    return std::nullopt;
}

}  // namespace

// The record carries only the digest of the prompt id; the id itself and the port stay in the
// slot. completed_at_ms is null until the run ends, and both branches are cast to ordered_json
// because a conditional needs one common type.
ordered_json to_json(const ImageBenchmarkRun& r) {
    return {{"schema_version", r.schema_version},
            {"run_id", r.run_id},
            {"status", r.status},
            {"headline", r.headline},
            {"summary", r.summary},
            {"started_at_ms", core::write_u128(r.started_at_ms)},
            {"completed_at_ms",
             r.completed_at_ms ? ordered_json(core::write_u128(*r.completed_at_ms)) : ordered_json(nullptr)},
            {"checkpoint", to_json(r.checkpoint)},
            {"protocol", to_json(r.protocol)},
            {"workflow_sha256", r.workflow_sha256},
            {"prompt_id_sha256", core::write_optional_string(r.prompt_id_sha256)},
            {"metrics", to_json(r.metrics)},
            {"evidence", to_json(r.evidence)},
            {"failure_class", core::write_optional_string(r.failure_class)}};
}

// Any other status, such as "submitting", "running" or "cancel_requested", counts as active: it
// blocks a new run and keeps the monitor polling. A new final status must be added here, or its
// run would never release the slot.
bool is_final_benchmark_status(std::string_view status) {
    return status == "completed" || status == "failed" || status == "timed_out";
}

// The random part keeps two ids apart that are made in the same millisecond.
std::string new_image_benchmark_run_id() {
    return "img-" + std::to_string(core::to_json_u64(core::now_ms())) + "-" + core::random_hex(8);
}

// The id is later joined to the "/history/" path without escaping, so only ASCII letters, digits
// and '-' pass; a '/' or '?' would change which address is asked. " abc-1 " gives "abc-1", while
// "a/b", blank text and anything over 96 bytes give nothing.
std::optional<std::string> validate_comfyui_prompt_id(std::string_view text) {
    const std::string_view id = core::trim_unicode_white_space(text);
    if (id.empty() || id.size() > 96) return std::nullopt;
    const bool allowed = std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!allowed) return std::nullopt;
    return std::string(id);
}

// An answer whose shape does not fit counts as pending, so an odd or early reply does not end the
// run; the monitor's time limit bounds the waiting.
HistoryOutcome comfyui_history_outcome(const nlohmann::json& answer, const std::string& prompt_id) {
    if (!answer.is_object()) return HistoryOutcome::pending;
    const auto entry = answer.find(prompt_id);
    // ComfyUI answers with an object that lacks the id as long as the prompt is not in its
    // history, which is the usual case while it waits or renders.
    if (entry == answer.end() || !entry->is_object()) return HistoryOutcome::pending;
    const auto status = entry->find("status");
    if (status == entry->end() || !status->is_object()) return HistoryOutcome::pending;
    const auto completed = status->find("completed");
    // Comparing with a JSON true is strict about the type: the text "true" or the number 1 does
    // not count, and neither makes the comparison throw.
    if (completed == status->end() || *completed != json(true)) return HistoryOutcome::pending;
    const auto text = status->find("status_str");
    // Success needs both signs. Once completed is true, a missing status_str or any other text
    // counts as a failure.
    return text != status->end() && *text == json("success") ? HistoryOutcome::succeeded : HistoryOutcome::failed;
}

// This answer can be outdated as soon as the lock is released. It spares the user a pointless
// preflight or dialog, while store_image_benchmark_run makes the binding test.
std::expected<void, std::string> ensure_no_active_image_benchmark(ImageBenchmarkState& state) {
    return with_slot(state, [](std::optional<ImageBenchmarkSlot>& slot) -> std::expected<void, std::string> {
        if (slot && !is_final_benchmark_status(slot->run.status))
            return std::unexpected(std::string(kBenchmarkAlreadyActive));
        return {};
    });
}

std::expected<ImageBenchmarkRun, std::string> store_image_benchmark_run(ImageBenchmarkState& state,
                                                                        ImageBenchmarkRun run, std::uint16_t port) {
    return with_slot(
        state, [&](std::optional<ImageBenchmarkSlot>& slot) -> std::expected<ImageBenchmarkRun, std::string> {
            // Test and write happen under one lock, so of two starts that both passed the earlier
            // check only one can store its run.
            if (slot && !is_final_benchmark_status(slot->run.status))
                return std::unexpected(std::string(kBenchmarkAlreadyActive));
            // Replaces the previous, final run, whose record is then gone. The measured time
            // starts here, after the dialog and both preflights but before the submission, and
            // prompt_id stays empty until ComfyUI has accepted the workflow.
            slot = ImageBenchmarkSlot{std::move(run), std::nullopt, port, std::chrono::steady_clock::now()};
            return slot->run;
        });
}

std::expected<ImageBenchmarkSlot, std::string> get_image_benchmark_slot(ImageBenchmarkState& state,
                                                                        std::string_view run_id) {
    return with_slot(state,
                     [&](std::optional<ImageBenchmarkSlot>& slot) -> std::expected<ImageBenchmarkSlot, std::string> {
                         if (!slot || slot->run.run_id != run_id)
                             return std::unexpected(std::string(kBenchmarkNotFound));
                         // Returns a copy, so that the caller can work on it without the lock. It
                         // may be outdated by the time it is used, and changes therefore go back
                         // through update_run.
                         return *slot;
                     });
}

std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_running(ImageBenchmarkState& state,
                                                                           std::string_view run_id,
                                                                           const std::string& prompt_id) {
    return update_run(state, run_id, [&](ImageBenchmarkSlot& slot) {
        // From here on the run can be cancelled; before, the cancel command finds no prompt id to
        // name. The id and its digest are set under the same lock and so belong together.
        slot.prompt_id = prompt_id;
        slot.run.status = "running";
        slot.run.headline = "Rendu standard en cours";
        slot.run.summary = "Korvanta attend uniquement l'historique de ce rendu, sans lire l'image produite.";
        slot.run.prompt_id_sha256 = core::sha256_hex(prompt_id);
    });
}

// The monitor calls this only after a read that ComfyUI answered, so history_polls leaves out the
// failed attempts.
std::expected<ImageBenchmarkRun, std::string> record_image_benchmark_history_poll(ImageBenchmarkState& state,
                                                                                  std::string_view run_id) {
    return update_run(state, run_id, [](ImageBenchmarkSlot& slot) {
        // The counter stops at its maximum instead of wrapping round to 0.
        if (slot.run.metrics.history_polls != std::numeric_limits<std::uint32_t>::max())
            ++slot.run.metrics.history_polls;
        slot.run.evidence.exact_prompt_history_read = true;
    });
}

std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_completed(ImageBenchmarkState& state,
                                                                             std::string_view run_id) {
    return update_run(state, run_id, [](ImageBenchmarkSlot& slot) {
        // This is the only place that sets performance_measured, so a time counts as a measurement
        // only when the end was seen in the history. All the fields change under one lock, and no
        // reader sees a part of them.
        slot.run.metrics.completion_observed = true;
        slot.run.metrics.performance_measured = true;
        slot.run.evidence.image_generated = true;
        end_run(slot, "completed", "Rendu standard mesuré",
                "ComfyUI a terminé le workflow fixe. Le temps total inclut le chargement du checkpoint, "
                "l'échantillonnage et le décodage.",
                false);
    });
}

std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_failed(ImageBenchmarkState& state,
                                                                          std::string_view run_id,
                                                                          std::string failure_class,
                                                                          std::string summary) {
    return update_run(state, run_id, [&](ImageBenchmarkSlot& slot) {
        apply_failed(slot, std::move(failure_class), std::move(summary));
    });
}

std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_timed_out(ImageBenchmarkState& state,
                                                                             std::string_view run_id) {
    return update_run(state, run_id, [](ImageBenchmarkSlot& slot) {
        slot.run.failure_class = "history_timeout";
        // The last argument is true because giving up here does not stop ComfyUI. The summary
        // names three minutes in words, so it has to be kept in step with the time limit in the
        // settings.
        end_run(slot, "timed_out", "Délai de mesure dépassé",
                "Aucune fin n'a été attestée en trois minutes. Vérifiez la file dans ComfyUI ; Korvanta ne force pas "
                "une interruption globale.",
                true);
    });
}

std::expected<ImageBenchmarkRun, std::string> mark_image_benchmark_cancel_requested(ImageBenchmarkState& state,
                                                                                    std::string_view run_id) {
    return update_run(state, run_id, [](ImageBenchmarkSlot& slot) {
        // The status is not final, so the monitor goes on polling and the run can still end as
        // completed, failed or timed out. Until then it also blocks a new run.
        show_status(slot, "cancel_requested", "Retrait de file demandé",
                    "ComfyUI a reçu la demande ciblée. Si le rendu avait déjà commencé, arrêtez-le depuis ComfyUI afin "
                    "d'éviter une interruption globale risquée.",
                    true);
    });
}

std::expected<HistoryOutcome, std::string> read_history_outcome(const ComfyuiClientSettings& client, std::uint16_t port,
                                                                const std::string& prompt_id) {
    // The id goes into the path as it is, which relies on validate_comfyui_prompt_id having
    // accepted it. An error means that the read failed, while a readable answer without a result
    // is the outcome pending.
    auto answer = KVH_TRY(get_comfyui_json(client, port, "/history/" + prompt_id, kPromptAnswerMaxBytes));
    return comfyui_history_outcome(answer, prompt_id);
}

// The arguments are taken by value because this runs as a task that outlives the call that started
// it. It ends on a final outcome, on the time limit, or when the slot no longer holds its active
// run.
void monitor_image_benchmark(ImageBenchmarkState state, std::string run_id, std::string prompt_id, std::uint16_t port,
                             BenchmarkRunSettings settings) {
    if (!comfyui_client_available()) {
        (void)mark_image_benchmark_failed(state, run_id, "monitor_unavailable", std::string(kComfyuiClientUnavailable));
        return;
    }
    // The limit counts from the start of the monitor, not from slot.started, so the time spent on
    // submission does not shorten it.
    const auto started = std::chrono::steady_clock::now();
    int failures = 0;
    for (;;) {
        // The pause comes first in the loop, so each path that continues also waits and a failing
        // runtime is not asked in a tight loop.
        core::TaskRuntime::sleep_for(settings.poll_interval);
        // Read again in each round, because the run may have become final, or the slot unusable,
        // during the pause.
        auto slot = get_image_benchmark_slot(state, run_id);
        if (!slot || is_final_benchmark_status(slot->run.status)) return;
        // The elapsed time is cut to whole seconds before the comparison: with a limit of 180 s,
        // 180.9 s counts as 180 and the loop goes on, while 181 s ends it.
        if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started) >
            settings.time_limit) {
            (void)mark_image_benchmark_timed_out(state, run_id);
            return;
        }
        auto outcome = read_history_outcome(settings.client, port, prompt_id);
        if (!outcome) {
            failures = std::min(failures + 1, 255);
            // Three failed reads in a row are tolerated and the fourth ends the run, so a short
            // stall while ComfyUI loads a model does not spoil the measurement.
            if (failures > 3) {
                (void)mark_image_benchmark_failed(state, run_id, "history_unreachable",
                                                  "Le runtime ComfyUI ne répond plus pendant la mesure.");
                return;
            }
            continue;
        }
        // Only consecutive failures count: after three failures and one good read, the next
        // failure is number 1 again.
        failures = 0;
        // The poll has to be recorded before the outcome is applied, because update_run ignores
        // changes to a final run and the last poll would be missing from the count.
        if (!record_image_benchmark_history_poll(state, run_id)) return;
        if (*outcome == HistoryOutcome::succeeded) {
            (void)mark_image_benchmark_completed(state, run_id);
            return;
        }
        if (*outcome == HistoryOutcome::failed) {
            (void)mark_image_benchmark_failed(
                state, run_id, "workflow_failed",
                "ComfyUI a terminé le workflow avec une erreur. Aucun résultat brut n'est exporté.");
            return;
        }
    }
}

// An error means that no run was stored, or that its slot could not be used. Once the run is
// stored, a failed submission comes back as a run with status "failed", so the caller has to look
// at the status too.
std::expected<ImageBenchmarkRun, std::string> start_comfyui_image_benchmark(core::AppHandle& app,
                                                                            ImageBenchmarkState& state,
                                                                            const ImageBenchmarkRequest& request,
                                                                            const BenchmarkRunSettings& settings) {
    // One run at a time: checked before each preflight and when storing.
    KVH_TRY(ensure_no_active_image_benchmark(state));
    auto first = KVH_TRY(prepare_image_benchmark(request, settings.preflight));
    // Refuses a plan that is not ready before any dialog opens, so the user is not asked about a
    // render that could not start.
    auto confirmation = KVH_TRY(build_image_benchmark_confirmation(first));
    auto agreed = KVH_TRY(core::ask_native_confirmation(app, confirmation.title, confirmation.message,
                                                        confirmation.confirm_label, confirmation.cancel_label));
    if (!agreed) return std::unexpected(std::string(kBenchmarkCancelledByUser));

    // Planned again after the person's answer: ComfyUI may have changed.
    KVH_TRY(ensure_no_active_image_benchmark(state));
    // Derived as in prepare_image_benchmark, so that the workflow is posted to the port that was
    // examined.
    const std::uint16_t port = request.port.value_or(kComfyuiDefaultPort);
    if (port == 0) return std::unexpected(std::string(kComfyuiPortRefused));
    auto fresh = KVH_TRY(prepare_image_benchmark(request, settings.preflight));
    // The same demands as for the confirmation, but with a text of their own: the user agreed, and
    // the state of ComfyUI changed afterwards.
    if (!fresh.action_available || fresh.status != "ready" || !fresh.queue.empty)
        return std::unexpected(std::string(kBenchmarkPreflightChanged));
    if (!fresh.selected_checkpoint) return std::unexpected(std::string(kSelectCheckpoint));
    // Taken from the second plan, so the id that is sent was still in ComfyUI's list after the
    // user agreed.
    const ImageBenchmarkCheckpoint checkpoint = *fresh.selected_checkpoint;

    const json workflow = build_txt2img_benchmark_workflow(checkpoint.id);
    ImageBenchmarkRun run;
    run.run_id = new_image_benchmark_run_id();
    // Both texts are written before the run is stored, so that nothing
    // after storing can fail but the submission itself.
    std::string workflow_bytes;
    std::string body;
    try {
        // The digest covers the graph alone. The body wraps the same graph with a client_id that
        // holds the run id, so a digest of the body would differ from run to run.
        workflow_bytes = workflow_text(workflow);
        body = json{{"client_id", "korvanta-" + run.run_id}, {"prompt", workflow}}.dump();
    } catch (const std::exception&) {
        return std::unexpected(std::string("Impossible de construire le workflow IA Image standard."));
    }
    run.status = "submitting";
    run.headline = "Envoi du rendu standard";
    run.summary = "ComfyUI valide le workflow fixe avant de le placer dans sa file locale.";
    run.started_at_ms = core::now_ms();
    run.checkpoint = {checkpoint.label, checkpoint.id_sha256};
    run.protocol = image_benchmark_protocol();
    run.workflow_sha256 = core::sha256_hex(workflow_bytes);
    // run is copied into the slot, which leaves run.run_id usable for the failure path, the
    // monitor and the status change below.
    auto stored = KVH_TRY(store_image_benchmark_run(state, run, port));

    // From here every failure is the run's, not the command's.
    const auto fail = [&](std::string failure_class, std::string summary) {
        return mark_image_benchmark_failed(state, run.run_id, std::move(failure_class), std::move(summary));
    };
    if (!comfyui_client_available()) return fail("submission_failed", std::string(kComfyuiClientUnavailable));
    const ComfyuiExchange answer = comfyui_exchange({.method = "POST",
                                                     .port = port,
                                                     .path = "/prompt",
                                                     .json_body = body,
                                                     .connect_timeout = settings.client.connect_timeout,
                                                     .total_timeout = settings.client.total_timeout,
                                                     .max_body_bytes = kPromptAnswerMaxBytes});
    if (auto failure = submission_failure(answer)) return fail("submission_failed", std::move(*failure));
    auto receipt = core::parse_json_value(answer.body);
    if (!receipt) return fail("submission_failed", "Reçu JSON ComfyUI invalide.");
    std::optional<std::string> prompt_id;
    // The type and the key are tested before indexing, since a receipt may be any JSON value. An
    // id that does not pass validation is treated like a missing one.
    if (receipt->is_object() && receipt->contains("prompt_id") && (*receipt)["prompt_id"].is_string())
        prompt_id = validate_comfyui_prompt_id((*receipt)["prompt_id"].get<std::string>());
    if (!prompt_id) return fail("workflow_rejected", std::string(kWorkflowRejected));

    // The prompt id is stored before the monitor is spawned, and if this step returns an error no
    // monitor starts.
    auto running = KVH_TRY(mark_image_benchmark_running(state, run.run_id, *prompt_id));
    // Everything is captured by value, because the task goes on after this function has returned
    // and references to its locals would dangle.
    core::TaskRuntime::instance().spawn([state, run_id = run.run_id, prompt = *prompt_id, port, settings] {
        monitor_image_benchmark(state, run_id, prompt, port, settings);
    });
    return running;
}

std::expected<std::optional<ImageBenchmarkRun>, std::string> get_comfyui_image_benchmark(
    ImageBenchmarkState& state, const std::optional<std::string>& run_id) {
    return with_slot(
        state,
        [&](std::optional<ImageBenchmarkSlot>& slot) -> std::expected<std::optional<ImageBenchmarkRun>, std::string> {
            // No run, or another run than the one asked for, is an empty answer and not an error.
            // Without a run_id the current run is returned, even a final one, so a page can pick
            // it up without knowing its id.
            if (!slot || (run_id && slot->run.run_id != *run_id)) return std::optional<ImageBenchmarkRun>{};
            return std::optional<ImageBenchmarkRun>(slot->run);
        });
}

std::expected<ImageBenchmarkRun, std::string> cancel_pending_comfyui_image_benchmark(
    ImageBenchmarkState& state, const std::string& run_id, const ComfyuiClientSettings& client) {
    auto slot = KVH_TRY(get_image_benchmark_slot(state, run_id));
    // A run that has ended is returned as it stands, without a request to ComfyUI.
    if (is_final_benchmark_status(slot.run.status)) return slot.run;
    // The run is still being submitted, or its submission has not yet been recorded, so there is
    // no prompt to name.
    if (!slot.prompt_id) return std::unexpected(std::string(kNoPromptIdYet));
    if (!comfyui_client_available()) return std::unexpected(std::string(kComfyuiClientUnavailable));
    // Only this prompt is named; ComfyUI's global interruption is never used.
    const ComfyuiExchange answer =
        comfyui_exchange({.method = "POST",
                          .port = slot.port,
                          .path = "/queue",
                          .json_body = json{{"delete", json::array({*slot.prompt_id})}}.dump(),
                          .connect_timeout = client.connect_timeout,
                          .total_timeout = client.total_timeout,
                          .read_body = false});
    // Both refusals leave the run as it was, and the monitor carries on. They are errors of this
    // command only, so the request can be made again.
    if (!answer.status) return std::unexpected(std::string("ComfyUI n'a pas reçu la demande ciblée."));
    if (!answer.success_status()) return std::unexpected(std::string("ComfyUI a refusé la demande ciblée."));
    // The lock was free during the request, so the monitor may have ended the run meanwhile;
    // update_run then returns that final run unchanged.
    return mark_image_benchmark_cancel_requested(state, run_id);
}

}  // namespace korvanta::image
