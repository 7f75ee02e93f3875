#pragma once
// A folder swapped for a link right after the core checked it, as a hostile
// process would do between the check and the write; and the looks a test
// takes afterwards (what lies outside, what temporary files were left).
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/folder.hpp"

namespace korvanta::test {

// The first time open_folder checks `folder`, it becomes a link to
// `outside`; the real folder moves to "<folder>.swapped" (one
// renameat2(RENAME_EXCHANGE)). The hook goes with the value.
class SwapFolderAfterCheck {
public:
    SwapFolderAfterCheck(std::filesystem::path folder, std::filesystem::path outside)
        : folder_(std::move(folder).lexically_normal()), outside_(std::move(outside)) {
        core::set_folder_checked_hook([this](const std::filesystem::path& dir) {
            if (dir.lexically_normal() != folder_ || swapped_.exchange(true)) return;
            const std::filesystem::path link = swapped_path();
            std::error_code ec;
            std::filesystem::create_directory_symlink(outside_, link, ec);
            if (!ec) ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE);
        });
    }
    ~SwapFolderAfterCheck() { core::set_folder_checked_hook(nullptr); }
    SwapFolderAfterCheck(const SwapFolderAfterCheck&) = delete;
    SwapFolderAfterCheck& operator=(const SwapFolderAfterCheck&) = delete;

    bool swapped() const { return swapped_; }
    std::filesystem::path swapped_path() const { return std::filesystem::path(folder_.string() + ".swapped"); }

private:
    std::filesystem::path folder_;
    std::filesystem::path outside_;
    std::atomic<bool> swapped_{false};
};

// `folder` exchanged again and again, on a thread of its own, with a link
// to `other` (one renameat2(RENAME_EXCHANGE) each time), as another program
// may do with a data folder that is itself a link: while it runs, each
// lookup of `folder` finds the one or the other. stop() puts the real
// folder back in its place.
class SwapFolderRepeatedly {
public:
    SwapFolderRepeatedly(std::filesystem::path folder, const std::filesystem::path& other)
        : folder_(std::move(folder).lexically_normal()), spare_(folder_.string() + ".swapped") {
        std::error_code ec;
        std::filesystem::create_directory_symlink(other, spare_, ec);
        if (ec) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~SwapFolderRepeatedly() { stop(); }
    SwapFolderRepeatedly(const SwapFolderRepeatedly&) = delete;
    SwapFolderRepeatedly& operator=(const SwapFolderRepeatedly&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        if (std::filesystem::is_symlink(folder_))
            ::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE);
        std::error_code ec;
        std::filesystem::remove(spare_, ec);
    }
    int swaps() const { return swaps_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path spare_;
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

// Every entry under `dir`, links not followed, as sorted paths.
inline std::vector<std::string> entries_under(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary files of the core's writers left anywhere under `dir`.
inline std::vector<std::string> temporaries_under(const std::filesystem::path& dir) {
    std::vector<std::string> left;
    for (const std::string& name : entries_under(dir))
        if (name.find(".tmp") != std::string::npos) left.push_back(name);
    return left;
}

}  // namespace korvanta::test
