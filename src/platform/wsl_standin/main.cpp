// wsl.exe on Linux: the host is the one distribution. Answers the listing
// and status forms in UTF-16LE as wsl.exe does, and runs commands on the
// host with exec, so the caller's pid and process group stay the command's.
// Output of the commands it runs passes through unchanged. Its answers hold
// only true facts: its own name, the host's kernel and distribution. What
// the host has no value for (a WSL release, a distribution's WSL version)
// is left out, as wsl.exe leaves out what it lacks.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wsl_standin/command_line.hpp"

namespace {

using namespace korvanta::wsl_standin;

constexpr std::string_view kOwnName = "Korvanta Vovaz Helmora WSL stand-in (commands run on this Linux host)";

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void say(int fd, const std::string& line) { write_all(fd, to_utf16le(line + "\r\n")); }

int fail(const std::string& message) {
    say(STDERR_FILENO, message);
    return 1;
}

// "debian" from ID= becomes "Debian", as WSL names its distributions.
std::string distribution_name() {
    std::ifstream file("/etc/os-release");
    std::string line;
    std::string id;
    std::string name;
    while (std::getline(file, line)) {
        auto value_of = [&line](std::string_view key) -> std::optional<std::string> {
            if (!line.starts_with(key)) return std::nullopt;
            std::string value = line.substr(key.size());
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        };
        if (auto v = value_of("ID=")) id = *v;
        if (auto v = value_of("NAME=")) name = *v;
    }
    std::string result = !id.empty() ? id : name.substr(0, name.find(' '));
    if (result.empty()) return "Linux";
    result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
    return result;
}

const passwd* current_account() { return ::getpwuid(::geteuid()); }

std::string default_shell() {
    const passwd* account = current_account();
    if (account != nullptr && account->pw_shell != nullptr && ::access(account->pw_shell, X_OK) == 0) {
        return account->pw_shell;
    }
    const char* env_shell = std::getenv("SHELL");
    if (env_shell != nullptr && *env_shell != '\0') return env_shell;
    return "/bin/sh";
}

// "~" is the home folder and "C:\x" the drive mount /mnt/c/x, as in WSL.
std::string linux_folder(const std::string& folder) {
    if (folder == "~") {
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0') return home;
        const passwd* account = current_account();
        return account != nullptr ? account->pw_dir : "/";
    }
    if (folder.size() >= 2 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':') {
        std::string path = "/mnt/";
        path += static_cast<char>(std::tolower(static_cast<unsigned char>(folder[0])));
        for (char c : folder.substr(2)) path += c == '\\' ? '/' : c;
        return path;
    }
    return folder;
}

int exec_on_host(const std::optional<std::string>& folder_given, std::vector<std::string> words) {
    if (folder_given) {
        const std::string folder = linux_folder(*folder_given);
        if (::chdir(folder.c_str()) != 0) {
            return fail("chdir(" + folder + ") failed: " + std::strerror(errno));
        }
        if (folder.starts_with('/')) ::setenv("PWD", folder.c_str(), 1);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    return fail("execvp(" + words[0] + ") failed: " + std::strerror(errno));
}

// `wsl CMD...` and `wsl -- CMD...`: the default shell runs the words as one
// command line; without words it is the interactive shell.
int run_in_shell(const std::optional<std::string>& folder, const std::vector<std::string>& words) {
    const std::string shell = default_shell();
    if (words.empty()) return exec_on_host(folder, {shell});
    return exec_on_host(folder, {shell, "-c", shell_line(words)});
}

// The host's kernel release, when uname answers.
std::optional<std::string> kernel_release() {
    utsname system{};
    if (::uname(&system) != 0 || system.release[0] == '\0') return std::nullopt;
    return std::string(system.release);
}

void say_kernel_version() {
    if (auto kernel = kernel_release()) say(STDOUT_FILENO, "Kernel version: " + *kernel);
}

// No "WSL version:" line: there is no WSL release on a Linux host.
int print_version() {
    say(STDOUT_FILENO, std::string(kOwnName));
    say_kernel_version();
    return 0;
}

int print_list(bool quiet, bool verbose) {
    const std::string name = distribution_name();
    if (quiet) {
        say(STDOUT_FILENO, name);
    } else if (verbose) {
        // The host is running; it has no WSL version, so that column is left out.
        const std::size_t width = std::max<std::size_t>(name.size(), 4) + 4;
        say(STDOUT_FILENO, "  " + std::string("NAME").append(width - 4, ' ') + "STATE");
        say(STDOUT_FILENO, "* " + std::string(name).append(width - name.size(), ' ') + "Running");
    } else {
        say(STDOUT_FILENO, "Windows Subsystem for Linux Distributions:");
        say(STDOUT_FILENO, name + " (Default)");
    }
    return 0;
}

// The default distribution and the kernel, as wsl.exe --status prints them;
// no "Default Version:" line (the host has no WSL version).
int print_status() {
    say(STDOUT_FILENO, "Default Distribution: " + distribution_name());
    say_kernel_version();
    return 0;
}

bool is_current_user(const std::string& user) {
    const passwd* account = current_account();
    if (account != nullptr && account->pw_name != nullptr && user == account->pw_name) return true;
    return user == std::to_string(::geteuid());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const HostFacts host{distribution_name, is_current_user};
    const Plan plan = plan_command_line(args, host);
    if (const auto* refusal = std::get_if<Refusal>(&plan)) return fail(refusal->message);
    if (const auto* run = std::get_if<RunCommand>(&plan)) {
        return run->through_shell ? run_in_shell(run->folder, run->words) : exec_on_host(run->folder, run->words);
    }
    const auto& request = std::get<ReportRequest>(plan);
    switch (request.report) {
        case Report::version: return print_version();
        case Report::list: return print_list(request.quiet, request.verbose);
        case Report::status: return print_status();
        case Report::installed: say(STDOUT_FILENO, distribution_name() + " is already installed."); return 0;
        case Report::nothing: return 0;
    }
    return 0;
}
