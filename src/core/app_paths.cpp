#include "core/app_paths.hpp"

#include <cerrno>
#include <cstring>

#include "platform/system.hpp"

namespace korvanta::core {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_app_data_override;
std::optional<std::filesystem::path> g_downloads_override;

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
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return {};
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        return std::unexpected(std::string(std::strerror(ENOTDIR)));
    }
    return {};
}

}  // namespace korvanta::core
