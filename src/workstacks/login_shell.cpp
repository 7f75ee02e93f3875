#include "workstacks/login_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/process_runner.hpp"
#include "core/random_token.hpp"
#include "core/text.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace korvanta::workstacks {

extern const std::string_view kAgentToolScript;

namespace {

constexpr std::string_view kLoginShellLabel = "le shell de connexion (sh -lc)";

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto seconds = std::max<std::int64_t>(1, (limit.count() + 999) / 1000);
    return std::to_string(seconds) + " s";
}

}  // namespace

std::string login_shell_ended_text(int exit_code) {
    return "Le shell de connexion (sh -lc) s'est terminé sans atteindre l'outil (code " + std::to_string(exit_code) +
           ") : ton ~/.profile échoue, se termine ou lance un autre shell (exec).";
}

std::string new_tool_marker() { return "korvanta-" + core::random_hex(16); }

std::string login_path_script(std::string_view marker) {
    // The marker is hexadecimal: nothing in it needs quoting.
    const std::string m(marker);
    // A line end first: what the profile printed may not end its line.
    return "printf '\\n%s\\n%s\\n%s\\n' " + m + " \"$PATH\" " + m;
}

platform::ProcessCommand login_path_command(std::string_view marker) {
    platform::ProcessCommand command;
    command.program = "sh";
    command.args = {"-lc", login_path_script(marker)};
    command.env = agent_tool_environment(kCodexLinuxNative);
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.stop_leftovers = true;
    return command;
}

std::optional<std::string> login_path_of(std::string_view bytes, std::string_view marker) {
    const std::string line = std::string(marker) + "\n";
    std::size_t from = 0;
    while (true) {
        const auto at = bytes.find(line, from);
        if (at == std::string_view::npos) return std::nullopt;
        // A marker line starts the output or follows a line end.
        if (at == 0 || bytes[at - 1] == '\n') {
            const std::string_view rest = bytes.substr(at + line.size());
            const auto end = rest.find("\n" + line);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(rest.substr(0, end));
        }
        from = at + 1;
    }
}

std::expected<std::string, LoginShellFault> login_shell_path(std::chrono::milliseconds limit) {
    const std::string marker = new_tool_marker();
    auto run = core::run_child_process(login_path_command(marker), limit, kLoginShellLabel);
    if (!run) return std::unexpected(LoginShellFault{std::move(run).error()});
    if (run->timed_out) {
        return std::unexpected(LoginShellFault{
            "Le shell de connexion (sh -lc) n'a pas répondu en " + seconds_text(limit) + " : vérifie ton ~/.profile.",
            true});
    }
    auto path = login_path_of(run->stdout_bytes, marker);
    if (!path) return std::unexpected(LoginShellFault{login_shell_ended_text(run->exit_code)});
    return std::move(*path);
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto colon = path.find(':', start);
        const std::string_view entry =
            path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!entry.empty() && entry.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(entry) / name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::optional<std::string>>> native_tool_environment(std::string_view path) {
    auto env = agent_tool_environment(kCodexLinuxNative);
    // The entries that set PATH give way to the login shell's; the removals stay.
    std::erase_if(env, [](const auto& entry) { return entry.first == "PATH" && entry.second.has_value(); });
    env.emplace_back("PATH", std::string(path));
    return env;
}

std::string wsl_kept_names() {
    std::string names;
    for (std::string_view name : agent_tool_names(kCodexWslDefault)) {
        if (name == "PATH") continue;
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names;
}

std::expected<platform::ProcessCommand, std::string> wsl_tool_command(const WslToolLaunch& launch,
                                                                      std::string_view marker) {
    if (!core::is_strict_utf8(launch.folder) || !core::is_strict_utf8(launch.input_file)) {
        return std::unexpected(std::string("Chemin Vodavarur Arena non UTF-8."));
    }
    platform::ProcessCommand command;
    command.program = "wsl.exe";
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
                    launch.tool};
    command.args.insert(command.args.end(), launch.args.begin(), launch.args.end());
    command.env = agent_tool_environment(kCodexWslDefault);
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.stop_leftovers = true;
    return command;
}

}  // namespace korvanta::workstacks
