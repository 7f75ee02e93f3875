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

// The reason of a login shell whose standard output the profile closed or
// redirected (its marker reached standard error alone): the tool's output
// would be lost, in both forms.
std::string login_shell_silenced_text();

// The reason of a login shell that did not reach its end in `limit`
// (whole seconds, rounded up).
std::string login_shell_timeout_text(std::chrono::milliseconds limit);

// A marker line made new for each call: "korvanta-" and 32 random hex digits.
std::string new_tool_marker();

// Where the tool's output begins: just after the first line of the bytes
// that is the marker alone, at their start (when `before`, the byte that
// came before them, ends a line) or after a line end; nullopt when there is
// none. The one rule of every marker reader: a marker inside a line is no
// marker, and whoever prints one starts a line first.
std::optional<std::size_t> marker_line_end(std::string_view bytes, std::string_view marker, char before = '\n');

// Where each tool keeps its settings and sign-in: Codex, Claude Code,
// Hermes, then the XDG base folders. They pass to the tool with the value
// the login shell holds once the profile has run; they are not keys.
inline constexpr std::string_view kToolLocationNames[] = {"CODEX_HOME",      "CLAUDE_CONFIG_DIR", "HERMES_HOME",
                                                          "XDG_CONFIG_HOME", "XDG_DATA_HOME",     "XDG_STATE_HOME",
                                                          "XDG_CACHE_HOME"};

// unset -f command printf 2>/dev/null; command printf '\n%s\n%s\n%s\n' MARKER "$PATH" MARKER;
// then each set location setting as NAME=VALUE and a NUL byte, a line end
// and the marker's line again.
std::string login_path_script(std::string_view marker);

// sh -lc SCRIPT, standard input from /dev/null, the allow-listed
// environment of "linux_native", and what it leaves running stopped when
// it ends.
platform::ProcessCommand login_path_command(std::string_view marker);

// The PATH between the first two marker lines of the bytes
// (marker_line_end); nullopt when they are not there.
std::optional<std::string> login_path_of(std::string_view stdout_bytes, std::string_view marker);

// What the login shell gives a tool: its path, and the location settings
// it holds (kToolLocationNames, in that order, those set).
struct LoginShellView {
    std::string path;
    std::vector<std::pair<std::string, std::string>> locations;
};

// The path as login_path_of reads it, and the settings between the second
// marker line and the third; nullopt when a marker line is missing.
std::optional<LoginShellView> login_view_of(std::string_view stdout_bytes, std::string_view marker);

// Why the login shell gave no path: the French reason, which names it.
struct LoginShellFault {
    std::string text;
    bool timed_out = false;  // it did not answer in its limit
};

// The login shell's PATH, or why not: it could not start, did not answer
// in `limit`, or ended without printing its path (a profile that fails,
// ends or execs another shell).
std::expected<std::string, LoginShellFault> login_shell_path(std::chrono::milliseconds limit);
// The same with the location settings.
std::expected<LoginShellView, LoginShellFault> login_shell_view(std::chrono::milliseconds limit);

// The absolute path of the executable regular file NAME in PATH, searched
// as the shell would; relative and empty entries are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

// The absolute entries of `path`, in order: relative and empty ones
// would be searched from wherever the tool is.
std::string absolute_path_entries(std::string_view path);

// The allow-listed environment of a tool started natively, with PATH set
// to the absolute entries of the login shell's `path`.
std::vector<std::pair<std::string, std::optional<std::string>>> native_tool_environment(std::string_view path);
// The same with the login shell's location settings in place of the
// application's own, each only where location_taken says so: one that is
// not passes with no value, and the tool keeps its own default place
// (under HOME).
std::vector<std::pair<std::string, std::optional<std::string>>> native_tool_environment(
    const LoginShellView& view, const std::filesystem::path& workspace = {});

// Whether a location setting's value is taken: an absolute path with no
// "." or ".." part, outside `workspace` (itself, or anything under it once
// links are followed as far as the path exists) when one is given.
bool location_taken(std::string_view value, const std::filesystem::path& workspace);

// ---- The WSL form ----

// Exit codes of agent-tool.sh before it starts the tool.
inline constexpr int kToolFolderUnreachable = 125;
inline constexpr int kToolNotOnPath = 127;

// A tool started by agent-tool.sh from `wsl.exe [--cd FOLDER] -e sh -lc`.
struct WslToolLaunch {
    std::string folder;                          // absolute; also wsl.exe's --cd
    bool folder_is_workspace = false;            // no location setting inside it passes
    std::string input_file;                      // "" for none: /dev/null
    std::optional<std::uint64_t> limit_seconds;  // timeout's limit
    std::string tool;
    std::vector<std::string> args;
};

// The variables the script keeps as the shell holds them (the WSL
// allow-list but PATH and the location settings, and HOME).
std::string wsl_kept_names();
// The location settings the script keeps as location_taken does.
std::string wsl_location_names();

// wsl.exe --cd FOLDER -e sh -lc SCRIPT agent-tool MARKER FOLDER INPUT
// LIMIT NAMES LOCATIONS WITHIN MASK FILES TOOL ARGS..., with standard
// input from /dev/null: WITHIN is FOLDER when it is the run's workspace
// (else ""); MASK and FILES are the application's umask (octal) and soft open-file
// limit ("" where they cannot be read), which the tool starts with as it
// does natively. Fails on a folder or input path that is not UTF-8.
std::expected<platform::ProcessCommand, std::string> wsl_tool_command(const WslToolLaunch& launch,
                                                                      std::string_view marker);

}  // namespace korvanta::workstacks
