#pragma once
// A store's lock held by another process that never lets go: flock(1) takes
// it on the lock file and sleeps until the value ends it.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace korvanta::test {

class LockHolder {
public:
    enum class Kind { exclusive, shared };

    // Holds "<store file>.lock" (made when missing) once held() is true.
    explicit LockHolder(const std::filesystem::path& store_file, Kind kind = Kind::exclusive) {
        const std::string lock = store_file.string() + ".lock";
        platform::ProcessCommand command{
            .program = "flock",
            .args = {kind == Kind::exclusive ? "-x" : "-s", lock, "sh", "-c", "echo held; exec sleep 600"}};
        command.stdin_mode = platform::ProcessCommand::Stdin::null;
        auto spawned = platform::spawn_process(command, platform::Capture::pipe, platform::Capture::inherit);
        if (!spawned) return;
        child_ = std::move(*spawned);
        char line[8] = {};
        std::size_t got = 0;
        while (got < 5) {
            const ssize_t n = ::read(child_->stdout_fd, line + got, 5 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        held_ = std::string(line, got) == "held\n";
    }
    ~LockHolder() { release(); }
    // Lets go: the holder is ended (a test that waited too long frees its call).
    void release() {
        if (!child_) return;
        platform::kill_process_tree(*child_);
        (void)platform::wait_process(child_->pid);
        ::close(child_->stdout_fd);
        child_.reset();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

private:
    std::optional<platform::SpawnedChild> child_;
    bool held_ = false;
};

}  // namespace korvanta::test
