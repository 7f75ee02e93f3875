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

#include "core/random_token.hpp"
#include "core/try.hpp"

namespace korvanta::core {
namespace {


std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

constexpr std::size_t kTempSuffixDigits = 16;

std::string temp_prefix_for(const std::filesystem::path& path) {
    return std::string(".").append(path.filename().string()).append(".tmp-");
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    return folder_of(path) / (temp_prefix_for(path) + random_hex(kTempSuffixDigits / 2));
}

bool is_temp_name_of(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kTempSuffixDigits && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) {
            rc = ::close(fd_);
            fd_ = -1;
        }
        return rc;
    }

private:
    int fd_;
};

// The internal steps fail with the system's error number.
using Step = std::expected<void, int>;


// Creates tmp exclusively, fills it, fsyncs it and renames it to target.
Step write_and_rename(const std::filesystem::path& tmp, const std::filesystem::path& target, std::string_view bytes,
                      mode_t mode, int* create_error = nullptr) {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        const int err = errno;
        if (create_error != nullptr) {
            *create_error = err;
        }
        return std::unexpected(err);
    }
    // Held until the rename: tells remove_stale_temp_files the file is in use.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    auto fail = [&](int err) -> Step {
        fd.close();
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    };
    if (auto written = write_all_bytes(fd.get(), bytes); !written) {
        fd.close();
        ::unlink(tmp.c_str());
        return written;
    }
    if (::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (fd.close() != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(err);
    }
    return {};
}

// Truncates the existing target and writes the bytes into it, for a folder
// that refuses new files. Nothing is created: a missing target is ENOENT.
Step write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return std::unexpected(errno);
    }
    if (auto written = write_all_bytes(fd.get(), bytes); !written) {
        return written;
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        return std::unexpected(errno);
    }
    return {};
}

void fsync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse it
        ::close(fd);
    }
}

std::expected<std::string, FileReadError> read_checked(const std::filesystem::path& path, std::size_t max_bytes,
                                                       const FileValidator& validator) {
    auto bytes = KVH_TRY(read_file_capped(path, max_bytes));
    if (validator) {
        if (auto ok = validator(bytes); !ok) {
            return std::unexpected(FileReadError{FileReadError::Kind::invalid, ok.error()});
        }
    }
    return bytes;
}

}  // namespace

std::filesystem::path backup_path_for(const std::filesystem::path& path) {
    auto out = path;
    out += ".bak";
    return out;
}

namespace {

Step write_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
    const mode_t mode = options.owner_only ? 0600 : 0666;
    if (options.keep_backup) {
        // The backup is itself written atomically, so a crash at any point
        // leaves a whole target and a whole (older or newer) backup.
        auto current = read_file_capped(path, static_cast<std::size_t>(-1));
        if (current) {
            auto backup = backup_path_for(path);
            if (auto saved = write_and_rename(temp_path_for(backup), backup, *current, mode); !saved) {
                return saved;
            }
        } else if (current.error().kind != FileReadError::Kind::missing &&
                   current.error().kind != FileReadError::Kind::not_regular) {
            // A link or FIFO holds nothing to keep: the rename replaces it.
            return std::unexpected(current.error().error_number != 0 ? current.error().error_number : EIO);
        }
    }
    int create_error = 0;
    if (auto written = write_and_rename(temp_path_for(path), path, bytes, mode, &create_error); !written) {
        if (options.in_place_when_folder_refuses && (create_error == EACCES || create_error == EPERM)) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                if (auto in_place = write_in_place(path, bytes); in_place) {
                    return in_place;
                }
            }
        }
        return written;
    }
    fsync_folder(folder_of(path));
    return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   AtomicWriteOptions options) {
    if (auto written = write_atomic(path, bytes, options); !written)
        return std::unexpected(file_fault_text(path, written.error()));
    return {};
}

std::size_t remove_stale_temp_files(const std::filesystem::path& path) {
    const std::string prefix = temp_prefix_for(path);
    const auto settled = std::filesystem::file_time_type::clock::now() - kStaleTempAge;
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(path), ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path candidate = it->path();
        if (!is_temp_name_of(candidate.filename().string(), prefix)) {
            continue;
        }
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) {
            continue;
        }
        const auto written_at = std::filesystem::last_write_time(candidate, entry_ec);
        if (entry_ec || written_at > settled) {
            continue;
        }
        // A writer still working holds the lock; a crashed one left it free.
        Fd fd(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        if (::unlink(candidate.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::expected<FileWithBackup, FileReadError> read_file_with_backup(const std::filesystem::path& path,
                                                                   std::size_t max_bytes,
                                                                   const FileValidator& validator) {
    auto main = read_checked(path, max_bytes, validator);
    if (main) {
        return FileWithBackup{std::move(*main), FileSource::main};
    }
    auto backup = read_checked(backup_path_for(path), max_bytes, validator);
    if (!backup) {
        if (main.error().kind == FileReadError::Kind::missing && backup.error().kind != FileReadError::Kind::missing) {
            return std::unexpected(backup.error());
        }
        return std::unexpected(main.error());
    }
    // Restore the good copy as the main file, with the backup's permissions;
    // the read succeeds either way.
    struct stat st {};
    mode_t mode = 0600;
    if (::stat(backup_path_for(path).c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
    }
    if (write_and_rename(temp_path_for(path), path, *backup, mode)) {
        fsync_folder(folder_of(path));
    }
    return FileWithBackup{std::move(*backup), FileSource::backup};
}

}  // namespace korvanta::core
