#include "core/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fault_text.hpp"

namespace korvanta::core {

std::expected<void, int> write_all_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string new_file_fault_text(const NewFileFault& fault) { return fault_text("le fichier", fault.error); }

std::expected<void, NewFileFault> write_new_file_at(int dir_fd, const std::filesystem::path& name,
                                                    std::string_view bytes, unsigned mode) {
    using Step = NewFileFault::Step;
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(NewFileFault{Step::create, errno});
    NewFileFault fault{Step::write, 0};
    if (auto written = write_all_bytes(fd, bytes); !written) {
        fault.error = written.error();
    } else if (::fsync(fd) != 0) {
        fault = {Step::sync, errno};
    }
    if (::close(fd) != 0 && fault.error == 0) fault = {Step::sync, errno};
    if (fault.error == 0) return {};
    ::unlinkat(dir_fd, name.c_str(), 0);
    return std::unexpected(fault);
}

}  // namespace korvanta::core
