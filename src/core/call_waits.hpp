#pragma once
// Calls answered on the thread that read them, and the waits that must not
// happen there: a store's turn, a child process, an HTTP exchange. Each of
// those notes its wait; one made inside a call declared as one that cannot
// wait is counted, so a test finds a declaration that says otherwise.
#include <cstdint>

namespace korvanta::core {

// Set on this thread while it answers a call declared as one that cannot
// wait (nested scopes keep it set).
class NoWaitCall {
public:
    NoWaitCall();
    ~NoWaitCall();
    NoWaitCall(const NoWaitCall&) = delete;
    NoWaitCall& operator=(const NoWaitCall&) = delete;

private:
    bool outer_;
};

// Called by what may wait, before it does.
void note_wait();

// The waits noted inside a NoWaitCall since the process started.
std::uint64_t waits_in_no_wait_calls();

}  // namespace korvanta::core
