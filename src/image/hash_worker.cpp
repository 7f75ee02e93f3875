#include "image/hash_worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/sha256_stream.hpp"
#include "core/small_file.hpp"

namespace korvanta::image {

namespace {

// The read buffer starts on a page: glibc serves a fresh 1 MiB block by mmap
// 16 bytes past a page boundary, and the kernel's copy into such a buffer
// runs about three times slower, so a process's first verification ran
// well behind the later ones.
constexpr std::size_t kHashBufferAlignment = 4096;

struct FreeBuffer {
    void operator()(unsigned char* buffer) const noexcept { std::free(buffer); }
};
using HashBuffer = std::unique_ptr<unsigned char, FreeBuffer>;

HashBuffer page_aligned_buffer() {
    static_assert(kHashBlockBytes % kHashBufferAlignment == 0);
    return HashBuffer(static_cast<unsigned char*>(std::aligned_alloc(kHashBufferAlignment, kHashBlockBytes)));
}

// `subject` names the file in a read failure's reason.
std::expected<std::string, std::string> hash_fd(int fd, std::string_view subject) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    core::Sha256Stream digest;
    const HashBuffer buffer = page_aligned_buffer();
    if (!buffer) return std::unexpected(core::fault_text(subject, ENOMEM));
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kHashBlockBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::fault_text(subject, errno));
        }
        if (n == 0) break;
        if (!digest.update(buffer.get(), static_cast<std::size_t>(n)))
            return std::unexpected(std::string("SHA-256 indisponible"));
    }
    std::string hex = digest.finish_hex();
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
