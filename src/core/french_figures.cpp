/*
 * Turns numbers into French display text by working on strings of decimal digits. french_figure
 * splits the value's shortest digits into a whole part and decimals, rounds by carrying through
 * both strings, trims or pads zeros, then groups the whole part. french_percent goes through
 * french_figure, while french_integer shares only the grouping step.
 */
#include "core/french_figures.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvanta::core {

namespace {

// The shortest digits of a finite, non-negative double as its whole part and
// its decimals ("3839.3" gives "3839" and "3").
void shortest_figure_parts(double value, std::string& whole, std::string& decimals) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t mark = text.find('e');
    std::string digits;
    for (char c : text.substr(0, mark)) {
        if (c != '.') digits += c;
    }
    // The exponent places the decimal point: 3839.3 is written 3.8393e+03, so a whole part of 4
    // digits is cut from 38393. 0.05 is 5e-02, so one zero goes before the 5 and the parts are 0
    // and 05.
    const int exponent = std::atoi(std::string(text.substr(mark + 1)).c_str());
    if (exponent >= 0) {
        const auto whole_size = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < whole_size) digits.append(whole_size - digits.size(), '0');
        whole = digits.substr(0, whole_size);
        decimals = digits.substr(whole_size);
    } else {
        whole = "0";
        decimals = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
}

// Adds one to the last digit of `digits`, carrying; answers whether a digit
// was carried out of the first.
bool add_one_to_figure(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    // Also reached for an empty string: with max_decimals 0 the carry goes straight on to the
    // whole part.
    return true;
}

std::string grouped_figure_whole(const std::string& whole) {
    if (whole.size() < 4) return whole;
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += kNarrowNoBreakSpace;
        out += whole[i];
    }
    return out;
}

}  // namespace

std::string french_figure(double value, unsigned max_decimals, unsigned min_decimals) {
    if (std::isnan(value)) return "NaN";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return sign + "∞";
    if (min_decimals > max_decimals) max_decimals = min_decimals;
    std::string whole;
    std::string decimals;
    shortest_figure_parts(std::fabs(value), whole, decimals);
    if (decimals.size() > max_decimals) {
        // Judged on the shortest decimal digits, not the binary value: 0.15 at one decimal gives
        // 0,2.
        const bool round_up = decimals[max_decimals] >= '5';
        decimals.resize(max_decimals);
        // 999.96 at one decimal: 9 carries to 0, 999 carries to 000, and the 1 put in front makes
        // 1000.
        if (round_up && add_one_to_figure(decimals) && add_one_to_figure(whole)) whole.insert(whole.begin(), '1');
    }
    while (decimals.size() > min_decimals && decimals.back() == '0') decimals.pop_back();
    if (decimals.size() < min_decimals) decimals.append(min_decimals - decimals.size(), '0');
    std::string out = sign + grouped_figure_whole(whole);
    if (!decimals.empty()) out += "," + decimals;
    return out;
}

std::string french_integer(long long value) {
    // Negated as unsigned, since the smallest long long has no positive counterpart.
    const unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return (value < 0 ? "-" : "") + grouped_figure_whole(std::to_string(magnitude));
}

std::string french_percent(double value, unsigned max_decimals) {
    return french_figure(value, max_decimals) + kNoBreakSpace + "%";
}

}  // namespace korvanta::core
