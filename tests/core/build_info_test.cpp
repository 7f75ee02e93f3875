/*
 * Checks the application's build identity from three sides: the member order, types and pinned
 * values of its JSON form, the compile target and commit it names, and the release date that the
 * packaging files derive from its build id. The tests share no state and ask for the identity
 * anew. The later two reach outside the process, one running git on the source tree and the other
 * reading files configured into the build tree.
 */
#include "core/build_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

// The output of a shell command, without its last line feed.
std::string command_output(const std::string& command) {
    // Stays empty when popen fails and when the command prints nothing, so callers read an empty
    // result as no answer.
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
    // The ordered kind keeps members as they stand in the text; plain json would sort them, and
    // the key list below could no longer show their order.
    auto parsed = nlohmann::ordered_json::parse(first);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "channel", "build_id", "source_commit", "target_os",
                                              "target_arch"}));
    // These three are literals, so a change of version, channel or build id has to be made here as
    // well.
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
        // This git command prints nothing and answers by its exit status, so the echo after &&
        // turns success into text that can be compared. A commit counts as its own ancestor, so
        // HEAD itself passes.
        EXPECT_EQ(command_output("git -C '" + source + "' merge-base --is-ancestor '" + info.source_commit +
                                 "' HEAD 2>/dev/null && echo ancestor"),
                  "ancestor")
            << info.source_commit;
    }
}

// The release's date is the build id's first eight digits, said once: the
// package's changelog, AppStream record and manual page, as this tree
// configured them (cmake/package.cmake), give that day.
TEST(BuildInfo, ThePackageDatesTheReleaseByItsBuildId) {
    const std::string id = app_build_info().build_id;
    // Both checks stop the test, because the substr and stoi calls below throw on a short or
    // non-numeric id.
    ASSERT_EQ(id.size(), 14u);
    ASSERT_TRUE(std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) << id;
    const std::chrono::year_month_day day{std::chrono::year{std::stoi(id.substr(0, 4))},
                                          std::chrono::month{static_cast<unsigned>(std::stoi(id.substr(4, 2)))},
                                          std::chrono::day{static_cast<unsigned>(std::stoi(id.substr(6, 2)))}};
    // Digits alone may still spell month 13 or 31 November; ok() has to hold before the weekday is
    // worked out and kMonths is indexed.
    ASSERT_TRUE(day.ok()) << id;
    constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string iso = id.substr(0, 4) + "-" + id.substr(4, 2) + "-" + id.substr(6, 2);
    // c_encoding counts from Sunday as 0, like kWeekdays, while months count from 1, hence the
    // minus one. Id 20261108000201 gives "Sun, 08 Nov 2026 00:00:00 +0000".
    const std::string rfc2822 = std::string(kWeekdays[std::chrono::weekday(std::chrono::sys_days(day)).c_encoding()]) +
                                ", " + id.substr(6, 2) + " " + kMonths[unsigned(day.month()) - 1] + " " +
                                id.substr(0, 4) + " 00:00:00 +0000";
    const std::filesystem::path packaged = std::filesystem::path(KVH_BIN_DIR).parent_path() / "packaging";
    using korvanta::test::file_text;
    EXPECT_NE(file_text(packaged / "example.korvanta.vovazhelmora.metainfo.xml").find(" date=\"" + iso + "\""),
              std::string::npos);
    EXPECT_NE(file_text(packaged / "changelog").find(">  " + rfc2822 + "\n"), std::string::npos) << rfc2822;
    EXPECT_TRUE(
        file_text(packaged / "korvanta-vovaz-helmora.1").starts_with(".TH KORVANTA-VOVAZ-HELMORA 1 \"" + iso + "\""));
}

}  // namespace
}  // namespace korvanta::core
