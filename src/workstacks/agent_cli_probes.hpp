#pragma once
// Bounded version probes of the known coding-agent command-line tools,
// natively and inside WSL: one thread per probe, one child process at a time
// per probe, nothing but the version command ever started.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "workstacks/capability_records.hpp"
#include "workstacks/login_shell.hpp"

namespace korvanta::workstacks {

// One known tool: the names to try, in order, and what it declares it can do.
struct AgentCliRow {
    std::string_view base_id;
    std::string_view provider;
    std::string_view label;
    std::vector<std::string_view> command_names;
    std::vector<std::string_view> capabilities;  // ascending bytes
};

// codex-cli, claude-code, hermes-agent, kimi-code.
const std::vector<AgentCliRow>& agent_cli_catalog();

// The only names that reach a command line.
inline constexpr std::string_view kAgentCliNames[] = {"codex", "claude", "hermes", "hermes-agent", "kimi"};
bool is_agent_cli_name(std::string_view name);

// A tool found on the login shell's path.
struct LoginTool {
    std::string name;               // the name it was found by
    std::filesystem::path program;  // its absolute path
};
// What the login shell gives a tool started natively: its view, asked once,
// and each of `names` that is_agent_cli_name allows found on its path, in
// the order of `names`.
struct LoginTools {
    LoginShellView view;
    std::vector<LoginTool> tools;
};
std::expected<LoginTools, LoginShellFault> login_shell_tools(std::span<const std::string_view> names,
                                                             std::chrono::milliseconds limit);

// Where a probe runs: the `environment` value and the label suffix.
struct ProbeEnvironment {
    std::string_view id;
    std::string_view label_suffix;
};
inline constexpr ProbeEnvironment kWindowsNative{"windows_native", "Windows"};
inline constexpr ProbeEnvironment kLinuxNative{"linux_native", "Linux"};
inline constexpr ProbeEnvironment kWslDefault{"wsl_default", "WSL"};
#ifdef _WIN32
inline constexpr ProbeEnvironment kNativeEnvironment = kWindowsNative;
#else
inline constexpr ProbeEnvironment kNativeEnvironment = kLinuxNative;
#endif

// cmd.exe /D /S /C "NAME --version".
platform::ProcessCommand windows_version_command(std::string_view name);
// wsl.exe --cd / -e sh -lc AGENT-TOOL ... NAME --version (wsl_tool_command):
// the tool started from the login shell, with its output after `marker`.
platform::ProcessCommand wsl_version_command(std::string_view name, std::string_view marker);
// TOOL --version in "/", TOOL being the absolute path found on the login
// shell's `path`, with the allow-listed environment and that path.
platform::ProcessCommand linux_version_command(const std::filesystem::path& tool, std::string_view path);

// The first piece of the decoded output then error text, split at white
// space and stripped of "()[],;" at both ends, that is 1 to 64 bytes of
// ASCII letters, digits and "+-._" holding a digit; nullopt when none is.
std::optional<std::string> extract_cli_version(std::string_view stdout_bytes, std::string_view stderr_bytes);

// The limit in whole milliseconds, as the evidence records it.
std::int64_t probe_timeout_ms(std::chrono::seconds limit);

// Tries the row's names in order, each under `limit` and with the
// environment a run there gets (agent_tool_environment), until one exits 0
// having reached the tool; the version is read from the tool's own output
// (what follows the marker lines of the WSL form). Natively on Linux the
// login shell is asked its path once (under `limit`) and each name is
// looked up there. Always answers a candidate (available false when none
// did; "timeout" when the login shell or a tool ran out of time).
CapabilityCandidate probe_agent_cli(const AgentCliRow& row, bool wsl, std::chrono::seconds limit);

// What the detection starts its threads with and runs in them; tests
// replace either.
struct ProbeSeams {
    std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
        return std::thread(std::move(body));
    };
    std::function<CapabilityCandidate(const AgentCliRow&, bool, std::chrono::seconds)> probe = probe_agent_cli;
};

// Every row natively, then inside WSL when `include_wsl`, one thread per
// probe, all started before any is joined; a probe whose thread threw is
// left out; sorted by id (bytes). An error when a thread cannot be started
// (those already started are joined first).
std::expected<std::vector<CapabilityCandidate>, std::string> probe_agent_clis(bool include_wsl,
                                                                              std::chrono::seconds limit);
std::expected<std::vector<CapabilityCandidate>, std::string> probe_agent_clis(bool include_wsl,
                                                                              std::chrono::seconds limit,
                                                                              const ProbeSeams& seams);

}  // namespace korvanta::workstacks
