/*
 * Pins the exact text that reference_json_text gives for a JSON value, in a compact style and in
 * one with a space after commas and colons. Keys are sorted, strings come out as pure ASCII, and
 * floats keep a fixed spelling. Any change here also changes digests taken over such text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "decision_quality/json_text.hpp"

namespace dq = korvanta::decision_quality;
using nlohmann::json;

TEST(ReferenceJsonText, BothStylesOfOneValue) {
    const json value = {{"b", 1}, {"a", json::array({true, nullptr})}};
    EXPECT_EQ(dq::reference_json_text(value, true), R"({"a":[true,null],"b":1})");
    EXPECT_EQ(dq::reference_json_text(value, false), R"({"a": [true, null], "b": 1})");
    for (bool compact : {true, false}) {
        EXPECT_EQ(dq::reference_json_text(json::array(), compact), "[]");
        EXPECT_EQ(dq::reference_json_text(json::object(), compact), "{}");
    }
}

// The keys go in as ab, a, B, é and come out by byte value: B is 0x42, a is 0x61 and comes before
// its extension ab, and é starts with 0xc3.
TEST(ReferenceJsonText, KeysInByteOrderEvenFromAnOrderedValue) {
    nlohmann::ordered_json value;
    value["ab"] = 1;
    value["a"] = 2;
    value["B"] = 3;
    value["\xc3\xa9"] = 4;
    EXPECT_EQ(dq::reference_json_text(value, true), R"({"B":3,"a":2,"ab":1,"\u00e9":4})");
}

TEST(ReferenceJsonText, Strings) {
    struct Case {
        std::string in, out;
    };
    // Characters from space to ~ stay as they are, apart from the quote and the backslash. U+1F600
    // lies above 0xffff and so becomes a surrogate pair. The NUL is appended by count because a
    // literal would end at it.
    const Case cases[] = {
        {"\xc3\xa9", R"("\u00e9")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
        {std::string("\x7f\x0b", 2) + std::string(1, '\0'), R"("\u007f\u000b\u0000")"},
        {"a/b", R"("a/b")"},
        {"\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
        {" ~", R"(" ~")"},
    };
    for (const auto& c : cases) EXPECT_EQ(dq::reference_json_text(json(c.in), true), c.out) << c.out;
}

TEST(ReferenceJsonText, Numbers) {
    struct Case {
        json in;
        const char* out;
    };
    // Floats are written in fixed form from 1e-5 up to but not including 1e16, otherwise with a
    // signed exponent of at least two digits: 1.5e-5 gives 0.000015, 9.5e-6 gives 9.5e-06. The
    // stored type decides between 8.0 and 8, and the 64-bit limits keep all their digits.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e-7, "1e-07"},
        {1.2345e-7, "1.2345e-07"},
        {1e-6, "1e-06"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1.5e-5, "0.000015"},
        {9.5e-6, "9.5e-06"},
        {-2.5, "-2.5"},
        {123.25, "123.25"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {8.0, "8.0"},
        {8, "8"},
        {-8, "-8"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(dq::reference_json_text(c.in, true), c.out);
}
