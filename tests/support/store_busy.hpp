#pragma once
// A store refuses a change whose lock another thread or process kept past
// the store's wait: an answer, not a fault. Tests of writers at once tell it
// from any other refusal by the core's own sentence, and retry it as a
// person would.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fault_text.hpp"

namespace korvanta::test {

// Whether `error` refuses the store of the file `file_name` as busy, its
// lock file or its mutex held past the wait: the core's sentence, alone or
// after the store's own words.
inline bool store_busy(std::string_view error, std::string_view file_name) {
    return error.ends_with(core::store_busy_text(std::filesystem::path(file_name))) ||
           error.ends_with(core::with_reason("", core::kStoreTurnBusy));
}

// How many times a person tries a change refused as busy.
inline constexpr int kBusyTries = 5;

// The answer of `attempt()`, tried again while the store of `file_name`
// refuses it as busy, `tries` times at most.
template <class Attempt>
auto retried_while_busy(std::string_view file_name, Attempt&& attempt, int tries = kBusyTries) {
    auto answer = attempt();
    for (int tried = 1; tried < tries && !answer && store_busy(answer.error(), file_name); ++tried) answer = attempt();
    return answer;
}

}  // namespace korvanta::test
