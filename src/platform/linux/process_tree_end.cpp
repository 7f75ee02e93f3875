// The end of a command's tree (see platform/process.hpp): once the command
// has ended, the subtree of the tree's root (the keeper, else the holder) is
// walked through /proc's children lists and killed until the root ends;
// while it runs, every process is scanned
// for what belongs to the tree. Each kill goes through a pidfd, so it never
// reaches a newer process of the same pid.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace korvanta::platform {
namespace {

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

// Whether the tree's root is known: its pid and its start.
bool root_known(const SpawnedChild& child) { return child.root_pid > 1 && child.root_start_ticks != 0; }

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
    // The root is no member (it ends once its tree is empty), but what it
    // adopted is, whatever that dropped.
    const bool root_alive =
        root_known(child) && std::any_of(candidates.begin(), candidates.end(), [&](const ProcStat& p) {
            return p.pid == child.root_pid && p.start_ticks == child.root_start_ticks;
        });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const ProcStat& p = candidates[i];
        if (root_alive && p.pid == child.root_pid) {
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
            if ((root_alive && ppid == child.root_pid) ||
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
// root (itself spared) that /proc's children lists show. A process counts
// when its parent is the one it was listed under, or the root once that
// one has ended, and it started no earlier than the child; it is opened as a
// pidfd before it is checked, so the kill never reaches a newer process of
// its pid, and its children are listed before it is killed. What a round
// misses (a list that changed under the read, a child started meanwhile)
// is the root's, or a member's, by the next round.
void kill_subtree_round(const ProcStat& root, unsigned long long since) {
    std::vector<std::pair<int, int>> pending;  // pid, the parent it was listed under
    std::vector<int> children;
    append_children(root, children);
    for (int pid : children) pending.emplace_back(pid, root.pid);
    while (!pending.empty()) {
        const auto [pid, parent] = pending.back();
        pending.pop_back();
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        const auto stat = read_proc_stat(pid);
        if (stat && (stat->ppid == parent || stat->ppid == root.pid) && stat->start_ticks >= since &&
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
// How long the end waits for the root before it looks at its tree again.
constexpr int kKeeperWaitMs = 5;

// The end of a command, its reaper gone: everything it left is the root's
// subtree, killed round after round until the root ends, which it does once
// it has no child left (or kTreeKillLimit). A root already gone held nothing
// more. False when the root cannot be followed (no pidfd).
bool end_under_root(const SpawnedChild& child) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.root_pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    const auto root = read_proc_stat(child.root_pid);
    if (root && root->start_ticks == child.root_start_ticks && !is_ended(*root)) {
        const auto deadline = std::chrono::steady_clock::now() + kTreeKillLimit;
        while (true) {
            kill_subtree_round(*root, child.start_ticks);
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

// The end of a child stopped while it runs (a time limit, a cancel, a
// fault), or on a system without children lists: every process is looked
// at once a round, for what left the tree by other means too (a mark, the
// group, the pipes, parent links from the child or the root).
void end_by_scan(const SpawnedChild& child) {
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

}  // namespace

void kill_process_group(int pgid) {
    // 0 and 1 would name our own group or every process we may signal.
    if (pgid > 1) ::kill(-pgid, SIGKILL);
}

void kill_process_tree(const SpawnedChild& child) {
    if (child.pid <= 1) return;
    // Once the reaper has ended (the command's end), what the command left is
    // the root's: its subtree is walked, nothing else is read.
    if (!still_running(child) && root_known(child) && proc_lists_children() && end_under_root(child)) return;
    end_by_scan(child);
}

}  // namespace korvanta::platform
