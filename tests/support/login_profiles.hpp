#pragma once
// A person's login-shell profile in the forms that trouble what runs after
// it: for the tests of what starts through a login shell (the coding-agent
// tools), and of what must not read it (the sandbox steps). Each profile
// first appends a line to a trace file, so a test can tell whether it was
// read at all.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::test {

struct LoginProfile {
    const char* name;
    std::string text;          // the lines of a .profile
    bool sleeps = false;       // it makes every login shell wait 30 s
    bool reaches_tool = true;  // false: the login shell never gets to the end of its command
};

// The files a profile writes: the trace of its readings and the pids of
// the jobs it leaves running. The profile that changes folder goes to
// profile_elsewhere(traces), beside them.
struct ProfileTraces {
    std::filesystem::path read;
    std::filesystem::path jobs;
};

inline std::filesystem::path profile_elsewhere(const ProfileTraces& traces) {
    return traces.read.parent_path() / "elsewhere";
}

// What a profile exports as a key: it must never reach a tool.
inline constexpr const char* kProfileKey = "OPENAI_API_KEY";

// A banner holding a version-like word on both streams, 600 KB of output
// holding one too, a job left running with its streams closed, a job that
// left its session, group and streams with an empty environment, a change
// of folder, an exported key, a read of standard input, the old fixed
// marker line followed by a version, an exec of another shell, and a
// 30-second sleep; each names its programs by their paths, whatever the
// path the profile sets.
inline std::vector<LoginProfile> hostile_login_profiles(const ProfileTraces& traces) {
    const std::string trace = "echo read >> '" + traces.read.string() + "'\n";
    const std::string jobs = "'" + traces.jobs.string() + "'";
    const std::string elsewhere = "'" + profile_elsewhere(traces).string() + "'";
    const std::string fixed_marker = "korvanta-tool-output-begins";
    return {
        {"a banner", trace + "echo 'motd 7.7.7 bienvenue'\necho 'motd 7.7.7 bienvenue' >&2\n"},
        {"600 KB of output", trace + "/usr/bin/yes 'motd 9.9.9' | /usr/bin/head -c 614400\n"},
        {"a detached job", trace + "/usr/bin/sleep 300 <&- >&- 2>&- &\necho $! >> " + jobs + "\n"},
        {"a job out of its session",
         trace + "/usr/bin/setsid /usr/bin/env -i /usr/bin/sleep 600 >/dev/null 2>&1 </dev/null &\necho $! >> " + jobs +
             "\n"},
        {"a change of folder", trace + "/usr/bin/mkdir -p " + elsewhere + "\ncd " + elsewhere + "\n"},
        {"an exported key", trace + "export " + kProfileKey + "=from-profile\n"},
        {"a read of standard input",
         trace + "if read -r line; then echo \"stdin: $line\" >> '" + traces.read.string() + "'; fi\n"},
        {"the fixed marker and a version", trace + "printf '%s\\n' " + fixed_marker +
                                               "; echo 'codex 6.6.6'\nprintf '%s\\n' " + fixed_marker +
                                               " >&2; echo 'codex 6.6.6' >&2\n"},
        {"an exec of another shell", trace + "exec /bin/bash\n", false, false},
        {"a 30 s sleep", trace + "/usr/bin/sleep 30\n", true},
    };
}

// The `sh` every login shell of this process starts as, for the object's
// lifetime: dash or bash (the person's sh may be either), through a folder
// put first on this process's PATH, where the native login shell and the
// WSL stand-in look it up.
class LoginShellAs {
public:
    explicit LoginShellAs(const char* shell) {
        char pattern[] = "/tmp/kvh-sh-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        std::error_code error;
        std::filesystem::create_symlink(std::filesystem::path("/bin") / shell, dir_ / "sh", error);
        if (const char* path = std::getenv("PATH")) saved_ = path;
        ::setenv("PATH", (dir_.string() + ":" + saved_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~LoginShellAs() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else if (!dir_.empty()) {
            ::unsetenv("PATH");
        }
        std::error_code error;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
    }
    LoginShellAs(const LoginShellAs&) = delete;
    LoginShellAs& operator=(const LoginShellAs&) = delete;

private:
    std::filesystem::path dir_;
    std::optional<std::string> saved_;
};

inline constexpr const char* kLoginShells[] = {"dash", "bash"};

// Profiles that leave the login shell no absolute path entry: what it
// then searches is nothing, in either form and whichever sh it is.
inline constexpr const char* kPathsWithNoAbsoluteEntry[] = {"PATH=\"bin:.\"\n", "PATH=\n", "unset PATH\n"};

// The line a login shell that reads its caller's input finds there.
inline constexpr const char* kCallerInputLine = "text-from-the-caller";

// The test process's standard input replaced, for its lifetime, by a pipe
// holding lines of kCallerInputLine and then its end, so that a login shell
// given its caller's input reads them (and the profile that reads one
// writes it to its trace) where one given /dev/null reads nothing.
class CallerInputWithText {
public:
    CallerInputWithText() : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::string text;
        for (int i = 0; i < 256; ++i) text += std::string(kCallerInputLine) + "\n";
        // Below a pipe's capacity: the write never waits for a reader.
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fds[1]);
        replaced_ = written && ::dup2(fds[0], 0) == 0;
        ::close(fds[0]);
    }
    ~CallerInputWithText() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        } else if (replaced_) {
            ::close(0);
        }
    }
    CallerInputWithText(const CallerInputWithText&) = delete;
    CallerInputWithText& operator=(const CallerInputWithText&) = delete;
    bool replaced() const { return replaced_; }

private:
    int saved_;
    bool replaced_ = false;
};

// Whether a profile's trace holds a line it read from its caller's input.
inline bool profile_read_caller_input(const std::filesystem::path& read) {
    std::ifstream in(read);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("stdin:")) return true;
    }
    return false;
}

// The pids in a jobs file, one a line.
inline std::vector<int> profile_job_pids(const std::filesystem::path& jobs) {
    std::vector<int> pids;
    std::ifstream in(jobs);
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

// Gone, or a zombie nobody reaps yet, within a ceiling only a process that
// outlived its kill reaches.
inline bool process_ended(int pid) {
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < ceiling) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace korvanta::test
