/*
 * Pins the exact text that french_figure, french_percent and french_integer produce, comparing it
 * with literal strings. Expected values that need group separators are typed with "_" and pass
 * through with_narrow_spaces before the comparison. Doubles go through a table that varies the
 * decimal limits, while whole numbers are tested apart because their digits must survive beyond a
 * double's precision.
 */
#include "core/french_figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvanta::core {
namespace {

// "_" stands for the narrow no-break space.
std::string with_narrow_spaces(std::string text) {
    // The search resumes at the spot just replaced, so the loop ends only if the separator itself
    // holds no "_".
    for (std::size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at)) {
        text.replace(at, 1, kNarrowNoBreakSpace);
    }
    return text;
}

struct FigureCase {
    double value;
    unsigned max_decimals;
    unsigned min_decimals;
    const char* expected;  // what the page's Intl.NumberFormat("fr-FR") writes
};

TEST(FrenchFigures, WritesFiguresAsThePageDoes) {
    // A carry can add a digit and a group: 999.95 at one decimal becomes 1000.0, and with a
    // minimum of 0 the zero decimal goes, leaving "1_000". The double nearest 1.005 lies slightly
    // below it, so rounding its binary value would give 1 instead of "1,01".
    const FigureCase cases[] = {
        {3839.3, 1, 0, "3_839,3"},
        {0.0, 1, 0, "0"},
        {-0.0, 1, 0, "-0"},
        {12.0, 1, 0, "12"},
        {4.0, 1, 1, "4,0"},
        {999.95, 1, 0, "1_000"},
        {9.95, 1, 0, "10"},
        // Rounded on the shortest digits, halves away from zero.
        {0.15, 1, 0, "0,2"},
        {0.25, 1, 0, "0,3"},
        {2.45, 1, 0, "2,5"},
        {1.005, 2, 0, "1,01"},
        {-0.04, 1, 0, "-0"},
        {-0.05, 1, 0, "-0,1"},
        {-1234.5, 1, 0, "-1_234,5"},
        {1234567.89, 1, 0, "1_234_567,9"},
        {1000.0, 1, 0, "1_000"},
        {1e-7, 1, 0, "0"},
        {5e-324, 1, 0, "0"},
        {123456.95, 1, 0, "123_457"},
        {1e+21, 1, 0, "1_000_000_000_000_000_000_000"},
        {10000000000000002.0, 1, 0, "10_000_000_000_000_002"},
        {8.0, 2, 2, "8,00"},
        {1024.0, 1, 1, "1_024,0"},
        {0.5, 0, 0, "1"},
        {1.5, 0, 0, "2"},
        {99.5, 0, 0, "100"},
    };
    for (const FigureCase& c : cases) {
        EXPECT_EQ(french_figure(c.value, c.max_decimals, c.min_decimals), with_narrow_spaces(c.expected))
            << c.value << " " << c.max_decimals << " " << c.min_decimals;
    }
}

TEST(FrenchFigures, NamesWhatIsNotAFigureAndWritesPercents) {
    EXPECT_EQ(french_figure(std::nan("")), "NaN");
    EXPECT_EQ(french_figure(std::numeric_limits<double>::infinity()), "∞");
    EXPECT_EQ(french_figure(-std::numeric_limits<double>::infinity()), "-∞");
    EXPECT_EQ(french_percent(69.94), "69,9\u00a0%");
    EXPECT_EQ(french_percent(100.0), "100\u00a0%");
    EXPECT_EQ(french_percent(12.345, 2), "12,35\u00a0%");
}

TEST(FrenchFigures, WholeNumbersAreGroupedExactly) {
    EXPECT_EQ(french_integer(0), "0");
    EXPECT_EQ(french_integer(999), "999");
    EXPECT_EQ(french_integer(8192), with_narrow_spaces("8_192"));
    EXPECT_EQ(french_integer(-1234567), with_narrow_spaces("-1_234_567"));
    // This is 2^53 + 1, which a double cannot hold: a detour through double would end in 992.
    EXPECT_EQ(french_integer(9007199254740993), with_narrow_spaces("9_007_199_254_740_993"));
    // The minimum has no positive counterpart in long long, so negating it before writing the
    // digits would overflow.
    EXPECT_EQ(french_integer(std::numeric_limits<long long>::min()), with_narrow_spaces("-9_223_372_036_854_775_808"));
}

}  // namespace
}  // namespace korvanta::core
