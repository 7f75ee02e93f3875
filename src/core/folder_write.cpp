/*
 * Writes files, renames them and makes folders relative to the descriptor of an open folder, so a
 * path is not resolved again between steps. Both whole-file writers go through write_and_rename,
 * which fills a temporary file, syncs it, checks the folder's place and only then renames; they
 * differ in whether the rename may replace. Names are checked as plain ones first, since a slash
 * would lead out of the folder. Inner failures travel as WriteFault and become French text or a
 * PlaceFault at the public functions.
 */
#include "core/folder_write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fault_text.hpp"
#include "core/file_write.hpp"
#include "core/random_token.hpp"
#include "core/small_file.hpp"
#include "core/try.hpp"

namespace korvanta::core {

namespace fs = std::filesystem;

namespace {

// temp_file_name writes this form and temp_file_target reads it back: after a change here,
// temporary files left under the old form are no longer recognised.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffixBytes = 8;  // 16 hexadecimal digits

}  // namespace

// For "a.json" the name is ".a.json.tmp-" and 16 digits. That adds 22 bytes to the target, so
// where names stop at 255 bytes a target over 233 cannot be written this way.
std::string temp_file_name(std::string_view target) {
    return std::string(".").append(target).append(kTempMark).append(random_hex(kTempSuffixBytes));
}

// The inverse of temp_file_name. The result is a view into `entry` and lives no longer than its
// characters.
std::optional<std::string_view> temp_file_target(std::string_view entry) {
    const std::size_t digits = 2 * kTempSuffixBytes;
    // The shortest match has 23 characters: the dot, one of the target, 5 of the mark and 16
    // digits. This also keeps the substr calls below in range.
    if (entry.size() < 1 + 1 + kTempMark.size() + digits || entry[0] != '.') return std::nullopt;
    const std::string_view suffix = entry.substr(entry.size() - digits);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    const std::string_view rest = entry.substr(0, entry.size() - digits);
    if (!rest.ends_with(kTempMark)) return std::nullopt;
    // ".a.tmp-" has 7 characters once the digits are off; less the dot and the mark, 1 is left:
    // "a".
    return rest.substr(1, rest.size() - 1 - kTempMark.size());
}

namespace {

// Whether something is mounted on `name` of the folder: it lies on another
// mount than the folder.
bool mounted_on(const OpenFolder& folder, std::string_view name) {
    // An empty path with AT_EMPTY_PATH reads the folder's own descriptor. If a call fails, or the
    // kernel leaves the mount number out of either mask, the answer is false and the caller blames
    // the target.
    struct statx entry {}, self {};
    return ::statx(folder.fd(), std::string(name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &entry) == 0 &&
           ::statx(folder.fd(), "", AT_EMPTY_PATH, STATX_MNT_ID, &self) == 0 &&
           (entry.stx_mask & self.stx_mask & STATX_MNT_ID) != 0 && entry.stx_mnt_id != self.stx_mnt_id;
}

// The failure of a write step: the system's error number, the folder that
// left its place, or the French reason its check could not be made.
struct WriteFault {
    int error = 0;
    bool moved = false;
    std::string unchecked;
    // Failed creations rely on this default: they give the error number alone.
    PlaceFault::Step step = PlaceFault::Step::create;
};

// A moved folder or a failed check comes with error 0, so both are tested before the number is put
// into words.
std::string write_fault_text(const OpenFolder& folder, std::string_view name, const WriteFault& fault) {
    if (fault.moved) return folder_moved_text(folder.path());
    if (!fault.unchecked.empty()) return fault.unchecked;
    return file_fault_text(folder / name, fault.error);
}

enum class Finish { replace, no_replace };

// Fills a fresh temporary file of `target`'s name, syncs it and renames it
// to `target`, replacing it or not. The temporary file is removed on any
// failure; `create_error` receives the creation's errno when that failed.
std::expected<void, WriteFault> write_and_rename(const OpenFolder& folder, std::string_view target,
                                                 std::string_view bytes, mode_t mode, Finish finish,
                                                 int* create_error = nullptr) {
    const std::string temp = temp_file_name(target);
    // O_EXCL makes a clash with an existing name, even a link, fail instead of writing into it.
    // The umask still applies to `mode`.
    UniqueFd fd(::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        if (create_error != nullptr) *create_error = errno;
        return std::unexpected(WriteFault{errno});
    }
    // Held until the rename: tells remove_stale_temp_files the file is in use.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    // The fault is built before this runs, so its errno is already copied when the close and the
    // unlink may change it.
    auto fail = [&](WriteFault fault) -> std::expected<void, WriteFault> {
        fd.close();
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return std::unexpected(fault);
    };
    using Step = PlaceFault::Step;
    if (auto written = write_all_bytes(fd.get(), bytes); !written) return fail({written.error(), false, {}, Step::write});
    if (::fsync(fd.get()) != 0) return fail({errno, false, {}, Step::sync});
    // Closed before the rename because some file systems report a failed write only at close; the
    // target is still untouched then.
    if (fd.close() != 0) return fail({errno, false, {}, Step::sync});
    // The descriptor follows a folder that was moved away, so without this check the rename would
    // succeed somewhere other than the path the caller knows.
    if (PlaceCheck place = check_place(folder); !place.in_place())
        return fail({0, place.moved, std::move(place.unchecked), Step::place});
    const int rc = finish == Finish::replace
                       ? ::renameat(folder.fd(), temp.c_str(), folder.fd(), std::string(target).c_str())
                       : ::renameat2(folder.fd(), temp.c_str(), folder.fd(), std::string(target).c_str(),
                                     RENAME_NOREPLACE);
    if (rc != 0) return fail({errno, false, {}, Step::place});
    return {};
}

// Truncates the existing target and writes the bytes into it, for a folder
// that refuses new files. Nothing is created: a missing target is ENOENT.
std::expected<void, WriteFault> write_in_place(const OpenFolder& folder, std::string_view target,
                                               std::string_view bytes) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a reader, and O_NOFOLLOW refuses a
    // link. The old bytes go at this open, unlike with a rename, and the existing file keeps its
    // mode.
    UniqueFd fd(::openat(folder.fd(), std::string(target).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(WriteFault{errno});
    struct stat st {};
    // A FIFO with a reader, or a device, can still open; it is refused here before a byte is sent.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(WriteFault{EINVAL});
    if (auto written = write_all_bytes(fd.get(), bytes); !written) return std::unexpected(WriteFault{written.error()});
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return std::unexpected(WriteFault{errno});
    return {};
}

}  // namespace

std::expected<void, std::string> replace_file_in(const OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, AtomicWriteOptions options) {
    if (!plain_file_name(name)) return std::unexpected(not_a_file_name_text(name));
    // The rename brings in a new file, so the target takes this mode, not the one it had. 0666 is
    // cut by the umask: 022 gives 0644.
    const mode_t mode = options.owner_only ? 0600 : 0666;
    if (options.keep_backup) {
        // The backup is itself written whole, so a crash at any point leaves
        // a whole target and a whole (older or newer) backup.
        auto current = read_file_capped_at(folder.fd(), folder / name, static_cast<std::size_t>(-1));
        // A missing target makes no backup, and an older ".bak" stays as it was. A backup that
        // can't be saved ends the call with the target untouched, before writing in place is
        // considered.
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
    // Stays 0 unless the temporary file could not be created, so an EACCES from a later step does
    // not lead to writing in place.
    int create_error = 0;
    auto written = write_and_rename(folder, name, bytes, mode, Finish::replace, &create_error);
    if (!written && options.in_place_when_folder_refuses && (create_error == EACCES || create_error == EPERM)) {
        written = write_in_place(folder, name, bytes);
        // The first refusal is reported, not the fallback's: with EACCES at creation and a missing
        // target, the caller reads EACCES rather than ENOENT.
        if (!written) written = std::unexpected(WriteFault{create_error});
    }
    if (!written) return std::unexpected(write_fault_text(folder, name, written.error()));
    // The file's bytes are synced already; this is for the rename, which lives in the folder's
    // entries. Its failure does not undo the success.
    sync_folder(folder);
    return {};
}

std::expected<void, PlaceFault> place_new_file_in(const OpenFolder& folder, std::string_view name,
                                                  std::string_view bytes, unsigned mode) {
    if (!plain_file_name(name)) return std::unexpected(PlaceFault{false, not_a_file_name_text(name)});
    if (auto written = write_and_rename(folder, name, bytes, static_cast<mode_t>(mode), Finish::no_replace);
        !written) {
        const WriteFault& fault = written.error();
        // Only EEXIST from the rename means the target's name is taken. At the create step it
        // would mean that the temporary name clashed.
        return std::unexpected(PlaceFault{fault.error == EEXIST && fault.step == PlaceFault::Step::place,
                                          write_fault_text(folder, name, fault), fault.moved, fault.error,
                                          fault.step});
    }
    sync_folder(folder);
    return {};
}

// One rename call does the whole move, with no copy to fall back on: folders on different file
// systems give EXDEV, reported under the target's name.
std::expected<void, PlaceFault> rename_no_replace_in(const OpenFolder& from_folder, std::string_view from,
                                                     const OpenFolder& to_folder, std::string_view to) {
    if (!plain_file_name(from)) return std::unexpected(PlaceFault{false, not_a_file_name_text(from)});
    if (!plain_file_name(to)) return std::unexpected(PlaceFault{false, not_a_file_name_text(to)});
    if (::renameat2(from_folder.fd(), std::string(from).c_str(), to_folder.fd(), std::string(to).c_str(),
                    RENAME_NOREPLACE) != 0) {
        // Kept at once, since the statx calls in mounted_on can overwrite errno.
        const int err = errno;
        // A missing source is named, and a busy one (a mount on it); any
        // other fault is the target's.
        const bool source_fault = err == ENOENT || (err == EBUSY && mounted_on(from_folder, from));
        const fs::path named = source_fault ? from_folder / from : to_folder / to;
        return std::unexpected(PlaceFault{err == EEXIST, file_fault_text(named, err)});
    }
    return {};
}

// The same by paths. Both folders must exist already, and a path ending in a slash has an empty
// file name, which is refused.
std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
    const auto folder_of = [](const fs::path& path) {
        // A bare "a.txt" has no parent and is taken in the current folder.
        return path.has_parent_path() ? path.parent_path() : fs::path(".");
    };
    const OpenFolder from_folder = KVH_TRY(open_folder(folder_of(from), FolderMode::existing));
    const OpenFolder to_folder = KVH_TRY(open_folder(folder_of(to), FolderMode::existing));
    auto renamed = rename_no_replace_in(from_folder, from.filename().string(), to_folder, to.filename().string());
    if (!renamed) return std::unexpected(std::move(renamed.error().message));
    return {};
}

// Success means this call made the folder: one already there is a fault, where open_child_folder
// under FolderMode::make would accept it.
std::expected<OpenFolder, PlaceFault> make_new_child_folder(const OpenFolder& parent, std::string_view name,
                                                            unsigned mode) {
    if (!plain_file_name(name)) return std::unexpected(PlaceFault{false, not_a_file_name_text(name)});
    if (::mkdirat(parent.fd(), std::string(name).c_str(), static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        return std::unexpected(PlaceFault{err == EEXIST, file_fault_text(parent / name, err)});
    }
    // Opened without following a link, in case the name changed hands since mkdirat. If this
    // fails, the folder just made is not removed.
    auto opened = open_child_folder(parent, name, FolderMode::existing);
    if (!opened) return std::unexpected(PlaceFault{false, std::move(opened).error()});
    return std::move(*opened);
}

}  // namespace korvanta::core
