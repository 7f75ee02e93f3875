#pragma once
// The normalised configuration of one decision-quality run.
#include <cstdint>
#include <vector>

namespace korvanta::decision_quality {

struct DecisionQualityConfig {
    std::vector<std::uint64_t> seeds;
    std::uint64_t move_timeout_seconds = 0;
    std::uint32_t max_rounds = 0;
    std::uint32_t max_decisions = 0;
    std::uint32_t max_attempts_per_decision = 3;
};

}  // namespace korvanta::decision_quality
