#pragma once
// Records what the shell would open (links, folders) in place of xdg-open,
// for as long as it lives; fail() makes every later opening fail as a
// missing opener would.
#include <cerrno>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace korvanta::test {

class RecordingOpener {
public:
    RecordingOpener() {
        platform::set_shell_opener([this](const std::string& target) -> std::expected<void, platform::ProcessFault> {
            std::lock_guard lock(mutex_);
            opened_.push_back(target);
            if (fail_) return std::unexpected(platform::ProcessFault{platform::ProcessFault::Step::shell_open, ENOENT});
            return {};
        });
    }
    ~RecordingOpener() { platform::set_shell_opener({}); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    void fail() {
        std::lock_guard lock(mutex_);
        fail_ = true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fail_ = false;
};

}  // namespace korvanta::test
