#include "core/build_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvanta::core {
namespace {

TEST(BuildInfo, FixedMembersInOrder) {
    auto first = to_json(app_build_info()).dump();
    auto second = to_json(app_build_info()).dump();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, R"({"app_version":"0.2.1","channel":"beta","build_id":"20261108000201","source_commit":"",)"
                     R"("target_os":"windows","target_arch":"x86_64"})");
    auto parsed = nlohmann::json::parse(first);
    ASSERT_TRUE(parsed.contains("source_commit"));
    EXPECT_TRUE(parsed["source_commit"].is_string());
}

}  // namespace
}  // namespace korvanta::core
