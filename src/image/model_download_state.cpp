/*
 * Holds the reads and changes of the download run kept in the shared slot, each made under the
 * slot's mutex and answered with a copy. The task's changes go through one template that refuses a
 * run identifier other than the current one. They follow the task's path: begin, perhaps restart,
 * progress, verifying, then one of completed, cancelled or failed. The page's side polls the run
 * and asks for a cancel, which sets a flag that the task reads by itself.
 */
#include "image/model_download_state.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/json_records.hpp"
#include "core/time.hpp"

namespace korvanta::image {

namespace {

std::uint64_t now() { return core::to_json_u64(core::now_ms()); }

// The common frame: lock, the caller's run, change, copy.
template <class Change>
RunResult transition(DownloadSlotRef& slot, std::string_view run_id, Change change) {
    // The lock covers the identifier check and the change together, so a task whose run was
    // replaced cannot write into its successor. `change` runs with the mutex held and must not
    // call back into a function that locks it. The caller gets a copy, usable after the lock is
    // released.
    std::lock_guard lock(slot.mutex);
    if (!slot.value) return std::unexpected(std::string("Téléchargement IA Image introuvable."));
    if (slot.value->run.run_id != run_id) return std::unexpected(std::string("Le téléchargement IA Image courant a changé."));
    change(slot.value->run);
    return slot.value->run;
}

}  // namespace

// The answer holds only until the lock is released, so a start must check again when it stores its
// run.
std::expected<void, std::string> ensure_no_active_image_download(DownloadSlotRef& slot) {
    std::lock_guard lock(slot.mutex);
    if (slot.value && slot.value->run.active()) return std::unexpected(std::string(kDownloadAlreadyActive));
    return {};
}

std::expected<std::optional<ModelDownloadRun>, std::string> get_comfyui_model_download(
    ImageModelLibraryState& state, const std::optional<std::string>& run_id) {
    std::lock_guard lock(state.slot->mutex);
    const auto& value = state.slot->value;
    // An empty slot and another identifier both give an empty value, not an error. Without an
    // identifier the run in the slot is returned, finished or not.
    if (!value || (run_id && *run_id != value->run.run_id)) return std::optional<ModelDownloadRun>{};
    return std::optional<ModelDownloadRun>(value->run);
}

RunResult cancel_comfyui_model_download(ImageModelLibraryState& state, const std::string& run_id) {
    std::lock_guard lock(state.slot->mutex);
    auto& value = state.slot->value;
    if (!value) return std::unexpected(std::string("Aucun téléchargement IA Image actif."));
    if (value->run.run_id != run_id) return std::unexpected(std::string("Ce téléchargement IA Image n'est plus actif."));
    // A run that has already ended is returned unchanged, so a late cancel is no error and cannot
    // overwrite a final status.
    if (!value->run.active()) return value->run;
    // This flag is what stops the task; the status below only informs the page. The run stays
    // active until the task records its ending, so no new download can start in between.
    value->cancel->exchange(true, std::memory_order_seq_cst);
    value->run.status = "cancel_requested";
    value->run.headline = "Arrêt demandé";
    value->run.summary =
        "Le flux sera arrêté au prochain bloc ; le fichier partiel géré par Korvanta restera reprenable.";
    return value->run;
}

RunResult begin_download_transfer(DownloadSlotRef& slot, std::string_view run_id, std::uint64_t offset,
                                  std::uint64_t total) {
    // The offset is what the partial file already holds. Resuming at 3,000 of 10,000 bytes starts
    // the page at 300 tenths instead of 0.
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        run.status = "downloading";
        run.headline = offset > 0 ? "Reprise du téléchargement" : "Téléchargement du modèle";
        run.summary = "Le flux HTTPS reste borné à la source épinglée et à ses hôtes de stockage approuvés.";
        run.bytes_downloaded = offset;
        run.resumed_from_bytes = offset;
        run.percent_tenths = percent_tenths(offset, total);
        run.partial_file_preserved = offset > 0;
    });
}

RunResult restart_download_from_zero(DownloadSlotRef& slot, std::string_view run_id) {
    // The status is left alone, as begin_download_transfer has already set it. The counters go
    // back to 0 because the old partial content is about to be truncated.
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        run.headline = "Téléchargement repris depuis le début";
        run.summary =
            "La source ne prend pas en charge cette reprise ; le temporaire géré par Korvanta est remplacé par le "
            "flux complet avant vérification.";
        run.bytes_downloaded = 0;
        run.resumed_from_bytes = 0;
        run.percent_tenths = 0;
        run.partial_file_preserved = false;
    });
}

RunResult record_download_progress(DownloadSlotRef& slot, std::string_view run_id, std::uint64_t bytes,
                                   std::uint64_t total) {
    // Touches only the figures, so a status of "cancel_requested" stays visible while the last
    // chunks arrive.
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        run.bytes_downloaded = bytes;
        run.percent_tenths = percent_tenths(bytes, total);
    });
}

RunResult mark_download_verifying(DownloadSlotRef& slot, std::string_view run_id, std::uint64_t expected_size) {
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        run.status = "verifying";
        run.headline = "Vérification SHA-256";
        run.summary =
            "Le fichier final n'existe pas encore ; Korvanta relit le temporaire local avant le renommage atomique.";
        // Set here as well because a partial file that was already complete skips the transfer and
        // its progress reports.
        run.bytes_downloaded = expected_size;
        run.percent_tenths = 1000;
    });
}

RunResult mark_download_completed(DownloadSlotRef& slot, std::string_view run_id, const std::string& digest) {
    // To be called only after the rename: it sets the three integrity flags at once, without
    // checking anything itself. The partial file is gone by then, having become the final one.
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        run.status = "completed";
        run.headline = "Modèle installé et vérifié";
        run.summary =
            "La taille et le SHA-256 correspondent au catalogue épinglé ; le fichier final est maintenant visible par "
            "ComfyUI.";
        run.completed_at_ms = now();
        run.observed_sha256 = digest;
        run.size_verified = true;
        run.sha256_verified = true;
        run.atomic_rename_completed = true;
        run.partial_file_preserved = false;
    });
}

RunResult mark_download_cancelled(DownloadSlotRef& slot, std::string_view run_id, bool kept,
                                  std::optional<std::uint64_t> on_disk) {
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        // Without a count, as for a cancel before the transfer or around the hash, the figures
        // last recorded stand. With one, they may drop a little to what the file really holds.
        if (on_disk) {
            run.bytes_downloaded = *on_disk;
            run.percent_tenths = percent_tenths(*on_disk, run.bytes_total);
        }
        run.status = "cancelled";
        run.headline = "Téléchargement arrêté";
        run.summary = kept ? "Le fichier partiel géré par Korvanta est conservé pour une reprise ultérieure."
                           : "Aucun fichier final n'a été créé.";
        run.completed_at_ms = now();
        run.partial_file_preserved = kept;
        // A cancel also fills the failure class, so a reader must look at the status to tell it
        // from a failure.
        run.failure_class = "cancelled_by_user";
    });
}

RunResult mark_download_failed(DownloadSlotRef& slot, std::string_view run_id, const ModelDownloadFailure& failure,
                               const std::filesystem::path& partial_file, std::optional<std::uint64_t> on_disk) {
    return transition(slot, run_id, [&](ModelDownloadRun& run) {
        if (on_disk) {
            run.bytes_downloaded = *on_disk;
            run.percent_tenths = percent_tenths(*on_disk, run.bytes_total);
        }
        run.status = "failed";
        run.headline = "Installation du modèle interrompue";
        run.summary = failure.message;
        run.completed_at_ms = now();
        run.failure_class = failure.code;
        // Looks at the disk instead of trusting the failure's removal request, so a file that
        // could not be deleted is still reported. The task must therefore delete the file before
        // this call.
        run.partial_file_preserved = entry_exists(partial_file);
    });
}

}  // namespace korvanta::image
