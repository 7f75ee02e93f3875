#pragma once
// Undoing a step when a later one fails: the guard runs its action when it
// goes out of scope, unless the step was kept. With it an early return
// through KVH_TRY cleans up as well.
//
//   core::ScopeExit drop_temporary([&] { ::unlink(temp.c_str()); });
//   KVH_TRY(write_text(temp, text));
//   KVH_TRY(rename(temp, target));
//   drop_temporary.keep();
#include <utility>

namespace korvanta::core {

template <class Action>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() {
        if (armed_) action_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The step stands: the action no longer runs.
    void keep() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

}  // namespace korvanta::core
