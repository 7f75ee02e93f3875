#include "support/test_support.hpp"
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <unistd.h>
#include <thread>

namespace korvanta::platform {
namespace {

namespace fs = std::filesystem;

// Processes whose parent is this one, from /proc.
int child_count() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) {
            ++count;
        }
    }
    return count;
}

using SavedEnv = korvanta::test::SavedEnv;

class SystemFolders : public ::testing::Test {
protected:
    SavedEnv home_{"HOME"}, config_{"XDG_CONFIG_HOME"}, data_{"XDG_DATA_HOME"};

    void SetUp() override {
        base_ = fs::temp_directory_path() / ("kvh-system-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "config");
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(base_); }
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
    EXPECT_EQ(downloads_root(), base_ / "home" / "Downloads");
    user_dirs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    EXPECT_EQ(downloads_root(), base_ / "home" / "Téléchargements");
    user_dirs("XDG_DOWNLOAD_DIR=\"/mnt/dl\"\n");
    EXPECT_EQ(downloads_root(), fs::path("/mnt/dl"));
    user_dirs("XDG_DOWNLOAD_DIR=\"dl\"\n");  // neither $HOME nor absolute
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
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(System, PowerShellPresenceFollowsThePath) {
    korvanta::test::TempDir dir;
    SavedEnv path{"PATH"};
    ::setenv("PATH", dir.path().c_str(), 1);
    EXPECT_FALSE(korvanta::platform::powershell_present());
    for (const char* name : {"powershell", "powershell.exe"}) {
        const auto program = dir.path() / name;
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        EXPECT_TRUE(korvanta::platform::powershell_present()) << name;
        std::filesystem::remove(program);
    }
}

TEST(System, ShellOpenerCanBeReplacedAndRestored) {
    std::vector<std::string> seen;
    set_shell_opener([&](const std::string& t) -> std::expected<void, std::string> {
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
        std::ofstream script(base / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (base / "seen").string() << "\"\n";
    }
    fs::permissions(base / "xdg-open", fs::perms::owner_all);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (base.string() + ":" + old_path).c_str(), 1);
    auto opened = shell_open("https://korvanta.example/a b");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened) << opened.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got;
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
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace korvanta::platform
