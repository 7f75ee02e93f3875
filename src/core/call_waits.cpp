/*
 * Keeps a mark for each thread, set by NoWaitCall, and one process-wide count that note_wait
 * raises only while the calling thread's mark is set.
 */
#include "core/call_waits.hpp"

#include <atomic>

namespace korvanta::core {

namespace {

thread_local bool no_wait_here = false;
std::atomic<std::uint64_t> waits_where_none_may_be{0};

}  // namespace

// Remembers the previous mark, so the end of an inner scope leaves the outer one in force.
NoWaitCall::NoWaitCall() : outer_(no_wait_here) { no_wait_here = true; }

NoWaitCall::~NoWaitCall() { no_wait_here = outer_; }

void note_wait() {
    if (no_wait_here) waits_where_none_may_be.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t waits_in_no_wait_calls() { return waits_where_none_may_be.load(std::memory_order_relaxed); }

}  // namespace korvanta::core
