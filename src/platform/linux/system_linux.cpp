// Folders, random source, executable path and shell open on Linux.
#include "platform/system.hpp"

#include "platform/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this; posix_spawnp below hands it on so the handler
// inherits the environment.
extern char** environ;

namespace korvanta::platform {
namespace {

// An empty HOME counts as unset. The password entry of the real user id comes next, and "/" is the
// last resort.
std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r stores the strings of pw in this buffer, so pw_dir is valid only while buf lives;
    // the return copies it into a path first. An entry too large for it fails the call and ends at
    // "/".
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

// Unset, empty and relative values all give nullopt, so callers fall back to their default and
// never resolve a folder against the current directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// A small configuration file of the person's (links followed, as their
// tools may link it): never a wait on a FIFO or a device, at most 64 KiB.
std::optional<std::string> read_config_text(const std::filesystem::path& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then checked on the descriptor, so
    // the object checked is the object read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        // read may return less than asked, hence the loop. If the file shrank since fstat, or a
        // read fails, the bytes got so far are kept and the resize drops the zero padding. An
        // empty file yields an empty string, not nullopt.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a quoted value, "$HOME/..." or absolute.
std::optional<std::filesystem::path> xdg_download_dir(const std::filesystem::path& home) {
    auto config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
    const auto text = read_config_text(config / "user-dirs.dirs");
    if (!text) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> result;
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view view = rest.substr(0, end);
        // Advancing here, before any continue, is what guarantees the loop ends. A last line
        // without a newline consumes all the rest.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
            view.remove_prefix(1);
        }
        if (!view.starts_with(key)) {
            continue;
        }
        view.remove_prefix(key.size());
        if (view.size() < 2 || view.front() != '"') {
            continue;
        }
        // The search starts after the opening quote; text behind the closing one is ignored, and a
        // line without one is skipped.
        auto close = view.find('"', 1);
        if (close == std::string_view::npos) {
            continue;
        }
        std::string_view value = view.substr(1, close - 1);
        std::string expanded;
        if (value == "$HOME") {
            expanded = home.string();
        } else if (value.starts_with("$HOME/")) {
            // With home /home/u, "$HOME/Files/in" loses its first six characters and becomes
            // /home/u/Files/in. The slash must go too: joining an absolute right-hand path would
            // discard home.
            expanded = (home / std::string(value.substr(6))).string();
        } else if (value.starts_with("/")) {
            expanded = std::string(value);
        } else {
            // Any other form is skipped and leaves an earlier accepted assignment in force.
            continue;
        }
        result = std::filesystem::path(expanded);  // the last assignment wins, as in a shell
    }
    return result;
}

// Guards g_opener, which any thread may replace while another opens something. An empty g_opener
// means xdg_open.
std::mutex g_opener_mutex;
ShellOpener g_opener;

// Success means only that the handler was started; its exit status is collected but not reported.
// The target travels as one argument with no shell in between, so spaces and quotes in it need no
// escaping.
std::expected<void, ProcessFault> xdg_open(const std::string& target) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a terminal's signals to the app leave it alone.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid; the value counts only because the
    // flag above is set.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The handler's own chatter stays out of the application's streams.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::string program = kShellOpenProgram;
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    // The error number is the return value, not errno, so the destroy calls below can run before
    // it is checked and cover both outcomes.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(ProcessFault{ProcessFault::Step::shell_open, rc});
    // Reaped in the background so no zombie is left.
    try {
        // The pid is captured by value because the thread outlives this call. Detaching is
        // required: destroying a joinable std::thread terminates the process.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread available: the child stays a zombie until the app exits.
    }
    return {};
}

}  // namespace

std::filesystem::path roaming_data_root() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) {
        return *dir;
    }
    return home_dir() / ".local" / "share";
}

// The folder is only named here; it is neither created nor checked for existence.
std::filesystem::path downloads_root() {
    auto home = home_dir();
    if (auto dir = xdg_download_dir(home)) {
        return *dir;
    }
    return home / "Downloads";
}

std::expected<std::filesystem::path, int> executable_path() {
    std::error_code ec;
    // The error_code overload reports a failure as a number instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(ec.value());
    }
    return path;
}

// Keeps what out already holds and grows it once, then writes in place: byte 0x4f adds "4f", from
// 0x4f >> 4 = 4 and 0x4f & 0xF = 15. A len of 0 adds nothing.
void append_hex(const unsigned char* bytes, std::size_t len, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.resize(start + len * 2);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < len; ++i) {
        *p++ = kDigits[bytes[i] >> 4];
        *p++ = kDigits[bytes[i] & 0xF];
    }
}

void random_bytes(unsigned char* out, std::size_t len) {
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from done until the buffer is full.
    while (done < len) {
        ssize_t n = getrandom(out + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // There is no error return, so going on would leave the caller with a partly filled
            // buffer it takes for random.
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::expected<void, ProcessFault> shell_open(const std::string& target) {
    ShellOpener opener;
    {
        // Only the copy is made under the lock. Calling the opener while holding it would deadlock
        // if that opener came back to shell_open or set_shell_opener, since the mutex is not
        // recursive.
        std::lock_guard lock(g_opener_mutex);
        opener = g_opener;
    }
    if (opener) {
        return opener(target);
    }
    return xdg_open(target);
}

// Takes effect from the next shell_open; a call that has already copied the previous opener
// finishes with it.
void set_shell_opener(ShellOpener opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(opener);
}

// Only looks the names up; nothing is started.
bool powershell_present() {
    return resolve_program("powershell.exe").has_value() || resolve_program("powershell").has_value();
}

bool wsl_is_host() { return true; }

}  // namespace korvanta::platform
