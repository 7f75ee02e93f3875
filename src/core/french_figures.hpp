#pragma once
// Figures in a text a person reads, written as the page writes them (its
// "fr-FR" number formats): decimal comma, thousands grouped by a narrow
// no-break space, "%" after a no-break space. Values that a program reads
// back (JSON, ids, arguments) never go through these.
#include <string>

namespace korvanta::core {

inline constexpr const char* kNarrowNoBreakSpace = "\u202f";
inline constexpr const char* kNoBreakSpace = "\u00a0";

// The double's shortest decimal digits rounded to at most `max_decimals`
// decimals, halves away from zero, trailing zeros dropped down to
// `min_decimals` ("3 839,3", "4", "12,50" with two and two). A negative
// value that rounds to zero keeps its sign ("-0"); NaN is "NaN", an infinity
// "∞" or "-∞".
std::string french_figure(double value, unsigned max_decimals = 1, unsigned min_decimals = 0);

// A whole number, its thousands grouped as french_figure groups them, exactly
// (no rounding through a double): "8 192", "-42".
std::string french_integer(long long value);

// french_figure(value, max_decimals), a no-break space and "%".
std::string french_percent(double value, unsigned max_decimals = 1);

}  // namespace korvanta::core
