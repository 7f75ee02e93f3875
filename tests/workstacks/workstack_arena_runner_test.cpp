#include "workstacks/workstack_arena_runner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/document_checks.hpp"
#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "support/login_profiles.hpp"
#include "support/test_support.hpp"
#include "workstacks/login_shell.hpp"
#include "workstacks/workstack_arena_run.hpp"

namespace korvanta::workstacks {
extern const std::string_view kAgentToolScript;
namespace workstack_arena_runner_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInstruction = "Finish the game in this workspace, then stop.\n";
const std::string kReplacement = "\xEF\xBF\xBD";

// A folder holding the fake tool as "codex", its scenario and log, the
// workspace it runs in, and the HOME whose .profile puts the folder first
// on the login shell's path. The test's own PATH stays without it.
class FakeCodex {
public:
    explicit FakeCodex(std::string tools_name = "tools") : tools_name_(std::move(tools_name)) {
        fs::create_directories(tools());
        fs::create_directories(workspace());
        fs::create_directories(home());
        fs::create_symlink(fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin/codex", tools() / "codex");
        std::ofstream(home() / ".profile") << "export PATH='" << tools().string() << "':\"$PATH\"\n";
        ::setenv("HOME", home().c_str(), 1);
    }
    // Lines run after the path is set.
    void profile(const std::string& text) const { std::ofstream(home() / ".profile", std::ios::app) << text; }
    void scenario(const std::vector<std::string>& steps) const {
        std::ofstream out(tools() / "codex-scenario", std::ios::trunc);
        for (const std::string& step : steps) out << step << '\n';
    }
    // The log's values of one kind ("arg", "env", "sha256", "cwd", "grandchild").
    std::vector<std::string> logged(std::string_view kind) const {
        std::vector<std::string> values;
        std::istringstream lines(test::file_text(tools() / "codex-log"));
        const std::string prefix = std::string(kind) + " ";
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
        }
        return values;
    }
    std::string written(const char* stream) const { return test::file_text(tools() / stream); }
    // sha256sum's reading of what the fake wrote on a stream.
    std::string written_digest(const char* stream) const {
        auto text = core::run_program_text("sha256sum", {(tools() / stream).string()});
        return text ? text->substr(0, 64) : std::string();
    }
    fs::path tools() const { return dir_.path() / tools_name_; }
    fs::path workspace() const { return dir_.path() / "workspace"; }
    fs::path home() const { return dir_.path() / "home"; }

private:
    std::string tools_name_;
    test::TempDir dir_{"kvh-arena-codex"};
    test::SavedEnv saved_home_{"HOME"};
};

CodexCommand linux_command(const FakeCodex& fake, std::uint64_t budget = 300) {
    auto command = build_codex_command(fake.workspace(), kCodexLinuxNative, budget);
    EXPECT_TRUE(command.has_value());
    return command.value_or(CodexCommand{});
}

// The WSL form through the WSL stand-in, whose login shell reads the same
// .profile (HOME passes on a Linux host).
CodexCommand wsl_command(const FakeCodex& fake, std::uint64_t budget) {
    auto command = build_codex_command(fake.workspace(), kCodexWslDefault, budget);
    EXPECT_TRUE(command.has_value());
    return command.value_or(CodexCommand{});
}

CodexRunOutcome run(CodexCommand command, std::chrono::seconds budget = 300s, const CodexRunTimings& timings = {}) {
    auto outcome = run_codex_process(std::move(command), kInstruction, budget, timings);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    return outcome.value_or(CodexRunOutcome{});
}

// This process's umask and soft open-file limit (no higher than its hard
// one) set for the object's lifetime.
class StartSettings {
public:
    StartSettings(mode_t mask, rlim_t files) : mask_(::umask(mask)) {
        ::getrlimit(RLIMIT_NOFILE, &files_);
        rlimit set = files_;
        set.rlim_cur = std::min(files, files_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &set);
    }
    StartSettings(const StartSettings&) = delete;
    StartSettings& operator=(const StartSettings&) = delete;
    ~StartSettings() {
        ::umask(mask_);
        ::setrlimit(RLIMIT_NOFILE, &files_);
    }
    static std::string files() {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return std::to_string(now.rlim_cur);
    }

private:
    mode_t mask_;
    rlimit files_{};
};

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& entry : env) {
        if (entry.starts_with(std::string(name) + "=")) return entry.substr(name.size() + 1);
    }
    return "<absent>";
}

TEST(CodexCommand, ArgumentVectorsOfEachEnvironment) {
    const fs::path workspace = "/runs/r1/workspace";
    const std::vector<std::string> codex = {"exec",
                                            "--sandbox",
                                            "workspace-write",
                                            "--ephemeral",
                                            "--ignore-user-config",
                                            "--ignore-rules",
                                            "--skip-git-repo-check",
                                            "--json",
                                            "--cd",
                                            ".",
                                            "-"};
    EXPECT_EQ(kCodexArguments, codex);
    auto native = build_codex_command(workspace, "windows_native", 300);
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(native->process.program, "cmd.exe");
    EXPECT_EQ(native->process.args,
              (std::vector<std::string>{"/D", "/S", "/C",
                                        "codex exec --sandbox workspace-write --ephemeral --ignore-user-config "
                                        "--ignore-rules --skip-git-repo-check --json --cd . -"}));
    EXPECT_EQ(native->process.working_dir, workspace);
    EXPECT_TRUE(native->marker.empty());
    EXPECT_FALSE(native->instruction_file);

    // The WSL form starts the tool from the login shell through the launch
    // script, in the workspace, under timeout, its instruction from a file
    // beside the workspace, its output after a marker made for the run.
    const StartSettings settings(027, 700);
    auto wsl = build_codex_command(workspace, "wsl_default", 300);
    ASSERT_TRUE(wsl.has_value());
    EXPECT_EQ(wsl->process.program, "wsl.exe");
    std::vector<std::string> wsl_args = {"--cd",
                                         workspace.string(),
                                         "-e",
                                         "sh",
                                         "-lc",
                                         std::string(kAgentToolScript),
                                         "agent-tool",
                                         wsl->marker,
                                         workspace.string(),
                                         "/runs/r1/codex-instruction.txt",
                                         "300s",
                                         wsl_kept_names(),
                                         wsl_location_names(),
                                         workspace.string(),
                                         "0027",
                                         StartSettings::files(),
                                         "codex"};
    wsl_args.insert(wsl_args.end(), codex.begin(), codex.end());
    EXPECT_EQ(wsl->process.args, wsl_args);
    EXPECT_FALSE(wsl->process.working_dir.has_value());
    EXPECT_EQ(wsl->process.stdin_mode, platform::ProcessCommand::Stdin::null);
    EXPECT_TRUE(wsl->marker.starts_with("korvanta-")) << wsl->marker;
    EXPECT_NE(wsl->marker, build_codex_command(workspace, "wsl_default", 300)->marker);
    EXPECT_EQ(wsl->instruction_file, fs::path("/runs/r1/codex-instruction.txt"));

    // Natively the tool found on the login shell's path starts by itself.
    FakeCodex fake;
    auto linux = build_codex_command(fake.workspace(), "linux_native", 180);
    ASSERT_TRUE(linux.has_value()) << linux.error();
    EXPECT_EQ(linux->process.program, (fake.tools() / "codex").string());
    EXPECT_EQ(linux->process.args, codex);
    EXPECT_EQ(linux->process.working_dir, fake.workspace());
    EXPECT_TRUE(linux->marker.empty());
    EXPECT_FALSE(linux->instruction_file);
    EXPECT_TRUE(linux->process.stop_leftovers);
    for (const auto* command : {&*native, &*wsl, &*linux}) {
        const auto& env = command->process.env;
        EXPECT_NE(
            std::find(env.begin(), env.end(), std::pair<std::string, std::optional<std::string>>{"NO_COLOR", "1"}),
            env.end());
    }

    for (std::string_view kind : {"", "Linux_native", "windows", "wsl"}) {
        auto refused = build_codex_command(workspace, kind, 300);
        ASSERT_FALSE(refused.has_value()) << kind;
        EXPECT_EQ(refused.error(), "Environnement Codex Windows non pris en charge.");
    }
    auto not_utf8 = build_codex_command(fs::path("/runs/\xFF/workspace"), "wsl_default", 300);
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error(), "Chemin Vodavarur Arena non UTF-8.");
    for (std::string_view kind : {"wsl_default", "linux_native"}) {
        auto relative = build_codex_command(fs::path("runs/r1/workspace"), kind, 300);
        ASSERT_FALSE(relative.has_value()) << kind;
        EXPECT_EQ(relative.error(), "Chemin Vodavarur Arena non absolu.");
    }
    fs::remove(fake.tools() / "codex");
    auto absent = build_codex_command(fake.workspace(), "linux_native", 180);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), arena_msg::kNotOnLoginPath);
}

TEST(CodexCommand, EnvironmentKeepsOnlyTheAllowListOfItsKind) {
    const std::vector<std::string> entries = {"Path=/a",
                                              "PATH=/b",
                                              "path=/c",
                                              "HOME=/root",
                                              "PROGRAMDATA=/pd",
                                              "CODEX_HOME=/ch",
                                              "WSLENV=X/u",
                                              "lang=C.UTF-8",
                                              "SYSTEMROOT=/s",
                                              "OPENAI_API_KEY=k",
                                              "NO_COLOR=0",
                                              "=C:=C:\\",
                                              std::string(platform::kProcessTreeVariable) + "=m"};
    const auto set_names = [&](std::string_view kind) {
        std::vector<std::string> names;
        for (const auto& [name, value] : agent_tool_environment(kind, entries)) {
            if (value) names.push_back(name + "=" + *value);
        }
        return names;
    };
    // windows_native ignores case; the names that reach a Linux shell are
    // matched exactly: linux_native's, and wsl_default's on this build,
    // whose stand-in runs the tool here (HOME and the tools' location
    // settings pass to its login shell).
    EXPECT_EQ(set_names("windows_native"),
              (std::vector<std::string>{"Path=/a", "PATH=/b", "path=/c", "PROGRAMDATA=/pd", "CODEX_HOME=/ch",
                                        "lang=C.UTF-8", "SYSTEMROOT=/s", "NO_COLOR=1"}));
    EXPECT_EQ(set_names("wsl_default"), (std::vector<std::string>{"PATH=/b", "HOME=/root", "CODEX_HOME=/ch",
                                                                  "WSLENV=X/u", "SYSTEMROOT=/s", "NO_COLOR=1"}));
    EXPECT_EQ(set_names("linux_native"),
              (std::vector<std::string>{"PATH=/b", "HOME=/root", "CODEX_HOME=/ch", "NO_COLOR=1"}));
    // The home folders of Linux pass to a shell of this host only, each
    // where it is set; the Windows names mean nothing on Linux.
    const std::vector<std::string> homes = {
        "XDG_CONFIG_HOME=/c", "XDG_DATA_HOME=/d", "xdg_data_home=/d2", "XDG_CACHE_HOME=/k", "XDG_RUNTIME_DIR=/r",
        "XDG_STATE_HOME=/s",  "LANG=C.UTF-8",     "LC_ALL=C",          "TEMP=/t",           "TMP=/t",
        "TMPDIR=/t",          "PATHEXT=.EXE",     "WINDIR=/w",         "COMSPEC=/c",        "USERPROFILE=/u",
        "HOMEDRIVE=C:",       "HOMEPATH=/h",      "LOCALAPPDATA=/l",   "APPDATA=/a"};
    const auto homes_of = [&](std::string_view kind) {
        std::vector<std::string> names;
        for (const auto& [name, value] : agent_tool_environment(kind, homes)) {
            if (value) names.push_back(name);
        }
        return names;
    };
    EXPECT_EQ(homes_of("linux_native"),
              (std::vector<std::string>{"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "LANG",
                                        "LC_ALL", "TEMP", "TMP", "TMPDIR", "NO_COLOR"}));
    for (std::string_view kind : {"windows_native", "wsl_default"}) {
        const auto names = homes_of(kind);
        EXPECT_EQ(std::ranges::none_of(names, [](const std::string& name) { return name.starts_with("XDG_"); }),
                  kind == "windows_native")
            << kind;
        EXPECT_NE(std::ranges::find(names, "APPDATA"), names.end()) << kind;
    }
    // Everything else of the application is removed; the tree mark stays the process layer's.
    std::vector<std::string> removed;
    for (const auto& [name, value] : agent_tool_environment("linux_native", entries)) {
        if (!value) removed.push_back(name);
    }
    EXPECT_EQ(removed, (std::vector<std::string>{"Path", "PATH", "path", "HOME", "PROGRAMDATA", "CODEX_HOME", "WSLENV",
                                                 "lang", "SYSTEMROOT", "OPENAI_API_KEY", "NO_COLOR"}));
}

// The tool's sign-in file, under the home it is given.
void sign_in(const fs::path& codex_home) {
    fs::create_directories(codex_home);
    std::ofstream(codex_home / "auth.json") << "{}\n";
}

// The tool on the login shell's path runs, not another "codex" on the
// application's own PATH.
TEST(CodexRun, LinuxToolGetsItsArgumentsInstructionAndOnlyTheAllowedEnvironment) {
    FakeCodex fake;
    test::SavedEnv keys[] = {test::SavedEnv("OPENAI_API_KEY"), test::SavedEnv("ANTHROPIC_API_KEY"),
                             test::SavedEnv("GITHUB_TOKEN"),   test::SavedEnv("PATH"),
                             test::SavedEnv("CODEX_HOME"),     test::SavedEnv("NO_COLOR")};
    for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN"}) ::setenv(name, "secret", 1);
    const fs::path other = fake.home() / "other-bin";
    fs::create_directories(other);
    std::ofstream(other / "codex") << "#!/bin/sh\necho 'the application PATH codex' >&2\nexit 9\n";
    fs::permissions(other / "codex", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (other.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    const fs::path home = fake.home();
    sign_in(home / ".codex");
    ::unsetenv("CODEX_HOME");
    ::setenv("NO_COLOR", "0", 1);
    fake.scenario({"signed-in"});

    const CodexRunOutcome outcome = run(linux_command(fake));
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_FALSE(outcome.output_budget_exceeded);
    for (const CodexStreamSummary* stream : {&outcome.stdout_stream, &outcome.stderr_stream}) {
        EXPECT_EQ(stream->bytes, 0u);
        EXPECT_EQ(stream->tail, "");
        EXPECT_EQ(stream->sha256, core::sha256_hex(""));
    }
    EXPECT_EQ(fake.logged("sha256"), std::vector<std::string>{core::sha256_hex(kInstruction)});
    EXPECT_EQ(fake.logged("arg"), kCodexArguments);
    EXPECT_EQ(fake.logged("cwd"), std::vector<std::string>{fake.workspace().string()});
    const auto env = fake.logged("env");
    for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN"}) {
        EXPECT_EQ(env_value(env, name), "<absent>") << name;
    }
    EXPECT_EQ(env_value(env, "HOME"), home.string());
    EXPECT_EQ(env_value(env, "NO_COLOR"), "1");
    EXPECT_TRUE(env_value(env, "PATH").starts_with(fake.tools().string() + ":")) << env_value(env, "PATH");
}

// The tools' location settings reach the tool with the values the login
// shell holds once the profile has run, in both forms: what it exports
// (Codex finds its sign-in under that CODEX_HOME), what it leaves as the
// application had it, and nothing for what it unsets; its key never.
TEST(CodexRun, LocationSettingsComeFromTheLoginShell) {
    static_assert(std::size(kToolLocationNames) == 7);
    test::SavedEnv saved[] = {test::SavedEnv("CODEX_HOME"),     test::SavedEnv("CLAUDE_CONFIG_DIR"),
                              test::SavedEnv("HERMES_HOME"),    test::SavedEnv("XDG_CONFIG_HOME"),
                              test::SavedEnv("XDG_DATA_HOME"),  test::SavedEnv("XDG_STATE_HOME"),
                              test::SavedEnv("XDG_CACHE_HOME"), test::SavedEnv(test::kProfileKey)};
    for (std::string_view name : kToolLocationNames) ::unsetenv(std::string(name).c_str());
    ::unsetenv(test::kProfileKey);
    ::setenv("XDG_DATA_HOME", "/app/data", 1);
    ::setenv("XDG_CACHE_HOME", "/app/cache", 1);
    for (bool wsl : {false, true}) {
        SCOPED_TRACE(wsl ? "WSL form" : "Linux form");
        FakeCodex fake;
        const fs::path codex_home = fake.home() / "codex place";
        sign_in(codex_home);
        fake.profile("export CODEX_HOME='" + codex_home.string() +
                     "'\nexport CLAUDE_CONFIG_DIR=/p/claude HERMES_HOME=/p/hermes XDG_CONFIG_HOME=/p/config"
                     " XDG_STATE_HOME=/p/state\nunset XDG_CACHE_HOME\nexport " +
                     test::kProfileKey + "=from-profile\n");
        fake.scenario({"signed-in"});
        auto command = build_codex_command(fake.workspace(), wsl ? kCodexWslDefault : kCodexLinuxNative, 300);
        ASSERT_TRUE(command.has_value()) << command.error();
        const CodexRunOutcome outcome = run(std::move(*command));
        EXPECT_TRUE(outcome.succeeded) << outcome.stderr_stream.tail;
        const auto env = fake.logged("env");
        EXPECT_EQ(env_value(env, "CODEX_HOME"), codex_home.string());
        EXPECT_EQ(env_value(env, "CLAUDE_CONFIG_DIR"), "/p/claude");
        EXPECT_EQ(env_value(env, "HERMES_HOME"), "/p/hermes");
        EXPECT_EQ(env_value(env, "XDG_CONFIG_HOME"), "/p/config");
        EXPECT_EQ(env_value(env, "XDG_STATE_HOME"), "/p/state");
        EXPECT_EQ(env_value(env, "XDG_DATA_HOME"), "/app/data");
        EXPECT_EQ(env_value(env, "XDG_CACHE_HOME"), "<absent>");
        EXPECT_EQ(env_value(env, test::kProfileKey), "<absent>");
    }
    // The reader keeps the known names only, each value whole.
    const std::string m = "korvanta-0a1b2c";
    const auto view =
        login_view_of("motd\n" + m + "\n/a:/b\n" + m + "\nCODEX_HOME=/x=y\n z" + std::string(1, '\0') +
                          std::string(1, '\0') + "OPENAI_API_KEY=k" + std::string(1, '\0') + "\n" + m + "\n",
                      m);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->path, "/a:/b");
    EXPECT_EQ(view->locations, (std::vector<std::pair<std::string, std::string>>{{"CODEX_HOME", "/x=y\n z"}}));
    EXPECT_FALSE(login_view_of("\n" + m + "\n/a\n" + m + "\nCODEX_HOME=/x", m)) << "no third marker line";
}

// The tool finds its sign-in through HOME, or CODEX_HOME where it is set;
// without either the double refuses as the real tool does. Without HOME
// the login shell reads no .profile, and no tool is found to start.
TEST(CodexRun, LinuxToolFindsItsSignInThroughItsHome) {
    test::SavedEnv saved[] = {test::SavedEnv("CODEX_HOME"), test::SavedEnv("OPENAI_API_KEY")};
    ::setenv("OPENAI_API_KEY", "secret", 1);
    struct Case {
        const char* name;
        bool home_signed_in;
        bool codex_home_signed_in;  // CODEX_HOME set when true
        bool unset_home;
        const char* refusal;  // in the standard-error tail; nullptr: the run succeeds
    };
    const Case cases[] = {
        {"sign-in under HOME", true, false, false, nullptr},
        {"sign-in under CODEX_HOME", false, true, false, nullptr},
        {"no sign-in file", false, false, false, "login"},
        {"no HOME", true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodex fake;
        const fs::path home = fake.home();
        if (c.home_signed_in) sign_in(home / ".codex");
        ::unsetenv("CODEX_HOME");
        if (c.codex_home_signed_in) {
            sign_in(home / "codex-home");
            ::setenv("CODEX_HOME", (home / "codex-home").c_str(), 1);
        }
        if (c.unset_home) {
            ::unsetenv("HOME");
            auto refused = build_codex_command(fake.workspace(), kCodexLinuxNative, 300);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), arena_msg::kNotOnLoginPath);
            continue;
        }
        fake.scenario({"signed-in"});
        const CodexRunOutcome outcome = run(linux_command(fake));
        EXPECT_EQ(outcome.succeeded, c.refusal == nullptr) << outcome.stderr_stream.tail;
        if (c.refusal != nullptr) EXPECT_NE(outcome.stderr_stream.tail.find(c.refusal), std::string::npos);
        EXPECT_EQ(env_value(fake.logged("env"), "OPENAI_API_KEY"), "<absent>");
    }
}

TEST(CodexRun, StreamsAreCountedHashedAndTailedAsWritten) {
    FakeCodex fake;
    fake.scenario({"out 262144", "err 262144"});
    const CodexRunOutcome outcome = run(linux_command(fake));
    EXPECT_TRUE(outcome.succeeded) << "524288 bytes in all are within the budget";
    EXPECT_FALSE(outcome.output_budget_exceeded);
    const std::pair<const CodexStreamSummary*, const char*> streams[] = {{&outcome.stdout_stream, "codex-stdout"},
                                                                         {&outcome.stderr_stream, "codex-stderr"}};
    for (const auto& [summary, file] : streams) {
        const std::string written = fake.written(file);
        ASSERT_EQ(written.size(), 262144u) << file;
        EXPECT_EQ(summary->bytes, 262144u) << file;
        EXPECT_EQ(summary->sha256, fake.written_digest(file)) << file;
        EXPECT_EQ(summary->tail, core::utf8_lossy(written.substr(written.size() - kCodexTailBytes))) << file;
    }
}

TEST(CodexRun, TailWindowStartingInsideACharacterBeginsWithReplacement) {
    FakeCodex fake;
    fake.scenario({"out-cut-char"});
    const CodexRunOutcome outcome = run(linux_command(fake));
    EXPECT_EQ(outcome.stdout_stream.bytes, 4097u);
    EXPECT_EQ(outcome.stdout_stream.tail, kReplacement + std::string(4095, 'a'));
}

TEST(CodexRun, OutputBudgetCountsBothStreamsTogether) {
    struct Case {
        std::vector<std::string> steps;
        const char* why;
    };
    const Case cases[] = {
        {{"out 262144", "err 262145"}, "one byte past the budget, the tool ending by itself"},
        {{"out 300000", "err 300000"}, "neither stream alone is over the budget"},
        {{"flood 1073741824"}, "a flood is stopped long before its end"},
    };
    for (const Case& c : cases) {
        FakeCodex fake;
        fake.scenario(c.steps);
        const CodexRunOutcome outcome = run(linux_command(fake));
        EXPECT_TRUE(outcome.output_budget_exceeded) << c.why;
        EXPECT_FALSE(outcome.succeeded) << c.why;
        EXPECT_FALSE(outcome.timed_out) << c.why;
        EXPECT_GT(outcome.stdout_stream.bytes + outcome.stderr_stream.bytes, kCodexOutputBudgetBytes) << c.why;
        EXPECT_LT(outcome.stdout_stream.bytes, 1073741824u) << c.why;
    }
}

// The login shell reads the person's profile and gives only the path, in
// both forms: what the profile prints is not counted, hashed or tailed as
// the tool's (600 KB of it would pass the budget; the old fixed marker line
// is no marker), its change of folder, its exported key and its reading of
// standard input never reach the tool, which works in its workspace on its
// whole instruction, and what it leaves running goes with the run. A
// profile that execs another shell starts no tool, and the run's refusal
// names the login shell.
TEST(CodexRun, TheProfileGivesOnlyThePathAndLeavesNothing) {
    const test::TempDir scratch{"kvh-profile"};
    const test::ProfileTraces traces{scratch.file("read"), scratch.file("jobs")};
    test::SavedEnv key{test::kProfileKey};
    ::unsetenv(test::kProfileKey);
    for (const test::LoginProfile& profile : test::hostile_login_profiles(traces)) {
        // A profile that sleeps delays every login shell: the person's choice.
        if (profile.sleeps) continue;
        for (bool wsl : {false, true}) {
            SCOPED_TRACE(std::string(profile.name) + (wsl ? ", WSL form" : ", Linux form"));
            // Text on this process's input: a login shell handed it would read it.
            const test::CallerInputWithText input;
            ASSERT_TRUE(input.replaced());
            fs::remove(traces.read);
            fs::remove(traces.jobs);
            fs::remove_all(test::profile_elsewhere(traces));
            FakeCodex fake;
            fake.profile(profile.text);
            fake.scenario({"file made-by-codex", "out 1000", "err-text done"});
            auto command = build_codex_command(fake.workspace(), wsl ? kCodexWslDefault : kCodexLinuxNative, 300);
            if (!profile.reaches_tool) {
                if (!wsl) {
                    ASSERT_FALSE(command.has_value());
                    EXPECT_TRUE(command.error().starts_with("Le shell de connexion (sh -lc)")) << command.error();
                    continue;
                }
                ASSERT_TRUE(command.has_value()) << command.error();
                const CodexRunOutcome outcome = run(std::move(*command));
                EXPECT_FALSE(outcome.succeeded);
                EXPECT_FALSE(outcome.tool_reached);
                auto judged = judge_codex_outcome(outcome);
                ASSERT_FALSE(judged.has_value());
                EXPECT_TRUE(judged.error().starts_with("Le shell de connexion (sh -lc)")) << judged.error();
                EXPECT_TRUE(fake.logged("cwd").empty()) << "no tool ran";
                continue;
            }
            ASSERT_TRUE(command.has_value()) << command.error();
            const CodexRunOutcome outcome = run(std::move(*command));
            EXPECT_TRUE(outcome.succeeded) << outcome.stderr_stream.tail;
            EXPECT_FALSE(outcome.output_budget_exceeded);
            EXPECT_EQ(outcome.stdout_stream.bytes, 1000u);
            EXPECT_EQ(outcome.stdout_stream.sha256, fake.written_digest("codex-stdout"));
            EXPECT_EQ(outcome.stdout_stream.tail, core::utf8_lossy(fake.written("codex-stdout")));
            EXPECT_EQ(outcome.stderr_stream.bytes, 4u);
            EXPECT_EQ(outcome.stderr_stream.tail, "done");
            EXPECT_EQ(fake.logged("sha256"), std::vector<std::string>{core::sha256_hex(kInstruction)});
            EXPECT_EQ(fake.logged("cwd"), std::vector<std::string>{fake.workspace().string()});
            EXPECT_EQ(env_value(fake.logged("env"), test::kProfileKey), "<absent>");
            EXPECT_TRUE(fs::exists(fake.workspace() / "made-by-codex"));
            EXPECT_FALSE(fs::exists(test::profile_elsewhere(traces) / "made-by-codex"));
            EXPECT_FALSE(fs::exists(fake.workspace().parent_path() / kCodexInstructionFile)) << "removed after the run";
            EXPECT_FALSE(test::file_text(traces.read).empty()) << "the login shell read the profile";
            EXPECT_FALSE(test::profile_read_caller_input(traces.read)) << "a login shell read the run's input";
            for (int pid : test::profile_job_pids(traces.jobs)) EXPECT_TRUE(test::process_ended(pid)) << pid;
        }
    }
}

// What a profile does around the tool's lookup changes nothing, in both
// forms: a silenced or redirected standard error (the marker on standard
// output is enough), a last line with no end, functions named after the
// commands the launch uses, a relative path entry ahead of the tool's
// folder (what is planted there in the workspace never runs, and the tool
// gets only the absolute entries), and a tool whose folder holds "=".
TEST(CodexRun, WhatTheProfileDoesAroundTheLookupChangesNothing) {
    const test::TempDir scratch{"kvh-profile"};
    const fs::path planted_trace = scratch.file("planted");
    const std::string planted = "#!/bin/sh\necho \"$0\" >> '" + planted_trace.string() + "'\n";
    const struct {
        const char* name;
        std::string profile;
        bool tool_stderr_kept = true;
        std::string tools_name = "tools";
    } cases[] = {
        {"a silenced standard error", "exec 2>/dev/null\n", false},
        {"a redirected standard error", "exec 2>>'" + scratch.file("log").string() + "'\n", false},
        {"a last line with no end", "printf motd; printf motd >&2\n"},
        {"functions named after the launch's commands",
         "command() { :; }\nprintf() { :; }\ntimeout() { :; }\ncd() { :; }\nwslpath() { :; }\n"},
        {"a relative entry first", "export PATH=\"bin:.:$PATH:relative\"\n"},
        {"a tool folder holding =", "", true, "tools=a=b"},
    };
    for (const auto& c : cases) {
        for (bool wsl : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (wsl ? ", WSL form" : ", Linux form"));
            fs::remove(planted_trace);
            FakeCodex fake(c.tools_name);
            fake.profile(c.profile);
            fs::create_directories(fake.workspace() / "bin");
            for (const char* name : {"bin/codex", "bin/timeout", "bin/env", "codex", "timeout", "env"}) {
                std::ofstream(fake.workspace() / name) << planted;
                fs::permissions(fake.workspace() / name, fs::perms::owner_all);
            }
            fake.scenario({"out 1000", "err-text done"});
            auto command = build_codex_command(fake.workspace(), wsl ? kCodexWslDefault : kCodexLinuxNative, 300);
            if (!command) {
                ADD_FAILURE() << command.error();
                continue;
            }
            const CodexRunOutcome outcome = run(std::move(*command));
            EXPECT_TRUE(outcome.succeeded) << outcome.exit_code << " " << outcome.stderr_stream.tail;
            EXPECT_TRUE(outcome.tool_reached);
            EXPECT_EQ(outcome.stdout_stream.bytes, 1000u);
            EXPECT_EQ(outcome.stdout_stream.sha256, fake.written_digest("codex-stdout"));
            EXPECT_EQ(outcome.stderr_stream.tail, c.tool_stderr_kept || !wsl ? "done" : "");
            EXPECT_EQ(fake.logged("cwd"), std::vector<std::string>{fake.workspace().string()});
            const std::string path = env_value(fake.logged("env"), "PATH");
            EXPECT_TRUE(path.starts_with(fake.tools().string() + ":")) << path;
            for (std::string_view entry : core::split_fields(path, ':')) EXPECT_TRUE(entry.starts_with('/')) << path;
            EXPECT_EQ(test::file_text(planted_trace), "") << "a planted program ran";
        }
    }
}

// Nothing of the workspace runs as the tool, in both forms and with sh as
// dash and as bash: a profile that leaves no absolute path entry finds no
// tool (what is planted in the workspace never runs) and both forms say so
// alike; a location setting that is relative, inside the workspace (also
// through a link) or holds ".." does not reach the tool, which finds its
// sign-in in its default place; a profile that silences standard output
// gets one answer, and no run of it succeeds.
TEST(CodexRun, NothingOfTheWorkspaceRunsAsTheTool) {
    // What a launch answers: its command's refusal, or its run and the run's.
    struct Answer {
        bool started = false;
        CodexRunOutcome outcome;
        std::string refusal;
    };
    const auto answer = [](const FakeCodex& fake, std::string_view environment) {
        Answer a;
        auto command = build_codex_command(fake.workspace(), environment, 300);
        if (!command) {
            a.refusal = command.error();
            return a;
        }
        a.started = true;
        a.outcome = run(std::move(*command));
        if (auto judged = judge_codex_outcome(a.outcome); !judged) a.refusal = judged.error();
        return a;
    };
    const test::TempDir scratch{"kvh-profile"};
    const fs::path planted_trace = scratch.file("planted");
    const std::string planted = "#!/bin/sh\necho \"$0\" >> '" + planted_trace.string() + "'\n";
    test::SavedEnv saved_codex_home{"CODEX_HOME"};
    ::unsetenv("CODEX_HOME");
    const struct {
        const char* name;
        std::function<std::string(const FakeCodex&)> value;
    } locations[] = {
        {"a relative CODEX_HOME", [](const FakeCodex&) { return std::string("codex-home"); }},
        {"a CODEX_HOME in the workspace",
         [](const FakeCodex& fake) { return (fake.workspace() / ".codex-home").string(); }},
        {"a CODEX_HOME in the workspace through a link",
         [](const FakeCodex& fake) {
             fs::create_directory_symlink(fake.workspace(), fake.home() / "into-workspace");
             return (fake.home() / "into-workspace" / "codex-home").string();
         }},
        {"a CODEX_HOME with ..",
         [](const FakeCodex& fake) { return (fake.workspace() / ".." / "codex-home").string(); }},
    };
    for (const char* shell : test::kLoginShells) {
        const test::LoginShellAs sh(shell);
        for (bool wsl : {false, true}) {
            const std::string form = std::string(wsl ? ", WSL form" : ", Linux form") + ", sh as " + shell;
            const std::string_view environment = wsl ? kCodexWslDefault : kCodexLinuxNative;
            for (const char* profile : test::kPathsWithNoAbsoluteEntry) {
                SCOPED_TRACE(profile + form);
                fs::remove(planted_trace);
                FakeCodex fake;
                fake.profile(profile);
                fs::create_directories(fake.workspace() / "bin");
                for (const char* name : {"bin/codex", "codex"}) {
                    std::ofstream(fake.workspace() / name) << planted;
                    fs::permissions(fake.workspace() / name, fs::perms::owner_all);
                }
                fake.scenario({"out 1000"});
                const Answer a = answer(fake, environment);
                EXPECT_EQ(a.started, wsl) << "natively the login shell's path finds nothing";
                if (a.started) EXPECT_FALSE(a.outcome.tool_reached);
                EXPECT_EQ(a.refusal, arena_msg::kNotOnLoginPath);
                EXPECT_EQ(test::file_text(planted_trace), "") << "a planted program ran";
                EXPECT_TRUE(fake.logged("cwd").empty()) << "no tool ran";
            }
            for (const auto& location : locations) {
                SCOPED_TRACE(location.name + form);
                FakeCodex fake;
                sign_in(fake.home() / ".codex");
                fake.profile("export CODEX_HOME='" + location.value(fake) + "'\n");
                fake.scenario({"signed-in"});
                const Answer a = answer(fake, environment);
                EXPECT_TRUE(a.outcome.succeeded && a.refusal.empty()) << a.refusal << a.outcome.stderr_stream.tail;
                EXPECT_EQ(env_value(fake.logged("env"), "CODEX_HOME"), "<absent>");
            }
            SCOPED_TRACE("a silenced standard output" + form);
            FakeCodex fake;
            fake.profile("exec >/dev/null\n");
            fake.scenario({"out 1000"});
            const Answer a = answer(fake, environment);
            EXPECT_EQ(a.refusal, login_shell_silenced_text());
            if (a.started) EXPECT_TRUE(a.outcome.output_silenced && !a.outcome.succeeded);
        }
    }
    // The rule itself, natively: only an absolute path outside the workspace.
    const test::TempDir dir{"kvh-location"};
    fs::create_directories(dir.path() / "ws" / "sub");
    fs::create_directory_symlink(dir.path() / "ws", dir.path() / "link");
    const fs::path ws = dir.path() / "ws";
    const std::pair<std::string, bool> rows[] = {
        {(dir.path() / "codex").string(), true},        {(dir.path() / "wsx").string(), true},
        {ws.string(), false},                            {(ws / "sub").string() + "/", false},
        {(dir.path() / "link" / "new").string(), false}, {(ws / "." / "x").string(), false},
        {"relative", false},                             {"", false},
    };
    for (const auto& [value, taken] : rows) EXPECT_EQ(location_taken(value, ws), taken) << value;
    EXPECT_TRUE(location_taken((ws / "sub").string(), {})) << "no workspace: any absolute path";
}

// In the WSL form only the launch script's own refusals carry its code and
// its reason (the workspace, the path): a profile that exits 125 or 127 is
// the login shell's end, not a missing workspace or tool. The profile runs
// in the workspace once the stand-in has entered it.
TEST(CodexRun, OnlyTheLaunchScriptsOwnRefusalCarriesItsCode) {
    struct Case {
        const char* name;
        std::string profile;
        bool remove_tool;
        int exit_code;
        int launch_refused;
        std::string refusal;
    };
    const Case cases[] = {
        {"a profile's exit 125", "exit 125\n", false, 125, 0, login_shell_ended_text(125)},
        {"a profile's exit 127", "exit 127\n", false, 127, 0, login_shell_ended_text(127)},
        {"the workspace gone", "rmdir \"$PWD\"\n", false, kToolFolderUnreachable, kToolFolderUnreachable,
         std::string(arena_msg::kFolderUnreachable)},
        {"the instruction gone", "rm -- \"$PWD/../" + std::string(kCodexInstructionFile) + "\"\n", false,
         kToolFolderUnreachable, kToolFolderUnreachable, std::string(arena_msg::kFolderUnreachable)},
        {"no tool on the path", "", true, kToolNotOnPath, kToolNotOnPath, std::string(arena_msg::kNotOnLoginPath)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodex fake;
        fake.profile(c.profile);
        auto command = build_codex_command(fake.workspace(), kCodexWslDefault, 300);
        ASSERT_TRUE(command.has_value()) << command.error();
        if (c.remove_tool) fs::remove(fake.tools() / "codex");
        const CodexRunOutcome outcome = run(std::move(*command));
        EXPECT_FALSE(outcome.tool_reached);
        EXPECT_EQ(outcome.exit_code, c.exit_code);
        EXPECT_EQ(outcome.launch_refused, c.launch_refused);
        const auto judged = judge_codex_outcome(outcome);
        ASSERT_FALSE(judged.has_value());
        EXPECT_EQ(judged.error(), c.refusal);
        EXPECT_TRUE(fake.logged("cwd").empty()) << "no tool ran";
    }
}

// The tool starts with the application's umask and soft open-file limit
// in both forms, whatever the profile set; in the WSL form the limit goes
// no higher than the login shell's hard one.
TEST(CodexRun, TheToolStartsWithTheApplicationsMaskAndFileLimit) {
    const StartSettings settings(027, 700);
    const std::string files = StartSettings::files();
    const struct {
        const char* name;
        std::string profile;
        std::string wsl_files;
    } rows[] = {
        {"the profile's own", "umask 077\nulimit -S -n 200\n", files},
        {"a lower hard limit", "umask 077\nulimit -S -n 200\nulimit -H -n 300\n", "300"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string said[2];
        for (bool wsl : {false, true}) {
            FakeCodex fake;
            fake.profile(row.profile);
            fs::remove(fake.tools() / "codex");
            std::ofstream(fake.tools() / "codex")
                << "#!/bin/sh\ncat >/dev/null\nprintf 'umask %s files %s' \"$(umask)\" \"$(ulimit -n)\"\n";
            fs::permissions(fake.tools() / "codex", fs::perms::owner_all);
            auto command = build_codex_command(fake.workspace(), wsl ? kCodexWslDefault : kCodexLinuxNative, 300);
            ASSERT_TRUE(command.has_value()) << command.error();
            const CodexRunOutcome outcome = run(std::move(*command));
            EXPECT_TRUE(outcome.succeeded) << outcome.exit_code << " " << outcome.stderr_stream.tail;
            said[wsl] = outcome.stdout_stream.tail;
        }
        EXPECT_EQ(said[0], "umask 0027 files " + files) << "natively";
        EXPECT_EQ(said[1], "umask 0027 files " + row.wsl_files) << "in the WSL form";
    }
}

// A login shell that has not reached the tool within its limit is
// refused alike in both forms, with the words of the native form; in the
// WSL form the run's tree goes and no tool starts. A marker on either
// stream before the limit lifts it; none stops the run there.
TEST(CodexRun, TheLoginShellHasOneLimitInBothForms) {
    EXPECT_EQ(login_shell_timeout_text(kLoginShellLimit),
              "Le shell de connexion (sh -lc) n'a pas répondu en 20 s : vérifie ton ~/.profile.");
    const std::string late = "Le shell de connexion (sh -lc) n'a pas répondu en 1 s : vérifie ton ~/.profile.";
    {
        const test::TempDir scratch{"kvh-profile"};
        const fs::path jobs = scratch.file("jobs");
        FakeCodex fake;
        fake.profile("echo $$ >> '" + jobs.string() + "'\n/usr/bin/sleep 20 &\necho $! >> '" + jobs.string() +
                     "'\nwait\n");
        fake.scenario({"out 10"});
        const auto native = login_shell_view(500ms);
        ASSERT_FALSE(native.has_value());
        EXPECT_TRUE(native.error().timed_out);
        EXPECT_EQ(native.error().text, late);
        for (int pid : test::profile_job_pids(jobs)) EXPECT_TRUE(test::process_ended(pid)) << pid;
        auto command = build_codex_command(fake.workspace(), kCodexWslDefault, 300);
        ASSERT_TRUE(command.has_value()) << command.error();
        fs::remove(jobs);
        auto refused = run_codex_process(std::move(*command), kInstruction, 300s, {.login_shell_limit = 500ms});
        ASSERT_FALSE(refused.has_value()) << "the tool started after the profile's sleep";
        EXPECT_EQ(refused.error(), late);
        EXPECT_TRUE(fake.logged("cwd").empty()) << "no tool ran";
        EXPECT_FALSE(fs::exists(fake.workspace().parent_path() / kCodexInstructionFile));
        const std::vector<int> pids = test::profile_job_pids(jobs);
        EXPECT_EQ(pids.size(), 2u) << "the login shell and its sleep";
        for (int pid : pids) EXPECT_TRUE(test::process_ended(pid)) << pid;
    }
    const std::string m = "korvanta-0a1b2c";
    const struct {
        const char* name;
        std::string script;
        bool refused;
        bool silenced = false;  // the tool started, its standard output lost
    } rows[] = {
        {"the marker on standard output", "printf '\\n%s\\n' " + m + "; sleep 2; echo done", false},
        {"the marker on standard error only", "printf '\\n%s\\n' " + m + " >&2; sleep 2; echo done", false, true},
        {"no marker", "sleep 600", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Past the bound a run not stopped by it meets its deadline.
        auto outcome = run_codex_process({test::shell(row.script), m}, kInstruction, 0s,
                                         {.deadline_grace = 8s, .login_shell_limit = 1s});
        ASSERT_EQ(outcome.has_value(), !row.refused) << (outcome ? "reached the deadline" : outcome.error());
        if (row.refused) {
            EXPECT_EQ(outcome.error(), late);
        } else {
            EXPECT_EQ(outcome->succeeded, !row.silenced) << outcome->stderr_stream.tail;
            EXPECT_EQ(outcome->tool_reached, !row.silenced);
            EXPECT_EQ(outcome->output_silenced, row.silenced);
        }
    }
}

// A job the tool leaves with its streams closed holds nothing open, and
// still goes when the tool ends on its own.
TEST(CodexRun, AJobLeftWithClosedStreamsGoesAtTheEnd) {
    test::TempDir dir{"kvh-arena-codex"};
    const fs::path pid_file = dir.file("job");
    const auto outcome =
        run({test::shell("cat >/dev/null; sleep 300 <&- >&- 2>&- & echo $! > '" + pid_file.string() + "'")});
    EXPECT_TRUE(outcome.succeeded);
    const std::vector<int> pids = test::profile_job_pids(pid_file);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(test::process_ended(pids[0]));
}

// A marked stream is the tool's from the first marker line on, wherever the
// reads cut it; before it, nothing is counted.
TEST(CodexRun, MarkedStreamsBeginAfterTheFirstMarkerLine) {
    const std::string line_marker = "korvanta-0a1b2c";
    const std::string marker = line_marker + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // each its own write, a pause between them
        bool marked;
        std::string tool;  // what is the tool's
        bool reached;
    };
    const Case cases[] = {
        {"a banner first", {"motd 7.7.7\n" + marker + "tool 1"}, true, "tool 1", true},
        {"the marker cut in two", {"motd 7.7.7\nkorvanta-0a", "1b2c\ntool 2"}, true, "tool 2", true},
        {"the line end alone", {"motd\n" + marker.substr(0, marker.size() - 1), "\n", "tool 3"}, true, "tool 3", true},
        {"after a line with no end", {"motd", "\n" + marker + "tool 5"}, true, "tool 5", true},
        {"inside a line", {"motd" + marker + "tool 6"}, true, "", false},
        {"inside a line, cut before it", {std::string(40, 'y') + "x" + line_marker, "\ntool 7"}, true, "", false},
        {"a later marker is the tool's", {marker + "a", marker}, true, "a" + marker, true},
        {"no marker", {"motd 7.7.7\n", "korvanta-0a1b2c "}, true, "", false},
        {"another marker", {"korvanta-tool-output-begins\ntool 4"}, true, "", false},
        {"not marked", {"motd 7.7.7\n" + marker}, false, "motd 7.7.7\n" + marker, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&c, fd = fds[1]] {
            for (const std::string& bytes : c.writes) {
                EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
                std::this_thread::sleep_for(50ms);
            }
            ::close(fd);
        });
        CodexOutputShare share;
        const CodexStreamSummary summary = read_codex_output(share, fds[0], -1, c.marked ? line_marker : "");
        writer.join();
        EXPECT_EQ(summary.tail, c.tool);
        EXPECT_EQ(summary.bytes, c.tool.size());
        EXPECT_EQ(share.bytes.load(), c.tool.size());
        EXPECT_EQ(summary.sha256, core::sha256_hex(c.tool));
        EXPECT_EQ(summary.tool_reached, c.reached);
    }
}

TEST(CodexRun, ToolOutputOfCapturedBytes) {
    const std::string line_marker = "korvanta-0a1b2c";
    const std::string marker = line_marker + "\n";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"motd 7.7.7\n" + marker + "codex-cli 0.50.0\n", "codex-cli 0.50.0\n"},
        {"motd\n" + marker, ""},
        {"motd" + marker, std::nullopt},
        {marker + marker, marker},
        {"motd 7.7.7\n", std::nullopt},
        {line_marker, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bytes, tool] : cases) {
        SCOPED_TRACE(bytes);
        const auto found = tool_output_of(bytes, line_marker);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, tool);
    }
}

// Every reader of a marker (the tool's captured output, its streamed output,
// the login shell's path) takes a marker line by the same rule: alone on
// its line, at the start or after a line end.
TEST(MarkerReaders, OneRuleForEveryReader) {
    const std::string m = "korvanta-0a1b2c";
    const struct {
        const char* name;
        std::string before;
        bool found;
    } rows[] = {
        {"at the start", "", true},
        {"after a line", "motd 7.7.7\n", true},
        {"inside a line", "motd 7.7.7 ", false},
        {"right after a line's text", "motd", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string captured = row.before + m + "\ntool 1\n";
        const auto tool = tool_output_of(captured, m);
        EXPECT_EQ(tool ? std::optional<std::string>(*tool) : std::nullopt,
                  row.found ? std::optional<std::string>("tool 1\n") : std::nullopt);
        EXPECT_EQ(login_path_of(row.before + m + "\n/a:/b\n" + m + "\n", m),
                  row.found ? std::optional<std::string>("/a:/b") : std::nullopt);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], captured.data(), captured.size()), static_cast<ssize_t>(captured.size()));
        ::close(fds[1]);
        CodexOutputShare share;
        const CodexStreamSummary summary = read_codex_output(share, fds[0], -1, m);
        EXPECT_EQ(summary.tool_reached, row.found);
        EXPECT_EQ(summary.tail, row.found ? "tool 1\n" : "");
    }
}

// What a tool that did not do its work said, as a refusal quotes it, and
// whether that is a missing sign-in.
// The sign-in rule takes the tools' words for a missing sign-in only as
// words of their own.
TEST(ToolSaid, LastLinesAndTheSignInRule) {
    const auto said = [](std::string err, std::string out = "") {
        CodexRunOutcome outcome;
        outcome.stderr_stream.tail = std::move(err);
        outcome.stdout_stream.tail = std::move(out);
        return tool_last_lines(outcome);
    };
    EXPECT_EQ(said("a\nb\n\n  c  \nd\n"), "b / c / d");
    EXPECT_EQ(said("", "{\"type\":\"error\"}\n"), "{\"type\":\"error\"}") << "standard output when error is silent";
    EXPECT_EQ(said("\x1b[31mred\x1b[0m\r\n"), "[31mred[0m") << "control characters dropped";
    EXPECT_EQ(said(" \n\t\n"), "");
    const std::string cut = said(std::string(kToolSaidBytes, 'x') + "\xC3\xA9" + "z");
    EXPECT_EQ(cut, std::string(kToolSaidBytes - 3, 'x') + "\xC3\xA9" + "z") << "the first bytes go";
    EXPECT_EQ(said("\xC3\xA9" + std::string(kToolSaidBytes - 1, 'x')), std::string(kToolSaidBytes - 1, 'x'))
        << "no half character";
    const std::pair<const char*, bool> rows[] = {
        {"codex: not logged in; run codex login first", true},
        {"Error: 401 Unauthorized", true},
        {"Please log in with `claude /login`", true},
        {"Not signed in. Run hermes setup.", true},
        {"AUTHENTICATION failed", true},
        {"Authorization required", true},
        {"error: the sandbox refused to start", false},
        // Words inside other words, numbers inside other numbers.
        {"stalled after 14010 ms (see the changelog in docs)", false},
        {"blogging in progress; catalogue of 4012 items; reauthorizer", false},
        {"stream disconnected before completion", false},
        {"", false},
    };
    for (const auto& [text, sign_in] : rows) EXPECT_EQ(says_sign_in_missing(text), sign_in) << text;
}

// A tool that never reads its instruction runs out of time at the deadline,
// the instruction still unwritten (more than a pipe holds).
TEST(CodexRun, AToolThatNeverTakesItsInstructionRunsOutOfTime) {
    const std::string instruction(1 << 20, 'i');
    auto outcome = run_codex_process({test::shell("exec sleep 600")}, instruction, 0s, {.deadline_grace = 1s});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_FALSE(outcome->succeeded);
}

TEST(CodexRun, HostDeadlineStopsTheToolAndWhatItStarted) {
    // Budget 0 and a four-second grace: the host's deadline comes first,
    // after a busy machine has had the time to start the grandchild.
    for (const char* first : {"sleep 0", "ignore-term"}) {
        FakeCodex fake;
        fake.scenario({first, "grandchild 600", "sleep 600"});
        const CodexRunOutcome outcome = run(linux_command(fake, 0), 0s, {.deadline_grace = 4s});
        EXPECT_TRUE(outcome.timed_out) << first;
        EXPECT_FALSE(outcome.succeeded) << first;
        EXPECT_FALSE(outcome.output_budget_exceeded) << first;
        const auto grandchild = fake.logged("grandchild");
        ASSERT_EQ(grandchild.size(), 1u) << first;
        const std::string stat = test::file_text("/proc/" + grandchild[0] + "/stat");
        EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << first << ": " << stat;
    }
}

TEST(CodexRun, GrandchildHoldingTheStreamsIsStoppedAfterTheDrainLimit) {
    FakeCodex fake;
    fake.scenario({"err-text started", "grandchild 600"});
    const CodexRunOutcome outcome = run(linux_command(fake), 300s, {.drain_limit = 500ms});
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.stderr_stream.tail, "started");
    const auto grandchild = fake.logged("grandchild");
    ASSERT_EQ(grandchild.size(), 1u);
    const std::string stat = test::file_text("/proc/" + grandchild[0] + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST(CodexRun, WslFormRunsTheToolUnderTimeout) {
    // The wrapper stops the tool at its budget: TERM (exit 124), or KILL
    // five seconds later for a tool that ignores TERM. Four seconds leave a
    // busy machine the time to start the tool and let it log what it got.
    for (const char* first : {"sleep 600", "ignore-term"}) {
        FakeCodex fake;
        fake.scenario({first, "sleep 600"});
        const CodexRunOutcome outcome = run(wsl_command(fake, 4), 4s);
        EXPECT_TRUE(outcome.timed_out) << first;
        EXPECT_FALSE(outcome.succeeded) << first;
        EXPECT_EQ(fake.logged("arg"), kCodexArguments) << first;
        EXPECT_EQ(fake.logged("cwd"), std::vector<std::string>{fake.workspace().string()}) << first;
        EXPECT_EQ(fake.logged("sha256"), std::vector<std::string>{core::sha256_hex(kInstruction)}) << first;
        EXPECT_EQ(env_value(fake.logged("env"), "NO_COLOR"), "1") << first;
    }
    FakeCodex fake;
    fake.scenario({"exit 124"});
    EXPECT_TRUE(run(wsl_command(fake, 300)).timed_out) << "the wrapper's exit code alone";
}

TEST(CodexRun, FailuresToStartOrToTakeTheInstruction) {
    test::TempDir dir{"kvh-arena-codex"};
    auto missing = run_codex_process({test::command_of(dir.file("absent").string())}, kInstruction, 300s);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Codex CLI ne peut pas demarrer: le programme « absent » est introuvable");
    std::ofstream(dir.file("plain")) << "#!/bin/sh\n";
    auto plain = run_codex_process({test::command_of(dir.file("plain").string())}, kInstruction, 300s);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "Codex CLI ne peut pas demarrer: le programme « plain » n'est pas exécutable");
    // A tool that ends at once without reading a large instruction.
    auto closed = run_codex_process({test::shell("exec 0<&-; exit 0")}, std::string(1 << 20, 'x'), 300s);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), "Instruction Codex indisponible: le programme « codex » a fermé son entrée");
}

TEST(ArenaFolders, RootIsMadeOnceAndMustBeAPlainFolder) {
    test::TempDir dir{"kvh-arena-root"};
    const fs::path root = dir.path() / "data" / std::string(kArenaRunsFolderName);
    ASSERT_TRUE(ensure_arena_root(root).has_value());
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(ensure_arena_root(root).has_value());

    fs::create_symlink(root, dir.file("link"));
    std::ofstream(dir.file("file")) << "x";
    for (const char* name : {"link", "file"}) {
        auto refused = ensure_arena_root(dir.file(name));
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error(), "La racine Vodavarur Arena n'est pas fiable.") << name;
    }
    auto blocked = ensure_arena_root(dir.path() / "file" / "root");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(),
              "Creation de la racine Vodavarur Arena impossible: « root » est hors d'atteinte : un élément de son "
              "chemin n'est pas un dossier");

    auto runs = arena_runs_root();
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(runs->filename(), kArenaRunsFolderName);
}

TEST(ArenaFolders, RunFolderMustBeNewAndItsRemovalFollowsNoLink) {
    test::TempDir dir{"kvh-arena-run"};
    const fs::path run = dir.path() / "root" / "run-1";
    ASSERT_TRUE(create_arena_workspace(run).has_value());
    std::ofstream(dir.file("file")) << "x";
    for (const fs::path& taken : {run, dir.file("file")}) {
        auto refused = create_arena_workspace(taken);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Le workspace Vodavarur Arena doit etre neuf.");
    }

    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "secret.txt") << "keep";
    std::ofstream(outside / "folder" / "inner.txt") << "keep";
    fs::create_directories(run / "workspace" / "deep");
    std::ofstream(run / "workspace" / "game.js") << "x";
    fs::create_symlink(outside / "secret.txt", run / "workspace" / "file-link");
    fs::create_symlink(outside / "folder", run / "workspace" / "deep" / "folder-link");
    ASSERT_TRUE(remove_arena_workspace(run).has_value());
    EXPECT_FALSE(test::exists_no_follow(run));
    EXPECT_EQ(test::file_text(outside / "secret.txt"), "keep");
    EXPECT_EQ(test::file_text(outside / "folder" / "inner.txt"), "keep");
}

}  // namespace
}  // namespace workstack_arena_runner_test
}  // namespace korvanta::workstacks
