/*
 * Finds out which PATH and tool locations the user's login shell sets, and builds the environment
 * or command that starts an agent tool with them. A short script prints the values between lines
 * holding a random marker, so that the reader can tell them from whatever the profile prints. On
 * the native side the parsed view replaces the application's own values, after relative PATH
 * entries and locations inside the workspace are dropped. For WSL, a single wsl.exe command hands
 * the script the marker, the names and the limits as positional arguments.
 */
#include "workstacks/login_shell.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/process_runner.hpp"
#include "core/random_token.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace korvanta::workstacks {

// A const at namespace scope is private to its source file by default; `extern` makes this name
// refer to the script defined elsewhere.
extern const std::string_view kAgentToolScript;

namespace {

constexpr std::string_view kLoginShellLabel = "le shell de connexion (sh -lc)";

// Rounds up and never shows less than one second: 1500 ms gives "2 s" and 0 gives "1 s".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto seconds = std::max<std::int64_t>(1, (limit.count() + 999) / 1000);
    return std::to_string(seconds) + " s";
}

// The application's file mode mask in octal, as the system tells it
// without changing it (another thread may be making a file); "" when it
// does not.
std::string own_umask_text() {
    const auto status = core::read_small_file("/proc/self/status");
    if (!status) return {};
    for (std::string_view line : core::split_lines(*status)) {
        if (!line.starts_with("Umask:")) continue;
        line.remove_prefix(6);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        // Only one to four octal digits pass, as in "0022". Anything else is treated like a mask
        // that could not be read, so the script receives either a plain mask or an empty argument.
        if (line.empty() || line.size() > 4 || line.find_first_not_of("01234567") != std::string_view::npos) return {};
        return std::string(line);
    }
    return {};
}

// The application's soft open-file limit: a number or "unlimited"; "" when
// it cannot be read.
std::string own_open_files_text() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return {};
    // The unlimited value is a special number and would otherwise be printed as a huge count.
    return files.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(files.rlim_cur);
}

}  // namespace

std::string login_shell_ended_text(int exit_code) {
    return "Le shell de connexion (sh -lc) s'est terminé sans atteindre l'outil (code " + std::to_string(exit_code) +
           ") : ton ~/.profile échoue, se termine ou lance un autre shell (exec).";
}

std::string login_shell_silenced_text() {
    return "Le shell de connexion (sh -lc) n'a rien écrit sur sa sortie standard : ton ~/.profile la ferme ou la "
           "redirige (exec >…), et la sortie de l'outil serait perdue. Retire cette redirection.";
}

std::string login_shell_timeout_text(std::chrono::milliseconds limit) {
    return "Le shell de connexion (sh -lc) n'a pas répondu en " + seconds_text(limit) + " : vérifie ton ~/.profile.";
}

// Fresh for each run, so the profile's output is not expected to contain it by chance.
std::string new_tool_marker() { return "korvanta-" + core::random_hex(16); }

// The output is a marker line, the PATH, a marker line, the locations each ended by a NUL, and a
// last marker line. login_view_of reads exactly this layout, so change both together.
std::string login_path_script(std::string_view marker) {
    // The marker is hexadecimal: nothing in it needs quoting.
    const std::string m(marker);
    // A line end first: what the profile printed may not end its line.
    // A function of the profile's named printf or command stands for neither.
    std::string script =
        "unset -f command printf 2>/dev/null; command printf '\\n%s\\n%s\\n%s\\n' " + m + " \"$PATH\" " + m;
    // An unset name gives an empty entry, skipped by the reader.
    script += "; command printf '%s\\0'";
    for (std::string_view name : kToolLocationNames) {
        const std::string n(name);
        // For a name X this writes "${X+X=$X}", which gives "X=/a" when X is /a, "X=" when it is
        // set but empty, and nothing when it is unset. The NUL after each entry lets a value
        // contain line ends.
        script += " \"${" + n + "+" + n + "=$" + n + "}\"";
    }
    // The marker on standard error too: a profile that silenced standard
    // output is told apart from one that ended.
    return script + "; command printf '\\n%s\\n' " + m + "; command printf '\\n%s\\n' " + m + " >&2";
}

platform::ProcessCommand login_path_command(std::string_view marker) {
    platform::ProcessCommand command;
    command.program = "sh";
    command.args = {"-lc", login_path_script(marker)};
    command.env = agent_tool_environment(kCodexLinuxNative);
    // A profile that reads its input gets the end of file at once and does not wait for an answer.
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.stop_leftovers = true;
    return command;
}

// Returns the offset just past the marker's line, or nothing. The marker must fill a whole line:
// with marker "m", "x\nm\nP" gives 4. `before` is the character that precedes `bytes`; a line end
// there allows a match at the very start, so "m\n" gives 2.
std::optional<std::size_t> marker_line_end(std::string_view bytes, std::string_view marker, char before) {
    const std::string line = "\n" + std::string(marker) + "\n";
    if (before == '\n' && bytes.starts_with(std::string_view(line).substr(1))) return line.size() - 1;
    const auto at = bytes.find(line);
    if (at == std::string_view::npos) return std::nullopt;
    return at + line.size();
}

std::optional<std::string> login_path_of(std::string_view bytes, std::string_view marker) {
    const auto first = marker_line_end(bytes, marker);
    if (!first) return std::nullopt;
    // The first marker line ends a line: the rest starts one.
    const std::string_view rest = bytes.substr(*first);
    const auto second = marker_line_end(rest, marker);
    if (!second) return std::nullopt;
    // The path is the line before the second marker line.
    const std::size_t begin = *second - marker.size() - 1;
    // `begin` is where the second marker line starts, and one more character is cut for the line
    // end before it. With marker "m" and rest "/bin\nm\n", the end is 7, `begin` is 5 and the path
    // is the first 4 characters. The zero case keeps the subtraction from wrapping.
    return std::string(rest.substr(0, begin == 0 ? 0 : begin - 1));
}

std::optional<LoginShellView> login_view_of(std::string_view bytes, std::string_view marker) {
    auto path = login_path_of(bytes, marker);
    if (!path) return std::nullopt;
    // Past the first two marker lines, up to the third.
    std::string_view rest = bytes.substr(*marker_line_end(bytes, marker));
    // login_path_of has already found both marker lines in the same bytes, so neither of these
    // results can be empty.
    rest = rest.substr(*marker_line_end(rest, marker));
    const auto third = marker_line_end(rest, marker);
    if (!third) return std::nullopt;
    const std::size_t begin = *third - marker.size() - 1;
    std::string_view entries = rest.substr(0, begin == 0 ? 0 : begin - 1);
    LoginShellView view{std::move(*path), {}};
    while (!entries.empty()) {
        const auto nul = entries.find('\0');
        const std::string_view entry = entries.substr(0, nul);
        entries = nul == std::string_view::npos ? std::string_view() : entries.substr(nul + 1);
        // Splits at the first "=", so a value may contain more of them. Entries without one, such
        // as those of unset names, are skipped.
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = entry.substr(0, eq);
        if (std::ranges::find(kToolLocationNames, name) == std::end(kToolLocationNames)) continue;
        view.locations.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
    }
    return view;
}

std::expected<std::string, LoginShellFault> login_shell_path(std::chrono::milliseconds limit) {
    auto view = login_shell_view(limit);
    if (!view) return std::unexpected(std::move(view).error());
    return std::move(view->path);
}

// Runs the login shell once and sorts failures in order: it could not be run, it ran out of time,
// or its output lacks the marker lines. Output is parsed only after a run that ended within the
// limit.
std::expected<LoginShellView, LoginShellFault> login_shell_view(std::chrono::milliseconds limit) {
    const std::string marker = new_tool_marker();
    // The marker lines come last: whatever the profile printed before them.
    auto run = core::run_child_process(login_path_command(marker), limit, kLoginShellLabel, core::kChildPollInterval,
                                       core::StreamCaps{.keep_last = true});
    if (!run) return std::unexpected(LoginShellFault{std::move(run).error()});
    if (run->timed_out) {
        return std::unexpected(LoginShellFault{login_shell_timeout_text(limit), true});
    }
    auto view = login_view_of(run->stdout_bytes, marker);
    if (!view) {
        // Reaching the marker on standard error proves that the script ran to its end, so standard
        // output was silenced. Without it, the shell is reported as ended early, with its exit
        // code.
        if (marker_line_end(run->stderr_bytes, marker)) return std::unexpected(LoginShellFault{login_shell_silenced_text()});
        return std::unexpected(LoginShellFault{login_shell_ended_text(run->exit_code)});
    }
    return std::move(*view);
}

// Returns the first match in PATH order. Empty and relative entries are skipped, since they would
// depend on the current folder, and a name containing "/" is refused because it is not a plain
// command name.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    // The `<=` lets an empty last entry be visited when the path ends in a colon; the break below
    // ends the loop.
    while (start <= path.size()) {
        const auto colon = path.find(':', start);
        const std::string_view entry =
            path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!entry.empty() && entry.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(entry) / name;
            struct stat st {};
            // stat follows links, so a link to a program counts. The regular file test is needed
            // because folders usually carry the execute permission too.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

// Keeps order and duplicates: "/usr/bin::bin:/bin" becomes "/usr/bin:/bin". A relative entry would
// otherwise be looked up from the tool's working folder.
std::string absolute_path_entries(std::string_view path) {
    std::string kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto colon = path.find(':', start);
        const std::string_view entry =
            path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (entry.starts_with('/')) {
            if (!kept.empty()) kept += ':';
            kept += entry;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return kept;
}

std::vector<std::pair<std::string, std::optional<std::string>>> native_tool_environment(std::string_view path) {
    auto env = agent_tool_environment(kCodexLinuxNative);
    // The entries that set PATH give way to the login shell's; the removals stay.
    std::erase_if(env, [](const auto& entry) { return entry.first == "PATH" && entry.second.has_value(); });
    env.emplace_back("PATH", absolute_path_entries(path));
    return env;
}

namespace {

// PATH without its trailing "/" (the root stays "/").
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// Accepts an absolute location that has no "." or ".." part and lies outside the workspace. With
// workspace /w/p, both /w/p and /w/p/x are refused while /w/pq is accepted. An empty workspace
// skips the folder comparison.
bool location_taken(std::string_view value, const std::filesystem::path& workspace) {
    if (!value.starts_with('/')) return false;
    for (std::string_view part : core::split_fields(value, '/')) {
        if (part == "." || part == "..") return false;
    }
    if (workspace.empty()) return true;
    std::error_code error;
    // Links are resolved in the part that exists, so a link leading into the workspace is
    // recognized, and a folder not yet created can still be compared. A path that cannot be
    // resolved is refused.
    const std::string place = without_trailing_slash(std::filesystem::weakly_canonical(value, error).native());
    if (error) return false;
    const std::string room = without_trailing_slash(std::filesystem::weakly_canonical(workspace, error).native());
    if (error) return false;
    // Every absolute path lies under the root, and the prefix test below would not see that, since
    // it looks for a "/" after the room's own.
    if (room == "/") return false;
    return place != room && !(place.starts_with(room) && place[room.size()] == '/');
}

std::vector<std::pair<std::string, std::optional<std::string>>> native_tool_environment(
    const LoginShellView& view, const std::filesystem::path& workspace) {
    auto env = native_tool_environment(view.path);
    // The application's own values give way to the login shell's, and a
    // setting the profile unset stays removed.
    std::erase_if(env, [](const auto& entry) {
        return entry.second.has_value() &&
               std::ranges::find(kToolLocationNames, entry.first) != std::end(kToolLocationNames);
    });
    for (const auto& [name, value] : view.locations) {
        // A refused location is left out; the application's own value, removed above, does not
        // come back.
        if (location_taken(value, workspace)) env.emplace_back(name, value);
    }
    return env;
}

std::string wsl_kept_names() {
    const auto location = [](std::string_view name) {
        return std::ranges::find(kToolLocationNames, name) != std::end(kToolLocationNames);
    };
    std::string names;
    for (std::string_view name : agent_tool_names(kCodexWslDefault)) {
        // PATH and the tool locations are left to the login shell, so they must not be among the
        // names kept from the application.
        if (name == "PATH" || location(name)) continue;
        if (!names.empty()) names += ' ';
        names += name;
    }
    // The script reads them once the profile has run, and the home there
    // too: the tool's home is the login shell's, which the list handed to
    // wsl.exe (a Windows environment) does not name.
    const auto listed = [](std::string_view name) {
        return std::ranges::find(agent_tool_names(kCodexWslDefault), name) != agent_tool_names(kCodexWslDefault).end();
    };
    if (!listed("HOME")) names += " HOME";
    return names;
}

std::string wsl_location_names() {
    std::string names;
    for (std::string_view name : kToolLocationNames) {
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names;
}

// Builds the command without running it. After the script, "agent-tool" becomes $0, the marker $1,
// the folder $2 and so on up to the tool, which is the tenth. The script depends on this order, so
// optional values are passed as empty strings and never dropped; a limit of 90 is passed as "90s".
std::expected<platform::ProcessCommand, std::string> wsl_tool_command(const WslToolLaunch& launch,
                                                                      std::string_view marker) {
    if (!core::is_strict_utf8(launch.folder) || !core::is_strict_utf8(launch.input_file)) {
        return std::unexpected(std::string("Chemin Vodavarur Arena non UTF-8."));
    }
    platform::ProcessCommand command;
    command.program = "wsl.exe";
    // With -e, wsl.exe starts sh directly and not through the user's default shell, so the
    // arguments are not parsed by a second shell.
    command.args = {"--cd",
                    launch.folder,
                    "-e",
                    "sh",
                    "-lc",
                    std::string(kAgentToolScript),
                    "agent-tool",
                    std::string(marker),
                    launch.folder,
                    launch.input_file,
                    launch.limit_seconds ? std::to_string(*launch.limit_seconds) + "s" : std::string(),
                    wsl_kept_names(),
                    wsl_location_names(),
                    launch.folder_is_workspace ? launch.folder : std::string(),
                    own_umask_text(),
                    own_open_files_text(),
                    launch.tool};
    // The tool's own arguments come last, each as a separate element, so their number may vary
    // without shifting the fixed positions.
    command.args.insert(command.args.end(), launch.args.begin(), launch.args.end());
    command.env = agent_tool_environment(kCodexWslDefault);
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.stop_leftovers = true;
    return command;
}

}  // namespace korvanta::workstacks
