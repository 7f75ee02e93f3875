#pragma once
// The GPU placement diagnostic's cancel flag: `cancel_gpu_diagnostic` raises
// it; the diagnostic lowers it when it starts and polls it while it runs.
#include "core/cancel_flag.hpp"

namespace korvanta::model_runtime {

inline core::CancelFlag GPU_DIAGNOSTIC_CANCEL;

}  // namespace korvanta::model_runtime
