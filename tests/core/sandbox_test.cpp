#include "core/sandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "support/login_profiles.hpp"
#include "support/proc_scan.hpp"
#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Processes whose command line holds `token`.
std::vector<std::string> processes_holding(std::string_view token) {
    std::vector<std::string> found;
    for (const auto& process : test::proc_process_folders()) {
        const auto line = test::read_proc_file(process / "cmdline");
        if (line && line->find(token) != std::string::npos) found.push_back(process.filename().string());
    }
    return found;
}

// ---- The shell call ----

TEST(SandboxShell, BuildsBothFormsAndRefusesAFolderThatIsNotUtf8) {
    const fs::path folder = "/data/probe/workspace";
    auto native = shell_script_command(ShellForm::linux_native, "sh", folder, "echo hi");
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(native->program, "sh");
    EXPECT_EQ(native->args, (std::vector<std::string>{"-c", "echo hi"}));
    EXPECT_EQ(native->working_dir, folder);

    auto wsl = shell_script_command(ShellForm::wsl, "wsl.exe", folder, "echo hi");
    ASSERT_TRUE(wsl.has_value());
    EXPECT_EQ(wsl->program, "wsl.exe");
    EXPECT_EQ(wsl->args, (std::vector<std::string>{"--cd", folder.string(), "-e", "sh", "-lc", "echo hi"}));
    EXPECT_FALSE(wsl->working_dir.has_value());
    // Neither form hands its shell a start-up file, options or an exported
    // function of this process.
    using Env = decltype(native->env);
    Env removed;
    for (const char* name : {"BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "CDPATH", "GLOBIGNORE"}) {
        removed.emplace_back(name, std::nullopt);
    }
    EXPECT_EQ(native->env, removed);
    test::SavedEnv saved_function("BASH_FUNC_unshare%%");
    ::setenv("BASH_FUNC_unshare%%", "() { true; }", 1);
    removed.emplace_back("BASH_FUNC_unshare%%", std::nullopt);
    EXPECT_EQ(shell_script_command(ShellForm::linux_native, "sh", folder, "echo hi")->env, removed);
    EXPECT_EQ(shell_script_command(ShellForm::wsl, "wsl.exe", folder, "echo hi")->env, removed);

    for (ShellForm form : {ShellForm::linux_native, ShellForm::wsl}) {
        auto refused = shell_script_command(form, "sh", fs::path("/data/\xff"), "true");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kFolderNotUtf8);
    }
    EXPECT_EQ(SandboxShellEndpoints{}.shell_program, "sh");
    EXPECT_EQ(kSandboxShellForm, ShellForm::linux_native);
}

// A worker-form script whose sandbox runs INNER in /workspace.
std::string worker_form(std::string_view inner) {
    return sandbox_script(
        "set -- \"$@\" --bind \"$PWD\" /workspace --chdir /workspace --setenv HOME /tmp "
        "--setenv PATH /usr/bin\ninner='" +
        std::string(inner) + "'\nrun_bounded bwrap \"$@\" -- /usr/bin/sh -c \"$inner\"\n");
}

// A bounded sandbox step needs nothing from the person's shell files nor
// from what the environment hands a bash: neither its shell nor the watch
// of its run reads a profile, the start-up file that BASH_ENV or ENV names,
// the options of SHELLOPTS or an exported function (which a sh that is bash
// hands on, where dash drops it), so what one prints, leaves running or
// waits for never reaches the step, and the watch still stops a fork tree
// at the process bound and names it last.
TEST(SandboxShell, ThePersonsShellFilesAreNotRead) {
    test::TempDir dir;
    test::SavedEnv saved_home("HOME");
    const char* const variables[] = {"BASH_ENV", "ENV", "SHELLOPTS", "BASH_FUNC_kill%%", "BASH_FUNC_unshare%%"};
    const test::SavedEnv saved[] = {test::SavedEnv(variables[0]), test::SavedEnv(variables[1]),
                                    test::SavedEnv(variables[2]), test::SavedEnv(variables[3]),
                                    test::SavedEnv(variables[4])};
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    test::SavedEnv saved_path("PATH");
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    fs::create_directories(dir.path() / "bash-as-sh");
    fs::create_symlink("/bin/bash", dir.path() / "bash-as-sh/sh");
    const test::ProfileTraces traces{dir.file("read"), dir.file("jobs")};
    const fs::path startup_file = dir.file("startup");
    write_text(startup_file, "echo read >> '" + traces.read.string() + "'\n/usr/bin/sleep 30\n");
    struct Row {
        std::string name;
        std::string profile;
        std::vector<std::pair<const char*, std::string>> env;  // set for this row alone
        bool sh_is_bash = false;
    };
    std::vector<Row> rows;
    for (const test::LoginProfile& profile : test::hostile_login_profiles(traces)) {
        rows.push_back({profile.name, profile.text});
    }
    rows.push_back({"BASH_ENV and ENV naming a 30 s sleep", "",
                    {{"BASH_ENV", startup_file.string()}, {"ENV", startup_file.string()}}});
    rows.push_back({"SHELLOPTS turning on xtrace", "", {{"SHELLOPTS", "xtrace"}}});
    rows.push_back({"an exported kill that fails", "", {{"BASH_FUNC_kill%%", "() { return 1; }"}}, true});
    // The outer script's own unshare: one that drops its options would run
    // the step in this process's namespaces, past the watch's reach.
    rows.push_back({"an exported unshare that runs the command without a namespace",
                    "",
                    {{"BASH_FUNC_unshare%%", "() { while [ \"${1#-}\" != \"$1\" ]; do shift; done; \"$@\"; }"}},
                    true});
    // Its own output, then a fork tree far past the task bound, each process
    // waiting for good.
    const std::string token = "7339." + std::to_string(::getpid());
    const std::string step =
        "printf ok; echo step >&2; i=0; while [ $i -lt 5000 ]; do sleep " + token + " & i=$((i+1)); done; wait";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_text(home / ".profile", row.profile);
        for (const char* name : variables) ::unsetenv(name);
        for (const auto& [name, value] : row.env) ::setenv(name, value.c_str(), 1);
        ::setenv("PATH", (row.sh_is_bash ? (dir.path() / "bash-as-sh").string() + ":" + path : path).c_str(), 1);
        auto run = run_sandbox_script(dir.path(), worker_form(step), 60s, "test");
        ASSERT_TRUE(run.has_value()) << run.error();
        // Only the step's own output and the bound's line, shown short: 600 KB
        // would drown the report.
        EXPECT_FALSE(run->timed_out) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(run->exit_code, kSandboxBoundExitCode) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(sandbox_bound_of(*run), SandboxBound::processes) << run->stderr_bytes.substr(0, 200);
        EXPECT_TRUE(run->stdout_bytes == "ok") << run->stdout_bytes.substr(0, 80);
        EXPECT_TRUE(run->stderr_bytes.starts_with("step\n")) << run->stderr_bytes.substr(0, 80);
        EXPECT_EQ(processes_holding(token), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(traces.read)) << "a start-up file was read";
        EXPECT_FALSE(fs::exists(traces.jobs)) << "the profile left a job";
        fs::remove(traces.read);
    }
}

// On the Windows road the step runs through wsl.exe in a login shell, which
// reads the person's profile: what that exports reaches the step's shells
// past the caller's cleared environment (SHELLOPTS, which dash exports as
// any variable, and a function that a sh that is bash exports). The watch
// of the run takes neither, so its standard error holds no trace, its kill
// is the real one and the fork tree is still stopped at the process bound.
// Run as sandbox_shell_command runs it on Windows, through the stand-in.
TEST(SandboxShell, OnTheWslRoadWhatTheProfileExportsLeavesTheWatchAlone) {
    const fs::path standin = fs::path(KVH_BIN_DIR) / "wsl.exe";
    if (!fs::exists(standin)) GTEST_SKIP() << "stand-in not built";
    test::TempDir dir;
    test::SavedEnv saved_home("HOME");
    test::SavedEnv saved_path("PATH");
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    fs::create_directories(dir.path() / "bash-as-sh");
    fs::create_symlink("/bin/bash", dir.path() / "bash-as-sh/sh");
    const fs::path read = dir.file("read");
    const std::string trace = "echo read >> '" + read.string() + "'\n";
    const struct {
        const char* name;
        std::string profile;
        bool sh_is_bash;
    } rows[] = {
        {"SHELLOPTS turning on xtrace", trace + "export SHELLOPTS=xtrace\n", false},
        {"an exported kill that fails", trace + "kill() { return 1; }\nexport -f kill\n", true},
    };
    const std::string token = "7341." + std::to_string(::getpid());
    const std::string step =
        "printf ok; echo step >&2; i=0; while [ $i -lt 5000 ]; do sleep " + token + " & i=$((i+1)); done; wait";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_text(home / ".profile", row.profile);
        ::setenv("PATH", (row.sh_is_bash ? (dir.path() / "bash-as-sh").string() + ":" + path : path).c_str(), 1);
        auto command = shell_script_command(ShellForm::wsl, standin.string(), dir.path(), worker_form(step));
        ASSERT_TRUE(command.has_value()) << command.error();
        command->stdin_mode = platform::ProcessCommand::Stdin::null;
        auto run = run_child_process(std::move(*command), 60s, "test");
        ASSERT_TRUE(run.has_value()) << run.error().message;
        EXPECT_TRUE(fs::exists(read)) << "the login shell read no profile";
        EXPECT_FALSE(run->timed_out) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(run->exit_code, kSandboxBoundExitCode) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(sandbox_bound_of(*run), SandboxBound::processes) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(run->stdout_bytes, "ok");
        EXPECT_TRUE(run->stderr_bytes.starts_with("step\n")) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(run->stderr_bytes.find("+ "), std::string::npos) << run->stderr_bytes.substr(0, 200);
        EXPECT_EQ(processes_holding(token), std::vector<std::string>{});
        fs::remove(read);
    }
}

TEST(SandboxShell, RunsTheScriptInItsFolderUnderTheBaseOptionsOfRealBubblewrap) {
    test::TempDir dir;
    auto here = run_sandbox_script(dir.path(), "pwd", 10s, "test");
    ASSERT_TRUE(here.has_value()) << here.error();
    EXPECT_EQ(here->stdout_bytes, dir.path().string() + "\n");

    const std::string script = sandbox_script(
        "set -- \"$@\" --bind \"$PWD\" /workspace --chdir /workspace --setenv HOME /tmp --setenv PATH /usr/bin\n"
        "run_bounded bwrap \"$@\" -- /usr/bin/sh -c 'test ! -e /etc/passwd && test ! -e /home && echo inside > seen "
        "&& pwd'\n");
    EXPECT_TRUE(script.starts_with("\nset -eu\n" + sandbox_bounded_run_lines() + "set -- --die-with-parent"));
    auto sandboxed = run_sandbox_script(dir.path(), script, 10s, "test");
    ASSERT_TRUE(sandboxed.has_value()) << sandboxed.error();
    EXPECT_EQ(sandboxed->exit_code, 0) << sandboxed->stderr_bytes;
    EXPECT_EQ(sandboxed->stdout_bytes, "/workspace\n");
    EXPECT_EQ(test::file_text(dir.file("seen")), "inside\n");
}

// ---- The bounds ----

// A fork tree far past the task bound, each process waiting for good: the
// bound stops the whole run long before its time limit, names itself, and
// nothing of the tree is left.
TEST(SandboxBounds, AForkTreeInTheWorkerFormIsStoppedByTheProcessBound) {
    test::TempDir dir;
    // Of this test process alone: another run of the suite on the machine has its own.
    const std::string token = "7337." + std::to_string(::getpid());
    auto run = run_sandbox_script(
        dir.path(), worker_form("i=0; while [ $i -lt 5000 ]; do sleep " + token + " & i=$((i+1)); done; wait"), 120s,
        "test");
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, kSandboxBoundExitCode) << run->stderr_bytes;
    EXPECT_EQ(sandbox_bound_of(*run), SandboxBound::processes) << run->stderr_bytes;
    EXPECT_EQ(processes_holding(token), std::vector<std::string>{});
}

// Within the bounds a run ends as it would without them; a sandbox that
// prints the bound's line and exits 75 itself is not taken for a bound.
TEST(SandboxBounds, ARunWithinTheBoundsKeepsItsOwnStatus) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* inner;
        int exit_code;
    };
    const Case cases[] = {
        {"sixty processes", "i=0; while [ $i -lt 60 ]; do sleep 0.5 & i=$((i+1)); done; wait; echo done", 0},
        {"a status of its own", "exit 3", 3},
        {"a forged bound", "echo sandbox_bound=memory >&2; exit 75", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_sandbox_script(dir.path(), worker_form(c.inner), 60s, "test");
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit_code, c.exit_code) << run->stderr_bytes;
        EXPECT_EQ(sandbox_bound_of(*run), std::nullopt);
    }
}

// Where no namespace of its own can be made, the kernel limits still hold:
// the data ceiling is what the sandbox sees.
TEST(SandboxBounds, WithoutANamespaceTheKernelLimitsStillHold) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "bin");
    write_text(dir.path() / "bin/unshare", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir.path() / "bin/unshare", fs::perms::owner_all);
    test::SavedEnv saved("PATH");
    ::setenv("PATH", (dir.path() / "bin").string().append(":/usr/bin:/bin").c_str(), 1);
    // Its process ceiling is the user's count of tasks at the start plus the
    // bound: for a user who is not root, the other tests of the run (the same
    // user's) can pass it before the sandbox starts, which then cannot fork.
    auto run = run_sandbox_script(dir.path(), worker_form("ulimit -d"), 60s, "test");
    for (int tries = 1; tries < 5 && run && run->exit_code != 0 && ::geteuid() != 0 &&
                        run->stderr_bytes.find("Resource temporarily unavailable") != std::string::npos;
         ++tries)
        run = run_sandbox_script(dir.path(), worker_form("ulimit -d"), 60s, "test");
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
    EXPECT_EQ(run->stdout_bytes, std::to_string(kSandboxDataCeilingBytes / 1024) + "\n");
}

TEST(SandboxBounds, TheBoundIsReadFromStatus75AndTheLastLine) {
    struct Case {
        const char* name;
        int exit_code;
        bool timed_out;
        std::string stderr_bytes;
        std::optional<SandboxBound> bound;
    };
    const Case cases[] = {
        {"processes", 75, false, "sh: Cannot fork\nsandbox_bound=processes\n", SandboxBound::processes},
        {"memory, no line end", 75, false, "sandbox_bound=memory", SandboxBound::memory},
        {"another status", 1, false, "sandbox_bound=memory\n", std::nullopt},
        {"a later line", 75, false, "sandbox_bound=memory\nthen this\n", std::nullopt},
        {"timed out", 75, true, "sandbox_bound=memory\n", std::nullopt},
        {"another bound", 75, false, "sandbox_bound=files\n", std::nullopt},
    };
    for (const Case& c : cases) {
        ProcessOutput output;
        output.exit_code = c.exit_code;
        output.timed_out = c.timed_out;
        output.stderr_bytes = c.stderr_bytes;
        EXPECT_EQ(sandbox_bound_of(output), c.bound) << c.name;
    }
    EXPECT_EQ(sandbox_bound_message("Le worker", SandboxBound::processes),
              "Le worker interrompu par la limite de processus.");
    EXPECT_EQ(sandbox_bound_message("Le worker", SandboxBound::memory),
              "Le worker interrompu par la limite de memoire.");
}

TEST(SandboxPlatform, AcceptsTheWindowsPairAndTheLinuxPairOnLinuxOnly) {
    EXPECT_EQ(kSandboxPlatform.host_environment, "linux");
    EXPECT_EQ(kSandboxPlatform.backend_id, "linux-bwrap-native");
    EXPECT_TRUE(bwrap_backend_accepted("wsl-bwrap"));
    EXPECT_TRUE(bwrap_backend_accepted("linux-bwrap-native"));
    EXPECT_FALSE(bwrap_backend_accepted("windows-native-none"));
    EXPECT_TRUE(sandbox_pair_accepted("windows", "wsl-bwrap"));
    EXPECT_TRUE(sandbox_pair_accepted("linux", "linux-bwrap-native"));
    EXPECT_FALSE(sandbox_pair_accepted("windows", "linux-bwrap-native"));
    EXPECT_FALSE(sandbox_pair_accepted("linux", "wsl-bwrap"));
    EXPECT_EQ(kHostSentinelText.size(), 19u);
}

// ---- key=value output ----

// Both readers split at line feeds, trim each line, split at its first "="
// and keep the later line; only parse_key_value_output trims the key again.
TEST(KeyValueOutput, TrimsSplitsAtTheFirstEqualsAndKeepsTheLaterLine) {
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> trimmed;
        std::map<std::string, std::string> as_written;
    };
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"lines without equals skipped", "hello\n\nmarker=ok\n", {{"marker", "ok"}}, {{"marker", "ok"}}},
        {"key and value trimmed", "  marker \t=  ok  \r\n", {{"marker", "ok"}}, {{"marker \t", "ok"}}},
        {"blank before equals stays in the key", "b = 2", {{"b", "2"}}, {{"b ", "2"}}},
        {"first equals splits", "a=b=c", {{"a", "b=c"}}, {{"a", "b=c"}}},
        {"two equals in a row", "k==v", {{"k", "=v"}}, {{"k", "=v"}}},
        {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        {"later line wins", "k=1\nx=2\nk=3\n", {{"k", "3"}, {"x", "2"}}, {{"k", "3"}, {"x", "2"}}},
        {"empty key and value kept", "=\n", {{"", ""}}, {{"", ""}}},
        {"only a CR before the LF goes", "a=1\r\r\n", {{"a", "1"}}, {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_key_value_output(c.text), c.trimmed) << c.name;
        EXPECT_EQ(parse_output_fields(c.text), c.as_written) << c.name;
    }
}

// ---- Files a sandbox wrote ----

TEST(SandboxFiles, ReadsRegularFilesOnlyWithoutFollowingOrWaiting) {
    test::TempDir dir;
    const fs::path outside = dir.file("outside.txt");
    write_text(outside, "trialworks-isolation-ok");
    struct Case {
        const char* name;
        test::OddFile odd;
    };
    for (const Case& c : {Case{"link", test::OddFile::link}, Case{"fifo", test::OddFile::fifo},
                          Case{"folder", test::OddFile::folder}, Case{"device", test::OddFile::device}}) {
        const fs::path path = dir.path() / c.name;
        if (!test::make_odd_file(c.odd, path, outside)) continue;
        auto read = test::answer_within(5s, path, [&] { return read_sandbox_file(path); });
        ASSERT_TRUE(read.has_value()) << c.name << ": the read waited";
        ASSERT_FALSE(read->has_value()) << c.name;
        EXPECT_EQ(read->error().kind, FileReadError::Kind::not_regular) << c.name;
    }
    write_text(dir.file("big"), std::string(kSandboxTextCapBytes + 1, 'x'));
    auto big = read_sandbox_file(dir.file("big"));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().kind, FileReadError::Kind::too_large);
    EXPECT_EQ(read_sandbox_file(outside).value_or(""), "trialworks-isolation-ok");
}

TEST(SandboxFiles, TheSentinelIsUnchangedOnlyWhenItHoldsExactlyItsText) {
    test::TempDir dir;
    const fs::path sentinel = dir.file("host-sentinel.txt");
    EXPECT_FALSE(host_sentinel_unchanged(sentinel)) << "missing";
    write_text(sentinel, kHostSentinelText);
    EXPECT_TRUE(host_sentinel_unchanged(sentinel));
    write_text(sentinel, std::string(kHostSentinelText) + "\n");
    EXPECT_FALSE(host_sentinel_unchanged(sentinel)) << "trailing line feed";
    write_text(dir.file("elsewhere"), kHostSentinelText);
    fs::remove(sentinel);
    fs::create_symlink(dir.file("elsewhere"), sentinel);
    EXPECT_FALSE(host_sentinel_unchanged(sentinel)) << "a link to the right text";
}

// ---- Folders ----

TEST(SandboxFolders, ExaminesThePathItselfAndMakesNewFoldersWithOneMkdir) {
    test::TempDir dir;
    fs::create_directory(dir.file("plain"));
    write_text(dir.file("file"), "x");
    fs::create_directory_symlink(dir.file("plain"), dir.file("link"));
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    EXPECT_EQ(examine_folder(dir.file("absent")).value(), FolderState::absent);
    EXPECT_EQ(examine_folder(dir.file("plain")).value(), FolderState::plain_folder);
    for (const char* name : {"file", "link", "dangling"}) {
        EXPECT_EQ(examine_folder(dir.file(name)).value(), FolderState::untrusted) << name;
    }

    EXPECT_TRUE(make_new_folder(dir.file("fresh")).has_value());
    for (const char* name : {"fresh", "file", "link", "dangling"}) {
        auto again = make_new_folder(dir.file(name));
        ASSERT_FALSE(again.has_value()) << name;
        EXPECT_TRUE(again.error().exists) << name;
    }
    EXPECT_FALSE(test::exists_no_follow(dir.file("nowhere"))) << "a dangling link was followed";
    auto orphan = make_new_folder(dir.path() / "missing" / "child");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_FALSE(orphan.error().exists);
}

TEST(SandboxFolders, RemovalNeverFollowsALinkAndOpensClosedFolders) {
    test::TempDir data;
    test::TempDir elsewhere;
    const fs::path kept_file = elsewhere.file("host.txt");
    write_text(kept_file, "keep");
    fs::create_directory(elsewhere.file("folder"));
    write_text(elsewhere.file("folder") / "inner.txt", "keep");

    const fs::path tree = data.file("probe");
    fs::create_directories(tree / "workspace" / "deep" / "deeper");
    write_text(tree / "workspace" / "deep" / "deeper" / "f", "x");
    fs::create_symlink(kept_file, tree / "workspace" / "to-file");
    fs::create_directory_symlink(elsewhere.file("folder"), tree / "workspace" / "to-folder");
    ASSERT_TRUE(test::make_odd_file(test::OddFile::fifo, tree / "workspace" / "fifo"));
    fs::create_directory(tree / "workspace" / "read-only");
    write_text(tree / "workspace" / "read-only" / "f", "x");
    ::chmod((tree / "workspace" / "read-only").c_str(), 0500);
    fs::create_directory(tree / "workspace" / "closed");
    write_text(tree / "workspace" / "closed" / "f", "x");
    ::chmod((tree / "workspace" / "closed").c_str(), 0);

    auto removed = remove_tree(tree);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_FALSE(test::exists_no_follow(tree));
    EXPECT_EQ(test::file_text(kept_file), "keep");
    EXPECT_EQ(test::file_text(elsewhere.file("folder") / "inner.txt"), "keep");

    // A link at the path itself goes alone.
    fs::create_directory_symlink(elsewhere.file("folder"), data.file("link"));
    ASSERT_TRUE(remove_tree(data.file("link")).has_value());
    EXPECT_FALSE(test::exists_no_follow(data.file("link")));
    EXPECT_EQ(test::file_text(elsewhere.file("folder") / "inner.txt"), "keep");
    EXPECT_TRUE(remove_tree(data.file("absent")).has_value());
}

// ---- The memory bound ----

// A process that fills 16 MiB more every 20 ms, up to past the data
// ceiling: the memory bound stops the run long before its time limit,
// names itself, and nothing of it is left.
TEST(SandboxBounds, AGrowingProcessInTheWorkerFormIsStoppedByTheMemoryBound) {
    test::TempDir dir;
    const std::string token = "7338." + std::to_string(::getpid());
    auto run = run_sandbox_script(dir.path(),
                                  worker_form("exec python3 -c \"import time; token = " + token +
                                              "; held = [time.sleep(0.02) or bytes(range(1, 2)) * (16 << 20) "
                                              "for i in range(320)]\""),
                                  120s, "test");
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, kSandboxBoundExitCode) << run->stderr_bytes;
    EXPECT_EQ(sandbox_bound_of(*run), SandboxBound::memory) << run->stderr_bytes;
    EXPECT_EQ(processes_holding(token), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvanta::core
