#pragma once
// Small fixtures shared by the test suites.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <concepts>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace korvanta::test {

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
public:
    explicit TempDir(const char* prefix = "kvh-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Saves an environment variable and puts it back.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) {
            ::setenv(name_, value_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

// A file's bytes (empty when it cannot be read).
inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether anything is at the path itself (a dangling link included).
inline bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline platform::ProcessCommand command_of(std::string program, std::vector<std::string> args = {}) {
    platform::ProcessCommand command;
    command.program = std::move(program);
    command.args = std::move(args);
    return command;
}

// Makes a folder refuse new entries while its files stay writable: mode 0555,
// or for root (who passes permissions) the immutable attribute. ok() is false
// when neither works here; the folder is put back at the end.
class FolderRefusingNewFiles {
public:
    explicit FolderRefusingNewFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() == 0) {
            immutable_ = set_immutable(true);
        } else {
            ::chmod(folder_.c_str(), 0555);
        }
        const std::filesystem::path probe = folder_ / ".probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        } else {
            refused_ = true;
        }
    }
    ~FolderRefusingNewFiles() {
        if (immutable_) set_immutable(false);
        ::chmod(folder_.c_str(), 0755);
    }
    FolderRefusingNewFiles(const FolderRefusingNewFiles&) = delete;
    FolderRefusingNewFiles& operator=(const FolderRefusingNewFiles&) = delete;

    bool ok() const { return refused_; }

private:
    bool set_immutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    std::filesystem::path folder_;
    bool immutable_ = false;
    bool refused_ = false;
};

inline platform::ProcessCommand shell(std::string script) { return command_of("sh", {"-c", std::move(script)}); }

// Polls READY until it holds or CEILING has passed; its last answer. The
// ceiling is for a fault only: a busy machine never reaches it.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds ceiling = std::chrono::seconds(60),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::sleep_for(step);
    }
    return true;
}

// What a test puts where a reader expects a regular file.
enum class OddFile { fifo, link, folder, device };

// Makes it at `path`; a link points at `target`, a device is the null
// device's node. False when this machine refuses (a device node needs root).
inline bool make_odd_file(OddFile kind, const std::filesystem::path& path, const std::filesystem::path& target = {}) {
    std::error_code ec;
    switch (kind) {
        case OddFile::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
        case OddFile::link: std::filesystem::create_symlink(target, path, ec); return !ec;
        case OddFile::folder: return std::filesystem::create_directory(path, ec);
        case OddFile::device: return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    }
    return false;
}

// One row of a table of what stands at a data-folder reader's path: an odd
// file, or `text` written there, and the refusal's expected beginning.
struct FileAtPath {
    const char* name;
    std::optional<OddFile> odd;
    std::string text;
    std::string error_prefix;
};

// Puts the row's file at `path` (a link points at `target`); false when this
// machine cannot make it.
inline bool put_file_at(const FileAtPath& row, const std::filesystem::path& path,
                        const std::filesystem::path& target) {
    if (row.odd) return make_odd_file(*row.odd, path, target);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << row.text;
    return static_cast<bool>(out);
}

// Runs READ on a thread of its own: its answer, or nullopt when none came
// within LIMIT. RELEASE is then called every 50 ms until READ returns (it
// ends what READ waits for), so a fault fails the test instead of hanging
// the suite.
template <class Read, class Release>
    requires std::invocable<Release&>
auto answer_within(std::chrono::milliseconds limit, Release release, Read read) -> std::optional<decltype(read())> {
    auto answer = std::async(std::launch::async, std::move(read));
    if (answer.wait_for(limit) == std::future_status::ready) return answer.get();
    do release();
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    answer.get();
    return std::nullopt;
}

// The same for a READ that may wait on the FIFO at `fifo`: it is released
// by opening and closing its writing end.
template <class Read>
auto answer_within(std::chrono::milliseconds limit, const std::filesystem::path& fifo, Read read)
    -> std::optional<decltype(read())> {
    return answer_within(
        limit,
        [&fifo] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        },
        std::move(read));
}

}  // namespace korvanta::test
