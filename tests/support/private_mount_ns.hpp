#pragma once
// A test that changes mounts runs again in this binary inside a private
// user and mount namespace (`unshare -rm`), so that what it mounts is seen
// by it alone and goes when it ends:
//   TEST(Suite, Case) {
//       if (!test::in_private_mount_ns()) return test::rerun_in_private_mount_ns();
//       ... the test itself ...
//   }
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/process_runner.hpp"
#include "platform/process.hpp"

namespace korvanta::test {

inline constexpr const char* kPrivateMountNsVariable = "KVH_IN_PRIVATE_MOUNT_NS";

inline bool in_private_mount_ns() { return std::getenv(kPrivateMountNsVariable) != nullptr; }

// Runs the calling test again under `unshare -rm` and checks that it passed
// there, alone. Skips it where this machine makes no such namespace.
inline void rerun_in_private_mount_ns() {
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(current->test_suite_name()) + "." + current->name();
    platform::ProcessCommand probe_command{.program = "unshare", .args = {"-rm", "true"}};
    auto probe = core::run_child_process(probe_command, std::chrono::seconds(60), "unshare");
    if (!probe || probe->exit_code != 0) GTEST_SKIP() << "no private mount namespace here";
    platform::ProcessCommand command{
        .program = "unshare",
        .args = {"-rm", std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}};
    command.env.emplace_back(kPrivateMountNsVariable, "1");
    auto output = core::run_child_process(command, std::chrono::seconds(120), "unshare");
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->exit_code, 0) << output->stdout_bytes << output->stderr_bytes;
    EXPECT_NE(output->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << output->stdout_bytes;
}

// Mounts `dir` over itself read-only (in the private namespace), keeping
// the flags its mount holds, which a namespace may not drop.
inline bool mount_read_only(const std::filesystem::path& dir) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return false;
    unsigned long kept = 0;
    if (fs.f_flag & ST_NOSUID) kept |= MS_NOSUID;
    if (fs.f_flag & ST_NODEV) kept |= MS_NODEV;
    if (fs.f_flag & ST_NOEXEC) kept |= MS_NOEXEC;
    if (fs.f_flag & ST_NOATIME) kept |= MS_NOATIME;
    if (fs.f_flag & ST_NODIRATIME) kept |= MS_NODIRATIME;
    if (fs.f_flag & ST_RELATIME) kept |= MS_RELATIME;
    return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) == 0;
}

}  // namespace korvanta::test
