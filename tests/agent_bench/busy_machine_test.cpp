// The sandboxed steps of these tests get a busy machine's time by default:
// on a loaded test machine, Chromium inside bubblewrap can take longer than
// the product's limits to start. A test of a limit sets that limit itself.
#include <gtest/gtest.h>

#include <chrono>

#include "agent_bench/trialworks_browser.hpp"
#include "busy_machine.hpp"

namespace korvanta::agent_bench {
namespace {

const bool kBusyMachineFloorSet = (core::set_sandbox_step_time_floor(test_support::kBusyMachineFloor), true);

TEST(BusyMachineFloor, RaisesTheDefaultLimitsAndLeavesAGivenOne) {
    ASSERT_TRUE(kBusyMachineFloorSet);
    EXPECT_EQ(BrowserPreflightEndpoints{}.time_limit, std::chrono::minutes(3));
    {
        const test_support::ProductTimeLimits product;
        EXPECT_EQ(BrowserPreflightEndpoints{}.time_limit, kBrowserPreflightTimeLimit);
    }
    EXPECT_EQ(BrowserPreflightEndpoints{}.time_limit, std::chrono::minutes(3));
    EXPECT_EQ(core::sandbox_step_time_limit(std::chrono::minutes(4)), std::chrono::minutes(4));
    BrowserPreflightEndpoints given;
    given.time_limit = kBrowserPreflightTimeLimit;
    EXPECT_EQ(given.time_limit, std::chrono::seconds(18));
}

}  // namespace
}  // namespace korvanta::agent_bench
