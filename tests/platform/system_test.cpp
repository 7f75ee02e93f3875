#include "support/test_support.hpp"
#include "support/proc_scan.hpp"
#include "platform/system.hpp"

#include "core/process_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/utsname.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace korvanta::platform {
namespace {

namespace fs = std::filesystem;

// Processes whose parent is this one, from /proc.
int child_count() {
    int count = 0;
    for (const auto& folder : test::proc_process_folders()) {
        const auto stat = test::read_proc_file(folder / "stat");
        // A process can exit between the folder listing and this read, so a missing stat is
        // skipped and not treated as an error.
        if (!stat) continue;
        // The command name sits in parentheses and may itself contain spaces or a closing
        // parenthesis, so fields are counted from the last one. For "12 (a) b) S 7 ..." the scan
        // starts at " S 7" and yields state S and parent 7.
        auto close = stat->rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) {
            ++count;
        }
    }
    return count;
}

using SavedEnv = korvanta::test::SavedEnv;

class SystemFolders : public ::testing::Test {
protected:
    SavedEnv home_{"HOME"}, config_{"XDG_CONFIG_HOME"}, data_{"XDG_DATA_HOME"};

    // Only the config folder is created. The home folder is just a name, so the lookups must
    // return paths below it without needing them to exist.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("kvh-system-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "config");
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(base_); }
    // Each call replaces the whole file, and the temporary stream closes at the end of the
    // statement, so the text is on disk before the next lookup.
    void user_dirs(const std::string& text) { std::ofstream(base_ / "config" / "user-dirs.dirs") << text; }
    fs::path base_;
};

TEST_F(SystemFolders, DataRoot) {
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(roaming_data_root(), fs::path("/srv/data"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(roaming_data_root(), base_ / "home" / ".local" / "share");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(roaming_data_root(), base_ / "home" / ".local" / "share");
}

TEST_F(SystemFolders, DownloadsFromUserDirs) {
    // No user-dirs.dirs exists yet, which is the first of the two ways to reach the default
    // folder; an unusable value is the other.
    EXPECT_EQ(downloads_root(), base_ / "home" / "Downloads");
    // The wanted entry comes last, so the comment and the desktop entry must be passed over, and
    // $HOME must expand to the fixture's home and not the real one.
    user_dirs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    EXPECT_EQ(downloads_root(), base_ / "home" / "Téléchargements");
    user_dirs("XDG_DOWNLOAD_DIR=\"/mnt/dl\"\n");
    EXPECT_EQ(downloads_root(), fs::path("/mnt/dl"));
    user_dirs("XDG_DOWNLOAD_DIR=\"dl\"\n");  // neither $HOME nor absolute
    EXPECT_EQ(downloads_root(), base_ / "home" / "Downloads");
    // A FIFO there is not waited on: the default folder at once.
    fs::remove(base_ / "config" / "user-dirs.dirs");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test. The regular file is removed first because mkfifo fails
    // on an existing path.
    ASSERT_EQ(::mkfifo((base_ / "config" / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(downloads_root(), base_ / "home" / "Downloads");
}

TEST(System, ExecutableAndRandom) {
    auto exe = executable_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->filename(), "platform_tests");
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    random_bytes(a, sizeof a);
    random_bytes(b, sizeof b);
    // Both buffers start as zeros, so a generator that writes nothing fails here too. Two honest
    // draws of 32 bytes match with a chance of 1 in 2^256.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(System, PowerShellPresenceFollowsThePath) {
    korvanta::test::TempDir dir;
    SavedEnv path{"PATH"};
    ::setenv("PATH", dir.path().c_str(), 1);
    EXPECT_FALSE(korvanta::platform::powershell_present());
    // Each program is deleted before the next is written, so either name must be enough by itself.
    for (const char* name : {"powershell", "powershell.exe"}) {
        const auto program = dir.path() / name;
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        EXPECT_TRUE(korvanta::platform::powershell_present()) << name;
        std::filesystem::remove(program);
    }
}

// The WSL side is this host: a command run through the wsl.exe stand-in sees
// the same boot as the test itself.
TEST(System, WslSideIsThisHost) {
    ASSERT_TRUE(korvanta::platform::wsl_is_host());
    const fs::path standin = fs::path(KVH_BIN_DIR) / "wsl.exe";
    if (!fs::exists(standin)) GTEST_SKIP() << "stand-in not built";
    const std::string boot_id_path = "/proc/sys/kernel/random/boot_id";
    std::ifstream host_file(boot_id_path);
    std::string host_boot;
    std::getline(host_file, host_boot);
    ASSERT_FALSE(host_boot.empty());
    FILE* pipe = ::popen((standin.string() + " -e cat " + boot_id_path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(::pclose(pipe), 0);
    // Checked only after pclose, so a failed read does not return early with the pipe still open.
    ASSERT_TRUE(read);
    // fgets keeps the trailing newline while getline drops it, so only the first host_boot.size()
    // characters are compared.
    EXPECT_EQ(std::string(line).substr(0, host_boot.size()), host_boot);
}

// What the stand-in prints for ARGS, decoded as the core decodes it.
std::string standin_text(const std::vector<std::string>& args) {
    // Failures come back as ordinary words, so callers can print them. Such a word would satisfy
    // the checks that a text is absent, so each group of those also has a check that some text is
    // present.
    ProcessCommand command;
    command.program = (fs::path(KVH_BIN_DIR) / "wsl.exe").string();
    command.args = args;
    auto out = korvanta::core::run_child_process(command, std::chrono::seconds(10), "wsl.exe");
    if (!out || out->exit_code != 0) return "failed";
    return korvanta::core::decode_command_output(out->stdout_bytes).value_or("undecodable");
}

// The stand-in tells only the host's facts: the kernel from uname, the
// distribution from os-release, and no WSL release or WSL version.
TEST(System, WslStandInAnswersWithTheHostsFacts) {
    if (!fs::exists(fs::path(KVH_BIN_DIR) / "wsl.exe")) GTEST_SKIP() << "stand-in not built";
    utsname host{};
    ASSERT_EQ(::uname(&host), 0);
    const std::string kernel_line = std::string("Kernel version: ") + host.release + "\r\n";
    std::string id;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        // Matching at the start of the line keeps VERSION_ID= out.
        if (line.starts_with("ID=")) id = line.substr(3);
    }
    // The value may be quoted: "ol" with its quotes has size 4, and substr(1, 2) leaves ol. The
    // size test protects the subtraction.
    if (id.size() >= 2 && id.front() == '"') id = id.substr(1, id.size() - 2);
    // The expected name has a capital first letter, so debian becomes Debian. The cast is needed
    // because toupper is undefined for negative char values.
    if (!id.empty()) id[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[0])));

    const std::string version = standin_text({"--version"});
    EXPECT_NE(version.find("stand-in"), std::string::npos) << version;
    EXPECT_NE(version.find(kernel_line), std::string::npos) << version;
    EXPECT_EQ(version.find("WSL version:"), std::string::npos) << version;

    const std::string status = standin_text({"--status"});
    ASSERT_FALSE(id.empty()) << "no ID= in /etc/os-release";
    EXPECT_NE(status.find("Default Distribution: " + id + "\r\n"), std::string::npos) << status;
    EXPECT_NE(status.find(kernel_line), std::string::npos) << status;
    EXPECT_EQ(status.find("Default Version"), std::string::npos) << status;

    const std::string table = standin_text({"-l", "-v"});
    EXPECT_NE(table.find("* " + id), std::string::npos) << table;
    EXPECT_NE(table.find("Running"), std::string::npos) << table;
    EXPECT_EQ(table.find("VERSION"), std::string::npos) << table;
    EXPECT_EQ(standin_text({"-l", "-q"}), id + "\r\n");
}

TEST(System, ShellOpenerCanBeReplacedAndRestored) {
    std::vector<std::string> seen;
    // The lambda holds a reference to the local vector, so the opener must be reset before this
    // test ends.
    set_shell_opener([&](const std::string& t) -> std::expected<void, ProcessFault> {
        seen.push_back(t);
        return {};
    });
    EXPECT_TRUE(shell_open("https://korvanta.example/"));
    EXPECT_EQ(seen, std::vector<std::string>{"https://korvanta.example/"});
    set_shell_opener({});

    // The default opener runs xdg-open from PATH: a stand-in records its
    // argument, and no zombie is left behind.
    auto base = fs::temp_directory_path() / ("kvh-xdg-" + std::to_string(::getpid()));
    fs::create_directories(base);
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream script(base / "xdg-open");
        // Quoting "$1" keeps the space in "a b" within one argument, and printf adds no newline,
        // so the recorded text can be compared exactly.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (base / "seen").string() << "\"\n";
    }
    fs::permissions(base / "xdg-open", fs::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (base.string() + ":" + old_path).c_str(), 1);
    auto opened = shell_open("https://korvanta.example/a b");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened) << opened.error().error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got;
    // shell_open may return before the script has written its file, so the result is polled. A
    // file not there yet reads as empty and is tried again.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(base / "seen");
        got.assign(std::istreambuf_iterator<char>(in), {});
        if (!got.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, "https://korvanta.example/a b");
    // The reaper thread collects the child: no child, zombie or not, remains.
    bool reaped = false;
    // Uses what is left of the same 20 seconds. A zombie keeps its /proc entry and parent id until
    // it is waited for, so child_count still includes it.
    while (std::chrono::steady_clock::now() < deadline) {
        if (child_count() == 0) {
            reaped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reaped);
    fs::remove_all(base);

    ::setenv("PATH", "/nonexistent-kvh", 1);
    auto missing = shell_open("https://korvanta.example/");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(missing);
    // With no xdg-open on PATH, the failure must reach the caller from the call itself, as the
    // step and the errno value.
    EXPECT_EQ(missing.error().step, ProcessFault::Step::shell_open);
    EXPECT_EQ(missing.error().error, ENOENT);
}

}  // namespace
}  // namespace korvanta::platform
