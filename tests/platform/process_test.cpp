#include "support/test_support.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/login_profiles.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvanta::platform;

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

using korvanta::test::command_of;
using korvanta::test::shell;
using TempDir = korvanta::test::TempDir;

TEST(ResolveProgram, FindsNamesInPathAndChecksExplicitPaths) {
    TempDir dir;
    const fs::path plain_file = dir.path() / "not-executable";
    std::ofstream(plain_file) << "data";

    const auto sh = resolve_program("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_EQ(sh->filename(), "sh");
    EXPECT_TRUE(sh->is_absolute());
    EXPECT_EQ(resolve_program("/bin/sh"), fs::path("/bin/sh"));
    EXPECT_FALSE(resolve_program("kvh-no-such-program"));
    EXPECT_FALSE(resolve_program(""));
    EXPECT_FALSE(resolve_program(dir.path().string()));
    EXPECT_FALSE(resolve_program(plain_file.string()));
}

TEST(ResolveProgram, WslNamesGoToTheStandInBesideTheExecutable) {
    const fs::path standin = fs::path(KVH_BIN_DIR) / "wsl.exe";
    if (!fs::exists(standin)) GTEST_SKIP() << "stand-in not built";
    EXPECT_EQ(resolve_program("wsl.exe"), standin);
    EXPECT_EQ(resolve_program("wsl"), standin);
    // The desktop application's setting: only a stand-in on PATH counts.
    korvanta::test::SavedEnv saved_path("PATH");
    TempDir dir;
    ::setenv("PATH", dir.path().c_str(), 1);
    set_wsl_standin_beside_executable(false);
    EXPECT_EQ(resolve_program("wsl.exe"), std::nullopt);
    fs::create_symlink(standin, dir.path() / "wsl.exe");
    EXPECT_EQ(resolve_program("wsl.exe"), dir.path() / "wsl.exe");
    set_wsl_standin_beside_executable(true);
}

// What cannot start is told by its step and error number, no text.
TEST(SpawnProcess, UnstartableProgramsGiveTheirStepAndErrorNumber) {
    TempDir dir;
    const fs::path plain_file = dir.path() / "script";
    std::ofstream(plain_file) << "#!/bin/sh\n";
    ::chmod(plain_file.c_str(), 0644);
    ProcessCommand no_folder = command_of("true");
    no_folder.working_dir = dir.path() / "absent";
    ProcessCommand file_as_folder = command_of("true");
    file_as_folder.working_dir = plain_file;
    using Step = ProcessFault::Step;
    const struct {
        const char* name;
        ProcessCommand command;
        Step step;
        int error;
    } cases[] = {
        {"missing program", command_of("kvh-no-such-program"), Step::start, ENOENT},
        {"not executable", command_of(plain_file.string()), Step::start, EACCES},
        {"missing working folder", no_folder, Step::working_dir, ENOENT},
        {"file as working folder", file_as_folder, Step::working_dir, ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Capture capture : {Capture::null, Capture::pipe}) {
            auto failed = spawn_process(c.command, capture, capture);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().step, c.step);
            EXPECT_EQ(failed.error().error, c.error);
        }
    }
}

TEST(SpawnProcess, PipesFolderEnvironmentAndOwnGroup) {
    TempDir dir;
    ::setenv("KVH_TEST_GONE", "present", 1);
    ProcessCommand command = shell(R"sh(read line; printf '%s|%s|%s|%s' "$line" "$(pwd)" "$KVH_TEST_SET" \
        "${KVH_TEST_GONE-unset}"; printf oops >&2)sh");
    command.working_dir = dir.path();
    command.env = {{"KVH_TEST_SET", "yes"}, {"KVH_TEST_GONE", std::nullopt}};
    command.stdin_mode = ProcessCommand::Stdin::piped;

    auto child = spawn_process(command, Capture::pipe, Capture::pipe);
    ::unsetenv("KVH_TEST_GONE");
    ASSERT_TRUE(child) << child.error().error;
    EXPECT_EQ(::getpgid(child->pid), child->pid);
    for (int fd : {child->stdin_fd, child->stdout_fd, child->stderr_fd}) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    const std::string input = "hello world\n";
    ASSERT_EQ(::write(child->stdin_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(child->stdin_fd);
    EXPECT_EQ(read_all(child->stdout_fd), "hello world|" + fs::canonical(dir.path()).string() + "|yes|unset");
    EXPECT_EQ(read_all(child->stderr_fd), "oops");
    EXPECT_EQ(wait_process(child->pid), 0);
}

TEST(SpawnProcess, NullStreamsLeaveNoPipes) {
    ProcessCommand command = command_of("true");
    command.stdin_mode = ProcessCommand::Stdin::null;
    auto child = spawn_process(command, Capture::null, Capture::null);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->stdin_fd, -1);
    EXPECT_EQ(child->stdout_fd, -1);
    EXPECT_EQ(child->stderr_fd, -1);
    EXPECT_EQ(wait_process(child->pid), 0);
}

TEST(WaitProcess, ExitCodesAndSignals) {
    auto quick = spawn_process(shell("exit 3"), Capture::null, Capture::null);
    ASSERT_TRUE(quick);
    const auto begin = std::chrono::steady_clock::now();
    // Woken by the exit, not at the end of its minute.
    EXPECT_EQ(wait_process_for(quick->pid, std::chrono::seconds(60)).value(), std::optional<int>(3));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));

    auto sleeper = spawn_process(command_of("sleep", {"30"}), Capture::null, Capture::null);
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(try_wait_process(sleeper->pid).value(), std::nullopt);
    EXPECT_EQ(wait_process_for(sleeper->pid, std::chrono::milliseconds(50)).value(), std::nullopt);
    kill_process_group(sleeper->pid);
    EXPECT_EQ(wait_process(sleeper->pid), 128 + SIGKILL);
    EXPECT_FALSE(try_wait_process(sleeper->pid));  // already reaped
}

TEST(SpawnProcess, ChildCarriesItsTreeMark) {
    for (std::optional<std::string> inherited : {std::optional<std::string>(), std::optional<std::string>("outer")}) {
        ProcessCommand command = shell("printf %s \"$KVH_PROCESS_TREE\"");
        command.env = {{kProcessTreeVariable, inherited}};
        auto child = spawn_process(command, Capture::pipe, Capture::null);
        ASSERT_TRUE(child) << child.error().error;
        EXPECT_EQ(child->tree_mark.size(), 32u);
        EXPECT_GT(child->start_ticks, 0u);
        EXPECT_EQ(read_all(child->stdout_fd), inherited ? *inherited + ":" + child->tree_mark : child->tree_mark);
        EXPECT_EQ(wait_process(child->pid), 0);
    }
}

// Clock ticks since boot, as start times in /proc count them.
unsigned long long boot_ticks() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto hz = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
    return static_cast<unsigned long long>(now.tv_sec) * hz +
           static_cast<unsigned long long>(now.tv_nsec) * hz / 1'000'000'000ULL;
}

TEST(KillProcessTree, KillsTheMarkedAndSparesOlderOrUnrelatedProcesses) {
    auto sleeper = [](std::optional<std::string> mark) {
        ProcessCommand command = command_of("sleep", {"100"});
        command.env = {{kProcessTreeVariable, std::move(mark)}};
        auto child = spawn_process(command, Capture::null, Capture::null);
        EXPECT_TRUE(child) << child.error().error;
        return child ? *child : SpawnedChild{.pid = -1};
    };
    // Carries the mark but started before the child: a pid the tree cannot own.
    const SpawnedChild older_child = sleeper("kvh-test-mark");
    const int older = older_child.pid;
    // The child starts a clock tick after the older one's command, which its
    // reaper forked before the spawn returned, maybe a tick after itself.
    const auto spawned_at = boot_ticks();
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (boot_ticks() <= spawned_at && std::chrono::steady_clock::now() < ceiling) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto child = spawn_process(command_of("sleep", {"100"}), Capture::null, Capture::null);
    ASSERT_TRUE(child) << child.error().error;
    ASSERT_LT(older_child.start_ticks, child->start_ticks);
    const int marked = sleeper("outer:kvh-test-mark").pid;
    const int unrelated = sleeper(std::nullopt).pid;
    ASSERT_GT(older, 1);
    ASSERT_GT(marked, 1);
    ASSERT_GT(unrelated, 1);

    SpawnedChild tree = *child;
    tree.tree_mark = "kvh-test-mark";
    kill_process_tree(tree);
    EXPECT_EQ(wait_process(child->pid), 128 + SIGKILL);
    EXPECT_EQ(wait_process(marked), 128 + SIGKILL);
    EXPECT_EQ(try_wait_process(older).value(), std::nullopt);
    EXPECT_EQ(try_wait_process(unrelated).value(), std::nullopt);
    for (int pid : {older, unrelated}) {
        kill_process_group(pid);
        EXPECT_EQ(wait_process(pid), 128 + SIGKILL);
    }
}

// At its end a command's tree is what its keeper holds: a job behind a
// double fork that left the session, the group and the streams and dropped
// the tree mark goes with the tree after a normal end, and after a kill of
// the command's group (taskkill) ended the reaper first; a command that
// kills its parent (the holder) has the keeper stop the rest, and so does a
// job that kills its parent once the command has ended (told by a file the
// test writes then; it names the parent it killed). The keeper goes once its
// tree is empty, before the reaper when the command leaves nothing. A
// process of no part of the tree that opened the command's output through
// /proc (a log follower) is left alone at a normal end: the end is the exit
// code, what was written stays readable, and the pipe ends with the follower.
TEST(KillProcessTree, AtTheEndTheKeeperHoldsWhatTheCommandLeft) {
    TempDir dir;
    const std::string job =
        "(setsid env -i /bin/sh -c 'echo $$ > \"$1\"; exec /bin/sleep 600' sh \"$1\" >/dev/null 2>&1 </dev/null &)\n"
        "while [ ! -s \"$1\" ]; do sleep 0.01; done\n";
    const std::string parent_killer =
        "(setsid env -i /bin/sh -c 'echo $$ > \"$1\"; while [ ! -e \"$1.end\" ]; do /bin/sleep 0.01; done\n"
        "read -r _ _ _ parent _ < /proc/$$/stat; echo \"$parent\" > \"$1.parent\"; kill -KILL \"$parent\"\n"
        "exec /bin/sleep 600' sh \"$1\" >/dev/null 2>&1 </dev/null &)\n"
        "while [ ! -s \"$1\" ]; do sleep 0.01; done\n";
    const struct {
        const char* name;
        std::string script;
        bool group_kill;
        int exit_code;
        bool held;             // the job still runs once the reaper has ended
        bool outside = false;  // the job is the test's own, holding the command's output
        bool kills_after_end = false;  // the job kills its parent once the test says the command ended
    } cases[] = {
        {"nothing left", "exit 5", false, 5, false},
        {"a normal end", job + "exit 5", false, 5, true},
        {"a kill of the group", job + "exec sleep 600", true, 128 + SIGKILL, true},
        {"a command that kills its holder", job + "kill -KILL $PPID; exec sleep 600", false, 128 + SIGKILL, false},
        {"a log follower holding its output",
         "echo $$ > \"$1.command\"; printf answer\nwhile [ ! -s \"$1\" ]; do sleep 0.01; done\nexit 5", false, 5, true,
         true},
        {"a job that kills its holder after the end", parent_killer + "exit 5", false, 5, true, false, true},
    };
    // Running: neither gone nor a zombie.
    const auto runs = [](int pid) {
        const std::string stat = korvanta::test::file_text("/proc/" + std::to_string(pid) + "/stat");
        const auto paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' &&
               stat[paren + 2] != 'X';
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pid_file = dir.file(c.name);
        ProcessCommand command = shell(c.script);
        command.args.insert(command.args.end(), {"sh", pid_file.string()});
        auto child = spawn_process(command, c.outside ? Capture::pipe : Capture::null, Capture::null);
        ASSERT_TRUE(child) << child.error().error;
        ASSERT_GT(child->root_pid, 1);
        std::optional<SpawnedChild> follower;
        if (c.outside) {
            // Started by the test once the command runs, with no mark of
            // its tree, and released by the command once it holds the pipe.
            const fs::path command_file = pid_file.string() + ".command";
            ASSERT_TRUE(korvanta::test::wait_until([&] { return !korvanta::test::file_text(command_file).empty(); }))
                << "the command did not write its pid";
            int command_pid = 0;
            std::ifstream(command_file) >> command_pid;
            ASSERT_GT(command_pid, 1);
            ProcessCommand hold = shell("exec 3>/proc/" + std::to_string(command_pid) +
                                        "/fd/1 || { echo none > \"$1\"; exit 1; }\necho $$ > \"$1\"\nexec sleep 600");
            hold.args.insert(hold.args.end(), {"sh", pid_file.string()});
            auto started = spawn_process(hold, Capture::null, Capture::null);
            ASSERT_TRUE(started) << started.error().error;
            follower = *started;
        }
        if (c.group_kill) {
            ASSERT_TRUE(korvanta::test::wait_until([&] {
                std::error_code ec;
                const auto size = fs::file_size(pid_file, ec);
                return !ec && size > 0;
            }));
            kill_process_group(child->pid);
        }
        EXPECT_EQ(wait_process(child->pid), c.exit_code);
        int job_pid = 0;
        std::ifstream(pid_file) >> job_pid;
        if (job_pid == 0 && !follower) {
            EXPECT_TRUE(::kill(child->root_pid, 0) != 0 && errno == ESRCH);
            continue;
        }
        ASSERT_GT(job_pid, 1);
        EXPECT_EQ(::kill(job_pid, 0) == 0, c.held);
        if (c.kills_after_end) {
            std::ofstream(pid_file.string() + ".end").put('\n');
            const fs::path parent_file = pid_file.string() + ".parent";
            ASSERT_TRUE(korvanta::test::wait_until([&] { return !korvanta::test::file_text(parent_file).empty(); }))
                << "the job did not kill its parent";
            int parent = 0;
            std::ifstream(parent_file) >> parent;
            ASSERT_GT(parent, 1);
            EXPECT_TRUE(korvanta::test::process_ended(parent));
        }
        kill_process_tree(*child);
        if (follower) {
            EXPECT_TRUE(runs(job_pid)) << "the follower of the output did not outlive the command's end";
            // What the command wrote is there while the pipe is still held.
            ::fcntl(child->stdout_fd, F_SETFL, ::fcntl(child->stdout_fd, F_GETFL) | O_NONBLOCK);
            char answer[16];
            const ssize_t got = ::read(child->stdout_fd, answer, sizeof answer);
            EXPECT_EQ(std::string(answer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "answer");
            kill_process_group(follower->pid);
            EXPECT_EQ(wait_process(follower->pid), 128 + SIGKILL);
            ::fcntl(child->stdout_fd, F_SETFL, ::fcntl(child->stdout_fd, F_GETFL) & ~O_NONBLOCK);
            EXPECT_EQ(read_all(child->stdout_fd), "");  // its end, with the follower gone
            EXPECT_TRUE(korvanta::test::process_ended(child->root_pid));
            continue;
        }
        const bool ended = korvanta::test::process_ended(job_pid);
        EXPECT_TRUE(ended);
        if (!ended) ::kill(job_pid, SIGKILL);
        EXPECT_TRUE(korvanta::test::process_ended(child->root_pid));
    }
}

// With stop_leftovers the holder stops what it adopted before the reaper
// ends: a job that left the session, group and streams and dropped the tree
// mark, a double fork, and an orphan whose own child it adopts once the
// orphan is killed. The exit code stays the command's. A command that kills
// its parent (the holder) before its end has the reaper stop the rest.
TEST(SpawnProcess, StopLeftoversEndsWhatTheCommandLeftRunning) {
    TempDir dir;
    const struct {
        const char* name;
        const char* job;  // started in the background; writes its pid to "$1"
        int exit_code;
        const char* end = nullptr;  // the command's last line, instead of "exit EXIT_CODE"
    } cases[] = {
        {"a job that left its session",
         "setsid env -i /bin/sh -c 'echo $$ > \"$1\"; exec /bin/sleep 600' sh \"$1\" >/dev/null 2>&1 </dev/null &", 0},
        {"a double fork", "(sleep 600 & echo $! > \"$1\") >/dev/null 2>&1", 3},
        {"an orphan with a child", "(/bin/sh -c 'sleep 600 & echo $! > \"$1\"; wait' sh \"$1\" &) >/dev/null 2>&1", 7},
        {"a command that kills its holder", "(sleep 600 & echo $! > \"$1\") >/dev/null 2>&1", 128 + SIGKILL,
         "kill -KILL $PPID; exec sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pid_file = dir.file(c.name);
        ProcessCommand command = shell(std::string(c.job) + "\nwhile [ ! -s \"$1\" ]; do sleep 0.01; done\n" +
                                       (c.end != nullptr ? c.end : "exit " + std::to_string(c.exit_code)));
        command.args.insert(command.args.end(), {"sh", pid_file.string()});
        command.stop_leftovers = true;
        auto child = spawn_process(command, Capture::null, Capture::null);
        ASSERT_TRUE(child) << child.error().error;
        EXPECT_EQ(wait_process(child->pid), c.exit_code);
        int job = 0;
        std::ifstream(pid_file) >> job;
        ASSERT_GT(job, 1);
        const bool ended = korvanta::test::process_ended(job);
        EXPECT_TRUE(ended);
        if (!ended) ::kill(job, SIGKILL);
    }
}

TEST(StartDetached, WindowsFormsAreMapped) {
    std::vector<std::string> opened;
    set_shell_opener([&](const std::string& target) -> std::expected<void, ProcessFault> {
        opened.push_back(target);
        return {};
    });
    EXPECT_TRUE(start_detached(command_of("rundll32", {"url.dll,FileProtocolHandler", "https://ollama.com"})));
    EXPECT_TRUE(start_detached(command_of("explorer", {"/tmp/reports"})));
    set_shell_opener({});
    EXPECT_EQ(opened, (std::vector<std::string>{"https://ollama.com", "/tmp/reports"}));

    // taskkill, detached or run and waited for, ends the whole group.
    for (bool detached : {true, false}) {
        auto sleeper = spawn_process(command_of("sleep", {"30"}), Capture::null, Capture::null);
        ASSERT_TRUE(sleeper);
        ProcessCommand taskkill = command_of("taskkill", {"/PID", std::to_string(sleeper->pid), "/T", "/F"});
        if (detached) {
            EXPECT_TRUE(start_detached(taskkill));
        } else {
            auto killer = spawn_process(taskkill, Capture::null, Capture::null);
            ASSERT_TRUE(killer) << killer.error().error;
            EXPECT_EQ(wait_process(killer->pid), 0);
        }
        EXPECT_EQ(wait_process(sleeper->pid), 128 + SIGKILL);
    }
}

TEST(StartDetached, RunsProgramsAndReportsMissingOnes) {
    TempDir dir;
    const fs::path marker = dir.path() / "marker";
    ProcessCommand command = shell("cat > \"$1\"");
    command.args.push_back("sh");
    command.args.push_back(marker.string());
    command.stdin_mode = ProcessCommand::Stdin::piped;
    command.stdin_data = "from stdin";
    ASSERT_TRUE(start_detached(command));
    std::string content;
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (content != "from stdin" && std::chrono::steady_clock::now() < ceiling) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(marker);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(content, "from stdin");

    auto missing = start_detached(command_of("kvh-no-such-program"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().step, ProcessFault::Step::start);
    EXPECT_EQ(missing.error().error, ENOENT);
}

}  // namespace
