#include "core/build_info.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace korvanta::core {
namespace {

// The output of a shell command, without its last line feed.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(BuildInfo, MembersInOrderAndSameEachTime) {
    auto first = to_json(app_build_info()).dump();
    EXPECT_EQ(first, to_json(app_build_info()).dump());
    auto parsed = nlohmann::ordered_json::parse(first);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "channel", "build_id", "source_commit", "target_os",
                                              "target_arch"}));
    EXPECT_EQ(parsed["app_version"], "0.2.1");
    EXPECT_EQ(parsed["channel"], "beta");
    EXPECT_EQ(parsed["build_id"], "20261108000201");
}

// The identity is this build's: the compile target and the source tree's commit.
TEST(BuildInfo, TellsThisBuildsTargetAndCommit) {
    const AppBuildInfo info = app_build_info();
    EXPECT_EQ(info.target_os, "linux");
    EXPECT_EQ(info.target_arch, "x86_64");
    const std::string source = std::string(KVH_SOURCE_DIR);
    const std::string head = command_output("git -C '" + source + "' rev-parse --verify HEAD 2>/dev/null");
    if (head.empty()) {
        EXPECT_EQ(info.source_commit, "");
    } else {
        // The commit built from: HEAD, or one before it when commits came after the build.
        EXPECT_EQ(info.source_commit.size(), 40u);
        EXPECT_EQ(command_output("git -C '" + source + "' merge-base --is-ancestor '" + info.source_commit +
                                 "' HEAD 2>/dev/null && echo ancestor"),
                  "ancestor")
            << info.source_commit;
    }
}

}  // namespace
}  // namespace korvanta::core
