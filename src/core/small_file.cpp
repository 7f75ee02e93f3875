#include "core/small_file.hpp"
#include "core/try.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvanta::core {

namespace {

enum class Links { refuse, follow };

std::unexpected<FileReadError> refused(FileReadError::Kind kind, std::string message) {
    return std::unexpected(FileReadError{kind, std::move(message)});
}

std::string quoted_name(const std::filesystem::path& path) { return "« " + path.filename().string() + " »"; }

std::unexpected<FileReadError> not_regular(const std::filesystem::path& path) {
    return std::unexpected(file_not_regular(path));
}

std::expected<StoredFile, FileReadError> open_checked(const std::filesystem::path& path, std::size_t max_bytes,
                                                      Links links, const FileMetadataCheck& check) {
    // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a
    // writer; it changes nothing for a regular file.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return refused(FileReadError::Kind::missing, std::strerror(err));
        if (err == ELOOP && links == Links::refuse) return not_regular(path);
        return refused(FileReadError::Kind::io, std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refused(FileReadError::Kind::io, std::strerror(err));
    }
    StoredFile file(fd, st);
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    if (check) {
        if (auto ok = check(st); !ok) return refused(FileReadError::Kind::invalid, ok.error());
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(file_too_large(path, max_bytes));
    // Reads of a regular file never wait; the flag goes all the same.
    if (const int now = ::fcntl(fd, F_GETFL); now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return file;
}

std::expected<std::string, FileReadError> read_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                      Links links, const FileMetadataCheck& check) {
    auto file = KVH_TRY(open_checked(path, max_bytes, links, check));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refused(FileReadError::Kind::io, std::strerror(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(file_too_large(path, max_bytes));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

StoredFile& StoredFile::operator=(StoredFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        status_ = other.status_;
        other.fd_ = -1;
    }
    return *this;
}

StoredFile::~StoredFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileReadError file_too_large(const std::filesystem::path& path, std::size_t max_bytes) {
    return FileReadError{FileReadError::Kind::too_large,
                         quoted_name(path) + " dépasse " + std::to_string(max_bytes) + " octets"};
}

FileReadError file_not_regular(const std::filesystem::path& path) {
    return FileReadError{FileReadError::Kind::not_regular,
                         quoted_name(path) + " n'est pas un fichier ordinaire (lien, tube, dossier ou périphérique)"};
}

std::expected<StoredFile, FileReadError> open_file_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                          const FileMetadataCheck& check) {
    return open_checked(path, max_bytes, Links::refuse, check);
}

std::expected<std::string, FileReadError> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                           const FileMetadataCheck& check) {
    return read_capped(path, max_bytes, Links::refuse, check);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto bytes = read_capped(path, max_bytes, Links::follow, {});
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace korvanta::core
