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
bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

namespace {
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

PlaceCheck check_place(const OpenFolder& folder) { return FolderAccess::check(folder); }

namespace {

OpenFolder make_open_folder(UniqueFd fd, fs::path path, fs::path root, bool beneath_root) {
    return FolderAccess::make(std::move(fd), std::move(path), std::move(root), beneath_root);
}

}  // namespace

OpenFolder::OpenFolder(UniqueFd fd, fs::path path, fs::path root, bool beneath_root)
    : fd_(std::move(fd)), path_(std::move(path)), root_(std::move(root)), beneath_root_(beneath_root) {}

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
    if (!plain_file_name(name)) return std::unexpected(not_a_file_name_text(name));
    const fs::path at = parent / name;
    UniqueFd fd = KVH_TRY(as_text(open_level(parent.fd(), fs::path(std::string(name)), at, mode)));
    return FolderAccess::child(parent, std::move(fd), at);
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
