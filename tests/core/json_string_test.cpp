/*
 * Compares the two forms that append_json_string can write over the same inputs: both escape
 * quotes, backslashes and control characters below 0x20 alike, and they part from 0x7f upwards,
 * where only the ASCII form goes on escaping.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/canonical_json.hpp"

namespace korvanta::core {
namespace {

TEST(JsonString, BothFormsEscapeTheSameControlsAndDifferPastAscii) {
    struct Case {
        std::string_view text;
        const char* utf8;
        const char* ascii;
    };
    // The four-byte case is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits give d83d and
    // lower ten de00. The text that starts with \0 needs its explicit length of 3, since a NUL
    // would otherwise end it.
    const Case cases[] = {
        {"", "\"\"", "\"\""},
        {"plain", "\"plain\"", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"", "\"\\b\\t\\n\\f\\r\""},
        {std::string_view("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\"", "\"\\u007f\""},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", "\"\\u00e9t\\u00e9\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\""},
        // A malformed byte: kept by the canonical form (its callers check
        // UTF-8 first), read as U+FFFD by the ASCII one.
        {"a\xFF" "b", "\"a\xFF" "b\"", "\"a\\ufffdb\""},
    };
    for (const Case& c : cases) {
        // The leading < shows that the function appends and keeps what was there.
        std::string utf8 = "<";
        append_json_string(c.text, utf8);
        EXPECT_EQ(utf8, std::string("<") + c.utf8) << c.utf8;
        std::string ascii;
        append_json_string(c.text, ascii, JsonStringForm::ascii);
        EXPECT_EQ(ascii, c.ascii) << c.ascii;
    }
}

}  // namespace
}  // namespace korvanta::core
