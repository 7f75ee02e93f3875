#pragma once
// The decision-quality benchmark's cancel flag and progress event.
#include <string_view>

#include "core/cancel_flag.hpp"

namespace korvanta::decision_quality {

// `cancel_decision_quality_bench` raises it; the benchmark lowers it when it
// starts and polls it while it runs.
inline core::CancelFlag DECISION_QUALITY_CANCEL;

inline constexpr std::string_view kDecisionQualityProgressEvent = "decision-quality-progress";

}  // namespace korvanta::decision_quality
