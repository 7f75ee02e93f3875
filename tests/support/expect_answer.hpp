#pragma once
// A check's answer against the message expected of it (empty: accepted).
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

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

}  // namespace korvanta::test
