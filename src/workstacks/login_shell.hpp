#pragma once
// What a person's login shell gives a coding-agent tool: the path the
// profile sets, nothing else. The login shell runs with no input and
// prints its PATH between two lines of a marker made new for each call, so
// nothing the profile prints can stand for it; the tool then starts
// outside it (natively), or from it once it has entered the tool's folder
// and cleared its environment (the WSL form, agent-tool.sh).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace korvanta::workstacks {

// The reason of a login shell that ended, with `exit_code`, before it
// printed its path or started the tool.
std::string login_shell_ended_text(int exit_code);

// A marker line made new for each call: "korvanta-" and 32 random hex digits.
std::string new_tool_marker();

// printf '\n%s\n%s\n%s\n' MARKER "$PATH" MARKER
std::string login_path_script(std::string_view marker);

// sh -lc SCRIPT, standard input from /dev/null, the allow-listed
// environment of "linux_native", and what it leaves running stopped when
// it ends.
platform::ProcessCommand login_path_command(std::string_view marker);

// The PATH between the first two marker lines of the bytes; nullopt when
// they are not there.
std::optional<std::string> login_path_of(std::string_view stdout_bytes, std::string_view marker);

// Why the login shell gave no path: the French reason, which names it.
struct LoginShellFault {
    std::string text;
    bool timed_out = false;  // it did not answer in its limit
};

// The login shell's PATH, or why not: it could not start, did not answer
// in `limit`, or ended without printing its path (a profile that fails,
// ends or execs another shell).
std::expected<std::string, LoginShellFault> login_shell_path(std::chrono::milliseconds limit);

// The absolute path of the executable regular file NAME in PATH, searched
// as the shell would; relative and empty entries are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

// The allow-listed environment of a tool started natively, with PATH set
// to the login shell's `path`.
std::vector<std::pair<std::string, std::optional<std::string>>> native_tool_environment(std::string_view path);

// ---- The WSL form ----

// Exit codes of agent-tool.sh before it starts the tool.
inline constexpr int kToolFolderUnreachable = 125;
inline constexpr int kToolNotOnPath = 127;

// A tool started by agent-tool.sh from `wsl.exe [--cd FOLDER] -e sh -lc`.
struct WslToolLaunch {
    std::string folder;                          // absolute; also wsl.exe's --cd
    std::string input_file;                      // "" for none: /dev/null
    std::optional<std::uint64_t> limit_seconds;  // timeout's limit
    std::string tool;
    std::vector<std::string> args;
};

// The variables the script keeps (the WSL allow-list but PATH).
std::string wsl_kept_names();

// wsl.exe --cd FOLDER -e sh -lc SCRIPT agent-tool MARKER FOLDER INPUT
// LIMIT NAMES TOOL ARGS..., with standard input from /dev/null; fails on a
// folder or input path that is not UTF-8.
std::expected<platform::ProcessCommand, std::string> wsl_tool_command(const WslToolLaunch& launch,
                                                                      std::string_view marker);

}  // namespace korvanta::workstacks
