#include "core/small_file.hpp"
#include "core/try.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvanta::core {

namespace {

enum class Links { refuse, follow };

std::unexpected<FileReadError> refused(FileReadError::Kind kind, std::string message) {
    return std::unexpected(FileReadError{kind, std::move(message)});
}

std::unexpected<FileReadError> system_refusal(const std::filesystem::path& path, FileReadError::Kind kind, int err) {
    return std::unexpected(FileReadError{kind, file_fault_text(path, err), err});
}

std::unexpected<FileReadError> not_regular(const std::filesystem::path& path) {
    return std::unexpected(file_not_regular(path));
}

// The open of every stored file, for reading (O_RDONLY) or appending
// (O_RDWR | O_APPEND | O_CREAT, made with `mode`). O_NONBLOCK: opening a
// FIFO never waits for its other end (a reader's open and an appender's
// O_RDWR one both succeed at once); the regular-file test below refuses it.
// O_NOFOLLOW: a link at the path, dangling or not, is refused (ELOOP), so
// nothing is read, made or written through it.
// With a folder's descriptor, `path` names the file and its last name is
// opened in that folder.
std::expected<StoredFile, FileReadError> open_checked(const std::filesystem::path& path, std::size_t max_bytes,
                                                      Links links, const FileMetadataCheck& check,
                                                      int access = O_RDONLY, mode_t mode = 0,
                                                      int dir_fd = AT_FDCWD) {
    int flags = access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    const int fd = dir_fd == AT_FDCWD ? ::open(path.c_str(), flags, mode)
                                      : ::openat(dir_fd, path.filename().c_str(), flags, mode);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && (access & O_CREAT) == 0) return system_refusal(path, FileReadError::Kind::missing, err);
        if ((err == ELOOP && links == Links::refuse) || err == ENXIO || err == EISDIR) return not_regular(path);
        // A device on a mount without devices (a nodev /tmp) refuses its
        // open: it is no regular file all the same.
        if (err == EACCES || err == EPERM) {
            const std::string name = dir_fd == AT_FDCWD ? path.string() : path.filename().string();
            struct stat st {};
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
                return not_regular(path);
        }
        return system_refusal(path, FileReadError::Kind::io, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return system_refusal(path, FileReadError::Kind::io, err);
    }
    StoredFile file(fd, st);
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    if (check) {
        if (auto ok = check(st); !ok) return refused(FileReadError::Kind::invalid, ok.error());
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(file_too_large(path, max_bytes));
    // Reads and writes of a regular file never wait; the flag goes all the same.
    if (const int now = ::fcntl(fd, F_GETFL); now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return file;
}

std::expected<std::string, FileReadError> read_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                      Links links, const FileMetadataCheck& check,
                                                      int dir_fd = AT_FDCWD) {
    auto file = KVH_TRY(open_checked(path, max_bytes, links, check, O_RDONLY, 0, dir_fd));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_refusal(path, FileReadError::Kind::io, errno);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(file_too_large(path, max_bytes));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

FileReadError file_too_large(const std::filesystem::path& path, std::size_t max_bytes) {
    return FileReadError{FileReadError::Kind::too_large, file_too_large_text(path, max_bytes)};
}

FileReadError file_not_regular(const std::filesystem::path& path) {
    return FileReadError{FileReadError::Kind::not_regular, file_not_regular_text(path)};
}

FileReadError file_not_utf8(const std::filesystem::path& path) {
    return FileReadError{FileReadError::Kind::invalid, file_not_utf8_text(path)};
}

std::expected<StoredFile, FileReadError> open_file_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                          const FileMetadataCheck& check) {
    return open_checked(path, max_bytes, Links::refuse, check);
}

std::expected<StoredFile, FileReadError> open_file_for_append(const std::filesystem::path& path,
                                                              std::size_t max_bytes, mode_t mode) {
    return open_checked(path, max_bytes, Links::refuse, {}, O_RDWR | O_APPEND | O_CREAT, mode);
}

std::expected<std::string, FileReadError> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                           const FileMetadataCheck& check) {
    return read_capped(path, max_bytes, Links::refuse, check);
}

std::expected<std::string, FileReadError> read_file_capped_at(int dir_fd, const std::filesystem::path& path,
                                                              std::size_t max_bytes, const FileMetadataCheck& check) {
    return read_capped(path, max_bytes, Links::refuse, check, dir_fd);
}

std::expected<StoredFile, FileReadError> open_file_capped_at(int dir_fd, const std::filesystem::path& path,
                                                             std::size_t max_bytes, const FileMetadataCheck& check) {
    return open_checked(path, max_bytes, Links::refuse, check, O_RDONLY, 0, dir_fd);
}

std::expected<StoredFile, FileReadError> open_file_for_append_at(int dir_fd, const std::filesystem::path& path,
                                                                 std::size_t max_bytes, mode_t mode) {
    return open_checked(path, max_bytes, Links::refuse, {}, O_RDWR | O_APPEND | O_CREAT, mode, dir_fd);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto bytes = read_capped(path, max_bytes, Links::follow, {});
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace korvanta::core
