#pragma once
// One change made at once by two processes on one data folder: the test
// program itself and a copy of it that runs a single test of its own (a test
// that skips unless the copy's variable names the shared folder). The two
// meet at the start of each round, so their changes overlap.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace korvanta::test {

inline constexpr const char* kOtherProcessVariable = "KVH_OTHER_PROCESS_DIR";

// The shared folder in the copy; nullopt in the test program itself.
inline std::optional<std::filesystem::path> other_process_dir() {
    const char* dir = std::getenv(kOtherProcessVariable);
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::filesystem::path(dir);
}

// The copy of this test program running `test_name` ("Suite.Name") with the
// shared folder; its output goes where this program's goes.
class OtherTestProcess {
public:
    OtherTestProcess(std::string_view test_name, const std::filesystem::path& dir) {
        platform::ProcessCommand command{.program = std::filesystem::read_symlink("/proc/self/exe").string(),
                                         .args = {"--gtest_filter=" + std::string(test_name)}};
        command.env = {{kOtherProcessVariable, dir.string()}};
        command.stdin_mode = platform::ProcessCommand::Stdin::null;
        auto spawned = platform::spawn_process(command, platform::Capture::inherit, platform::Capture::inherit);
        if (spawned) child_ = std::move(*spawned);
    }
    ~OtherTestProcess() { stop(); }
    OtherTestProcess(const OtherTestProcess&) = delete;
    OtherTestProcess& operator=(const OtherTestProcess&) = delete;

    bool started() const { return child_.has_value(); }
    // Its exit code; -1 when it did not start, or did not end within the
    // ceiling (it is then stopped).
    int wait(std::chrono::milliseconds ceiling = std::chrono::seconds(120)) {
        if (!child_) return -1;
        auto code = platform::wait_process_for(child_->pid, ceiling);
        if (!code || !*code) return -1;
        ended_ = true;
        return **code;
    }

    // Kills it, with all it started, and waits for its end.
    void stop() {
        if (!child_ || ended_) return;
        platform::kill_process_tree(*child_);
        (void)platform::wait_process(child_->pid);
        ended_ = true;
    }

private:
    std::optional<platform::SpawnedChild> child_;
    bool ended_ = false;
};

// Both processes call it before a round, each with its own name: it leaves
// this one's mark and waits for the other's. False when the other never came.
inline bool meet(const std::filesystem::path& dir, int round, std::string_view self, std::string_view other) {
    const auto mark = [&](std::string_view who) { return dir / ("round-" + std::to_string(round) + "." + std::string(who)); };
    std::ofstream(mark(self)) << "here";
    return wait_until([&] { return std::filesystem::exists(mark(other)); }, std::chrono::seconds(60),
                      std::chrono::milliseconds(1));
}

}  // namespace korvanta::test
