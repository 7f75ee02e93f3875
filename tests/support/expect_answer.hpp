#pragma once
// A check's answer against the message expected of it (empty: accepted),
// and the refusal of a call that may have succeeded.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvanta::test {

template <class T>
void expect_answer(const std::expected<T, std::string>& answer, std::string_view message) {
    if (message.empty()) {
        EXPECT_TRUE(answer.has_value()) << answer.error();
    } else if (answer.has_value()) {
        ADD_FAILURE() << "accepted, expected \"" << message << "\"";
    } else {
        EXPECT_EQ(answer.error(), message);
    }
}

// The message of a refusal, read without crashing when the call succeeded:
// then "accepted: " and the value, which no expected message equals.
template <class T, class E>
std::string refusal_of(const std::expected<T, E>& answer) {
    if (!answer.has_value()) {
        if constexpr (std::is_convertible_v<const E&, std::string>) {
            return std::string(answer.error());
        } else {
            return ::testing::PrintToString(answer.error());
        }
    }
    if constexpr (std::is_void_v<T>) {
        return "accepted";
    } else {
        return "accepted: " + ::testing::PrintToString(*answer);
    }
}

}  // namespace korvanta::test
