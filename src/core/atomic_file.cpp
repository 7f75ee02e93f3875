/*
 * Replaces files through an opened folder, clears temporary files that a crashed writer left
 * behind, and reads a file with a fallback to its ".bak" copy. The functions that take a path open
 * the folder first and then pass on the bare file name; those ending in "_in" work on a folder the
 * caller already holds. Cleanup relies on writers keeping a lock on their temporary file while
 * they work.
 */
#include "core/atomic_file.hpp"
#include "core/file_write.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/fault_text.hpp"
#include "core/folder_write.hpp"
#include "core/try.hpp"

namespace korvanta::core {
namespace {


// A bare name such as "a.json" has an empty parent path, which can't be opened as a folder, so it
// becomes ".".
std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::expected<std::string, FileReadError> read_checked(const OpenFolder& folder, std::string_view name,
                                                       std::size_t max_bytes, const FileValidator& validator) {
    auto bytes = KVH_TRY(read_file_capped_at(folder.fd(), folder / name, max_bytes));
    // An empty validator accepts any content that was read within the cap.
    if (validator) {
        if (auto ok = validator(bytes); !ok) {
            return std::unexpected(FileReadError{FileReadError::Kind::invalid, ok.error()});
        }
    }
    return bytes;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   AtomicWriteOptions options) {
    auto folder = open_folder_of_file(path);
    if (!folder) {
        // A link or a file at a level of the data folder is named; a folder
        // that is missing or cannot be reached is said of the file.
        if (!folder.error().level_text.empty()) return std::unexpected(std::move(folder.error().level_text));
        return std::unexpected(file_fault_text(path, folder.error().error));
    }
    return replace_file_in(*folder, path.filename().string(), bytes, options);
}

// Opens the folder in existing mode, so cleaning up never creates it; a folder that can't be
// opened counts as nothing removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& path) {
    auto folder = open_folder(folder_of(path), FolderMode::existing);
    if (!folder) return 0;
    return remove_stale_temp_files_in(*folder, path.filename().string());
}

namespace {

// The writer's temporary files of the folder that `is_temp` takes, settled
// and unlocked, removed.
template <class IsTemp>
std::size_t remove_stale_temps(const OpenFolder& folder, IsTemp is_temp) {
    // Files modified after this moment are left alone, which also spares one whose time lies in
    // the future because the clock was set back.
    const auto settled = std::chrono::system_clock::now() - kStaleTempAge;
    auto entries = list_folder(folder.fd());
    if (!entries) return 0;
    std::vector<std::string> stale;
    for (const FolderEntry& entry : *entries) {
        // The status comes from the listing, so folders and other special entries are dropped
        // before anything is opened.
        if (!is_temp(entry.name) || !S_ISREG(entry.status.st_mode)) continue;
        const struct timespec& mtime = entry.status.st_mtim;
        const auto written_at = std::chrono::system_clock::time_point(
            std::chrono::seconds(mtime.tv_sec) +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(mtime.tv_nsec)));
        if (written_at <= settled) stale.push_back(entry.name);
    }
    std::size_t removed = 0;
    for (const std::string& stale_name : stale) {
        // A writer still working holds the lock; a crashed one left it free.
        UniqueFd fd(::openat(folder.fd(), stale_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // The entry may have changed since the listing: O_NOFOLLOW refuses a link put in its place
        // and O_NONBLOCK keeps a FIFO from hanging the open. LOCK_NB skips a file in use instead
        // of waiting for its writer. The descriptor lives to the end of this pass, so the lock is
        // still held during the unlink.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // A file that another cleaner removed first makes the unlink fail and isn't counted.
        if (::unlinkat(folder.fd(), stale_name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace

std::size_t remove_stale_temp_files_in(const OpenFolder& folder, std::string_view name) {
    return remove_stale_temps(folder, [&](const std::string& entry) { return temp_file_target(entry) == name; });
}

std::size_t remove_stale_temp_files_starting_in(const OpenFolder& folder, std::string_view name_start) {
    return remove_stale_temps(folder, [&](const std::string& entry) {
        // A name that isn't a temporary file's has no target and is never taken, whatever the
        // prefix.
        const auto target = temp_file_target(entry);
        return target && target->starts_with(name_start);
    });
}

std::size_t remove_every_stale_temp_file_in(const OpenFolder& folder) {
    return remove_stale_temp_files_starting_in(folder, "");
}

std::expected<FileWithBackup, FileReadError> read_file_with_backup_in(const OpenFolder& folder, std::string_view name,
                                                                      std::size_t max_bytes,
                                                                      const FileValidator& validator) {
    const std::string backup_name = std::string(name) + ".bak";
    auto main = read_checked(folder, name, max_bytes, validator);
    if (main) {
        return FileWithBackup{std::move(*main), FileSource::main};
    }
    // The backup must pass the same cap and validator as the main file, so a damaged copy is never
    // restored over it.
    auto backup = read_checked(folder, backup_name, max_bytes, validator);
    if (!backup) {
        // Neither reads: the main file's fault, unless it is only missing.
        if (main.error().kind == FileReadError::Kind::missing && backup.error().kind != FileReadError::Kind::missing) {
            // For example, a missing main file with an invalid backup reports the invalid backup,
            // while an invalid main file with a missing backup reports the main file. Missing is
            // reported only when both are missing.
            return std::unexpected(backup.error());
        }
        return std::unexpected(main.error());
    }
    // Restore the good copy as the main file, with the backup's permissions;
    // the read succeeds either way.
    struct stat st {};
    // A backup with mode 0600 restores as owner-only, one with 0644 doesn't. If its status can't
    // be read, the tighter choice is taken.
    const bool owner_only =
        ::fstatat(folder.fd(), backup_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & 0077) == 0;
    (void)replace_file_in(folder, name, *backup, {.owner_only = owner_only});
    return FileWithBackup{std::move(*backup), FileSource::backup};
}

}  // namespace korvanta::core
