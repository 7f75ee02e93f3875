/*
 * Fetches a catalogue model into a partial file, checks its size and SHA-256, and only then
 * renames it to its final name. A start plans the install, puts a fresh run in the shared slot
 * under its mutex and spawns a task holding its own job and settings. The task chains destination
 * checks, transfer and verification; a step that cannot go on returns a Stop, which one place
 * turns into the run's final status. The HTTP callbacks can only answer true or false, so they
 * leave their reason in members read once the request returns. Cancelling goes through a shared
 * atomic flag that the task polls.
 */
#include "image/model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/curl_transfer.hpp"
#include "core/file_write.hpp"
#include "core/folder_write.hpp"
#include "core/french_figures.hpp"
#include "core/http_client.hpp"
#include "core/random_token.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "image/hash_worker.hpp"
#include "core/folder.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compared with a strict "greater than", so a report falls due at 8,388,608 bytes (8 MiB) since
// the last one, not at 8,388,607.
constexpr std::uint64_t kProgressBytes = 8'388'607;
// Writes of 256 KiB: on the file systems measured, the page-cache copy of
// 1 MiB writes costs several times more per byte.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;
// Writeback starts on each stretch of this many bytes written, so that little
// is left dirty for the fsync before verification.
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;

// Checks syntax only: the flag lets curl's parser accept schemes it does not support, so scheme
// and host are left to the host check that follows in transfer(). A failed allocation of the
// handle counts as invalid.
bool valid_url(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return false;
    const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(u);
    return ok;
}

// The managed partial file, opened without following a link and only when
// it is a regular file, written through a buffer, its writeback started as
// it grows. Counts the bytes the file holds: its size at the opening plus
// every byte written since.
class PartialWriter {
public:
    ~PartialWriter() { close(); }

    bool open(const fs::path& path, bool append) {
        close();
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader, before fstat can
        // reject it as not a regular file.
        const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) return false;
        struct stat st {};
        // The F_SETFL call drops O_NONBLOCK now that the file type is known, but must repeat
        // O_APPEND: F_SETFL replaces the status flags as a set, and a resume relies on writes
        // landing at the end.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        // Without append the file was just truncated, so the count starts at 0. With append, the
        // bytes already there count as held, and writeback starts after them.
        on_disk_ = append ? static_cast<std::uint64_t>(st.st_size) : 0;
        writeback_from_ = on_disk_;
        buffer_.reserve(kWriteBufferBytes);
        return true;
    }
    bool is_open() const { return fd_ >= 0; }
    std::uint64_t on_disk() const { return on_disk_; }

    // Keeps the byte order while sparing small writes. With 200 KiB buffered, a 100 KiB chunk
    // would make 300 KiB, so the buffer goes out first and the chunk is then buffered alone. A
    // chunk of 256 KiB or more skips the buffer, which is empty by then: anything left in it would
    // have pushed the sum over the limit.
    bool write(std::string_view data) {
        if (buffer_.size() + data.size() > kWriteBufferBytes && !flush()) return false;
        if (data.size() >= kWriteBufferBytes) return write_all(data);
        buffer_.insert(buffer_.end(), data.begin(), data.end());
        return true;
    }
    // The buffer is emptied even when the write fails, so a later flush does not send the same
    // bytes twice.
    bool flush() {
        const bool ok = write_all({buffer_.data(), buffer_.size()});
        buffer_.clear();
        return ok;
    }
    // Reaches only what was handed to the kernel; call flush() first or the buffered tail is not
    // covered.
    bool sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }
    // Discards whatever is still buffered, so a caller that wants those bytes flushes first. May
    // be called repeatedly, which the destructor and open() rely on.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

private:
    bool write_all(std::string_view data) {
        if (!core::write_all_bytes(fd_, data)) return false;
        on_disk_ += data.size();
        start_writeback();
        return true;
    }
    // A hint to the kernel, its failure ignored: the fsync stays what makes
    // the file durable.
    void start_writeback() {
        // From a mark of 0, nothing happens until 8 MiB are written; the whole stretch is then
        // submitted and the mark moves to its end. SYNC_FILE_RANGE_WRITE starts the writeback
        // without waiting for it to complete.
        if (on_disk_ - writeback_from_ < kWritebackBytes) return;
        (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(on_disk_ - writeback_from_),
                                SYNC_FILE_RANGE_WRITE);
        writeback_from_ = on_disk_;
    }

    int fd_ = -1;
    std::uint64_t on_disk_ = 0;
    std::uint64_t writeback_from_ = 0;
    std::vector<char> buffer_;
};

// How a step ends the task early.
struct Stop {
    // Empty means a cancel: run() tells the two endings apart by this field alone, and `kept` and
    // `on_disk` are read only for a cancel.
    std::optional<ModelDownloadFailure> failure;
    bool kept = false;  // for a cancel
    std::optional<std::uint64_t> on_disk;  // what the partial file holds, once flushed
};
using Step = std::expected<void, Stop>;

// Keeps the partial file by default, so that a later run can resume. Callers pass true where the
// bytes or the announced size contradict the catalogue.
std::unexpected<Stop> fail(std::string_view code, bool remove_partial = false) {
    return std::unexpected(Stop{download_failure(code, remove_partial)});
}
std::unexpected<Stop> fail(ModelDownloadFailure failure) { return std::unexpected(Stop{std::move(failure)}); }
std::unexpected<Stop> cancel(bool kept) { return std::unexpected(Stop{std::nullopt, kept}); }

// One run from first check to final status. The callbacks given to the HTTP client and the
// closures run through block_on capture `this`, so the object must outlive them;
// download_catalog_model keeps it on its stack for the whole of run().
class DownloadTask {
public:
    DownloadTask(std::shared_ptr<DownloadSlotRef> slot, std::string run_id, ModelDownloadJob job,
                 std::shared_ptr<std::atomic<bool>> cancel, ModelLibrarySettings settings)
        : slot_(std::move(slot)),
          run_id_(std::move(run_id)),
          job_(std::move(job)),
          cancel_(std::move(cancel)),
          settings_(std::move(settings)) {}

    void run() {
        // Success needs nothing more here, as the last step has already marked the run completed.
        Step done = steps();
        if (done) return;
        Stop stop = std::move(done).error();
        if (!stop.failure) {
            // If the cancelled status cannot be recorded, the ending is turned into a failure and
            // goes through the common path below.
            if (mark_download_cancelled(*slot_, run_id_, stop.kept, stop.on_disk)) return;
            stop.failure = download_failure("state_unavailable");
        }
        // Flushing comes before closing because close() drops the buffer. It is skipped when the
        // file is about to be deleted.
        if (!stop.failure->remove_partial) (void)writer_.flush();
        writer_.close();
        if (stop.failure->remove_partial) {
            const fs::path partial = job_.partial_file;
            (void)core::TaskRuntime::instance().block_on([partial] { return ::unlink(partial.c_str()); });
        }
        // The record says what the partial file holds after the flush.
        std::optional<std::uint64_t> on_disk;
        // Inspected after the flush or the deletion, so the count matches the disk. No partial
        // file gives 0; a failed inspection leaves the value empty, and the run keeps its last
        // recorded count.
        if (auto held = inspect_partial_model_file(job_.partial_file)) on_disk = held->value_or(0);
        (void)mark_download_failed(*slot_, run_id_, *stop.failure, job_.partial_file, on_disk);
    }

private:
    bool cancelled() const { return cancel_->load(std::memory_order_seq_cst); }

    // Checks go from the destination to the partial file, before any network use. A partial file
    // longer than expected is refused but left in place. One of exactly the expected size skips
    // the transfer and goes straight to hashing: for 10,000 expected bytes, 10,000 held means
    // verify, 4,000 means resume, 10,001 means failure.
    Step steps() {
        if (auto ready = prepare_checkpoint_destination(job_.final_file); !ready) return fail(ready.error());
        if (entry_exists(job_.final_file)) return fail("target_appeared");
        if (cancelled()) return cancel(entry_exists(job_.partial_file));
        auto partial = inspect_partial_model_file(job_.partial_file);
        if (!partial) return fail(partial.error());
        partial_ = partial->value_or(0);
        if (partial_ > job_.expected_size) return fail("partial_size_invalid");
        if (partial_ < job_.expected_size) {
            // Must come before the transfer: the run leaves "starting" here, and its counters take
            // the resume offset.
            if (!begin_download_transfer(*slot_, run_id_, partial_, job_.expected_size)) return fail("state_unavailable");
            KVH_TRY(transfer());
        }
        return verify_and_commit();
    }

    Step transfer() {
        if (!valid_url(job_.source_url)) return fail("source_url_invalid");
        if (!is_allowed_model_host(job_.source_url, settings_.hosts)) return fail("source_untrusted");
        if (core::curl_library_init() != CURLE_OK) return fail("https_client_unavailable");

        core::HttpRequest request;
        request.url = job_.source_url;
        request.user_agent = std::string(kDownloadUserAgent);
        request.use_proxy = false;
        request.connect_timeout = settings_.connect_timeout;
        request.total_timeout = settings_.total_timeout;
        // The read time-out: the longest wait for the next bytes, headers or
        // body, its clock restarted by each read. Polled by the client at
        // least once a second, even while nothing arrives.
        last_read_ = Clock::now();
        request.is_cancelled = [this] { return Clock::now() - last_read_ > settings_.read_timeout; };
        request.follow_redirects = true;
        request.max_redirects = 5;  // the policy stops the fifth
        request.allow_redirect = [this](std::string_view next, const std::vector<std::string>& seen) {
            last_read_ = Clock::now();  // a redirect's headers are a read
            return allow_model_redirect(next, seen, settings_.hosts);
        };
        request.ca_file = settings_.ca_file;
        request.resolve = settings_.resolve;
        if (partial_ > 0) request.range_from = partial_;
        request.on_headers = [this](const core::HttpResponse& head) { return on_headers(head); };
        request.on_data = [this](std::string_view chunk) { return on_data(chunk); };

        auto response = core::http_request(request);
        // The reasons left by the callbacks are read before the response, because a callback
        // answering false also ends the request, and a generic network error would otherwise hide
        // the precise cause.
        if (cancel_seen_) return cancel_with_flush();
        if (stop_) return std::unexpected(std::move(*stop_));
        if (!response) {
            // No accepted headers means no byte was stored by this request, hence a different code
            // from a stream cut halfway.
            if (!headers_seen_) return fail("source_unreachable");
            if (cancelled()) return cancel_with_flush();
            return fail("stream_interrupted");
        }
        if (!headers_seen_) return fail("source_unreachable");
        // The order matters: flush hands the last buffered bytes to the kernel, sync makes them
        // durable, and only then is the file closed. A rename made before the sync could survive a
        // crash that loses the content.
        if (!writer_.flush()) return fail("partial_flush_failed");
        auto synced = core::TaskRuntime::instance().block_on([this] { return writer_.sync(); });
        if (!synced || !*synced) return fail("partial_sync_failed");
        writer_.close();
        if (!record_download_progress(*slot_, run_id_, written_, job_.expected_size)) return fail("state_unavailable");
        // Only a short body can get here, since on_data refuses the chunk that would exceed the
        // expected size. The partial file stays for a resume.
        if (written_ != job_.expected_size) return fail("received_size_incomplete");
        return {};
    }

    // Judges the final answer before its body: status, resume range,
    // declared length; then opens the partial file.
    bool on_headers(const core::HttpResponse& head) {
        // With 3,000 bytes held, a 206 must continue from that offset. A 200 means the whole file
        // is coming, so partial_ drops to 0, which makes the open below truncate instead of
        // append. Other statuses are refused before the partial file is touched.
        if (partial_ > 0) {
            if (head.status == 206) {
                if (auto bad = check_resume_content_range(head.header("content-range"), partial_, job_.expected_size))
                    return stop(*bad);
            } else if (head.status == 200) {
                partial_ = 0;
                if (!restart_download_from_zero(*slot_, run_id_)) return stop(download_failure("state_unavailable"));
            } else {
                return stop(download_failure("resume_rejected"));
            }
        } else if (head.status != 200) {
            return stop(download_failure("source_http_status"));
        }
        // For 10,000 expected and 3,000 held, a declared length of 7,000 passes and 7,001 is
        // refused. After a restart from zero the whole 10,000 is allowed. A missing length is
        // accepted, as on_data checks the running total anyway.
        const std::uint64_t remaining = job_.expected_size - std::min(job_.expected_size, partial_);
        if (head.content_length && *head.content_length > remaining)
            return stop(download_failure("declared_size_too_large", true));
        auto opened = core::TaskRuntime::instance().block_on(
            [this] { return writer_.open(job_.partial_file, partial_ > 0); });
        // The outer result tells whether the blocking work ran, the inner one whether the open
        // succeeded; both must hold.
        if (!opened || !*opened) return stop(download_failure("partial_open_failed"));
        written_ = partial_;
        last_reported_ = written_;
        last_report_ = Clock::now();
        last_read_ = last_report_;
        // Set last, once the file is open, so transfer() can take it to mean that the answer was
        // accepted and the writer is usable.
        headers_seen_ = true;
        return true;
    }

    bool on_data(std::string_view chunk) {
        last_read_ = Clock::now();
        if (cancelled()) {
            cancel_seen_ = true;
            return false;
        }
        if (chunk.empty()) return true;
        // The sum is capped at the largest 64-bit value, since a wrapped total would look small
        // and pass the size check. The check comes before the write, so an excess chunk never
        // reaches the file.
        const std::uint64_t total =
            written_ > UINT64_MAX - chunk.size() ? UINT64_MAX : written_ + static_cast<std::uint64_t>(chunk.size());
        if (total > job_.expected_size) return stop(download_failure("received_size_too_large", true));
        if (!writer_.write(chunk)) return stop(download_failure("partial_write_failed"));
        written_ = total;
        const auto now = Clock::now();
        // Either trigger is enough: the interval keeps a slow transfer moving on the page, the
        // byte count a fast one. Between reports the run's mutex is not taken for each chunk.
        if (now - last_report_ >= settings_.progress_interval || written_ - last_reported_ > kProgressBytes) {
            if (!record_download_progress(*slot_, run_id_, written_, job_.expected_size))
                return stop(download_failure("state_unavailable"));
            last_reported_ = written_;
            last_report_ = now;
        }
        return true;
    }

    // A cancel after the headers: what is buffered goes to the file, whose
    // count the run then records.
    std::unexpected<Stop> cancel_with_flush() {
        (void)writer_.flush();
        // Read after the flush, and used instead of written_, which also counts bytes that were
        // only buffered.
        const std::uint64_t on_disk = writer_.on_disk();
        writer_.close();
        return std::unexpected(Stop{std::nullopt, true, on_disk});
    }

    bool stop(ModelDownloadFailure failure) {
        stop_ = Stop{std::move(failure)};
        return false;
    }

    Step verify_and_commit() {
        if (!mark_download_verifying(*slot_, run_id_, job_.expected_size)) return fail("state_unavailable");
        // Cancels are checked before and after the hash, which reads the whole file. From here on
        // the partial file is complete, so it is kept and a later run can go straight to
        // verification.
        if (cancelled()) return cancel(true);
        const fs::path partial = job_.partial_file;
        auto digest = core::TaskRuntime::instance().block_on([partial] { return sha256_file_hex(partial); });
        if (!digest) return fail("hash_worker_interrupted");
        if (!*digest) return fail("hash_read_failed");
        // An exact text comparison, so the catalogue digest must use the same letter case as the
        // computed one. On a mismatch the partial file is removed, as resuming it would only give
        // the same wrong content.
        if (**digest != job_.expected_sha256) return fail("sha256_mismatch", true);
        if (cancelled()) return cancel(true);
        // Gives a clear message in the common case. A file may still appear after this check,
        // which is why the rename itself must refuse an existing target.
        if (entry_exists(job_.final_file))
            return fail(ModelDownloadFailure{
                "target_appeared", "Un fichier final est apparu pendant la vérification ; aucun écrasement n'a été tenté.",
                false});
        const fs::path final_file = job_.final_file;
        auto renamed = core::TaskRuntime::instance().block_on([partial, final_file] {
            // Both names in the one folder, opened once; the new name then
            // made durable through it.
            auto folder = core::open_folder(final_file.parent_path(), core::FolderMode::existing);
            if (!folder) return false;
            if (!core::rename_no_replace_in(*folder, partial.filename().string(), *folder,
                                            final_file.filename().string()))
                return false;
            core::sync_folder(*folder);
            return true;
        });
        if (!renamed || !*renamed) return fail("atomic_rename_failed");
        if (!mark_download_completed(*slot_, run_id_, **digest)) return fail("state_unavailable");
        return {};
    }

    std::shared_ptr<DownloadSlotRef> slot_;
    std::string run_id_;
    ModelDownloadJob job_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    ModelLibrarySettings settings_;

    // Bytes the transfer resumes from; reset to 0 when the source sends the whole file.
    std::uint64_t partial_ = 0;
    // Bytes accepted so far, including the resumed part and what the writer still buffers.
    std::uint64_t written_ = 0;
    std::uint64_t last_reported_ = 0;
    Clock::time_point last_report_{};
    Clock::time_point last_read_{};
    bool headers_seen_ = false;
    bool cancel_seen_ = false;
    std::optional<Stop> stop_;
    PartialWriter writer_;
};

}  // namespace

std::string download_size_text(std::uint64_t bytes) {
    // The units are powers of two: 536,870,912 bytes is half of 1,073,741,824, so it is shown in
    // Mo, as 512.
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib >= 1.0) return core::french_figure(gib, 2, 2) + " Go";
    return core::french_figure(static_cast<double>(bytes) / 1048576.0, 0) + " Mo";
}

// Refuses a plan that allows no action, so no dialog is offered for it. The resume line appears
// only for a resumable partial file.
std::expected<InstallConfirmation, std::string> build_install_confirmation(const ModelInstallPlan& plan) {
    if (!plan.action_available) return std::unexpected(std::string("Le préflight n'autorise pas cette installation de modèle."));
    const std::string resume = plan.partial.resumable ? "Reprise : " + download_size_text(plan.partial.bytes) +
                                                            " déjà reçus par Korvanta\n"
                                                      : std::string();
    InstallConfirmation out;
    out.title = "Installer un modèle ComfyUI";
    out.text = "Vovaz Helmora va télécharger un modèle public épinglé vers la catégorie checkpoints de ComfyUI.\n\n"
               "Modèle : " +
               plan.model.label + "\nTaille exacte : " + download_size_text(plan.model.size_bytes) +
               "\nÉditeur : " + plan.model.publisher + "\nLicence : " + plan.model.license_id + "\n" + resume +
               "\nLe fichier final ne sera créé qu'après vérification de la taille et du SHA-256. Aucun fichier "
               "existant ne sera écrasé.";
    out.confirm_label = "Télécharger et vérifier";
    out.cancel_label = "Annuler";
    return out;
}

std::expected<ModelDownloadRun, std::string> start_comfyui_model_download(ImageModelLibraryState& state,
                                                                          const ImageModelRequest& request,
                                                                          const ModelLibrarySettings& settings) {
    // An early refusal that spares the planning work; the check that counts is repeated under the
    // lock below.
    KVH_TRY(ensure_no_active_image_download(*state.slot));
    auto planned =
        KVH_TRY(KVH_TRY_PREFIXED("Préflight modèle IA Image interrompu : ", core::TaskRuntime::instance().block_on([&] {
            return plan_comfyui_model_install(request.model_id, settings);
        })));
    const ModelInstallPlan& plan = planned;
    if (!plan.action_available) return std::unexpected(std::string("Le préflight a changé ; préparez de nouveau l'installation."));
    if (!plan.paths) return std::unexpected(std::string("Destination ComfyUI indisponible."));

    DownloadSlot fresh;
    ModelDownloadRun& run = fresh.run;
    run.run_id = "imgdl-" + core::random_hex(12);
    run.status = "starting";
    run.headline = "Téléchargement vérifié en préparation";
    run.summary = "La source épinglée et la destination ComfyUI viennent d'être revérifiées.";
    run.started_at_ms = core::to_json_u64(core::now_ms());
    run.model_id = plan.model.id;
    run.label = plan.model.label;
    run.filename = plan.model.filename;
    run.expected_size_bytes = plan.model.size_bytes;
    run.license_id = plan.model.license_id;
    run.revision = plan.model.revision;
    run.bytes_downloaded = plan.partial.bytes;
    run.bytes_total = plan.model.size_bytes;
    run.resumed_from_bytes = plan.partial.bytes;
    run.percent_tenths = percent_tenths(plan.partial.bytes, plan.model.size_bytes);
    run.expected_sha256 = plan.model.sha256;
    run.partial_file_preserved = plan.partial.detected;

    ModelDownloadJob job{.final_file = plan.paths->final_file,
                         .partial_file = plan.paths->partial_file,
                         .source_url = plan.model.download_url(),
                         .expected_size = plan.model.size_bytes,
                         .expected_sha256 = plan.model.sha256};
    // The copy and the cancel pointer are taken before `fresh` is moved into the slot; `run`
    // refers into `fresh` and must not be used after that.
    ModelDownloadRun first = run;
    auto cancel = fresh.cancel;
    {
        std::lock_guard lock(state.slot->mutex);
        // Planning ran without the lock, so another start may have filled the slot meanwhile.
        // Checking and storing under one lock lets only one of them win, and "starting" already
        // counts as active.
        if (state.slot->value && state.slot->value->run.active())
            return std::unexpected(std::string(kDownloadAlreadyActive));
        state.slot->value = std::move(fresh);
    }
    // The task shares ownership of the slot and the cancel flag and owns the rest, so it does not
    // depend on this call's arguments staying alive.
    core::TaskRuntime::instance().spawn(
        [slot = state.slot, id = first.run_id, job = std::move(job), cancel, settings]() mutable {
            download_catalog_model(std::move(slot), std::move(id), std::move(job), std::move(cancel), std::move(settings));
        });
    return first;
}

std::expected<ModelDownloadRun, std::string> start_comfyui_model_install(core::AppHandle& app,
                                                                         ImageModelLibraryState& state,
                                                                         const ImageModelRequest& request,
                                                                         const ModelLibrarySettings& settings) {
    auto plan = KVH_TRY(prepare_comfyui_model_install(request, settings));
    auto confirmation = KVH_TRY(build_install_confirmation(plan));
    auto agreed = KVH_TRY(core::ask_native_confirmation(app, confirmation.title, confirmation.text,
                                                        confirmation.confirm_label, confirmation.cancel_label));
    if (!agreed) return std::unexpected(std::string(kInstallRefusedByUser));
    // The request is passed on, not the plan: the dialog may have stayed open for long, so the
    // start plans again and refuses if the install is no longer possible.
    return start_comfyui_model_download(state, request, settings);
}

void download_catalog_model(std::shared_ptr<DownloadSlotRef> slot, std::string run_id, ModelDownloadJob job,
                            std::shared_ptr<std::atomic<bool>> cancel, ModelLibrarySettings settings) {
    DownloadTask task(std::move(slot), std::move(run_id), std::move(job), std::move(cancel), std::move(settings));
    task.run();
}

}  // namespace korvanta::image
