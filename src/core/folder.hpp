#pragma once
// Folders opened once and written through their descriptor. A folder at or
// below the data folder is reached level by level from the data folder's
// descriptor without following a link, so a folder swapped for a link after
// its check gets nothing; any other folder (Downloads, a folder picked in a
// dialog) may be or pass through a link. The two writers of a whole file
// (one that replaces, one that never does) and the lock beside a store's
// file work from such a folder.
//
// Which whole-file writer to use (each writes a temporary file, syncs it and
// renames it, so no reader ever finds a file half written):
// - a store, which opens its folder once per operation and locks, reads,
//   sweeps and writes through it: replace_file_in to replace its file
//   (keep_backup for a copy of the former one), place_new_file_in for a file
//   that must never replace another (a key, an id chosen once);
// - a single write by path, with no lock and nothing read first (an export,
//   a cache, a file handed to a tool): write_file_atomic
//   (core/atomic_file.hpp) to replace, write_new_file (core/file_write.hpp)
//   for a new file, or write_new_file_at in a folder already open. Each
//   opens the file's folder as open_folder does (open_folder_of_file).
// A store takes its process mutex and its lock through StoreGuard (below).
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/unique_fd.hpp"

namespace korvanta::core {

enum class FolderMode {
    make,      // made with its missing levels
    existing,  // must be there already
};

class OpenFolder {
public:
    int fd() const { return fd_.get(); }
    // The folder's path, for messages and for the paths of its files.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }
    // Whether the folder at path() is still this one, reached the same way
    // (false once it was moved, removed or swapped for a link).
    bool still_in_place() const;

private:
    friend struct FolderAccess;
    OpenFolder(UniqueFd fd, std::filesystem::path path, std::filesystem::path root, bool beneath_root);

    UniqueFd fd_;
    std::filesystem::path path_;
    std::filesystem::path root_;
    bool beneath_root_ = false;
};

// Opens `dir`: at or below the data folder, as open_folder_within opens it;
// elsewhere links followed (made with its parents under FolderMode::make).
// The error names the folder and says why, in French.
std::expected<OpenFolder, std::string> open_folder(const std::filesystem::path& dir,
                                                   FolderMode mode = FolderMode::make);
// A folder at or below `root` (the data folder): `root` is opened like any
// folder and may be a link; each level below it is opened without following
// a link (made with one mkdir under FolderMode::make), and a link, a file or
// a device there is refused, naming it, with nothing made beyond it. A
// `dir` outside `root` is refused.
std::expected<OpenFolder, std::string> open_folder_within(const std::filesystem::path& root,
                                                          const std::filesystem::path& dir,
                                                          FolderMode mode = FolderMode::make);
// The folder `name` inside an open folder, opened without following a link.
std::expected<OpenFolder, std::string> open_child_folder(const OpenFolder& parent, std::string_view name,
                                                         FolderMode mode = FolderMode::make);

// Replaces `name` in `folder` whole: a temporary file of its own name
// (".NAME.tmp-" and 16 hexadecimal digits, locked while it is written) is
// filled, synced and renamed over `name`, then the folder is synced. Readers
// find the old file or the new one, never none. Nothing is left behind on a
// failure, and nothing is renamed once the folder has left its place. The
// error names the file and says why, in French.
std::expected<void, std::string> replace_file_in(const OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, AtomicWriteOptions options = {});

// Why a new file could not be placed: `exists` when something is already at
// its name (in any form), with the French sentence that names it.
struct PlaceFault {
    bool exists = false;
    std::string message;
};

// Places a new file `name` in `folder`: written whole under a temporary
// name, synced, then renamed without replacing anything there (a file, a
// folder or a link, even a dangling one). Nothing is left behind on a
// failure.
std::expected<void, PlaceFault> place_new_file_in(const OpenFolder& folder, std::string_view name,
                                                  std::string_view bytes, unsigned mode = 0644);

// Renames `from` to `to` without replacing anything at `to`, both names in
// open folders (the same one or two).
std::expected<void, PlaceFault> rename_no_replace_in(const OpenFolder& from_folder, std::string_view from,
                                                     const OpenFolder& to_folder, std::string_view to);
// The same for two paths, each folder opened as open_folder opens it; the
// error is the French sentence that names the file.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder made new in `parent` with one mkdir (refused, `exists`, when
// anything is at its name), then opened without following a link.
std::expected<OpenFolder, PlaceFault> make_new_child_folder(const OpenFolder& parent, std::string_view name,
                                                            unsigned mode = 0755);

// One entry of a folder, its status read without following a link.
struct FolderEntry {
    std::string name;
    struct stat status {};
};
// Why a listing failed: the folder could not be listed, or one entry read,
// with the system's error number.
struct ListFault {
    enum class Step { open, read, entry };
    Step step = Step::open;
    int error = 0;
};
// The entries of the folder open as `dir_fd`, "." and ".." left out, in the
// order the system lists them.
std::expected<std::vector<FolderEntry>, ListFault> list_folder(int dir_fd);

// Syncs an open folder's entries to the disk (best effort).
void sync_folder(const OpenFolder& folder);

// What a store's lock is taken for: a change (read, change and write back)
// or a read.
enum class LockUse { change, read };

// How long a store's lock is waited for before it is refused: a window that
// is stopped or hung while it holds one does not freeze the others.
inline constexpr std::chrono::seconds kStoreLockWait{3};

// The first sentence of a lock refused for its lock file (a link, a folder,
// a disk that refuses it); the reason that names the file follows.
inline constexpr std::string_view kStoreLockRefused = "Verrou indisponible.";

// A lock on "NAME.lock" beside the file `name` of a store, held while the
// value lives: a store takes it for the whole read, change and write of its
// file, so a second process on the same data folder waits its turn. A change
// takes it exclusive, the lock file made empty when missing; a read takes it
// shared on a descriptor opened read-only, and holds none when there is no
// lock file (nothing is made, so a read-only data folder still reads). Never
// through a link, never waiting on a FIFO. It is waited for kStoreLockWait at
// most, then refused: the store's file is named, and that another window or
// process of the application holds it. Takers wait their turn: a process
// whose changes follow each other without a pause lets the one that waits in
// before its next change.
class StoreLock {
public:
    static std::expected<StoreLock, std::string> acquire(const OpenFolder& folder, std::string_view name,
                                                         LockUse use = LockUse::change);
    // The lock of the file at `path`, its folder opened with open_folder.
    static std::expected<StoreLock, std::string> acquire(const std::filesystem::path& path,
                                                         LockUse use = LockUse::change);

    // False for a read that found no lock file.
    bool held() const { return fd_.valid(); }

private:
    explicit StoreLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// A store's own mutex in this process, and whether a holder left it by an
// exception. One per store, living as long as the process.
struct StoreMutex {
    std::mutex mutex;
    bool broken = false;
};

// The one guard of a store: its mutex in this process, so that threads take
// their turn, then its StoreLock, so that other processes take theirs, both
// held while the value lives. A holder that leaves by an exception breaks
// the mutex: every later taker is refused with `broken_text`. A reader that
// needs no file lock, or a turn that covers more than the file (a seal, a
// preview, a whole command), takes the mutex alone and the lock later.
class StoreGuard {
public:
    static std::expected<StoreGuard, std::string> take(StoreMutex& mutex, const OpenFolder& folder,
                                                       std::string_view name, LockUse use,
                                                       std::string_view broken_text);
    // The mutex alone; lock() adds the file lock.
    static std::expected<StoreGuard, std::string> take(StoreMutex& mutex, std::string_view broken_text);
    StoreGuard(StoreGuard&& other) noexcept = default;
    StoreGuard& operator=(StoreGuard&&) = delete;
    ~StoreGuard();

    // The lock of the file `name` of `folder`, held with the mutex; a lock
    // this guard held before is let go first (a read that must write).
    std::expected<void, std::string> lock(const OpenFolder& folder, std::string_view name,
                                          LockUse use = LockUse::change);

private:
    StoreGuard(std::unique_lock<std::mutex> lock, StoreMutex& mutex);

    std::unique_lock<std::mutex> lock_;
    StoreMutex* mutex_;
    std::optional<StoreLock> file_;
    int exceptions_at_start_;
};

// Why the folder of a file could not be opened: the system's error number,
// whether a link, a file or a device is where a folder must be, and then,
// for a level below the data folder, the French sentence that names it.
struct FileFolderFault {
    int error = 0;
    bool not_plain = false;
    std::string level_text;
};
// The folder of the file at `path`, opened as open_folder opens it, made
// with nothing (FolderMode::existing): the whole-file writers by path.
std::expected<OpenFolder, FileFolderFault> open_folder_of_file(const std::filesystem::path& path);

// For tests: called with the folder's path each time open_folder or
// open_folder_within has opened and checked one (nullptr: none).
void set_folder_checked_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace korvanta::core
