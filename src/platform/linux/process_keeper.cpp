// The holder and the keeper, the child subreapers a command runs under (see
// platform/process.hpp): the holder starts the command, adopts what it
// abandons, sends the reaper the exit code at the command's end and stays
// while it holds anything; the keeper, above it, stops what the holder held
// should the holder be killed (there is a keeper only where leftovers may
// outlive the command's end: without stop_leftovers). Both run after a
// fork: async-signal-safe calls only, no allocation.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/linux/process_linux.hpp"

namespace korvanta::platform::linux_process {
namespace {

// The decimal number at `text`, which is moved past its digits; false when
// there are none or it overflows.
template <typename Number>
bool read_decimal(const char*& text, const char* end, Number& value) {
    constexpr Number kMax = std::numeric_limits<Number>::max();
    value = 0;
    const char* start = text;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        const Number digit = static_cast<Number>(*text - '0');
        if (value > (kMax - digit) / 10) return false;
        value = static_cast<Number>(value * 10 + digit);
    }
    return text != start;
}

// SIGKILL to every child that /proc's children list of this thread shows;
// the count sent, -1 when there is no such list. The keeper and the holder
// have one thread.
int children_list_killed() {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int killed = 0;
    int pid = 0;
    bool digits = false;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A number may run on into the next read.
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                pid = pid < INT_MAX / 10 ? pid * 10 + (c - '0') : INT_MAX;
                digits = true;
                continue;
            }
            if (digits && pid > 1 && ::kill(pid, SIGKILL) == 0) ++killed;
            pid = 0;
            digits = false;
        }
    }
    if (digits && pid > 1 && ::kill(pid, SIGKILL) == 0) ++killed;
    ::close(fd);
    return killed;
}

// SIGKILL to every child of this process, the count sent: from its children
// list, else from a scan of /proc (getdents64 into a buffer on the stack).
// Only this process reaps its children, so a child's pid cannot name
// another process meanwhile.
int kill_own_children() {
    if (const int killed = children_list_killed(); killed >= 0) return killed;
    const int self = static_cast<int>(::getpid());
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int killed = 0;
    alignas(struct dirent64) char buffer[8192];
    while (true) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            const char* const name_end = name + std::strlen(name);
            int pid = 0;
            int parent = 0;
            unsigned long long start = 0;
            if (!read_decimal(name, name_end, pid) || name != name_end || pid <= 1 || pid == self) continue;
            if (stat_of(pid, parent, start) && parent == self && ::kill(pid, SIGKILL) == 0) ++killed;
        }
    }
    ::close(dir);
    return killed;
}

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Bounds the stop of the leftovers, in nanoseconds.
constexpr long long kLeftoverLimitNs = 5'000'000'000LL;
// The wait for a child that is there but not listed yet (being adopted).
constexpr long long kAdoptionWaitNs = 1'000'000LL;

// Reaps what ended; false once there is no child left (ECHILD).
bool has_children_left() {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    return !(ended < 0 && errno == ECHILD);
}

// Spawns the command with `attributes`, lets go of the launch report and
// the standard streams, and reaps every child this process is given until
// the command ends: its exit code (1 when it cannot be followed). A failed
// start is reported on `report`.
int run_to_end(const ChildPlan& plan, int report, const posix_spawnattr_t& attributes) {
    pid_t command = -1;
    if (const int failed = ::posix_spawn(&command, plan.program, nullptr, &attributes, plan.argv, plan.envp);
        failed != 0) {
        report_and_exit(report, failed);
    }
    ::close(report);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == command) return exit_code_of(status);
        if (ended < 0 && errno != EINTR) return 1;
    }
}

}  // namespace

// Kills and reaps every child this process still has once the command ended
// (what it adopted), until it has none, within kLeftoverLimitNs. SIGCHLD is
// held back from here on, so each wait ends at a child's end.
void stop_leftovers() {
    const long long deadline = monotonic_ns() + kLeftoverLimitNs;
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
    while (has_children_left()) {
        const long long left = deadline - monotonic_ns();
        if (left <= 0) return;
        const long long wait = kill_own_children() > 0 ? left : std::min(left, kAdoptionWaitNs);
        const timespec limit{static_cast<time_t>(wait / 1'000'000'000LL), static_cast<long>(wait % 1'000'000'000LL)};
        (void)::sigtimedwait(&child_ended, nullptr, &limit);
    }
}

// The holder: a child subreaper in a group of its own, so that a kill of
// the command's group spares it. It starts the command in `group`, stops
// what it adopted when plan.stop_leftovers is set, sends the reaper the
// exit code and whether it stays on end_fd, and stays while it has
// children: what the command left stays its subtree until the tree's end,
// which it outlives by its last reap.
[[noreturn]] void run_holder(const ChildPlan& plan, int report, int end_fd, pid_t group) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setpgroup(&attributes, group);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int code = run_to_end(plan, report, attributes);
    if (::chdir("/") != 0) {
        // A holder that stays holds no folder; one that cannot leave it stays there.
    }
    if (plan.stop_leftovers) stop_leftovers();
    // The reaper may be gone (killed): its pipe then fails quietly.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    const bool stays = has_children_left();
    const unsigned char end[2] = {static_cast<unsigned char>(code), static_cast<unsigned char>(stays ? 1 : 0)};
    while (::write(end_fd, end, sizeof end) < 0 && errno == EINTR) {
    }
    ::close(end_fd);
    if (!stays) ::_exit(code);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    ::_exit(0);
}

void write_report(int fd, const LaunchReport& report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void report_and_exit(int fd, int err, ProcessFault::Step step) {
    LaunchReport report;
    report.step = step;
    report.error = err;
    write_report(fd, report);
    ::_exit(127);
}

bool stat_of(int pid, int& parent, unsigned long long& start) {
    char path[32] = "/proc/";
    std::size_t at = 6;
    char digits[12];
    std::size_t count = 0;
    for (int rest = pid; rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
    while (count > 0) path[at++] = digits[--count];
    std::memcpy(path + at, "/stat", sizeof "/stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char line[1024];
    ssize_t n = 0;
    do {
        n = ::read(fd, line, sizeof line);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    const char* const end = line + n;
    const char* text = nullptr;
    for (const char* c = line; c < end; ++c) {
        if (*c == ')') text = c + 1;
    }
    if (text == nullptr) return false;
    // Field 3 (the state) is the first after ')'.
    for (int field = 3; field <= 22; ++field) {
        if (text >= end || *text != ' ') return false;
        ++text;
        if (field == 4) {
            if (!read_decimal(text, end, parent)) return false;
        } else if (field == 22) {
            return read_decimal(text, end, start);
        } else {
            while (text < end && *text != ' ') ++text;
        }
    }
    return false;
}


// The keeper: a child subreaper in a group of its own between the reaper and
// the holder. It stays while the holder does; should the holder end while
// it still held something (a process of the tree killed it, before the
// command's end or after), that is adopted here and stopped at once. It
// then ends with the holder's exit code.
[[noreturn]] void run_keeper(const ChildPlan& plan, int report, int end_fd, pid_t group) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t holder = ::fork();
    if (holder == 0) run_holder(plan, report, end_fd, group);
    if (holder < 0) report_and_exit(report, errno);
    ::close(end_fd);
    ::close(report);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    if (::chdir("/") != 0) {
        // As the holder's.
    }
    int status = 0;
    while (true) {
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == holder) break;
        if (ended < 0 && errno != EINTR) break;
    }
    stop_leftovers();
    ::_exit(exit_code_of(status));
}

[[noreturn]] void run_released(const ChildPlan& plan, int report) {
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::_exit(run_to_end(plan, report, attributes));
}

}  // namespace korvanta::platform::linux_process
