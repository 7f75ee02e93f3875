// The spawn (see platform/process.hpp): the caller forks the reaper, which
// places the command's streams and folder and starts the keeper or the
// holder; the caller learns the tree's root or the start's fault from the
// launch report, and waits
// for the reaper as for the command. Also the lookup of the program and the
// mapping of the Windows programs the core names.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/install_layout.hpp"
#include "platform/linux/process_linux.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace korvanta::platform {
namespace {

using namespace linux_process;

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

// The reaper, forked from the caller: a child subreaper that puts the
// streams in place and enters the working folder, then runs the command
// under its holder, itself under a keeper unless plan.stop_leftovers (then
// nothing outlives the command's end to be kept). It ends with the command's
// exit code once the holder sends it, first reaping the tree's root (the
// keeper, else the holder) when that ends with the command; the root is
// named on plan.report_fd. Should the holder end before it sends the code
// (killed), what it held is stopped (by the keeper, else here) and the
// reaper ends with the root's code. A released command runs in the reaper
// itself. After the fork only async-signal-safe calls are made.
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
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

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

    if (plan.released) run_released(plan, report);
    int end_pipe[2];
    if (::pipe2(end_pipe, O_CLOEXEC) != 0) report_and_exit(report, errno);
    const bool kept = !plan.stop_leftovers;
    const pid_t root = ::fork();
    if (root == 0) {
        ::close(end_pipe[0]);
        if (kept) run_keeper(plan, report, end_pipe[1], ::getpgrp());
        run_holder(plan, report, end_pipe[1], ::getpgrp());
    }
    if (root < 0) report_and_exit(report, errno);
    ::close(end_pipe[1]);
    LaunchReport named;
    named.kind = LaunchReport::Kind::root;
    named.pid = root;
    int parent = 0;
    if (stat_of(root, parent, named.start_ticks)) write_report(report, named);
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
            while (::waitpid(root, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ::_exit(end[0]);
    }
    while (::waitpid(root, &status, 0) < 0 && errno == EINTR) {
    }
    if (!kept) stop_leftovers();
    ::_exit(exit_code_of(status));
}

std::atomic<bool> g_standin_beside_executable{true};

std::expected<SpawnedChild, ProcessFault> spawn_child(const ProcessCommand& command, Capture out, Capture err,
                                                      bool released);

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
    return spawn_child(command, out, err, false);
}

namespace {

std::expected<SpawnedChild, ProcessFault> spawn_child(const ProcessCommand& command, Capture out, Capture err,
                                                      bool released) {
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
    plan.released = released;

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
        } else if (launch.kind == LaunchReport::Kind::root) {
            child.root_pid = launch.pid;
            child.root_start_ticks = launch.start_ticks;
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
    int parent = 0;
    if (!stat_of(pid, parent, child.start_ticks)) child.start_ticks = 0;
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
    auto child = spawn_child(command, Capture::inherit, Capture::inherit, true);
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
