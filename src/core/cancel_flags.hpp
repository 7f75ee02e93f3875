#pragma once
// Process-wide cancel flags of the long runs. The cancel commands raise them;
// each run lowers its flag when it starts and polls it while it works. All
// stores and loads are sequentially consistent.
#include <atomic>

namespace korvanta::core {

static_assert(std::atomic<bool>::is_always_lock_free);

// The GPU diagnostic.
inline std::atomic<bool> GPU_DIAGNOSTIC_CANCEL{false};
// The decision-quality benchmark.
inline std::atomic<bool> DECISION_QUALITY_CANCEL{false};

inline void raise_cancel_flag(std::atomic<bool>& flag) { flag.store(true, std::memory_order_seq_cst); }
inline void lower_cancel_flag(std::atomic<bool>& flag) { flag.store(false, std::memory_order_seq_cst); }
inline bool cancel_flag_raised(const std::atomic<bool>& flag) { return flag.load(std::memory_order_seq_cst); }

}  // namespace korvanta::core
