#include "image/hash_worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "core/document_checks.hpp"
#include "core/small_file.hpp"

namespace korvanta::image {

namespace {

// `subject` names the file in a read failure's reason.
std::expected<std::string, std::string> hash_fd(int fd, std::string_view subject) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    core::Sha256Stream digest;
    std::vector<unsigned char> buffer(kHashBlockBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::fault_text(subject, errno));
        }
        if (n == 0) break;
        if (!digest.update(buffer.data(), static_cast<std::size_t>(n)))
            return std::unexpected(std::string("SHA-256 indisponible"));
    }
    std::string hex = digest.hex();
    if (hex.empty()) return std::unexpected(std::string("SHA-256 indisponible"));
    return hex;
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
    // A model file of any size, but never through a link, a FIFO or a device.
    auto file = core::open_file_capped(path, std::numeric_limits<std::size_t>::max());
    if (!file) return std::unexpected(std::move(file).error().message);
    return hash_fd(file->fd(), core::quoted_file_name(path));
}

std::expected<std::string, std::string> sha256_fd_hex(int fd) { return hash_fd(fd, "le fichier"); }

}  // namespace korvanta::image
