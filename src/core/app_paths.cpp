/*
 * Answers where the data folder and the exports folder are, and makes folders on request. Both
 * lookups prefer an override over the platform's folder. The making functions go through the
 * folder-opening code in create mode and keep only its success or error, so a caller that then
 * writes has to open the folder itself.
 */
#include "core/app_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "core/folder.hpp"
#include "platform/system.hpp"

namespace korvanta::core {
namespace {

// Guards both overrides. Readers copy the path out while holding it, so a setter on another thread
// can't change the value midway.
std::mutex g_mutex;
std::optional<std::filesystem::path> g_app_data_override;
std::optional<std::filesystem::path> g_downloads_override;

}  // namespace

std::filesystem::path app_data_dir() {
    {
        // The inner block releases the lock before the platform is asked for its root.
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
    if (auto opened = open_folder(dir, FolderMode::make); !opened) return std::unexpected(std::move(opened).error());
    return {};
}

std::expected<void, std::string> make_app_data_dir() { return ensure_dir(app_data_dir()); }

std::expected<void, std::string> ensure_dir_within(const std::filesystem::path& root,
                                                   const std::filesystem::path& dir) {
    if (auto opened = open_folder_within(root, dir, FolderMode::make); !opened)
        return std::unexpected(std::move(opened).error());
    return {};
}

}  // namespace korvanta::core
