#include "workstacks/agent_cli_probes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/process_runner.hpp"
#include "support/login_profiles.hpp"
#include "support/proc_scan.hpp"
#include "support/test_support.hpp"
#include "workstacks/login_shell.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace korvanta::workstacks {
extern const std::string_view kAgentToolScript;
namespace agent_cli_probes_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The limit where a tool must run out of time, and the one where none may
// (a loaded machine under the sanitizers can take a second to start one).
constexpr std::chrono::seconds kLimit{2};
constexpr std::chrono::seconds kRoomyLimit{8};
const std::string kDot = " \xC2\xB7 ";

// A folder of fake tools that is the login shell's whole path: HOME's
// .profile sets PATH to it alone, so no tool of the host can answer. The
// test process keeps its own PATH (sh and the WSL stand-in are found).
class FakeTools {
public:
    FakeTools() {
        fs::create_directories(tools());
        fs::create_directories(home());
        std::ofstream(home() / ".profile") << "export PATH='" << tools().string() << "'\n";
        ::setenv("HOME", home().c_str(), 1);
    }

    // Installs each name with its scenario line ("" for the default).
    void install(std::initializer_list<std::pair<const char*, const char*>> tools_and_behaviours) {
        std::ofstream scenario(tools() / "agent-cli-scenario", std::ios::trunc);
        for (const auto& [name, behaviour] : tools_and_behaviours) {
            fs::create_symlink(fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin/agent-cli", tools() / name);
            if (*behaviour != '\0') scenario << name << ' ' << behaviour << '\n';
        }
    }
    // Lines run after the path is set.
    void profile(const std::string& text) const { std::ofstream(home() / ".profile", std::ios::app) << text; }
    void reset() {
        for (std::string_view name : kAgentCliNames) fs::remove(tools() / name);
        fs::remove(tools() / "agent-cli-log");
    }
    std::string log() const { return test::file_text(tools() / "agent-cli-log"); }
    fs::path tools() const { return dir_.path() / "tools"; }
    fs::path home() const { return dir_.path() / "home"; }

private:
    test::TempDir dir_{"kvh-agent-cli"};
    test::SavedEnv saved_home_{"HOME"};
};

std::string status_of(const CapabilityCandidate& candidate) { return candidate.evidence.value("status", ""); }

std::vector<std::string> ids_of(const std::vector<CapabilityCandidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate.id);
    return ids;
}

const CapabilityCandidate& find(const std::vector<CapabilityCandidate>& candidates, std::string_view id) {
    static const CapabilityCandidate none;
    for (const auto& candidate : candidates) {
        if (candidate.id == id) return candidate;
    }
    ADD_FAILURE() << "no candidate " << id;
    return none;
}

const std::vector<std::string> kNativeIds = {"claude-code:linux_native", "codex-cli:linux_native",
                                             "hermes-agent:linux_native", "kimi-code:linux_native"};
const std::vector<std::string> kAllIds = {
    "claude-code:linux_native",  "claude-code:wsl_default",  "codex-cli:linux_native", "codex-cli:wsl_default",
    "hermes-agent:linux_native", "hermes-agent:wsl_default", "kimi-code:linux_native", "kimi-code:wsl_default"};

// The three forms of the version command, byte for byte. The WSL form
// starts the tool from the login shell through the launch script, which
// prints the call's marker before it; the Linux form starts the tool found
// on the login shell's path by itself, in "/", with no input.
TEST(AgentCliCommands, VectorsAreExact) {
    const std::string marker = new_tool_marker();
    EXPECT_NE(marker, new_tool_marker()) << "a marker is made new for each call";
    // The application's umask and soft open-file limit, which the WSL
    // form passes on.
    const mode_t mask = ::umask(027);
    ::umask(mask);
    char mask_text[8];
    std::snprintf(mask_text, sizeof mask_text, "%04o", static_cast<unsigned>(mask));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string files = limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
    for (std::string_view name : kAgentCliNames) {
        SCOPED_TRACE(name);
        const std::string n(name);
        const platform::ProcessCommand windows = windows_version_command(name);
        EXPECT_EQ(windows.program, "cmd.exe");
        EXPECT_EQ(windows.args, (std::vector<std::string>{"/D", "/S", "/C", n + " --version"}));
        EXPECT_FALSE(windows.working_dir);

        const platform::ProcessCommand wsl = wsl_version_command(name, marker);
        EXPECT_EQ(wsl.program, "wsl.exe");
        EXPECT_EQ(wsl.args,
                  (std::vector<std::string>{"--cd", "/", "-e", "sh", "-lc", std::string(kAgentToolScript), "agent-tool",
                                            marker, "/", "", "", wsl_kept_names(), wsl_location_names(), "", mask_text,
                                            files, n, "--version"}));
        EXPECT_EQ(wsl.stdin_mode, platform::ProcessCommand::Stdin::null);
        EXPECT_TRUE(wsl.stop_leftovers);

        const platform::ProcessCommand linux = linux_version_command("/opt/tools/" + n, "/opt/tools:/usr/bin");
        EXPECT_EQ(linux.program, "/opt/tools/" + n);
        EXPECT_EQ(linux.args, std::vector<std::string>{"--version"});
        EXPECT_EQ(linux.working_dir, fs::path("/"));
        EXPECT_EQ(linux.stdin_mode, platform::ProcessCommand::Stdin::null);
        EXPECT_TRUE(linux.stop_leftovers);
        std::vector<std::string> paths;
        for (const auto& [variable, value] : linux.env) {
            if (variable == "PATH" && value) paths.push_back(*value);
        }
        EXPECT_EQ(paths, std::vector<std::string>{"/opt/tools:/usr/bin"}) << "the login shell's path, set once";
    }
    std::istringstream kept(wsl_kept_names());
    for (std::string name; kept >> name;) EXPECT_NE(name, "PATH") << "the login shell's own path goes on";
}

TEST(AgentCliVersion, FirstAcceptedPieceOfOutputThenError) {
    const std::string piece64 = "1." + std::string(60, '2') + ".3";
    const std::string piece65 = "1." + std::string(61, '2') + ".3";
    ASSERT_EQ(piece64.size(), 64u);
    const std::string utf16 = std::string(
        "v\0 \0"
        "4\0.\0"
        "5\0.\0"
        "6\0\r\0\n\0",
        18);
    const struct {
        std::string out;
        std::string err;
        std::optional<std::string> version;
    } rows[] = {
        {"codex-cli 0.46.0\n", "", "0.46.0"},
        {"(2.1.3),\n", "", "2.1.3"},
        {"[[1.2]];", "", "1.2"},
        {"C:\\Tools\\codex.exe 1.0\r\n", "", "1.0"},
        {"tool " + piece64, "", piece64},
        {"tool " + piece65, "", std::nullopt},
        {piece65 + " 2.0", "", "2.0"},
        {"", "version 3.2.1\n", "3.2.1"},
        {"tool 1.0", "2.0", "1.0"},
        {"tool", "2.0", "2.0"},
        {"", "", std::nullopt},
        {"()  ;", "\n", std::nullopt},
        {"7", "", "7"},
        {"v1", "", "v1"},
        {"path/1.0 v:2 \\3 1.0+build_3-rc.1", "", "1.0+build_3-rc.1"},
        {"\xC3\xA9"
         "1.0 2.0",
         "", "2.0"},
        {"tool\xC2\xA0"
         "1.5",
         "", "1.5"},
        {"tool\xE2\x80\x83"
         "1.6",
         "", "1.6"},
        {utf16, "", "4.5.6"},
        {"\xFF", "err 7.0", "7.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out + " | " + row.err);
        EXPECT_EQ(extract_cli_version(row.out, row.err), row.version);
    }
}

TEST(AgentCliVersion, TimeoutInMilliseconds) {
    for (int seconds : {2, 4, 8}) EXPECT_EQ(probe_timeout_ms(std::chrono::seconds(seconds)), seconds * 1000);
}

// Each form of version output through a real tool and the login shell, four
// tools at once natively: the candidates come back sorted, all Linux.
TEST(AgentCliProbes, VersionFormsThroughTheTools) {
    FakeTools tools;
    const std::string piece64 = "1.234567890123456789012345678901234567890123456789012345678901.3";
    const struct {
        const char* codex;
        const char* claude;
        const char* hermes;
        const char* kimi;
        std::optional<std::string> versions[4];  // claude, codex, hermes, kimi
    } rounds[] = {
        {"prefixed", "bracketed", "windows-path", "long-64", {"2.1.3", "0.46.0", "1.0", piece64}},
        {"long-65", "stderr-only", "silent", "utf16", {"3.2.1", std::nullopt, std::nullopt, "4.5.6"}},
    };
    for (const auto& round : rounds) {
        tools.reset();
        tools.install({{"codex", round.codex},
                       {"claude", round.claude},
                       {"hermes", round.hermes},
                       {"hermes-agent", ""},
                       {"kimi", round.kimi}});
        auto candidates = probe_agent_clis(false, kRoomyLimit);
        ASSERT_TRUE(candidates) << candidates.error();
        ASSERT_EQ(ids_of(*candidates), kNativeIds);
        for (std::size_t i = 0; i < 4; ++i) {
            const CapabilityCandidate& candidate = (*candidates)[i];
            SCOPED_TRACE(candidate.id);
            EXPECT_EQ(candidate.environment, "linux_native");
            EXPECT_TRUE(candidate.label.ends_with(kDot + "Linux"));
            EXPECT_TRUE(candidate.available);
            EXPECT_EQ(status_of(candidate), "version_command_succeeded");
            EXPECT_EQ(candidate.version, round.versions[i]);
        }
        // hermes answered (with or without a version): hermes-agent never ran.
        EXPECT_EQ(find(*candidates, "hermes-agent:linux_native").executable, "hermes");
        EXPECT_EQ(tools.log().find("hermes-agent"), std::string::npos) << tools.log();
    }
}

// Tools that finish in another order than the catalogue's still come back by
// id, each environment with its label.
TEST(AgentCliProbes, WslIncludedSortedWhateverTheFinishingOrder) {
    FakeTools tools;
    tools.install({{"codex", "late 0.6"}, {"claude", "late 0.1"}, {"hermes", "late 0.4"}, {"kimi", "late 0.2"}});
    // Eight probes at once through the WSL stand-in: room for a busy machine.
    auto candidates = probe_agent_clis(true, std::chrono::seconds(30));
    ASSERT_TRUE(candidates) << candidates.error();
    ASSERT_EQ(ids_of(*candidates), kAllIds);
    for (const auto& candidate : *candidates) {
        SCOPED_TRACE(candidate.id);
        EXPECT_EQ(candidate.label.ends_with(kDot + "WSL"), candidate.environment == "wsl_default");
        EXPECT_TRUE(candidate.id.ends_with(":" + candidate.environment));
        EXPECT_TRUE(candidate.available);
        EXPECT_EQ(candidate.version, "2.0.0");
    }
}

// hermes running out of time and hermes-agent then failing reads as a
// time-out of the first name, in both environments.
TEST(AgentCliProbes, FirstNameOutOfTimeSecondFailing) {
    FakeTools tools;
    tools.install({{"hermes", "sleep 30"}, {"hermes-agent", "fail"}});
    // Room for the second name's login shell on a busy machine.
    auto candidates = probe_agent_clis(true, std::chrono::seconds{8});
    ASSERT_TRUE(candidates) << candidates.error();
    ASSERT_EQ(ids_of(*candidates), kAllIds);
    for (const char* id : {"hermes-agent:linux_native", "hermes-agent:wsl_default"}) {
        SCOPED_TRACE(id);
        const CapabilityCandidate& hermes = find(*candidates, id);
        EXPECT_FALSE(hermes.available);
        EXPECT_EQ(status_of(hermes), "timeout");
        EXPECT_EQ(hermes.executable, "hermes");
        EXPECT_EQ(hermes.version, std::nullopt);
    }
    const std::string log = tools.log();
    EXPECT_NE(log.find("hermes-agent --version\nhermes-agent --version\n"), std::string::npos) << log;
}

// Processes whose command line holds `token`.
std::vector<int> processes_holding(std::string_view token) {
    std::vector<int> found;
    for (const auto& process : test::proc_process_folders()) {
        const auto line = test::read_proc_file(process / "cmdline");
        if (line && line->find(token) != std::string::npos) found.push_back(std::stoi(process.filename().string()));
    }
    return found;
}

// hermes absent: the second name answers. A tool whose grandchild keeps its
// output open for two hours comes back with what it printed: the probe
// answers while the grandchild still holds the output, and the grandchild
// goes with it.
TEST(AgentCliProbes, SecondNameAndAGrandchildHoldingTheOutput) {
    FakeTools tools;
    // The grandchild's sleep, of this test process alone.
    const std::string grandchild = "7340." + std::to_string(::getpid());
    const std::string fork = "fork " + grandchild;
    tools.install({{"codex", fork.c_str()}, {"claude", "fail"}, {"hermes-agent", ""}});
    auto probe = std::async(std::launch::async, [] { return probe_agent_clis(true, kRoomyLimit); });
    // Only a probe that waits for the grandchild's own end sees this ceiling:
    // the test then stops the grandchild itself, so that the probe ends.
    bool released = false;
    while (probe.wait_for(released ? std::chrono::milliseconds(50) : std::chrono::seconds(120)) !=
           std::future_status::ready) {
        released = true;
        for (int pid : processes_holding(grandchild)) ::kill(pid, SIGKILL);
    }
    auto candidates = probe.get();
    EXPECT_FALSE(released) << "the probe waited for the grandchild holding its output";
    EXPECT_EQ(processes_holding(grandchild), std::vector<int>{}) << "the grandchild outlived the probe";
    ASSERT_TRUE(candidates) << candidates.error();
    ASSERT_EQ(ids_of(*candidates), kAllIds);
    for (const char* environment : {":linux_native", ":wsl_default"}) {
        SCOPED_TRACE(environment);
        const auto& hermes = find(*candidates, std::string("hermes-agent") + environment);
        EXPECT_TRUE(hermes.available);
        EXPECT_EQ(hermes.executable, "hermes-agent");
        EXPECT_EQ(hermes.version, "1.0.0");
        const auto& codex = find(*candidates, std::string("codex-cli") + environment);
        EXPECT_TRUE(codex.available);
        EXPECT_EQ(codex.version, "5.0.0");
        for (const char* absent : {"claude-code", "kimi-code"}) {
            const auto& candidate = find(*candidates, std::string(absent) + environment);
            EXPECT_FALSE(candidate.available);
            EXPECT_EQ(status_of(candidate), "not_found");
        }
    }
}

// The login shell reads the person's profile, and gives only its path: what
// the profile prints is not the tool's version (not even the old fixed
// marker line), its folder, its exported key and its reading of standard
// input never reach the tool, and what it leaves running goes with each
// probe. A profile that execs another shell gives no path: no tool, and a
// reason that names the login shell. Eight probes, natively and through
// the WSL stand-in.
TEST(AgentCliProbes, TheProfileGivesOnlyThePath) {
    const test::TempDir scratch{"kvh-profile"};
    const test::ProfileTraces traces{scratch.file("read"), scratch.file("jobs")};
    test::SavedEnv key{test::kProfileKey};
    ::unsetenv(test::kProfileKey);
    for (const test::LoginProfile& profile : test::hostile_login_profiles(traces)) {
        // A profile that sleeps delays every login shell: the person's choice.
        if (profile.sleeps) continue;
        SCOPED_TRACE(profile.name);
        // Text on this process's input: a login shell handed it would read it.
        const test::CallerInputWithText input;
        ASSERT_TRUE(input.replaced());
        fs::remove(traces.read);
        fs::remove(traces.jobs);
        FakeTools tools;
        tools.profile(profile.text);
        tools.install({{"codex", ""}, {"claude", ""}, {"hermes", ""}, {"kimi", ""}});
        auto candidates = probe_agent_clis(true, std::chrono::seconds(30));
        ASSERT_TRUE(candidates) << candidates.error();
        ASSERT_EQ(ids_of(*candidates), kAllIds);
        for (const auto& candidate : *candidates) {
            SCOPED_TRACE(candidate.id);
            EXPECT_EQ(candidate.available, profile.reaches_tool);
            EXPECT_EQ(candidate.version, profile.reaches_tool ? std::optional<std::string>("1.0.0") : std::nullopt);
            if (!profile.reaches_tool) EXPECT_EQ(status_of(candidate), "not_found");
        }
        const std::string seen = test::file_text(tools.tools() / "agent-cli-seen");
        EXPECT_EQ(seen.empty(), !profile.reaches_tool) << seen;
        std::istringstream lines(seen);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.ends_with(" cwd=/ keys=")) << line;
        }
        if (!profile.reaches_tool) {
            auto path = login_shell_path(std::chrono::seconds(30));
            ASSERT_FALSE(path);
            EXPECT_NE(path.error().text.find("Le shell de connexion (sh -lc)"), std::string::npos) << path.error().text;
            EXPECT_FALSE(path.error().timed_out);
        }
        EXPECT_FALSE(test::file_text(traces.read).empty()) << "the login shells read the profile";
        EXPECT_FALSE(test::profile_read_caller_input(traces.read)) << "a login shell read the probe's input";
        for (int pid : test::profile_job_pids(traces.jobs)) EXPECT_TRUE(test::process_ended(pid)) << pid;
    }
}

// The login shell's path sits between two lines of the call's marker,
// whatever comes around them; a marker inside a line does not count.
TEST(LoginShell, PathBetweenTheMarkerLines) {
    const std::string m = "korvanta-0123";
    const struct {
        std::string bytes;
        std::optional<std::string> path;
    } rows[] = {
        {m + "\n/a:/b\n" + m + "\n", "/a:/b"},
        {"bienvenue\n" + m + "\n/a\n" + m + "\nbye\n", "/a"},
        {"x" + m + "\n/evil\n" + m + "\n", std::nullopt},
        {m + "\n/a:/b\n", std::nullopt},
        {"korvanta-tool-output-begins\n/a\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(login_path_of(row.bytes, m), row.path) << row.bytes;
    }
    const test::TempDir dir{"kvh-path"};
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "other" / "codex");
    std::ofstream(dir.path() / "bin" / "codex") << "#!/bin/sh\n";
    std::ofstream(dir.path() / "bin" / "plain") << "text\n";
    fs::permissions(dir.path() / "bin" / "codex", fs::perms::owner_all);
    const std::string bin = (dir.path() / "bin").string();
    const std::string other = (dir.path() / "other").string();
    EXPECT_EQ(find_on_path("codex", other + ":" + bin), dir.path() / "bin" / "codex") << "a folder is not a tool";
    EXPECT_EQ(find_on_path("codex", "::relative:" + bin), dir.path() / "bin" / "codex");
    EXPECT_EQ(find_on_path("plain", bin), std::nullopt) << "not executable";
    EXPECT_EQ(find_on_path("../bin/codex", bin), std::nullopt);
    EXPECT_EQ(find_on_path("codex", ""), std::nullopt);
}

// The one lookup of the router, the doctor and the arena: the login shell
// once, then only the allowed names found on its path, in the asked order.
TEST(LoginShell, ToolsOnItsPathInTheOrderAsked) {
    FakeTools tools;
    tools.install({{"kimi", ""}, {"claude", ""}});
    fs::create_symlink(fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin/agent-cli", tools.tools() / "evil");
    constexpr std::string_view kNames[] = {"codex", "kimi", "evil", "claude", "kimi"};
    auto login = login_shell_tools(kNames, kRoomyLimit);
    ASSERT_TRUE(login) << login.error().text;
    EXPECT_EQ(login->view.path, tools.tools().string());
    std::vector<std::pair<std::string, fs::path>> found;
    for (const LoginTool& tool : login->tools) found.emplace_back(tool.name, tool.program);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, fs::path>>{{"kimi", tools.tools() / "kimi"},
                                                                     {"claude", tools.tools() / "claude"},
                                                                     {"kimi", tools.tools() / "kimi"}}));
    EXPECT_TRUE(tools.log().empty()) << "a lookup starts no tool";

    tools.profile("exit 3\n");
    auto ended = login_shell_tools(kNames, kRoomyLimit);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text, login_shell_ended_text(3));
    EXPECT_FALSE(ended.error().timed_out);
}

// Nothing installed: every candidate says so, with the fixed declarations,
// and no tool ran.
TEST(AgentCliProbes, NothingInstalled) {
    FakeTools tools;
    tools.install({});
    auto candidates = probe_agent_clis(true, kRoomyLimit);
    ASSERT_TRUE(candidates) << candidates.error();
    ASSERT_EQ(ids_of(*candidates), kAllIds);
    const json auth = {{"owner", "vendor_cli"},
                       {"status", "not_inspected"},
                       {"credentials_read_by_korvanta", false},
                       {"quota_verified", false}};
    const json evidence = {{"kind", "bounded_version_command"},
                           {"status", "not_found"},
                           {"timeout_ms", 8000},
                           {"network_request_by_korvanta", false},
                           {"credential_files_read_by_korvanta", false},
                           {"command_path_returned", false}};
    for (const auto& candidate : *candidates) {
        SCOPED_TRACE(candidate.id);
        const AgentCliRow* row = nullptr;
        for (const auto& r : agent_cli_catalog()) {
            if (candidate.id.starts_with(std::string(r.base_id) + ":")) row = &r;
        }
        ASSERT_NE(row, nullptr);
        const std::string suffix = candidate.environment == "wsl_default" ? "WSL" : "Linux";
        EXPECT_EQ(candidate.label, std::string(row->label) + kDot + suffix);
        EXPECT_EQ(candidate.provider, row->provider);
        EXPECT_EQ(candidate.kind, "official_cli");
        EXPECT_FALSE(candidate.available);
        EXPECT_EQ(candidate.version, std::nullopt);
        EXPECT_EQ(candidate.executable, row->command_names.front());
        EXPECT_EQ(candidate.capabilities, std::vector<std::string>(row->capabilities.begin(), row->capabilities.end()));
        EXPECT_TRUE(std::ranges::is_sorted(candidate.capabilities));
        EXPECT_EQ(candidate.access_mode, "vendor_cli");
        EXPECT_EQ(candidate.cost_mode, "subscription_or_vendor_quota_unknown");
        EXPECT_EQ(candidate.auth, auth);
        EXPECT_EQ(candidate.evidence, evidence);
    }
    EXPECT_EQ(find(*candidates, "hermes-agent:wsl_default").executable, "hermes");
    EXPECT_EQ(tools.log(), "");
}

// Each probe gets the environment a run there gets, so no key reaches the
// tool: the fake Codex refuses to answer its version when one does.
TEST(AgentCliProbes, NoKeyReachesTheTool) {
    FakeTools tools;
    test::SavedEnv keys[] = {test::SavedEnv("OPENAI_API_KEY"), test::SavedEnv("ANTHROPIC_API_KEY"),
                             test::SavedEnv("GITHUB_TOKEN")};
    for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN"}) ::setenv(name, "secret", 1);
    fs::create_symlink(fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin/codex", tools.tools() / "codex");
    const AgentCliRow& codex = agent_cli_catalog().at(0);
    ASSERT_EQ(codex.base_id, "codex-cli");
    for (bool wsl : {false, true}) {
        SCOPED_TRACE(wsl ? "wsl" : "native");
        const CapabilityCandidate candidate = probe_agent_cli(codex, wsl, kRoomyLimit);
        EXPECT_TRUE(candidate.available);
        EXPECT_EQ(status_of(candidate), "version_command_succeeded");
        EXPECT_EQ(candidate.version, "0.50.0");
    }
}

// The marker on standard output is enough to say the tool was reached, a
// profile's functions stand for none of the commands of the lookup, and
// more than a mebibyte printed before the marker hides nothing: the tool
// answers its version.
TEST(AgentCliProbes, WhatTheProfileDoesAroundTheLookupHidesNoTool) {
    const struct {
        const char* profile;
        const char* behaviour = "";
        std::string version = "1.0.0";
        bool native = true;
    } rows[] = {
        {"exec 2>/dev/null\n"},
        {"exec 2>/dev/null; printf motd\n"},
        {"command() { :; }\nprintf() { :; }\ntimeout() { :; }\ncd() { :; }\n"},
        {"/usr/bin/head -c 2000000 /dev/zero | /usr/bin/tr '\\0' x; echo\n"},
    };
    for (const auto& row : rows) {
        FakeTools tools;
        tools.profile(row.profile);
        tools.install({{"codex", row.behaviour}});
        for (bool wsl : {false, true}) {
            if (!wsl && !row.native) continue;
            SCOPED_TRACE(std::string(row.profile) + (wsl ? "wsl" : "native"));
            const CapabilityCandidate candidate = probe_agent_cli(agent_cli_catalog().at(0), wsl, kRoomyLimit);
            EXPECT_TRUE(candidate.available);
            EXPECT_EQ(candidate.version, row.version);
        }
    }
}

// Profiles that leave no tool to find, in both forms and with sh as dash
// and as bash: no absolute path entry, or a silenced standard output
// (natively the login shell's path is lost, in the WSL form the tool's
// version).
TEST(AgentCliProbes, NoAbsolutePathOrNoStandardOutputFindsNoTool) {
    std::vector<std::string> profiles(std::begin(test::kPathsWithNoAbsoluteEntry),
                                      std::end(test::kPathsWithNoAbsoluteEntry));
    profiles.push_back("exec >/dev/null\n");
    for (const char* shell : test::kLoginShells) {
        const test::LoginShellAs sh(shell);
        for (const std::string& profile : profiles) {
            FakeTools tools;
            tools.profile(profile);
            tools.install({{"codex", "stderr-only"}});
            for (bool wsl : {false, true}) {
                SCOPED_TRACE(profile + (wsl ? "wsl" : "native") + ", sh as " + shell);
                const CapabilityCandidate candidate = probe_agent_cli(agent_cli_catalog().at(0), wsl, kRoomyLimit);
                EXPECT_FALSE(candidate.available);
                EXPECT_EQ(candidate.version, std::nullopt);
                EXPECT_EQ(status_of(candidate), "not_found");
            }
        }
    }
}

// A name outside the five never reaches a command line, however close.
TEST(AgentCliProbes, OnlyTheKnownNamesRun) {
    FakeTools tools;
    tools.install({{"codex", ""}, {"kimi", ""}});
    const fs::path marker = tools.tools() / "X";
    const std::string hostile = "codex; touch " + marker.string();
    const AgentCliRow row{"codex-cli", "openai", "Codex CLI", {hostile, "Codex", " codex", "kimi\n", ""}, {"code"}};
    for (bool wsl : {false, true}) {
        const CapabilityCandidate candidate = probe_agent_cli(row, wsl, kRoomyLimit);
        EXPECT_FALSE(candidate.available);
        EXPECT_EQ(status_of(candidate), "not_found");
        EXPECT_EQ(candidate.executable, hostile);
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(tools.log(), "");
}

// The detection's threads, through its seams: all start before any is
// joined; a probe that throws is left out; a thread that cannot start ends
// the detection with an error once the started ones are joined.
TEST(AgentCliProbes, ThreadsThroughTheSeams) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::atomic<int> finished = 0;
    bool all_started_seen = true;
    ProbeSeams seams;
    seams.probe = [&](const AgentCliRow& row, bool wsl, std::chrono::seconds) {
        {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return started == 8; })) {
                all_started_seen = false;
            }
        }
        if (row.base_id == "hermes-agent") throw std::runtime_error("probe failure");
        CapabilityCandidate candidate;
        candidate.id = std::string(row.base_id) + (wsl ? ":wsl_default" : ":linux_native");
        return candidate;
    };
    auto candidates = probe_agent_clis(true, kLimit, seams);
    ASSERT_TRUE(candidates) << candidates.error();
    EXPECT_TRUE(all_started_seen);
    EXPECT_EQ(ids_of(*candidates),
              (std::vector<std::string>{"claude-code:linux_native", "claude-code:wsl_default", "codex-cli:linux_native",
                                        "codex-cli:wsl_default", "kimi-code:linux_native", "kimi-code:wsl_default"}));

    int starts = 0;
    seams.start_thread = [&](std::function<void()> body) {
        if (++starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread([body = std::move(body), &finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            body();
            ++finished;
        });
    };
    seams.probe = [](const AgentCliRow&, bool, std::chrono::seconds) { return CapabilityCandidate{}; };
    auto refused = probe_agent_clis(true, kLimit, seams);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace agent_cli_probes_test
}  // namespace korvanta::workstacks
