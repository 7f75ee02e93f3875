/*
 * Turns text printed by system tools into strings or numbers, with nullopt for text that holds no
 * usable value. parse_reported_u32 and parse_reported_f64 pass through clean_reported_value first,
 * so a placeholder is refused before any digit is looked at. parse_unsigned_text only trims, since
 * a placeholder fails its digit check anyway. The functions share no state and can be called in
 * any order.
 */
#include "inspection/reported_values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.hpp"

namespace korvanta::inspection {
namespace {

bool is_reported_digit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal: digits, optional fraction (a digit on one side of the
// point at least), optional exponent with digits.
bool is_decimal_float(std::string_view s) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && is_reported_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_reported_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    // A lone "." or a text like "e5" has no digit in its mantissa and is refused, while "5." and
    // ".5" pass.
    if (int_digits + frac_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_reported_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) {
            return false;
        }
    }
    // Trailing text, as in "12 MB", leaves i short of the end and makes the whole text invalid.
    return i == s.size();
}

}  // namespace

std::optional<std::string> clean_reported_value(std::string_view text) {
    static constexpr std::array<std::string_view, 7> placeholders = {
        "n/a", "other", "[n/a]", "unknown", "not specified", "[not supported]", "to be filled by o.e.m."};
    std::string_view trimmed = core::trim_unicode_white_space(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    for (std::string_view p : placeholders) {
        // The comparison covers the whole trimmed text: "Unknown" is dropped, "Unknown GPU" is
        // kept.
        if (core::iequals_ascii(trimmed, p)) {
            return std::nullopt;
        }
    }
    return std::string(trimmed);
}

std::optional<std::uint32_t> parse_reported_u32(std::string_view text) {
    std::optional<std::string> cleaned = clean_reported_value(text);
    if (!cleaned) {
        return std::nullopt;
    }
    std::string_view s = *cleaned;
    if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    // Only one sign was removed, so "+" alone is empty here and "++5" still holds a non-digit;
    // both are refused.
    if (s.empty() || !std::ranges::all_of(s, is_reported_digit)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // 4294967296 makes from_chars report an out-of-range error, so an oversized number becomes
    // nothing rather than a wrapped value.
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_reported_f64(std::string_view text) {
    std::optional<std::string> cleaned = clean_reported_value(text);
    if (!cleaned) {
        return std::nullopt;
    }
    std::string_view s = *cleaned;
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double value = 0;
    if (core::iequals_ascii(s, "inf") || core::iequals_ascii(s, "infinity")) {
        value = HUGE_VAL;
    } else if (core::iequals_ascii(s, "nan")) {
        value = std::nan("");
    } else if (is_decimal_float(s)) {
        // The end pointer needs no check, because is_decimal_float has already matched the text up
        // to its last character.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (ec == std::errc::result_out_of_range) {
            // Too large or too small for a double: an infinity or zero.
            std::size_t e = s.find_first_of("eE");
            // A digit is guaranteed somewhere after the exponent mark, so s[e + 1] exists.
            // "1e-400" gives zero and "1e400" infinity.
            bool tiny = e != std::string_view::npos && s[e + 1] == '-';
            value = tiny ? 0.0 : HUGE_VAL;
        } else if (ec != std::errc{}) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::uint32_t bytes_to_whole_gib(std::uint64_t bytes) {
    double gib = std::round(static_cast<double>(bytes) / 1073741824.0);
    // 1610612736 bytes are 1.5 GiB and round to 2. The largest 64-bit input is about 2^34 GiB, and
    // converting such a double to 32 bits would be undefined, hence the clamp first.
    return gib >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(gib);
}

std::optional<std::uint64_t> parse_unsigned_text(std::string_view text) {
    text = core::trim_unicode_white_space(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, which could wrap. With value
        // 1844674407370955161, a next digit of 5 just fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace korvanta::inspection
