// The busy-machine floor these tests give every sandboxed step, and a scope
// that sets the product's own limits back, for the tests of those limits.
#pragma once

#include <chrono>

#include "core/sandbox.hpp"

namespace korvanta::agent_bench::test_support {

inline constexpr std::chrono::minutes kBusyMachineFloor{3};

class ProductTimeLimits {
public:
    ProductTimeLimits() { core::set_sandbox_step_time_floor(std::chrono::milliseconds(0)); }
    ~ProductTimeLimits() { core::set_sandbox_step_time_floor(kBusyMachineFloor); }
    ProductTimeLimits(const ProductTimeLimits&) = delete;
    ProductTimeLimits& operator=(const ProductTimeLimits&) = delete;
};

}  // namespace korvanta::agent_bench::test_support
