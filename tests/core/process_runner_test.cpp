#include "support/test_support.hpp"
#include "core/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "support/french_text.hpp"
#include "support/proc_scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvanta::core::decode_command_output;
using korvanta::core::run_child_process;
using korvanta::core::run_program_text;
using korvanta::platform::ProcessCommand;
using Clock = std::chrono::steady_clock;

using korvanta::test::command_of;
using korvanta::test::shell;
using TempDir = korvanta::test::TempDir;

int read_pid(const fs::path& file) {
    int pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// Gone, or a zombie nobody reaps yet (an init that does not reap), within
// a ceiling only a process that outlives its kill reaches.
bool process_gone(int pid) {
    const auto ceiling = Clock::now() + 30s;
    while (Clock::now() < ceiling) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(RunChildProcess, KeepsTheFirstMebibyteOfALargeOutput) {
    auto out = run_child_process(command_of("head", {"-c", "3145728", "/dev/zero"}), 30s, "head");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_bytes.size(), 1'048'576u);
    EXPECT_EQ(out->stdout_bytes.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_FALSE(out->timed_out);
}

// With keep_last the last mebibyte is kept: the end a child wrote after
// 3 MiB, byte for byte.
TEST(RunChildProcess, KeepsTheLastMebibyteWhenAsked) {
    std::string written;
    for (int i = 1; i <= 480'000; ++i) written += std::to_string(i) + "\n";
    written += "end";
    ASSERT_GT(written.size(), 3'145'728u);
    auto out = run_child_process(shell("seq 1 480000; printf end"), 60s, "sh", korvanta::core::kChildPollInterval,
                                 korvanta::core::StreamCaps{.keep_last = true});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->stdout_bytes.size(), 1'048'576u);
    EXPECT_TRUE(out->stdout_bytes.ends_with("\n480000\nend"));
    EXPECT_TRUE(out->stdout_bytes == written.substr(written.size() - 1'048'576)) << "not the last bytes";
    EXPECT_EQ(out->exit_code, 0);
}

// Closed once past their caps, the streams end a child that writes on: it
// meets the closed pipe long before the limit. One byte past each cap is kept.
TEST(RunChildProcess, StreamsClosedAtTheirCapsEndAnEndlessWriter) {
    const korvanta::core::StreamCaps caps{.stdout_bytes = 100, .stderr_bytes = 10, .close_when_full = true};
    auto out =
        run_child_process(shell("yes err >&2 & exec yes out"), 600s, "yes", korvanta::core::kChildPollInterval, caps);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->timed_out);
    EXPECT_NE(out->exit_code, 0);
    EXPECT_EQ(out->stdout_bytes.size(), 101u);
    EXPECT_EQ(out->stderr_bytes.size(), 11u);
    EXPECT_TRUE(out->stdout_bytes.starts_with("out\nout\n"));
    EXPECT_TRUE(out->stderr_bytes.starts_with("err\nerr\n"));
}

TEST(RunChildProcess, SeparatesStreamsAndReportsExitCodes) {
    auto out = run_child_process(shell("printf out; printf err >&2; exit 7"), 60s, "sh");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "out");
    EXPECT_EQ(out->stderr_bytes, "err");
    EXPECT_EQ(out->exit_code, 7);
    EXPECT_FALSE(out->timed_out);

    // An exit is noticed at once, not at the next poll: with polls a minute
    // apart, five runs would take five minutes.
    const auto begin = Clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run_child_process(command_of("true"), 600s, "true", 60s));
    EXPECT_LT(Clock::now() - begin, 20s);
}

TEST(RunChildProcess, TimeLimitKillsTheWholeGroup) {
    TempDir dir;
    const fs::path pid_file = dir.file("grandchild");
    const auto begin = Clock::now();
    // Many times what the shell needs to start its sleep.
    const auto limit = 1500ms;
    auto out = run_child_process(shell("printf before; sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), limit,
                                 "sleeper");
    const auto took = Clock::now() - begin;
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->exit_code, 1);
    EXPECT_EQ(out->stdout_bytes, "before");
    EXPECT_GE(took, limit);
    EXPECT_LT(took, 20s);  // the sleep would end after 30 s
    const int grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(process_gone(grandchild));
}

// Two jobs keep standard output open after the child ends, one in its
// group, one that left it with setsid, each to write its mark 20 s later:
// the run comes back without waiting for them, with what the first wrote
// once the runner had reaped the child (the reaper, whose pid is the
// group's), and both go with the tree before they get to their marks.
TEST(RunChildProcess, StreamHeldOpenAfterTheChildEndsIsBounded) {
    TempDir dir;
    const fs::path in_group = dir.file("in-group");
    const fs::path escaped = dir.file("escaped");
    const std::string ended = dir.file("ended").string();
    auto out = run_child_process(
        shell("set -- $(cat /proc/$$/stat); reaper=$5; "
              "( while kill -0 $reaper 2>/dev/null; do sleep 0.01; done; printf late; sleep 20; echo in-group >> '" +
              ended + "' ) & echo $! > '" + in_group.string() + "'; " +
              "setsid sh -c 'sleep 20; echo escaped >> \"$1\"' sh '" + ended + "' & echo $! > '" + escaped.string() +
              "'; printf done"),
        120s, "sh");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(fs::exists(ended)) << "the run waited for the jobs' own end";
    EXPECT_EQ(out->stdout_bytes, "donelate") << "the streams were cut when the child ended";
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_FALSE(out->timed_out);
    EXPECT_TRUE(process_gone(read_pid(in_group)));
    EXPECT_TRUE(process_gone(read_pid(escaped)));
    EXPECT_FALSE(fs::exists(ended)) << "a job ended by itself: nothing stopped it";
}

// What a misbehaving tool leaves: processes in sessions of their own, behind
// a double fork (their parent gone), holding standard output or on /dev/null,
// one with an emptied environment, each to write its mark 20 s later. None
// may outlive the run, whether the child is killed at its limit or ends on
// its own, and the run does not wait for them: no mark is written.
TEST(RunChildProcess, KillReachesProcessesThatLeftTheGroup) {
    struct Case {
        const char* name;
        const char* child_end;
        bool timed_out;
    };
    // The time limit falls once the pid files are written (many times what
    // four shells need to start); the other child ends well inside its limit.
    const Case cases[] = {
        {"time limit", "sleep 100", true},
        {"normal exit holding stdout", "exit 0", false},
    };
    // Started by the test itself, not under a run: must survive both.
    auto bystander = korvanta::platform::spawn_process(command_of("sleep", {"100"}), korvanta::platform::Capture::null,
                                                       korvanta::platform::Capture::null);
    ASSERT_TRUE(bystander) << bystander.error().error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path session = dir.file("session");
        const fs::path orphan = dir.file("orphan");
        const fs::path quiet = dir.file("quiet");
        const fs::path bare = dir.file("bare");
        const fs::path ended = dir.file("ended");
        const auto leave = [&ended](const fs::path& pid_file) {
            return "/usr/bin/setsid /bin/sh -c 'echo $$ > \"" + pid_file.string() + "\"; /bin/sleep 20; echo " +
                   pid_file.filename().string() + " >> \"" + ended.string() + "\"'";
        };
        const std::string script = "printf before; " + leave(session) + " & ( " + leave(orphan) + " & ) ; ( " +
                                   leave(quiet) + " >/dev/null 2>&1 & ) ; ( env -i " + leave(bare) + " & ) ; " +
                                   "for f in session orphan quiet bare; do while [ ! -s '" + dir.path().string() +
                                   "'/$f ]; do sleep 0.05; done; done; " + c.child_end;
        auto out = run_child_process(shell(script), c.timed_out ? 3s : 120s, "outil");
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_FALSE(fs::exists(ended)) << "the run waited for their own end: " << korvanta::test::file_text(ended);
        EXPECT_EQ(out->timed_out, c.timed_out);
        EXPECT_EQ(out->exit_code, c.timed_out ? 1 : 0);
        EXPECT_EQ(out->stdout_bytes, "before");
        for (const fs::path& file : {session, orphan, quiet, bare}) {
            const int pid = read_pid(file);
            ASSERT_GT(pid, 1) << file;
            EXPECT_TRUE(process_gone(pid)) << file;
        }
        EXPECT_FALSE(fs::exists(ended)) << "ended by themselves, nothing stopped them: "
                                        << korvanta::test::file_text(ended);
    }
    EXPECT_EQ(::kill(bystander->pid, 0), 0);
    korvanta::platform::kill_process_group(bystander->pid);
    (void)korvanta::platform::wait_process(bystander->pid);
}

// Zombies whose parent is this process: what the runner would leave behind.
int own_zombies() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& folder : korvanta::test::proc_process_folders()) {
        const auto stat = korvanta::test::read_proc_file(folder / "stat");
        if (!stat) continue;
        const std::string line = stat->substr(0, stat->find('\n'));
        const auto paren = line.rfind(')');
        if (paren == std::string::npos || paren + 2 >= line.size()) continue;
        std::istringstream fields(line.substr(paren + 2));
        std::string state;
        std::string ppid;
        fields >> state >> ppid;
        if (state == "Z" && ppid == self) ++count;
    }
    return count;
}

// A double fork that leaves the group, clears its environment and closes
// every standard stream: nothing but its parent link ties it to the run.
TEST(RunChildProcess, TimeLimitKillsAnOrphanWithNoMarkAndNoStreams) {
    TempDir dir;
    const fs::path orphan = dir.file("orphan");
    const std::string script = "( env -i /usr/bin/setsid /bin/sh -c 'echo $$ > \"" + orphan.string() +
                               "\"; exec /bin/sleep 100' <&- >&- 2>&- & ) ; while [ ! -s '" + orphan.string() +
                               "' ]; do sleep 0.05; done; printf ready; sleep 100";
    auto out = run_child_process(shell(script), 3s, "outil");  // many times what the orphan needs to start
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->stdout_bytes, "ready");
    const int pid = read_pid(orphan);
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(own_zombies(), 0);
}

TEST(RunChildProcess, WritesPipedStandardInput) {
    ProcessCommand command = command_of("cat");
    command.stdin_mode = ProcessCommand::Stdin::piped;
    command.stdin_data = std::string(200'000, 'x') + "end";  // more than a pipe holds
    auto out = run_child_process(command, 60s, "cat");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, command.stdin_data);

    // A child that never reads its input still ends the run.
    ProcessCommand deaf = command_of("true");
    deaf.stdin_mode = ProcessCommand::Stdin::piped;
    deaf.stdin_data = std::string(200'000, 'x');
    auto quick = run_child_process(deaf, 60s, "true");
    ASSERT_TRUE(quick) << quick.error().message;
    EXPECT_EQ(quick->exit_code, 0);
}

// What cannot start says why in French, after the prefix callers match on,
// whether it is run to its end, fed, or started and released.
TEST(RunChildProcess, AProgramThatCannotStartIsALaunchError) {
    TempDir dir;
    std::ofstream(dir.file("plain")) << "#!/bin/sh\n";
    ProcessCommand elsewhere = command_of("true");
    elsewhere.working_dir = dir.file("absent");
    ProcessCommand in_a_file = command_of("true");
    in_a_file.working_dir = dir.file("plain");
    const std::pair<ProcessCommand, std::string> cases[] = {
        {command_of("kvh-no-such-program"), "le programme « kvh-no-such-program » est introuvable"},
        {command_of(dir.file("plain").string()), "le programme « plain » n'est pas exécutable"},
        {elsewhere, "le dossier de travail « absent » est introuvable"},
        {in_a_file,
         "le dossier de travail « plain » est hors d'atteinte : un élément de son chemin n'est pas un dossier"},
    };
    for (const auto& [command, reason] : cases) {
        SCOPED_TRACE(reason);
        auto out = run_child_process(command, 60s, "outil absent");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, korvanta::core::ProcessRunFault::Kind::not_started);
        EXPECT_EQ(out.error().message, "Impossible de lancer outil absent: " + reason);
        auto fed = korvanta::core::run_child_process_with_input(command, "x", 60s, "outil absent");
        ASSERT_FALSE(fed);
        EXPECT_EQ(fed.error(), "Impossible de lancer outil absent: " + reason);
        auto released = korvanta::core::start_detached_program(command);
        ASSERT_FALSE(released);
        EXPECT_EQ(released.error(), reason);
        for (const std::string& text : {out.error().message, fed.error(), released.error()}) {
            korvanta::test::expect_no_english_system_text(text, reason);
        }
    }
}

// A job the child leaves with its streams closed holds nothing open: the
// run ends without waiting for the job's own end (20 s later, when it would
// write its mark), and the job goes with the tree all the same, stopped
// before it got there.
TEST(RunChildProcess, ANormalEndStopsWhatTheChildLeftRunning) {
    TempDir dir;
    const fs::path pid_file = dir.file("job");
    const fs::path ended = dir.file("ended");
    auto out = run_child_process(shell("(sleep 20; echo ended > '" + ended.string() + "') <&- >&- 2>&- & echo $! > '" +
                                       pid_file.string() + "'; printf done"),
                                 60s, "outil");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(fs::exists(ended)) << "the run waited for the job's own end";
    EXPECT_EQ(out->stdout_bytes, "done");
    EXPECT_EQ(out->exit_code, 0);
    const int job = read_pid(pid_file);
    ASSERT_GT(job, 1);
    EXPECT_TRUE(process_gone(job));
    EXPECT_FALSE(fs::exists(ended)) << "the job ended by itself: nothing stopped it";
}

// With stop_leftovers a job that left the session, the group and the
// streams and dropped the tree mark goes with the run all the same; the
// exit code stays the child's.
TEST(RunChildProcess, StopLeftoversReachesAJobThatLeftEverything) {
    TempDir dir;
    const fs::path pid_file = dir.file("job");
    ProcessCommand command = shell(
        "setsid env -i /bin/sh -c 'echo $$ > \"$1\"; exec /bin/sleep 600' sh \"$1\" >/dev/null 2>&1 </dev/null &\n"
        "while [ ! -s \"$1\" ]; do sleep 0.01; done; exit 4");
    command.args.insert(command.args.end(), {"sh", pid_file.string()});
    command.stop_leftovers = true;
    auto out = run_child_process(command, 60s, "outil");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->exit_code, 4);
    const int job = read_pid(pid_file);
    ASSERT_GT(job, 1);
    const bool gone = process_gone(job);
    EXPECT_TRUE(gone);
    if (!gone) ::kill(job, SIGKILL);
}

// The child holds its three standard streams and nothing else: no
// descriptor of the runner (its stop pipe, its ends of the streams) nor of
// the program reaches it.
TEST(RunChildProcess, TheChildHoldsOnlyItsStandardStreams) {
    auto out = run_child_process(shell("ls /proc/$$/fd; true"), 60s, "sh");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "0\n1\n2\n") << out->stderr_bytes;
}

// The process's open descriptors, the listing's own left out.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) fds.push_back(std::stoi(entry.path().filename()));
    std::erase_if(fds, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
    return fds;
}

// Both ends of the stop pipe are closed on exec, so a child started while
// the signal lives, by whatever road, never holds them.
TEST(StopSignal, ItsPipeIsClosedOnExec) {
    const std::vector<int> before = open_descriptors();
    korvanta::core::StopSignal stop;
    ASSERT_TRUE(stop.ready());
    int fresh = 0;
    for (int fd : open_descriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        ++fresh;
        EXPECT_NE(flags & FD_CLOEXEC, 0) << fd;
    }
    EXPECT_GE(fresh, 2);
}

// Raised, the signal wakes its readers and forgets its write end: the file
// opened next takes that number, and neither a second raise nor the
// signal's end closes it.
TEST(StopSignal, ARaisedSignalLeavesTheNumberItFreedAlone) {
    TempDir dir;
    std::ofstream(dir.file("kept")) << "kept";
    int file = -1;
    {
        korvanta::core::StopSignal stop;
        ASSERT_TRUE(stop.ready());
        stop.raise();
        pollfd woken{stop.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&woken, 1, 0), 1);
        EXPECT_NE(woken.revents & POLLHUP, 0);
        file = ::open(dir.file("kept").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        stop.raise();
    }
    EXPECT_GE(::fcntl(file, F_GETFD), 0);
    char byte = 0;
    EXPECT_EQ(::read(file, &byte, 1), 1);
    ::close(file);
}

TEST(ProcessFaultText, FrenchReasonsOfAProcess) {
    using korvanta::core::process_fault_text;
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "le programme « codex » est introuvable"},
        {EACCES, "le programme « codex » n'est pas exécutable"},
        {ENOEXEC, "le programme « codex » n'est pas un exécutable reconnu"},
        {EPIPE, "le programme « codex » a fermé son entrée"},
        {ETIMEDOUT, "le programme « codex » n'a pas lu son entrée à temps"},
        {EMFILE, "le programme « codex » ne peut pas démarrer : trop de fichiers ouverts"},
        {ENOMEM, "le programme « codex » ne peut pas être traité : mémoire insuffisante"},
        {ENOTSOCK, "le programme « codex » est refusé par le système (erreur 88)"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(process_fault_text("/usr/local/bin/codex", number), text);
}

// The platform's fault says its step: the working folder, the shell-open
// facility or the program itself is named.
TEST(ProcessFaultText, EachStepNamesWhatFailed) {
    using korvanta::core::start_fault_text;
    using Step = korvanta::platform::ProcessFault::Step;
    ProcessCommand command = command_of("/opt/outils/codex");
    command.working_dir = "/srv/travail/projet";
    const struct {
        Step step;
        int error;
        const char* text;
    } cases[] = {
        {Step::start, ENOENT, "le programme « codex » est introuvable"},
        {Step::start, EAGAIN, "le programme « codex » ne peut pas démarrer : trop de processus"},
        {Step::wait, ECHILD, "le programme « codex » n'est plus suivi"},
        {Step::working_dir, ENOENT, "le dossier de travail « projet » est introuvable"},
        {Step::working_dir, EACCES, "le dossier de travail « projet » n'est pas accessible : permission refusée"},
        {Step::shell_open, ENOENT, "xdg-open est introuvable (paquet xdg-utils)"},
        {Step::shell_open, EACCES, "le programme « xdg-open » n'est pas exécutable"},
    };
    for (const auto& c : cases) {
        const std::string text = start_fault_text(command, {c.step, c.error});
        EXPECT_EQ(text, c.text);
        korvanta::test::expect_no_english_system_text(text, c.text);
    }
}

TEST(RunChildProcess, Utf16OutputDecodes) {
    auto out = run_child_process(command_of("printf", {"a\\000b\\000"}), 60s, "printf");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, std::string("a\0b\0", 4));
    EXPECT_EQ(decode_command_output(out->stdout_bytes), "ab");
}

TEST(DecodeCommandOutput, Cases) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {std::string("a\0b\0", 4), "ab"},
        {std::string("a\0b", 3), "a"},
        {std::string("\0", 1), std::string("\0", 1)},
        {"plain \xc3\xa9t\xc3\xa9", "plain \xc3\xa9t\xc3\xa9"},
        {"\xff\xfe\xfd\xfc\xfb", std::nullopt},
        // Invalid UTF-8 of even length: the units U+FEFF and U+FCFD.
        {"\xff\xfe\xfd\xfc", "\xef\xbb\xbf\xef\xb3\xbd"},
        // A lone low surrogate, then a high one at the end: two U+FFFD.
        {std::string("\x00\xdc\x00\xd8", 4), "\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},  // surrogate pair
        {"\xed\xa0\x80\x41", "\xea\x83\xad\xe4\x86\x80"},          // encoded surrogate: not UTF-8
        {"\xc0\xaf", "\xea\xbf\x80"},                              // overlong -> UTF-16 U+AFC0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_command_output(c.bytes), c.text);
    }
}

TEST(RunProgramText, TrimsAndRejects) {
    struct Case {
        std::string script;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"printf '  1.2.3\\r\\n'", "1.2.3"},
        {"printf '  1.2.3\\r\\n'; exit 1", std::nullopt},
        {"printf '   '", std::nullopt},
        {"true", std::nullopt},
        // NO-BREAK SPACE and IDEOGRAPHIC SPACE are white space too.
        {"printf '\\302\\240v 2\\343\\200\\200'", "v 2"},
        {"printf ok; printf noise >&2", "ok"},
        // ZERO WIDTH SPACE is not White_Space; a line separator is.
        {"printf '\\342\\200\\213x\\342\\200\\250'", "\xe2\x80\x8bx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run_program_text("sh", {"-c", c.script}), c.text);
    }
    EXPECT_EQ(run_program_text("kvh-no-such-program", {}), std::nullopt);
}

TEST(RunProgramText, KeepsToItsTimeLimit) {
    // Output written before the limit does not count once the child is killed.
    EXPECT_EQ(run_program_text("sh", {"-c", "printf early; sleep 30"}, std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_EQ(run_program_text("sh", {"-c", "printf quick"}, std::chrono::milliseconds(60'000)), "quick");
    // A prepared command keeps what the caller set (here its standard input).
    korvanta::platform::ProcessCommand command;
    command.program = "sh";
    command.args = {"-c", "cat"};
    command.stdin_mode = korvanta::platform::ProcessCommand::Stdin::piped;
    command.stdin_data = " fed \n";
    EXPECT_EQ(run_program_text(std::move(command), std::chrono::milliseconds(60'000), "cat"), "fed");
}

TEST(Clock, MillisecondsAndSaturation) {
    using namespace korvanta::core;
    EXPECT_EQ(duration_ms(std::chrono::seconds(3) + std::chrono::microseconds(4999)), 3004u);
    EXPECT_EQ(duration_ms(-std::chrono::seconds(1)), 0u);
    const u128 now = now_ms();
    EXPECT_GT(now, static_cast<u128>(1'600'000'000'000ULL));
    EXPECT_EQ(to_json_u64(static_cast<u128>(1) << 80), UINT64_MAX);
    EXPECT_EQ(to_json_u64(42), 42u);
}

}  // namespace

namespace piped {

using korvanta::core::run_child_process_with_input;

TEST(RunChildProcessWithInput, FeedsTheInputAndSplitsTheStreams) {
    auto reply = run_child_process_with_input(shell("cat; printf 'err\\377' >&2; exit 3"), "{\"a\":1}", 60s, "API");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->stdout_text, "{\"a\":1}");
    EXPECT_EQ(reply->stderr_text, "err\xEF\xBF\xBD");
    EXPECT_FALSE(reply->success);
    EXPECT_FALSE(reply->timed_out);
}

TEST(RunChildProcessWithInput, RefusesPastTheCapWithoutWaitingForTheLimit) {
    struct Case {
        const char* script;
        bool accepted;
    };
    const Case cases[] = {
        {"head -c 262144 /dev/zero | tr '\\0' a", true},
        {"head -c 262145 /dev/zero | tr '\\0' a", false},
        {"head -c 262145 /dev/zero | tr '\\0' a >&2", false},
        // Far past the cap the child still runs to its end at once.
        {"head -c 50000000 /dev/zero | tr '\\0' a", false},
    };
    for (const Case& c : cases) {
        const auto begin = Clock::now();
        auto reply = run_child_process_with_input(shell(c.script), "", 120s, "API");
        EXPECT_LT(Clock::now() - begin, 20s) << c.script;  // not the limit of two minutes
        if (c.accepted) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->stdout_text.size(), 262'144u);
        } else {
            ASSERT_FALSE(reply) << c.script;
            EXPECT_EQ(reply.error(), "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.");
        }
    }
}

TEST(RunChildProcessWithInput, NamesEachFailure) {
    auto not_utf8 = run_child_process_with_input(shell("printf '\\377'"), "", 60s, "API");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "OLLAMA_RESPONSE_UTF8");

    auto missing = run_child_process_with_input(command_of("/nonexistent/kvh-curl"), "", 60s, "API Ollama WSL");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Impossible de lancer API Ollama WSL: ")) << missing.error();

    // A child that closes its input before reading a large body: the write
    // fails, the child is killed and reaped, and no reply comes back.
    TempDir dir;
    const fs::path pid_file = dir.file("child");
    const std::string body(4 * 1024 * 1024, 'x');
    auto closed = run_child_process_with_input(shell("echo $$ > '" + pid_file.string() + "'; exec 0<&-; sleep 30"),
                                               body, 60s, "API Ollama WSL");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Entrée API Ollama WSL indisponible: le programme « sh » a fermé son entrée");
    EXPECT_TRUE(process_gone(read_pid(pid_file)));
}

TEST(RunChildProcessWithInput, StopsAtTheTimeLimit) {
    const auto begin = Clock::now();
    auto reply = run_child_process_with_input(shell("printf partial; sleep 30"), "", 3s, "API");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->timed_out);
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->stdout_text, "partial");
    EXPECT_GE(Clock::now() - begin, 3s);
    EXPECT_LT(Clock::now() - begin, 20s);  // the sleep would end after 30 s
}

}  // namespace piped
