#pragma once
// What the spawn (process_spawn.cpp) hands the keeper and the holder
// (process_keeper.cpp): the plan they follow after the fork, and the reports
// they send back. Everything here runs after a fork, in the reaper or below
// it: async-signal-safe, no allocation.
#include <sys/types.h>
#include <sys/wait.h>

#include "platform/process.hpp"

namespace korvanta::platform::linux_process {

// Where one standard stream of the command comes from: kept (inherit),
// /dev/null, or this descriptor.
struct Redirect {
    int source = -1;
    bool null = false;
};

// Everything the reaper, the keeper, the holder and the command need,
// prepared before the fork.
struct ChildPlan {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* working_dir = nullptr;
    Redirect streams[3];
    int report_fd = -1;  // write end of the launch report, close-on-exec
    bool stop_leftovers = false;
    bool released = false;  // start_detached: the reaper runs the command itself, with no keeper
};

// What the reaper reports on the launch pipe: the tree's root once it is
// started (SpawnedChild::root_pid), and why the command cannot start when it cannot (then nothing
// else counts). Each record is one write, smaller than a pipe's atomic size.
struct LaunchReport {
    enum class Kind { root, fault } kind = Kind::fault;
    ProcessFault::Step step = ProcessFault::Step::start;
    int error = 0;
    int pid = 0;
    unsigned long long start_ticks = 0;
};

// A wait status as an exit code: 128 + the signal number for a signal.
inline int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void write_report(int fd, const LaunchReport& report);
// Reports a failed start (errno `err` at `step`) and ends with 127.
[[noreturn]] void report_and_exit(int fd, int err, ProcessFault::Step step = ProcessFault::Step::start);

// Fields 4 (the parent) and 22 (the start, in clock ticks since boot) of
// /proc/PID/stat; false when it cannot be read.
bool stat_of(int pid, int& parent, unsigned long long& start);

// The holder: starts the command in the process group `group` and sends
// its exit code on `end_fd` (see process.hpp).
[[noreturn]] void run_holder(const ChildPlan& plan, int report, int end_fd, pid_t group);
// The keeper: starts the holder and stops what the holder held should it be
// killed.
[[noreturn]] void run_keeper(const ChildPlan& plan, int report, int end_fd, pid_t group);
// Kills and reaps every child this process has, until it has none (within
// a few seconds).
void stop_leftovers();
// A released command: runs it in this process's group and ends with its
// exit code; what it leaves outlives it.
[[noreturn]] void run_released(const ChildPlan& plan, int report);

}  // namespace korvanta::platform::linux_process
