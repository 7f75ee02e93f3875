#pragma once
// Whole small files read in one go, under a size cap, through the one
// descriptor whose metadata was checked. Files of the application data
// folder: no link followed, no wait on a FIFO, regular files only. System
// tables, device attributes and tool outputs: links followed. The reasons
// given are core/fault_text's, reached through this header too.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/fault_text.hpp"
#include "core/unique_fd.hpp"

namespace korvanta::core {

inline constexpr std::size_t kSmallFileMaxBytes = 4 * 1024 * 1024;

struct FileReadError {
    enum class Kind {
        missing,      // no such file
        io,           // the system refused the read
        not_regular,  // a link, FIFO, folder or device at the path
        too_large,    // over the caller's cap
        invalid,      // refused by the caller's check or validator
    };
    Kind kind = Kind::io;
    // The file's name with the reason in French, or the caller's text;
    // never the file's bytes.
    std::string message;
    // The system's error number behind a missing or io refusal, else 0.
    int error_number = 0;
};

// Looks at the opened file before its bytes are read (owner, mode): an error
// text refuses it.
using FileMetadataCheck = std::function<std::expected<void, std::string>(const struct stat&)>;

// A stored file's descriptor, opened by open_file_capped or
// open_file_for_append, and its metadata as read through it. Closed with it.
class StoredFile {
public:
    StoredFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}

    int fd() const { return fd_.get(); }
    const struct stat& status() const { return status_; }

private:
    UniqueFd fd_;
    struct stat status_;
};

// The refusals of a stored file, its name and the reason: over the cap (its
// size when opened, or what it grew to while it was read), and not a
// regular file.
FileReadError file_too_large(const std::filesystem::path& path, std::size_t max_bytes);
FileReadError file_not_regular(const std::filesystem::path& path);
// Bytes that are not UTF-8 where text is stored (kind invalid).
FileReadError file_not_utf8(const std::filesystem::path& path);

// A file of the application data folder opened for a reader that streams
// it, with read_file_capped's checks (no link followed, no wait on a FIFO,
// regular files only, at most max_bytes when opened). The descriptor is
// blocking again for its reads.
std::expected<StoredFile, FileReadError> open_file_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                          const FileMetadataCheck& check = {});

// A file of the application data folder opened to be appended to (its
// bytes readable at an offset): created with `mode` when missing, never
// through a link, never waiting on a FIFO; refused, with nothing written,
// unless it is a regular file of at most max_bytes. Every write goes to
// the file's current end.
std::expected<StoredFile, FileReadError> open_file_for_append(const std::filesystem::path& path,
                                                              std::size_t max_bytes, mode_t mode = 0600);

// A file of the application data folder: opened without following a link
// and without blocking, refused unless it is a regular file of at most
// max_bytes.
std::expected<std::string, FileReadError> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                           const FileMetadataCheck& check = {});

// The same for the file `path` names, opened by its last name in the folder
// open as `dir_fd` (an OpenFolder's descriptor): no folder on its way is
// looked up again.
std::expected<std::string, FileReadError> read_file_capped_at(int dir_fd, const std::filesystem::path& path,
                                                              std::size_t max_bytes,
                                                              const FileMetadataCheck& check = {});
std::expected<StoredFile, FileReadError> open_file_capped_at(int dir_fd, const std::filesystem::path& path,
                                                             std::size_t max_bytes,
                                                             const FileMetadataCheck& check = {});
std::expected<StoredFile, FileReadError> open_file_for_append_at(int dir_fd, const std::filesystem::path& path,
                                                                 std::size_t max_bytes, mode_t mode = 0600);

// A system file's bytes (links followed, regular files only); nothing when it
// is missing, cannot be read or holds more than max_bytes. Files whose size
// the system does not report (/proc, /sys) are read to their end.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = kSmallFileMaxBytes);

}  // namespace korvanta::core
