#include "core/app_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "core/small_file.hpp"
#include "platform/system.hpp"

namespace korvanta::core {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_app_data_override;
std::optional<std::filesystem::path> g_downloads_override;

class FolderFd {
public:
    explicit FolderFd(int fd) : fd_(fd) {}
    FolderFd(FolderFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderFd& operator=(FolderFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FolderFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The levels of `dir` below `root`, read from the paths alone; nothing when
// `dir` does not lie at or below `root`.
std::optional<std::vector<std::filesystem::path>> levels_below(const std::filesystem::path& root,
                                                               const std::filesystem::path& dir) {
    const std::filesystem::path relative = dir.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty()) return std::nullopt;
    std::vector<std::filesystem::path> levels;
    for (const std::filesystem::path& level : relative) {
        if (level == "..") return std::nullopt;
        if (level.empty() || level == ".") continue;
        levels.push_back(level);
    }
    return levels;
}

// A folder made with its parents, links followed; `subject` names it in an
// error.
std::expected<void, std::string> make_folder_followed(const std::filesystem::path& dir, const std::string& subject) {
    std::error_code ec;
    const auto status = std::filesystem::status(dir, ec);
    if (std::filesystem::is_directory(status)) return {};
    if (std::filesystem::exists(status)) return std::unexpected(subject + " " + std::string(kFolderNotPlain));
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(fault_text(subject, ec.value()));
    if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(subject + " " + std::string(kFolderNotPlain));
    return {};
}

// The data folder is not named: it is the person's, not the program's.
constexpr std::string_view kDataFolderSubject = "le dossier de données";

}  // namespace

std::filesystem::path app_data_dir() {
    {
        std::lock_guard lock(g_mutex);
        if (g_app_data_override) {
            return *g_app_data_override;
        }
    }
    return platform::roaming_data_root() / std::string(kAppIdentifier);
}

std::filesystem::path downloads_export_dir() {
    {
        std::lock_guard lock(g_mutex);
        if (g_downloads_override) {
            return *g_downloads_override;
        }
    }
    return platform::downloads_root() / std::string(kProductName);
}

void set_app_data_dir_override(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(g_mutex);
    g_app_data_override = std::move(dir);
}

void set_downloads_export_dir_override(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(g_mutex);
    g_downloads_override = std::move(dir);
}

std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir) {
    const std::filesystem::path data = app_data_dir();
    // A folder outside the data folder is made there as any other.
    if (!data.empty()) return ensure_dir_within(data, dir);
    return make_folder_followed(dir, quoted_file_name(dir));
}

std::expected<void, std::string> ensure_dir_within(const std::filesystem::path& root,
                                                   const std::filesystem::path& dir) {
    const auto levels = levels_below(root, dir);
    if (!levels) return make_folder_followed(dir, quoted_file_name(dir));
    if (auto made = make_folder_followed(root, std::string(kDataFolderSubject)); !made) return made;
    FolderFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(fault_text(kDataFolderSubject, errno));
    std::filesystem::path at = root;
    for (const std::filesystem::path& level : *levels) {
        at /= level;
        if (::mkdirat(folder.get(), level.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(file_fault_text(at, errno));
        FolderFd next(::openat(folder.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR) return std::unexpected(folder_not_plain_text(at));
            return std::unexpected(file_fault_text(at, err));
        }
        folder = std::move(next);
    }
    return {};
}

}  // namespace korvanta::core
