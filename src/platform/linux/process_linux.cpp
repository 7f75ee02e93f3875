// Child processes on Linux: each command runs under a small reaper of its own
// (a forked copy of this process, in a new process group) and a keeper below
// it (both child subreapers), pipes close-on-exec in the parent, waitpid, the
// tree kill through /proc, and the Windows program mapping.
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/install_layout.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace korvanta::platform {
namespace {

namespace fs = std::filesystem;

ProcessFault start_fault(int err) { return ProcessFault{ProcessFault::Step::start, err}; }
ProcessFault wait_fault(int err) { return ProcessFault{ProcessFault::Step::wait, err}; }

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> search_path(const std::string& name) {
    const char* env_path = std::getenv("PATH");
    std::string_view dirs = env_path != nullptr ? env_path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Lower-case base name without a trailing ".exe": "C:\\x\\TaskKill.EXE" -> "taskkill".
std::string windows_program_name(std::string_view program) {
    const auto sep = program.find_last_of("/\\");
    if (sep != std::string_view::npos) program.remove_prefix(sep + 1);
    std::string name(program);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The process id of "taskkill /PID n ...", when the command is that form.
std::optional<int> taskkill_target(const ProcessCommand& command) {
    if (windows_program_name(command.program) != "taskkill") return std::nullopt;
    for (std::size_t i = 0; i + 1 < command.args.size(); ++i) {
        if (!iequals(command.args[i], "/PID")) continue;
        const std::string& text = command.args[i + 1];
        int pid = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (ec == std::errc() && end == text.data() + text.size() && pid > 1) return pid;
    }
    return std::nullopt;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

bool is_entry_of(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// environ with the command's overrides applied, in the order they were set,
// and the tree mark appended to kProcessTreeVariable.
std::vector<std::string> child_environment(const ProcessCommand& command, const std::string& tree_mark) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    for (const auto& [name, value] : command.env) {
        std::erase_if(entries, [&](const std::string& entry) { return is_entry_of(entry, name); });
        if (value) entries.push_back(name + "=" + *value);
    }
    const std::string_view variable = kProcessTreeVariable;
    const auto inherited = std::find_if(entries.begin(), entries.end(),
                                        [&](const std::string& entry) { return is_entry_of(entry, variable); });
    if (inherited == entries.end()) {
        entries.push_back(std::string(variable) + "=" + tree_mark);
    } else {
        *inherited += ":" + tree_mark;
    }
    return entries;
}

std::string new_tree_mark() {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    std::string mark;
    append_hex(bytes, sizeof bytes, mark);
    return mark;
}

// The fields of /proc/PID/stat the tree kill uses.
struct ProcStat {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
    char state = '?';
    unsigned long flags = 0;
    int threads = 1;
    unsigned long long start_ticks = 0;
};

// The whole of a /proc file as far as it reads; nothing when it cannot be
// opened.
std::optional<std::string> read_proc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::optional<ProcStat> read_proc_stat(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string_view line(buffer, static_cast<std::size_t>(n));
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const auto paren = line.rfind(')');
    if (paren == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;  // fields[0] is field 3 (state)
    std::string_view rest = line.substr(paren + 1);
    while (!rest.empty() && fields.size() < 20) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    auto number = [](std::string_view text, auto& out) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size();
    };
    ProcStat stat;
    stat.pid = pid;
    stat.state = fields[0][0];
    if (!number(fields[1], stat.ppid) || !number(fields[2], stat.pgid) || !number(fields[6], stat.flags) ||
        !number(fields[17], stat.threads) || !number(fields[19], stat.start_ticks)) {
        return std::nullopt;
    }
    return stat;
}

// Whether the process's initial environment gives kProcessTreeVariable a
// value holding `mark` among its ':'-separated entries; nullopt when it
// reads empty, as it does while the process is inside execve.
std::optional<bool> carries_tree_mark(int pid, std::string_view mark) {
    const std::optional<std::string> environ = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environ) return false;
    const std::string& bytes = *environ;
    if (bytes.empty()) return std::nullopt;
    const std::string prefix = std::string(kProcessTreeVariable) + "=";
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\0'), rest.size());
        std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!entry.starts_with(prefix)) continue;
        entry.remove_prefix(prefix.size());
        while (true) {
            const auto colon = entry.find(':');
            if (entry.substr(0, colon) == mark) return true;
            if (colon == std::string_view::npos) break;
            entry.remove_prefix(colon + 1);
        }
    }
    return false;
}

// True when one of the process's descriptors is one of the pipes.
bool holds_pipe(int pid, const std::vector<unsigned long long>& inodes) {
    if (inodes.empty()) return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view text(target, static_cast<std::size_t>(n));
        if (!text.starts_with("pipe:[") || !text.ends_with("]")) continue;
        unsigned long long inode = 0;
        const auto digits = text.substr(6, text.size() - 7);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (ec == std::errc() && end == digits.data() + digits.size() &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::vector<ProcStat> all_processes() {
    std::vector<ProcStat> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        int pid = 0;
        const std::string_view name = entry->d_name;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 1) continue;
        if (auto stat = read_proc_stat(pid)) out.push_back(*stat);
    }
    ::closedir(dir);
    return out;
}

// The living processes of the child's tree (see kill_process_tree), and
// whether a process it may hold could not be told apart (inside execve).
struct TreeScan {
    std::vector<ProcStat> members;
    bool unsure = false;
};

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr int kMinKillRounds = 3;

bool is_ended(const ProcStat& p) { return p.state == 'Z' || p.state == 'X'; }

// Whether the child's keeper is known: its pid and its start.
bool keeper_known(const SpawnedChild& child) { return child.keeper_pid > 1 && child.keeper_start_ticks != 0; }

TreeScan tree_members(const SpawnedChild& child) {
    const int self = static_cast<int>(::getpid());
    std::vector<ProcStat> candidates;
    for (const ProcStat& p : all_processes()) {
        if (p.pid == self || is_ended(p) || p.start_ticks < child.start_ticks || (p.flags & kKernelThreadFlag) != 0) {
            continue;
        }
        candidates.push_back(p);
    }
    TreeScan scan;
    std::vector<ProcStat>& members = scan.members;
    std::vector<bool> taken(candidates.size(), false);
    // Once the child is reaped its pid may name a newer process: then
    // neither that pid nor a group of that id belongs to the tree.
    const bool id_reused = std::any_of(candidates.begin(), candidates.end(), [&](const ProcStat& p) {
        return p.pid == child.pid && p.start_ticks != child.start_ticks;
    });
    // The keeper is no member (it ends once its tree is empty), but what it
    // adopted is, whatever that dropped.
    const bool keeper_alive =
        keeper_known(child) && std::any_of(candidates.begin(), candidates.end(), [&](const ProcStat& p) {
            return p.pid == child.keeper_pid && p.start_ticks == child.keeper_start_ticks;
        });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const ProcStat& p = candidates[i];
        if (keeper_alive && p.pid == child.keeper_pid) {
            taken[i] = true;
            continue;
        }
        bool member = !id_reused && (p.pid == child.pid || p.pgid == child.pid);
        if (!member && !child.tree_mark.empty()) {
            const std::optional<bool> marked = carries_tree_mark(p.pid, child.tree_mark);
            if (!marked) scan.unsure = true;
            member = marked.value_or(false);
        }
        if (member || holds_pipe(p.pid, child.pipe_inodes)) {
            taken[i] = true;
            members.push_back(p);
        }
    }
    // Descendants by parent links (a process that cleared its environment).
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (taken[i]) continue;
            const int ppid = candidates[i].ppid;
            if ((keeper_alive && ppid == child.keeper_pid) ||
                std::any_of(members.begin(), members.end(), [&](const ProcStat& m) { return m.pid == ppid; })) {
                taken[i] = true;
                members.push_back(candidates[i]);
                grew = true;
            }
        }
    }
    return scan;
}

// SIGKILL to the process seen in `seen`, unless its pid now names another
// process (checked through a pidfd, which keeps naming the process it was
// opened on; plain kill where pidfds are missing).
void kill_if_same(const ProcStat& seen) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, seen.pid, 0));
    const int open_error = errno;
    const auto now = read_proc_stat(seen.pid);
    if (now && now->start_ticks == seen.start_ticks) {
        if (pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        } else if (open_error != ESRCH) {
            ::kill(seen.pid, SIGKILL);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
}

// Whether /proc lists each task's children (CONFIG_PROC_CHILDREN).
bool proc_lists_children() {
    static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
    return listed;
}

// The pids in a /proc children list, appended to `out`.
void read_children_list(const std::string& path, std::vector<int>& out) {
    const std::optional<std::string> text = read_proc_file(path);
    if (!text) return;
    std::string_view rest = *text;
    while (true) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        int pid = 0;
        const auto [last, ec] = std::from_chars(rest.data(), rest.data() + end, pid);
        if (ec == std::errc() && last == rest.data() + end && pid > 1) out.push_back(pid);
        rest.remove_prefix(end);
    }
}

// The children of every thread of `parent`, appended to `out`.
void append_children(const ProcStat& parent, std::vector<int>& out) {
    const std::string tasks = "/proc/" + std::to_string(parent.pid) + "/task/";
    if (parent.threads <= 1) {
        read_children_list(tasks + std::to_string(parent.pid) + "/children", out);
        return;
    }
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') read_children_list(tasks + entry->d_name + "/children", out);
    }
    ::closedir(dir);
}

// One round of the end's kill: SIGKILL to every living descendant of the
// keeper (itself spared) that /proc's children lists show. A process counts
// when its parent is the one it was listed under, or the keeper once that
// one has ended, and it started no earlier than the child; it is opened as a
// pidfd before it is checked, so the kill never reaches a newer process of
// its pid, and its children are listed before it is killed. What a round
// misses (a list that changed under the read, a child started meanwhile)
// is the keeper's, or a member's, by the next round.
void kill_descendants(const ProcStat& keeper, unsigned long long since) {
    std::vector<std::pair<int, int>> pending;  // pid, the parent it was listed under
    std::vector<int> children;
    append_children(keeper, children);
    for (int pid : children) pending.emplace_back(pid, keeper.pid);
    while (!pending.empty()) {
        const auto [pid, parent] = pending.back();
        pending.pop_back();
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        const auto stat = read_proc_stat(pid);
        if (stat && (stat->ppid == parent || stat->ppid == keeper.pid) && stat->start_ticks >= since &&
            !is_ended(*stat)) {
            children.clear();
            append_children(*stat, children);
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            for (int child : children) pending.emplace_back(child, pid);
        }
        ::close(pidfd);
    }
}

constexpr std::chrono::seconds kTreeKillLimit{1};
// How long the end waits for the keeper before it looks at its tree again.
constexpr int kKeeperWaitMs = 5;

// The end of a command, its reaper gone: everything it left is the keeper's
// subtree, killed round after round until the keeper ends, which it does
// once it has no child left (or kTreeKillLimit). A keeper already gone held
// nothing more. False when the keeper cannot be followed (no pidfd).
bool kill_keeper_tree(const SpawnedChild& child) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.keeper_pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    const auto keeper = read_proc_stat(child.keeper_pid);
    if (keeper && keeper->start_ticks == child.keeper_start_ticks && !is_ended(*keeper)) {
        const auto deadline = std::chrono::steady_clock::now() + kTreeKillLimit;
        while (true) {
            kill_descendants(*keeper, child.start_ticks);
            pollfd entry{pidfd, POLLIN, 0};
            if (::poll(&entry, 1, kKeeperWaitMs) > 0) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
    }
    ::close(pidfd);
    return true;
}

// Whether the child (the reaper) still runs: not ended, not reaped.
bool still_running(const SpawnedChild& child) {
    const auto stat = read_proc_stat(child.pid);
    return stat && (child.start_ticks == 0 || stat->start_ticks == child.start_ticks) && !is_ended(*stat);
}

// The program posix_spawn should run: taskkill becomes kill(1) on the
// process group so that a caller waiting for taskkill gets the same effect.
struct ResolvedCommand {
    fs::path program;
    std::string name;  // argv[0]
    std::vector<std::string> args;
};

std::expected<ResolvedCommand, ProcessFault> resolve_command(const ProcessCommand& command) {
    if (const auto pid = taskkill_target(command)) {
        if (auto kill_program = resolve_program("kill")) {
            return ResolvedCommand{*kill_program, "kill", {"-KILL", "--", std::string("-").append(std::to_string(*pid))}};
        }
    }
    auto program = resolve_program(command.program);
    if (!program) {
        int err = ENOENT;
        if (command.program.find('/') != std::string::npos && ::access(command.program.c_str(), F_OK) == 0) {
            err = EACCES;
        }
        return std::unexpected(start_fault(err));
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(*program, ec);
    return ResolvedCommand{ec ? *program : absolute, command.program, command.args};
}

// Where one standard stream of the command comes from: kept (inherit),
// /dev/null, or this descriptor.
struct Redirect {
    int source = -1;
    bool null = false;
};

std::expected<Redirect, int> make_redirect(Capture mode, Pipe& pipe, bool child_writes) {
    switch (mode) {
        case Capture::inherit: return Redirect{};
        case Capture::null: return Redirect{-1, true};
        case Capture::pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
            pipe.read = fds[0];
            pipe.write = fds[1];
            return Redirect{child_writes ? pipe.write : pipe.read, false};
        }
    }
    return Redirect{};
}

// Everything the reaper and the command need, prepared before the fork:
// after it only async-signal-safe calls are made (no allocation).
struct ChildPlan {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* working_dir = nullptr;
    Redirect streams[3];
    int report_fd = -1;  // write end of the launch report, close-on-exec
    bool stop_leftovers = false;
    bool keeper = true;  // a keeper holds what the command leaves (see run_reaper)
};

// What the reaper reports: its keeper once it is started, and why the
// command cannot start when it cannot (then nothing else counts). Each
// record is one write, smaller than a pipe's atomic size.
struct LaunchReport {
    enum class Kind { keeper, fault } kind = Kind::fault;
    ProcessFault::Step step = ProcessFault::Step::start;
    int error = 0;
    int pid = 0;
    unsigned long long start_ticks = 0;
};

void write_report(int fd, const LaunchReport& report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void report_and_exit(int fd, int err, ProcessFault::Step step = ProcessFault::Step::start) {
    LaunchReport report;
    report.step = step;
    report.error = err;
    write_report(fd, report);
    ::_exit(127);
}

// The decimal number at `text`, which is moved past its digits; false when
// there are none or it overflows. Async-signal-safe.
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

// Fields 4 (the parent) and 22 (the start, in clock ticks since boot) of
// /proc/PID/stat, which follow the command name's last ')'; false when it
// cannot be read. Async-signal-safe.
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

// SIGKILL to every child that /proc's children list of this thread shows;
// the count sent, -1 when there is no such list. The reaper and the keeper
// have one thread. Async-signal-safe.
int kill_listed_children() {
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
// another process meanwhile. Async-signal-safe.
int kill_own_children() {
    if (const int killed = kill_listed_children(); killed >= 0) return killed;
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

// Starts the command and reaps every child this process is given until the
// command ends, then stops what it adopted when plan.stop_leftovers is set.
// Run by the reaper itself (end_fd -1), it then ends with the command's exit
// code. Run by the holder (a child subreaper in a group of its own, so that
// a kill of the command's group spares it), it starts the command in
// `group` (the reaper's), sends the reaper that code and whether it stays on end_fd,
// and stays while it has children: what the command left stays its subtree
// until the tree kill, which it outlives by its last reap. A failed start is
// reported on `report` (a LaunchReport).
[[noreturn]] void run_command(const ChildPlan& plan, int report, int end_fd, pid_t group = 0) {
    const bool holder = end_fd >= 0;
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (holder) {
        ::posix_spawnattr_setpgroup(&attributes, group);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::setpgid(0, 0);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    }
    pid_t command = -1;
    if (const int failed = ::posix_spawn(&command, plan.program, nullptr, &attributes, plan.argv, plan.envp);
        failed != 0) {
        report_and_exit(report, failed);
    }
    ::close(report);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    if (holder && ::chdir("/") != 0) {
        // A holder that stays holds no folder; one that cannot leave it stays there.
    }
    int code = 1;
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == command) {
            code = exit_code_of(status);
            break;
        }
        if (ended < 0 && errno != EINTR) break;
    }
    if (plan.stop_leftovers) stop_leftovers();
    if (!holder) ::_exit(code);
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

// Runs in the keeper, a child subreaper in a group of its own between the
// reaper and the holder: it starts the holder (run_command) and stays while
// the holder does. Should the holder end while it still held something (a
// process of the tree killed it, before the command's end or after), that is
// adopted here and stopped at once; the keeper then ends with the holder's
// exit code. The command runs in the process group `group` (the reaper's).
[[noreturn]] void run_keeper(const ChildPlan& plan, int report, int end_fd, pid_t group) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t holder = ::fork();
    if (holder == 0) run_command(plan, report, end_fd, group);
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

// Runs in the forked reaper. It puts the streams in place and enters the
// working folder, then runs the command under its keeper and holder
// (run_keeper) and ends with the command's exit code once the holder sends
// it, first reaping the keeper when it ends with the command. The keeper is
// named on plan.report_fd. Should the holder end before it sends the code
// (killed), the keeper stops the command and what it left, and the reaper
// ends with the keeper's code. Without plan.keeper the reaper runs the
// command itself, and what that leaves outlives it.
[[noreturn]] void run_reaper(const ChildPlan& plan) {
    ::setpgid(0, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);

    // Move every descriptor kept out of the way of 0..2 before placing them.
    constexpr int kHigh = 10;
    const int report = ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, kHigh);
    if (report < 0) ::_exit(127);
    int sources[3];
    for (int target = 0; target < 3; ++target) {
        const Redirect& r = plan.streams[target];
        sources[target] = -1;
        if (r.null) {
            sources[target] = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        } else if (r.source >= 0) {
            sources[target] = ::fcntl(r.source, F_DUPFD_CLOEXEC, kHigh);
        } else {
            continue;
        }
        if (sources[target] < 0) report_and_exit(report, errno);
    }
    for (int target = 0; target < 3; ++target) {
        if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) report_and_exit(report, errno);
    }
    if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) {
        report_and_exit(report, errno, ProcessFault::Step::working_dir);
    }
    // Nothing else of this process is handed on: not the app's sockets, nor
    // the pipes of other runs.
    ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);

    if (!plan.keeper) run_command(plan, report, -1);
    int end_pipe[2];
    if (::pipe2(end_pipe, O_CLOEXEC) != 0) report_and_exit(report, errno);
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(end_pipe[0]);
        run_keeper(plan, report, end_pipe[1], ::getpgrp());
    }
    if (keeper < 0) report_and_exit(report, errno);
    ::close(end_pipe[1]);
    LaunchReport named;
    named.kind = LaunchReport::Kind::keeper;
    named.pid = keeper;
    int parent = 0;
    if (stat_of(keeper, parent, named.start_ticks)) write_report(report, named);
    ::close(report);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);

    unsigned char end[2];
    std::size_t got = 0;
    while (got < sizeof end) {
        const ssize_t n = ::read(end_pipe[0], end + got, sizeof end - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    int status = 0;
    if (got == sizeof end) {
        if (end[1] == 0) {
            while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ::_exit(end[0]);
    }
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(exit_code_of(status));
}

std::atomic<bool> g_standin_beside_executable{true};

std::expected<SpawnedChild, ProcessFault> spawn_child(const ProcessCommand& command, Capture out, Capture err,
                                                      bool keeper);

}  // namespace

void set_wsl_standin_beside_executable(bool allowed) { g_standin_beside_executable.store(allowed); }

std::optional<std::filesystem::path> resolve_program(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if ((program == "wsl.exe" || program == "wsl") && g_standin_beside_executable.load()) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            // Beside the program in a build tree, in its libexec folder once installed.
            const fs::path folder = self.parent_path();
            for (const fs::path& standin : {folder / "wsl.exe", folder / kStandinFromProgram / "wsl.exe"}) {
                if (is_executable_file(standin)) return standin.lexically_normal();
            }
        }
    }
    if (program.find('/') == std::string::npos) return search_path(program);
    if (is_executable_file(program)) return fs::path(program);
    return std::nullopt;
}

std::expected<SpawnedChild, ProcessFault> spawn_process(const ProcessCommand& command, Capture out, Capture err) {
    return spawn_child(command, out, err, true);
}

namespace {

std::expected<SpawnedChild, ProcessFault> spawn_child(const ProcessCommand& command, Capture out, Capture err,
                                                      bool keeper) {
    auto resolved = resolve_command(command);
    // By hand: the platform layer sits below the core and its KVH_TRY.
    if (!resolved) return std::unexpected(resolved.error());

    Pipe in_pipe;
    Pipe out_pipe;
    Pipe err_pipe;
    ChildPlan plan;
    std::expected<Redirect, int> redirect = Redirect{};
    switch (command.stdin_mode) {
        case ProcessCommand::Stdin::inherit: break;
        case ProcessCommand::Stdin::null: redirect = make_redirect(Capture::null, in_pipe, false); break;
        case ProcessCommand::Stdin::piped: redirect = make_redirect(Capture::pipe, in_pipe, false); break;
    }
    if (redirect) plan.streams[0] = *redirect;
    if (redirect) redirect = make_redirect(out, out_pipe, true);
    if (redirect) plan.streams[1] = *redirect;
    if (redirect) redirect = make_redirect(err, err_pipe, true);
    if (redirect) plan.streams[2] = *redirect;
    if (!redirect) return std::unexpected(start_fault(redirect.error()));
    Pipe report;
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(start_fault(errno));
        report.read = fds[0];
        report.write = fds[1];
    }

    const std::string tree_mark = new_tree_mark();
    std::vector<std::string> env = child_environment(command, tree_mark);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> args;
    args.reserve(resolved->args.size() + 1);
    args.push_back(resolved->name);
    args.insert(args.end(), resolved->args.begin(), resolved->args.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string program = resolved->program.string();
    const std::string working_dir = command.working_dir ? command.working_dir->string() : std::string();
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.working_dir = command.working_dir ? working_dir.c_str() : nullptr;
    plan.report_fd = report.write;
    plan.stop_leftovers = command.stop_leftovers;
    plan.keeper = keeper;

    const pid_t pid = ::fork();
    if (pid == 0) run_reaper(plan);
    if (pid < 0) return std::unexpected(start_fault(errno));
    ::setpgid(pid, pid);  // also done by the reaper; whichever runs first
    close_fd(report.write);
    SpawnedChild child;
    // The reports end when the command runs (its exec closed the last copy)
    // or could not start.
    std::optional<ProcessFault> fault;
    while (!fault) {
        LaunchReport launch;
        std::size_t got = 0;
        while (got < sizeof launch) {
            const ssize_t n = ::read(report.read, reinterpret_cast<char*>(&launch) + got, sizeof launch - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) break;
        if (got < sizeof launch) {
            fault = start_fault(ECHILD);
        } else if (launch.kind == LaunchReport::Kind::keeper) {
            child.keeper_pid = launch.pid;
            child.keeper_start_ticks = launch.start_ticks;
        } else {
            fault = ProcessFault{launch.step, launch.error};
        }
    }
    if (fault) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(*fault);
    }

    child.pid = pid;
    child.tree_mark = tree_mark;
    if (const auto stat = read_proc_stat(pid)) child.start_ticks = stat->start_ticks;
    std::swap(child.stdin_fd, in_pipe.write);
    std::swap(child.stdout_fd, out_pipe.read);
    std::swap(child.stderr_fd, err_pipe.read);
    for (int fd : {child.stdout_fd, child.stderr_fd}) {
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) child.pipe_inodes.push_back(st.st_ino);
    }
    return child;  // the child's ends close with the Pipe objects
}

}  // namespace

std::expected<std::optional<int>, ProcessFault> try_wait_process(int pid) {
    int status = 0;
    while (true) {
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == 0) return std::optional<int>{};
        if (rc == pid) return std::optional<int>{exit_code_of(status)};
        if (rc < 0 && errno == EINTR) continue;
        return std::unexpected(wait_fault(rc < 0 ? errno : ECHILD));
    }
}

std::expected<int, ProcessFault> wait_process(int pid) {
    int status = 0;
    while (true) {
        const pid_t rc = ::waitpid(pid, &status, 0);
        if (rc == pid) return exit_code_of(status);
        if (rc < 0 && errno == EINTR) continue;
        return std::unexpected(wait_fault(rc < 0 ? errno : ECHILD));
    }
}

std::expected<std::optional<int>, ProcessFault> wait_process_for(int pid, std::chrono::milliseconds limit) {
    // A pidfd becomes readable when the process ends; without one, sleep.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0)));
        ::close(pidfd);
    } else {
        std::this_thread::sleep_for(limit);
    }
    return try_wait_process(pid);
}

void kill_process_group(int pgid) {
    // 0 and 1 would name our own group or every process we may signal.
    if (pgid > 1) ::kill(-pgid, SIGKILL);
}

void kill_process_tree(const SpawnedChild& child) {
    if (child.pid <= 1) return;
    // Once the reaper has ended (the command's end), what the command left is
    // the keeper's: its subtree is walked, nothing else is read.
    if (!still_running(child) && keeper_known(child) && proc_lists_children() && kill_keeper_tree(child)) return;
    // A child stopped while it runs (a time limit, a cancel, a fault), or a
    // system without children lists: every process is looked at once a
    // round, for what left the tree by other means too (a mark, the group,
    // the pipes, parent links from the child or the keeper).
    // A process may start another between a scan and its kill: scan again
    // until the tree is empty. Killed processes stay listed until they end;
    // one caught inside execve is looked at again. What a scan finds is
    // killed even when the scan itself ran past the deadline (a starved
    // machine), and a few rounds are made whatever the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int round = 1;; ++round) {
        const TreeScan scan = tree_members(child);
        for (const ProcStat& member : scan.members) kill_if_same(member);
        if (scan.members.empty() && !scan.unsure) break;
        if (round >= kMinKillRounds && std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::expected<void, ProcessFault> start_detached(const ProcessCommand& command) {
    const std::string name = windows_program_name(command.program);
    if (name == "rundll32" && command.args.size() >= 2 && iequals(command.args[0], "url.dll,FileProtocolHandler")) {
        return shell_open(command.args[1]);
    }
    if (name == "explorer" && !command.args.empty()) return shell_open(command.args[0]);
    if (const auto pid = taskkill_target(command)) {
        kill_process_group(*pid);
        return {};
    }

    // Nothing kills a released child's tree: no keeper is left to hold it.
    auto child = spawn_child(command, Capture::inherit, Capture::inherit, false);
    if (!child) return std::unexpected(child.error());  // by hand, as above
    const int pid = child->pid;
    const int stdin_fd = child->stdin_fd;
    std::string data = command.stdin_mode == ProcessCommand::Stdin::piped ? command.stdin_data : std::string();
    try {
        std::thread([pid, stdin_fd, data = std::move(data)] {
            if (stdin_fd >= 0) {
                // A reader that goes away must not raise SIGPIPE in the app.
                sigset_t pipe_signal;
                sigemptyset(&pipe_signal);
                sigaddset(&pipe_signal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
                std::size_t written = 0;
                while (written < data.size()) {
                    const ssize_t n = ::write(stdin_fd, data.data() + written, data.size() - written);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    written += static_cast<std::size_t>(n);
                }
                const timespec zero{};
                while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
                }
                ::close(stdin_fd);
            }
            (void)wait_process(pid);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the child runs on and is reaped at our exit.
        if (stdin_fd >= 0) ::close(stdin_fd);
    }
    return {};
}

}  // namespace korvanta::platform
