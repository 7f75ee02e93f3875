#pragma once
// A text shown to a person: French, and free of the system's own English
// sentences (strerror, error codes, libcurl).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvanta::test {

inline constexpr std::string_view kEnglishSystemWords[] = {
    "No such file",      "Is a directory",     "Not a directory",   "File exists",
    "Too many levels",   "File name too long", "Permission denied", "Broken pipe",
    "Could not resolve", "Connection refused", "timed out",
};

// None of the system's words.
inline void expect_no_english_system_text(std::string_view text, std::string_view where = {}) {
    for (std::string_view word : kEnglishSystemWords)
        EXPECT_EQ(text.find(word), std::string_view::npos)
            << "English system text \"" << word << "\" in " << where << ": " << text;
}

// Words of the curl program's own messages (its standard error), as
// curl 7 and curl 8 word them.
inline constexpr std::string_view kCurlEnglishWords[] = {
    "curl:",        "curl: (",        "Exceeded",      "exceeded",        "Failed to connect",
    "Empty reply",  "Recv failure",   "Couldn't",      "Could not",       "Operation timed",
    "SSL",          "returned error", "reset by peer", "transfer closed", "Maximum file size",
    "with 0 bytes", "Connection",
};

// None of curl's own words.
inline void expect_no_curl_text(std::string_view text, std::string_view where = {}) {
    for (std::string_view word : kCurlEnglishWords)
        EXPECT_EQ(text.find(word), std::string_view::npos)
            << "curl's own text \"" << word << "\" in " << where << ": " << text;
}

// None of the system's words, and French: an accented letter or one of the
// language's small words.
inline void expect_french_text(std::string_view text, std::string_view where = {}) {
    expect_no_english_system_text(text, where);
    bool french = false;
    for (std::string_view mark : {"é", "è", "à", " est ", " pas ", " un ", " la ", " le ", " de "})
        french = french || text.find(mark) != std::string_view::npos;
    EXPECT_TRUE(french) << where << ": " << text;
}

}  // namespace korvanta::test
