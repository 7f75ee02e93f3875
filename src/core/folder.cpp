#include "core/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_paths.hpp"
#include "core/file_write.hpp"
#include "core/random_token.hpp"
#include "core/small_file.hpp"
#include "core/try.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

std::mutex g_hook_mutex;
std::function<void(const fs::path&)> g_checked_hook;

void folder_checked(const fs::path& dir) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_checked_hook;
    }
    if (hook) hook(dir);
}

// The data folder is not named: it is the person's, not the program's.
constexpr std::string_view kDataFolderSubject = "le dossier de données";

// The levels of `dir` below `root`, read from the paths alone; nothing when
// `dir` does not lie at or below `root`.
std::optional<std::vector<fs::path>> levels_below(const fs::path& root, const fs::path& dir) {
    if (root.empty()) return std::nullopt;
    const fs::path relative = dir.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty()) return std::nullopt;
    std::vector<fs::path> levels;
    for (const fs::path& level : relative) {
        if (level == "..") return std::nullopt;
        if (level.empty() || level == ".") continue;
        levels.push_back(level);
    }
    return levels;
}

// Why a folder could not be opened: the system's error number, or a link,
// a file or a device where a plain folder must be (`level`: at a level
// below the data folder, reached without following a link).
struct FolderFault {
    int error = 0;
    bool not_plain = false;
    bool level = false;
    fs::path at;
    std::string subject;
};

std::string folder_fault_text(const FolderFault& fault) {
    if (fault.not_plain) return fault.subject + " " + std::string(kFolderNotPlain);
    return fault.level ? file_fault_text(fault.at, fault.error) : fault_text(fault.subject, fault.error);
}

template <class T>
std::expected<T, std::string> as_text(std::expected<T, FolderFault>&& opened) {
    if (!opened) return std::unexpected(folder_fault_text(opened.error()));
    return std::move(*opened);
}

// The missing folders of `dir`, the highest first, made with `perms`
// (less the umask); the error number of the first that could not be made.
int make_missing_folders(const fs::path& dir, mode_t perms) {
    std::vector<fs::path> missing;
    for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) break;
        if (errno != ENOENT) return errno;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::mkdir(level->c_str(), perms) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// A folder made with its parents and opened, links followed; `subject`
// names it in an error. The data folder holds tokens and keys: it and the
// folders made above it are the person's alone (0700, as the XDG base
// directories ask of what a program keeps); a folder already there keeps
// its mode.
std::expected<UniqueFd, FolderFault> open_followed(const fs::path& dir, const std::string& subject, FolderMode mode) {
    const auto not_plain = [&] { return std::unexpected(FolderFault{ENOTDIR, true, false, dir, subject}); };
    if (mode == FolderMode::make) {
        std::error_code ec;
        const auto status = fs::status(dir, ec);
        if (!fs::is_directory(status)) {
            if (fs::exists(status)) return not_plain();
            const bool data_folder = dir.lexically_normal() == app_data_dir().lexically_normal();
            if (const int err = make_missing_folders(dir, data_folder ? 0700 : 0777); err != 0)
                return std::unexpected(FolderFault{err, false, false, dir, subject});
        }
    }
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ENOTDIR && mode == FolderMode::make) return not_plain();
        return std::unexpected(FolderFault{err, false, false, dir, subject});
    }
    return fd;
}

// One level below an open folder, never through a link; made first under
// FolderMode::make. `at` is its path, for the error.
std::expected<UniqueFd, FolderFault> open_level(int parent, const fs::path& name, const fs::path& at,
                                                FolderMode mode) {
    if (mode == FolderMode::make && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(FolderFault{errno, false, true, at, quoted_file_name(at)});
    UniqueFd next(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
        const int err = errno;
        return std::unexpected(FolderFault{err, err == ELOOP || err == ENOTDIR, true, at, quoted_file_name(at)});
    }
    return next;
}

// `dir` reached from `root`, each level below it without following a link.
std::expected<UniqueFd, FolderFault> walk_beneath(const fs::path& root, const std::vector<fs::path>& levels,
                                                  FolderMode mode) {
    auto folder = open_followed(root, std::string(kDataFolderSubject), mode);
    if (!folder) return folder;
    fs::path at = root;
    for (const fs::path& level : levels) {
        at /= level;
        auto next = open_level(folder->get(), level, at, mode);
        if (!next) return next;
        *folder = std::move(*next);
    }
    return folder;
}

// Whether something is mounted on `name` of the folder: it lies on another
// mount than the folder.
bool mounted_on(const OpenFolder& folder, std::string_view name) {
    struct statx entry {}, self {};
    return ::statx(folder.fd(), std::string(name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &entry) == 0 &&
           ::statx(folder.fd(), "", AT_EMPTY_PATH, STATX_MNT_ID, &self) == 0 &&
           (entry.stx_mask & self.stx_mask & STATX_MNT_ID) != 0 && entry.stx_mnt_id != self.stx_mnt_id;
}

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A file name of the folder itself: one level, not "." or "..".
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string not_a_name_text(std::string_view name) {
    return "« " + std::string(name) + " » n'est pas un nom de fichier";
}

constexpr std::size_t kTempSuffixBytes = 8;
constexpr std::size_t kLockMaxBytes = 4096;

// The failure of a write step: the system's error number, the folder that
// left its place, or the French reason its check could not be made.
struct WriteFault {
    int error = 0;
    bool moved = false;
    std::string unchecked;
};

std::string write_fault_text(const OpenFolder& folder, std::string_view name, const WriteFault& fault) {
    if (fault.moved) return folder_moved_text(folder.path());
    if (!fault.unchecked.empty()) return fault.unchecked;
    return file_fault_text(folder / name, fault.error);
}

// Whether a folder is still in its place: `moved` when it is missing or
// another one is there (a link, a file, another folder); `unchecked` when
// it could not be reopened for another reason, saying why.
struct PlaceCheck {
    bool moved = false;
    std::string unchecked;
    bool in_place() const { return !moved && unchecked.empty(); }
};

PlaceCheck check_place(const OpenFolder& folder);

enum class Finish { replace, no_replace };

// Fills a fresh temporary file of `target`'s name, syncs it and renames it
// to `target`, replacing it or not. The temporary file is removed on any
// failure; `create_error` receives the creation's errno when that failed.
std::expected<void, WriteFault> write_and_rename(const OpenFolder& folder, std::string_view target,
                                                 std::string_view bytes, mode_t mode, Finish finish,
                                                 int* create_error = nullptr) {
    const std::string temp = std::string(".").append(target).append(".tmp-").append(random_hex(kTempSuffixBytes));
    UniqueFd fd(::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        if (create_error != nullptr) *create_error = errno;
        return std::unexpected(WriteFault{errno});
    }
    // Held until the rename: tells remove_stale_temp_files the file is in use.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    auto fail = [&](WriteFault fault) -> std::expected<void, WriteFault> {
        fd.close();
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return std::unexpected(fault);
    };
    if (auto written = write_all_bytes(fd.get(), bytes); !written) return fail({written.error()});
    if (::fsync(fd.get()) != 0) return fail({errno});
    if (fd.close() != 0) return fail({errno});
    if (PlaceCheck place = check_place(folder); !place.in_place())
        return fail({0, place.moved, std::move(place.unchecked)});
    const int rc = finish == Finish::replace
                       ? ::renameat(folder.fd(), temp.c_str(), folder.fd(), std::string(target).c_str())
                       : ::renameat2(folder.fd(), temp.c_str(), folder.fd(), std::string(target).c_str(),
                                     RENAME_NOREPLACE);
    if (rc != 0) return fail({errno});
    return {};
}

// Truncates the existing target and writes the bytes into it, for a folder
// that refuses new files. Nothing is created: a missing target is ENOENT.
std::expected<void, WriteFault> write_in_place(const OpenFolder& folder, std::string_view target,
                                               std::string_view bytes) {
    UniqueFd fd(::openat(folder.fd(), std::string(target).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(WriteFault{errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(WriteFault{EINVAL});
    if (auto written = write_all_bytes(fd.get(), bytes); !written) return std::unexpected(WriteFault{written.error()});
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return std::unexpected(WriteFault{errno});
    return {};
}

}  // namespace

// What this file alone may do with an OpenFolder: make one.
struct FolderAccess {
    static OpenFolder make(UniqueFd fd, fs::path path, fs::path root, bool beneath_root) {
        return OpenFolder(std::move(fd), std::move(path), std::move(root), beneath_root);
    }
    static OpenFolder child(const OpenFolder& parent, UniqueFd fd, fs::path path) {
        return OpenFolder(std::move(fd), std::move(path), parent.root_, parent.beneath_root_);
    }
    static PlaceCheck check(const OpenFolder& folder) {
        // Missing, or something else than a folder at a level: moved.
        const auto refused = [](int err, std::string reason) {
            if (err == ENOENT || err == ENOTDIR || err == ELOOP) return PlaceCheck{true, {}};
            return PlaceCheck{false, std::move(reason)};
        };
        if (folder.beneath_root_) {
            auto levels = levels_below(folder.root_, folder.path_);
            if (!levels) return {true, {}};
            auto again = walk_beneath(folder.root_, *levels, FolderMode::existing);
            if (!again) return refused(again.error().error, folder_fault_text(again.error()));
            return {!same_file(again->get(), folder.fd_.get()), {}};
        }
        UniqueFd again(::open(folder.path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!again.valid()) {
            const int err = errno;
            return refused(err, file_fault_text(folder.path_, err));
        }
        return {!same_file(again.get(), folder.fd_.get()), {}};
    }
};

namespace {

PlaceCheck check_place(const OpenFolder& folder) { return FolderAccess::check(folder); }

OpenFolder make_open_folder(UniqueFd fd, fs::path path, fs::path root, bool beneath_root) {
    return FolderAccess::make(std::move(fd), std::move(path), std::move(root), beneath_root);
}

}  // namespace

OpenFolder::OpenFolder(UniqueFd fd, fs::path path, fs::path root, bool beneath_root)
    : fd_(std::move(fd)), path_(std::move(path)), root_(std::move(root)), beneath_root_(beneath_root) {}

bool OpenFolder::still_in_place() const { return check_place(*this).in_place(); }

namespace {

std::expected<OpenFolder, FolderFault> open_folder_fault(const fs::path& root, const fs::path& dir, FolderMode mode,
                                                         bool beneath_root) {
    if (beneath_root) {
        const auto levels = levels_below(root, dir);
        if (!levels) return std::unexpected(FolderFault{EXDEV, false, false, dir, quoted_file_name(dir)});
        UniqueFd fd = KVH_TRY(walk_beneath(root, *levels, mode));
        OpenFolder folder = make_open_folder(std::move(fd), dir.lexically_normal(), root.lexically_normal(), true);
        folder_checked(dir);
        return folder;
    }
    UniqueFd fd = KVH_TRY(open_followed(dir, quoted_file_name(dir), mode));
    OpenFolder folder = make_open_folder(std::move(fd), dir, {}, false);
    folder_checked(dir);
    return folder;
}

std::expected<OpenFolder, std::string> open_folder_as(const fs::path& root, const fs::path& dir, FolderMode mode,
                                                      bool beneath_root) {
    if (beneath_root && !levels_below(root, dir))
        return std::unexpected(quoted_file_name(dir) + " est hors du dossier de données");
    return as_text(open_folder_fault(root, dir, mode, beneath_root));
}

}  // namespace

std::expected<OpenFolder, std::string> open_folder(const fs::path& dir, FolderMode mode) {
    const fs::path data = app_data_dir();
    return open_folder_as(data, dir, mode, levels_below(data, dir).has_value());
}

std::expected<OpenFolder, std::string> open_folder_within(const fs::path& root, const fs::path& dir,
                                                          FolderMode mode) {
    return open_folder_as(root, dir, mode, true);
}

std::expected<OpenFolder, std::string> open_child_folder(const OpenFolder& parent, std::string_view name,
                                                         FolderMode mode) {
    if (!plain_name(name)) return std::unexpected(not_a_name_text(name));
    const fs::path at = parent / name;
    UniqueFd fd = KVH_TRY(as_text(open_level(parent.fd(), fs::path(std::string(name)), at, mode)));
    return FolderAccess::child(parent, std::move(fd), at);
}

std::expected<void, std::string> replace_file_in(const OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, AtomicWriteOptions options) {
    if (!plain_name(name)) return std::unexpected(not_a_name_text(name));
    const mode_t mode = options.owner_only ? 0600 : 0666;
    if (options.keep_backup) {
        // The backup is itself written whole, so a crash at any point leaves
        // a whole target and a whole (older or newer) backup.
        auto current = read_file_capped_at(folder.fd(), folder / name, static_cast<std::size_t>(-1));
        if (current) {
            const std::string backup = std::string(name) + ".bak";
            if (auto saved = write_and_rename(folder, backup, *current, mode, Finish::replace); !saved)
                return std::unexpected(write_fault_text(folder, backup, saved.error()));
        } else if (current.error().kind != FileReadError::Kind::missing &&
                   current.error().kind != FileReadError::Kind::not_regular) {
            // A link or FIFO holds nothing to keep: the rename replaces it.
            return std::unexpected(current.error().message);
        }
    }
    int create_error = 0;
    auto written = write_and_rename(folder, name, bytes, mode, Finish::replace, &create_error);
    if (!written && options.in_place_when_folder_refuses && (create_error == EACCES || create_error == EPERM)) {
        written = write_in_place(folder, name, bytes);
        if (!written) written = std::unexpected(WriteFault{create_error});
    }
    if (!written) return std::unexpected(write_fault_text(folder, name, written.error()));
    sync_folder(folder);
    return {};
}

std::expected<void, PlaceFault> place_new_file_in(const OpenFolder& folder, std::string_view name,
                                                  std::string_view bytes, unsigned mode) {
    if (!plain_name(name)) return std::unexpected(PlaceFault{false, not_a_name_text(name)});
    if (auto written = write_and_rename(folder, name, bytes, static_cast<mode_t>(mode), Finish::no_replace);
        !written) {
        return std::unexpected(
            PlaceFault{written.error().error == EEXIST, write_fault_text(folder, name, written.error())});
    }
    sync_folder(folder);
    return {};
}

std::expected<void, PlaceFault> rename_no_replace_in(const OpenFolder& from_folder, std::string_view from,
                                                     const OpenFolder& to_folder, std::string_view to) {
    if (!plain_name(from)) return std::unexpected(PlaceFault{false, not_a_name_text(from)});
    if (!plain_name(to)) return std::unexpected(PlaceFault{false, not_a_name_text(to)});
    if (::renameat2(from_folder.fd(), std::string(from).c_str(), to_folder.fd(), std::string(to).c_str(),
                    RENAME_NOREPLACE) != 0) {
        const int err = errno;
        // A missing source is named, and a busy one (a mount on it); any
        // other fault is the target's.
        const bool source_fault = err == ENOENT || (err == EBUSY && mounted_on(from_folder, from));
        const fs::path named = source_fault ? from_folder / from : to_folder / to;
        return std::unexpected(PlaceFault{err == EEXIST, file_fault_text(named, err)});
    }
    return {};
}

std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
    const auto folder_of = [](const fs::path& path) {
        return path.has_parent_path() ? path.parent_path() : fs::path(".");
    };
    const OpenFolder from_folder = KVH_TRY(open_folder(folder_of(from), FolderMode::existing));
    const OpenFolder to_folder = KVH_TRY(open_folder(folder_of(to), FolderMode::existing));
    auto renamed = rename_no_replace_in(from_folder, from.filename().string(), to_folder, to.filename().string());
    if (!renamed) return std::unexpected(std::move(renamed.error().message));
    return {};
}

std::expected<OpenFolder, PlaceFault> make_new_child_folder(const OpenFolder& parent, std::string_view name,
                                                            unsigned mode) {
    if (!plain_name(name)) return std::unexpected(PlaceFault{false, not_a_name_text(name)});
    if (::mkdirat(parent.fd(), std::string(name).c_str(), static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        return std::unexpected(PlaceFault{err == EEXIST, file_fault_text(parent / name, err)});
    }
    auto opened = open_child_folder(parent, name, FolderMode::existing);
    if (!opened) return std::unexpected(PlaceFault{false, std::move(opened).error()});
    return std::move(*opened);
}

std::expected<std::vector<FolderEntry>, ListFault> list_folder(int dir_fd) {
    UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (dir == nullptr) return std::unexpected(ListFault{ListFault::Step::open, errno});
    listing.release();  // the stream owns it now
    std::vector<FolderEntry> entries;
    std::optional<ListFault> fault;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) fault = ListFault{ListFault::Step::read, errno};
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found{std::string(name), {}};
        if (::fstatat(::dirfd(dir), entry->d_name, &found.status, AT_SYMLINK_NOFOLLOW) != 0) {
            fault = ListFault{ListFault::Step::entry, errno};
            break;
        }
        entries.push_back(std::move(found));
    }
    ::closedir(dir);
    if (fault) return std::unexpected(*fault);
    return entries;
}

void sync_folder(const OpenFolder& folder) {
    ::fsync(folder.fd());  // best effort: some file systems refuse it
}

namespace {

// Takes (F_WRLCK, F_RDLCK) or lets go of (F_UNLCK) the turnstile of a lock
// file: an open-file-description lock on its first byte, apart from the flock
// on the whole file.
bool turnstile(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Tries `attempt` until it succeeds or `until`, every millisecond: false
// with errno EWOULDBLOCK when it stayed held, or the attempt's own errno.
template <class Attempt>
bool try_until(std::chrono::steady_clock::time_point until, Attempt&& attempt) {
    for (;;) {
        if (attempt()) return true;
        if (errno == EINTR) continue;
        if (errno == EACCES) errno = EWOULDBLOCK;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The lock taken within kStoreLockWait: false with errno EWOULDBLOCK when it
// stayed held, or the lock's own errno. Every taker passes the turnstile
// first and keeps it while it waits for the lock: a process that changes its
// store again and again lets the lock go for a few microseconds only, and
// would take it back each time before a waiter that tries now and then; at
// the turnstile it waits for that waiter instead. Readers pass it together.
bool lock_within(int fd, int operation) {
    const auto until = std::chrono::steady_clock::now() + kStoreLockWait;
    const short type = operation == LOCK_EX ? F_WRLCK : F_RDLCK;
    bool passed = false;
    if (!try_until(until, [&] { return passed = turnstile(fd, type); }) && errno == EWOULDBLOCK) return false;
    // A file system without such locks has no turnstile: the lock alone.
    const bool locked = try_until(until, [&] { return ::flock(fd, operation | LOCK_NB) == 0; });
    const int error = errno;
    if (passed) turnstile(fd, F_UNLCK);
    errno = error;
    return locked;
}

}  // namespace

std::expected<StoreLock, std::string> StoreLock::acquire(const OpenFolder& folder, std::string_view name, LockUse use) {
    const std::string lock_name = std::string(name) + ".lock";
    const fs::path path = folder / lock_name;
    const auto refused = [](const std::string& reason) {
        return std::unexpected(with_reason(kStoreLockRefused, reason));
    };
    if (!plain_name(lock_name)) return std::unexpected(not_a_name_text(lock_name));
    const int access = use == LockUse::change ? O_RDWR | O_CREAT : O_RDONLY;
    UniqueFd fd(
        ::openat(folder.fd(), lock_name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int err = errno;
        // No lock file: no writer has come yet, and a reader makes none.
        if (err == ENOENT && use == LockUse::read) return StoreLock(UniqueFd());
        if (err == ELOOP || err == ENXIO || err == EISDIR) return refused(file_not_regular_text(path));
        return refused(file_fault_text(path, err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(file_fault_text(path, errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLockMaxBytes)
        return refused(file_not_regular_text(path));
    if (!lock_within(fd.get(), use == LockUse::change ? LOCK_EX : LOCK_SH)) {
        const int err = errno;
        if (err == EWOULDBLOCK) return std::unexpected(store_busy_text(folder / name));
        return refused(file_fault_text(path, err));
    }
    return StoreLock(std::move(fd));
}

std::expected<StoreLock, std::string> StoreLock::acquire(const fs::path& path, LockUse use) {
    const OpenFolder folder = KVH_TRY(open_folder(path.has_parent_path() ? path.parent_path() : fs::path(".")));
    return acquire(folder, path.filename().string(), use);
}

StoreGuard::StoreGuard(std::unique_lock<std::mutex> lock, StoreMutex& mutex)
    : lock_(std::move(lock)), mutex_(&mutex), exceptions_at_start_(std::uncaught_exceptions()) {}

StoreGuard::~StoreGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) mutex_->broken = true;
}

std::expected<StoreGuard, std::string> StoreGuard::take(StoreMutex& mutex, std::string_view broken_text) {
    std::unique_lock lock(mutex.mutex);
    if (mutex.broken) return std::unexpected(std::string(broken_text));
    return StoreGuard(std::move(lock), mutex);
}

std::expected<StoreGuard, std::string> StoreGuard::take(StoreMutex& mutex, const OpenFolder& folder,
                                                        std::string_view name, LockUse use,
                                                        std::string_view broken_text) {
    StoreGuard guard = KVH_TRY(take(mutex, broken_text));
    KVH_TRY(guard.lock(folder, name, use));
    return guard;
}

std::expected<void, std::string> StoreGuard::lock(const OpenFolder& folder, std::string_view name, LockUse use) {
    file_.reset();
    file_ = KVH_TRY(StoreLock::acquire(folder, name, use));
    return {};
}

std::expected<OpenFolder, FileFolderFault> open_folder_of_file(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path data = app_data_dir();
    auto folder = open_folder_fault(data, dir, FolderMode::existing, levels_below(data, dir).has_value());
    if (!folder) {
        const FolderFault& fault = folder.error();
        return std::unexpected(FileFolderFault{fault.error, fault.not_plain,
                                               fault.not_plain && fault.level ? folder_fault_text(fault) : ""});
    }
    return std::move(*folder);
}

void set_folder_checked_hook(std::function<void(const fs::path&)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_checked_hook = std::move(hook);
}

}  // namespace korvanta::core
