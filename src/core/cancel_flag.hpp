#pragma once
// A process-wide cancel flag of a long run: its cancel command raises it; the
// run lowers it when it starts and polls it while it works. Every store and
// load is sequentially consistent.
#include <atomic>

namespace korvanta::core {

class CancelFlag {
public:
    constexpr CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    void raise() noexcept { raised_.store(true, std::memory_order_seq_cst); }
    void lower() noexcept { raised_.store(false, std::memory_order_seq_cst); }
    bool raised() const noexcept { return raised_.load(std::memory_order_seq_cst); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> raised_{false};
};

}  // namespace korvanta::core
