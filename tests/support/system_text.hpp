#pragma once
// The English words of the system's own error texts (strerror, libcurl),
// none of which may reach an answer the page shows.
#include <gtest/gtest.h>

#include <string_view>

namespace korvanta::test {

inline constexpr std::string_view kEnglishSystemWords[] = {
    "No such file",    "Is a directory",     "Not a directory",   "File exists",
    "Too many levels", "File name too long", "Permission denied", "Broken pipe",
    "Could not resolve", "Connection refused", "timed out",
};

inline void expect_no_english_system_text(std::string_view text) {
    for (std::string_view word : kEnglishSystemWords)
        EXPECT_EQ(text.find(word), std::string_view::npos) << "English system text \"" << word << "\" in: " << text;
}

}  // namespace korvanta::test
