#include "core/file_write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/fault_text.hpp"
#include "core/folder.hpp"
#include "core/random_token.hpp"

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
    // Written whole under a temporary name beside it (".NAME.tmp-" and 16
    // hexadecimal digits, locked while it is written, as replace_file_in's),
    // then renamed without replacing anything: no reader finds it half
    // written, and something at its name meanwhile is refused (create).
    const std::filesystem::path temp =
        name.parent_path() / std::string(".").append(name.filename().string()).append(".tmp-").append(random_hex(8));
    const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(NewFileFault{Step::create, errno});
    ::flock(fd, LOCK_EX | LOCK_NB);
    NewFileFault fault{Step::write, 0};
    if (auto written = write_all_bytes(fd, bytes); !written) {
        fault.error = written.error();
    } else if (::fsync(fd) != 0) {
        fault = {Step::sync, errno};
    }
    if (::close(fd) != 0 && fault.error == 0) fault = {Step::sync, errno};
    if (fault.error == 0 && ::renameat2(dir_fd, temp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) != 0)
        fault = {Step::create, errno};
    if (fault.error == 0) return {};
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(fault);
}

std::expected<void, NewFileFault> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned mode) {
    auto folder = open_folder_of_file(path);
    if (!folder) {
        const FileFolderFault& fault = folder.error();
        return std::unexpected(NewFileFault{NewFileFault::Step::create, fault.not_plain ? ELOOP : fault.error});
    }
    return write_new_file_at(folder->fd(), path.filename(), bytes, mode);
}

}  // namespace korvanta::core
