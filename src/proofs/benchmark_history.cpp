#include "proofs/benchmark_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/app_handle.hpp"
#include "core/app_paths.hpp"
#include "core/file_write.hpp"
#include "core/store.hpp"
#include "core/try.hpp"

namespace korvanta::proofs {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Takes each valid entry of the file, in file order.
using HistoryVisitor = std::function<void(BrevantBenchmarkHistoryEntry&&)>;

// The history's mutex in this process. A holder that leaves by an
// exception breaks it for the rest of the process's life.
core::StoreMutex& history_mutex() {
    static core::StoreMutex mutex;
    return mutex;
}

// A change holds the history's guard, its lock refused after `prefix`.
std::expected<void, std::string> take_history_guard(core::Store& store, std::string_view prefix) {
    auto taken = store.take_turn(history_mutex(), core::LockUse::change, kHistoryLockBroken);
    if (!taken && taken.error().kind != core::StoreError::Kind::broken)
        return std::unexpected(std::string(prefix) + taken.error().message);
    if (!taken) return std::unexpected(std::move(taken.error().message));
    return {};
}

// Sorts one line (its line end removed) into the valid entries or the
// invalid count.
class LineSorter {
public:
    explicit LineSorter(const HistoryVisitor& valid) : valid_(valid) {}

    void line(std::string_view text) {
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (history_text_is_blank(text)) return;
        auto entry = read_history_entry_text(text);
        if (!entry || !check_brevant_history_entry(*entry, scratch_) || !owned_.insert(entry->id).second) {
            ++invalid_;
            return;
        }
        valid_(std::move(*entry));
    }
    void overlong() { ++invalid_; }
    std::uint64_t invalid() const { return invalid_; }

private:
    const HistoryVisitor& valid_;
    std::unordered_set<std::string> owned_;
    std::string scratch_;
    std::uint64_t invalid_ = 0;
};

// Splits the history's bytes, fed in pieces of any size, into lines for the
// sorter; a line longer than the cap is counted once and skipped.
class LineReader {
public:
    explicit LineReader(const HistoryVisitor& valid) : sorter_(valid) {}

    void feed(std::string_view rest) {
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::string_view piece = rest.substr(0, lf);
            if (!skipping_) {
                if (pending_.size() + piece.size() > kHistoryLineCap) {
                    skipping_ = true;
                    pending_.clear();
                    sorter_.overlong();
                } else if (lf != std::string_view::npos && pending_.empty()) {
                    sorter_.line(piece);  // the whole line is in this piece
                } else {
                    pending_.append(piece);
                    if (lf != std::string_view::npos) {
                        sorter_.line(pending_);
                        pending_.clear();
                    }
                }
            }
            if (lf == std::string_view::npos) break;
            skipping_ = false;
            rest.remove_prefix(lf + 1);
        }
    }
    // The invalid lines, the last one (without its line feed) sorted.
    std::uint64_t finish() {
        if (!skipping_ && !pending_.empty()) sorter_.line(pending_);
        pending_.clear();
        return sorter_.invalid();
    }

private:
    LineSorter sorter_;
    std::string pending_;
    bool skipping_ = false;  // inside a line longer than the cap
};

// Whether the file ends in a byte other than a line feed (a torn last line).
std::expected<bool, int> ends_without_line_feed(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    if (info.st_size == 0) return false;
    char last = 0;
    const ssize_t n = ::pread(fd, &last, 1, info.st_size - 1);
    if (n < 0) return std::unexpected(errno);
    return n == 1 && last != '\n';
}

}  // namespace

ordered_json to_json(const HistoryStatus& s) {
    return ordered_json{
        {"schema", kHistoryStatusSchema}, {"local_only", true},         {"total", s.total},
        {"imported", s.imported},         {"duplicates", s.duplicates}, {"invalid_entries", s.invalid_entries}};
}

ordered_json to_json(const HistoryPage& page) {
    ordered_json entries = ordered_json::array();
    for (const auto& entry : page.entries) entries.push_back(history_entry_json(entry));
    return ordered_json{{"schema", kHistoryPageSchema},
                        {"local_only", true},
                        {"total", page.total},
                        {"returned", page.entries.size()},
                        {"invalid_entries", page.invalid_entries},
                        {"entries", std::move(entries)}};
}

std::uint64_t effective_history_limit(std::optional<std::uint64_t> limit) {
    if (!limit) return kHistoryDefaultLimit;
    return std::clamp<std::uint64_t>(*limit, 1, kHistoryMaxLimit);
}

namespace {

// The history's store, its folder made when missing and opened once.
std::expected<core::Store, std::string> history_store() {
    const fs::path dir = core::app_data_dir();
    if (dir.empty()) return std::unexpected(std::string("Dossier d'historique Brevant indisponible: dossier inconnu"));
    return KVH_TRY_PREFIXED("Impossible de creer le dossier d'historique Brevant: ",
                            core::Store::open(dir, kHistoryFileName));
}

// The lines of an opened history file, streamed in pieces; `path` names it
// in an error.
std::expected<std::uint64_t, std::string> read_history_lines(const core::StoredFile& file, const fs::path& path,
                                                             const HistoryVisitor& valid) {
    LineReader lines(valid);
    std::string chunk(64 * 1024, '\0');
    std::size_t read_bytes = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("Historique Brevant illisible: " + core::file_fault_text(path, errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        read_bytes += static_cast<std::size_t>(n);
        if (read_bytes > kHistoryMaxBytes)
            return std::unexpected("Impossible de lire l'historique Brevant: " +
                                   core::file_too_large(path, kHistoryMaxBytes).message);
        lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    return lines.finish();
}

// Reads every line of the store's file, in file order:
// valid entries go to `valid` (the entry passed the check and its id was not
// owned yet), blank lines are skipped, any other line is counted. A missing
// file has no lines. Read as every stored file is: a link, FIFO, folder or
// device at the name, or a file over kHistoryMaxBytes, is refused with the
// file's name. Gives the number of invalid lines.
std::expected<std::uint64_t, std::string> read_history_in(const core::Store& store, const HistoryVisitor& valid) {
    auto file = store.open_read(kHistoryMaxBytes);
    if (!file) {
        if (file.error().kind == core::StoreError::Kind::missing) return 0;
        return std::unexpected("Impossible de lire l'historique Brevant: " + file.error().message);
    }
    return read_history_lines(*file, store.path(), valid);
}

// Appends the checked entries to the store's file, one
// line each (one write of the line and its line feed), then flushes to the
// device. A last line left without its line feed gets one first. Never
// through a link: a name that is not a regular file, or a file over
// kHistoryMaxBytes, is refused with nothing written.
std::expected<void, std::string> append_entries_in(const core::Store& store,
                                                   const std::vector<BrevantBenchmarkHistoryEntry>& entries) {
    const fs::path path = store.path();
    auto file = store.open_append(kHistoryMaxBytes, 0600);
    if (!file) return std::unexpected("Impossible d'ouvrir l'historique Brevant: " + file.error().message);
    const int fd = file->fd();
    auto write_error = [&path](int error) {
        return std::unexpected("Impossible d'ecrire l'historique Brevant: " + core::file_fault_text(path, error));
    };
    // A write cut before its line feed must not glue the next line to it.
    auto torn = ends_without_line_feed(fd);
    if (!torn) return write_error(torn.error());
    // The lines are made first: an import that would take the file past its
    // bound writes nothing.
    std::string lines;
    if (*torn) lines += '\n';
    for (const auto& entry : entries) {
        KVH_TRY_PREFIXED("Mesure Brevant illisible: ", write_history_entry(entry, lines));
        lines += '\n';
    }
    if (static_cast<std::uint64_t>(file->status().st_size) + lines.size() > kHistoryMaxBytes)
        return std::unexpected("Impossible d'ecrire l'historique Brevant: " +
                               core::file_too_large(path, kHistoryMaxBytes).message);
    // One write per line, so that a cut write never tears a line already down.
    std::string_view rest(lines);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n') + 1;
        if (auto written = core::write_all_bytes(fd, rest.substr(0, end)); !written) return write_error(written.error());
        rest.remove_prefix(end);
    }
    if (::fsync(fd) != 0)
        return std::unexpected("Impossible de finaliser l'historique Brevant: " + core::file_fault_text(path, errno));
    return {};
}

}  // namespace

std::expected<HistoryStatus, std::string> import_brevant_benchmark_history(
    const std::vector<BrevantBenchmarkHistoryEntry>& entries) {
    auto store = KVH_TRY(history_store());
    // Held from the read to the append: an import of another process
    // waits, then finds these entries and counts them as duplicates.
    KVH_TRY(take_history_guard(store, "Impossible d'ecrire l'historique Brevant: "));
    HistoryStatus status;
    std::unordered_set<std::string> owned;
    status.invalid_entries = KVH_TRY(read_history_in(store, [&](BrevantBenchmarkHistoryEntry&& entry) {
        ++status.total;
        owned.insert(std::move(entry.id));
    }));
    std::vector<BrevantBenchmarkHistoryEntry> queued;
    std::string scratch;
    for (const auto& entry : entries) {
        KVH_TRY(check_brevant_history_entry(entry, scratch));
        if (!owned.insert(entry.id).second) {
            ++status.duplicates;
            continue;
        }
        queued.push_back(entry);
    }
    if (queued.empty()) return status;
    KVH_TRY(append_entries_in(store, queued));
    status.imported = queued.size();
    status.total += queued.size();
    return status;
}

std::expected<HistoryPage, std::string> list_brevant_benchmark_history(std::optional<std::uint64_t> limit) {
    const std::size_t window = effective_history_limit(limit);
    // A reader holds the mutex alone, and no file lock.
    auto store = KVH_TRY(history_store());
    KVH_TRY(store.take_turn(history_mutex(), kHistoryLockBroken));
    HistoryPage page;
    // A ring of the newest entries, allocated once.
    std::vector<BrevantBenchmarkHistoryEntry> ring;
    ring.reserve(window);
    std::size_t next = 0;
    page.invalid_entries = KVH_TRY(read_history_in(store, [&](BrevantBenchmarkHistoryEntry&& entry) {
        ++page.total;
        if (ring.size() < window) {
            ring.push_back(std::move(entry));
        } else {
            ring[next] = std::move(entry);
        }
        next = (next + 1) % window;
    }));
    page.entries.reserve(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        page.entries.push_back(std::move(ring[(next + window - 1 - i) % window]));
    }
    return page;
}

std::expected<HistoryStatus, std::string> clear_brevant_benchmark_history(core::AppHandle& app) {
    if (!app.has_main_window()) return std::unexpected(std::string(core::kNativeWindowUnavailable));
    auto agreed = core::ask_native_confirmation(app, std::string(kHistoryClearTitle), std::string(kHistoryClearText),
                                                std::string(kHistoryClearYes), std::string(kHistoryClearNo));
    if (!agreed) {
        // This command's own wording of the two dialog failures.
        if (agreed.error().kind == core::DialogFault::Kind::no_window)
            return std::unexpected(std::string(core::kNativeWindowUnavailable));
        return std::unexpected("Dialogue systeme Korvanta interrompu : " + agreed.error().reason);
    }
    if (!*agreed) return std::unexpected(std::string(kHistoryClearRefused));
    auto store = KVH_TRY(history_store());
    KVH_TRY(take_history_guard(store, "Impossible de vider l'historique Brevant: "));
    KVH_TRY_PREFIXED("Impossible de vider l'historique Brevant: ", store.remove());
    return HistoryStatus{};
}

}  // namespace korvanta::proofs
