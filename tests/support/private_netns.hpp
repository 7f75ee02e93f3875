#pragma once
// A test that needs a fixed port or the resolver runs again in this binary,
// inside a private network namespace with only the loopback up, so that it
// meets nothing else of the machine and sends nothing off it:
//   TEST(Suite, Case) {
//       if (!test::in_private_netns()) return test::rerun_in_private_netns();
//       ... the test itself ...
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process_runner.hpp"
#include "platform/process.hpp"
#include "test_paths.hpp"

namespace korvanta::test {

inline constexpr const char* kPrivateNetnsVariable = "KVH_IN_PRIVATE_NETNS";

// True in the run that rerun_in_private_netns started.
inline bool in_private_netns() { return std::getenv(kPrivateNetnsVariable) != nullptr; }

// Runs the calling test again under `unshare -rn` with the loopback up
// (kPrivateNetnsVariable set, `env` applied on top) and checks that it
// passed there, alone. Skips the calling test where this machine makes no
// such namespace.
inline void rerun_in_private_netns(std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(current->test_suite_name()) + "." + current->name();
    platform::ProcessCommand check;
    check.program = "unshare";
    check.args = {"-rn", "true"};
    auto probe = core::run_child_process(check, std::chrono::seconds(60), "unshare");
    if (!probe || probe->exit_code != 0) GTEST_SKIP() << "no private network namespace here";
    platform::ProcessCommand command;
    command.program = "unshare";
    command.args = {"-rn",
                    "sh",
                    "-c",
                    "ip link set lo up && exec \"$0\" --gtest_filter=\"$1\"",
                    std::filesystem::read_symlink("/proc/self/exe").string(),
                    filter};
    command.env = std::move(env);
    command.env.emplace_back(kPrivateNetnsVariable, "1");
    auto output = core::run_child_process(command, std::chrono::seconds(120), "unshare");
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->exit_code, 0) << output->stdout_bytes << output->stderr_bytes;
    EXPECT_NE(output->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << output->stdout_bytes;
}

// A PATH that finds the fake programs of tests/doubles/bin and the built
// ones before the system's.
inline std::string path_with_doubles() {
    const char* path = std::getenv("PATH");
    return std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin:" + KVH_BIN_DIR + ":" +
           (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace korvanta::test
