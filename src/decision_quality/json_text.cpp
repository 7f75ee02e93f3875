#include "decision_quality/json_text.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"

namespace korvanta::decision_quality {

// Where the reference text departs from the canonical one (same key order,
// integers and float digits): ", " and ": " when spaced; strings in ASCII
// alone, every other code point as \u escapes (a malformed byte as U+FFFD);
// NaN, Infinity and -Infinity written as such; an exponent of two digits at
// least ("1e-06").
constexpr int kReferenceExponentDigits = 2;
constexpr core::JsonTextStyle kReferenceCompactStyle{.item_separator = ",",
                                            .key_separator = ":",
                                            .write_string = write_reference_json_string,
                                            .write_float = write_reference_json_float};
constexpr core::JsonTextStyle kReferenceSpacedStyle{.item_separator = ", ",
                                           .key_separator = ": ",
                                           .write_string = write_reference_json_string,
                                           .write_float = write_reference_json_float};

namespace json_text_detail {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_u16_escape(std::uint32_t unit, std::string& out) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// One code point from UTF-8 at `i`; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp > 0x10FFFF ? 0xFFFD : cp;
}

}  // namespace json_text_detail

void write_reference_json_string(std::string_view text, std::string& out) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = json_text_detail::next_code_point(text, i);
        switch (cp) {
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            const std::uint32_t v = cp - 0x10000;
            json_text_detail::append_u16_escape(0xD800 + (v >> 10), out);
            json_text_detail::append_u16_escape(0xDC00 + (v & 0x3FF), out);
        } else {
            json_text_detail::append_u16_escape(cp, out);
        }
    }
    out += '"';
}

void write_reference_json_float(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    core::write_canonical_float(value, out, kReferenceExponentDigits);
}

std::string reference_json_text(const nlohmann::json& value, bool compact) {
    std::string out;
    core::write_sorted_json(value, compact ? kReferenceCompactStyle : kReferenceSpacedStyle, out);
    return out;
}

std::string reference_json_text(const nlohmann::ordered_json& value, bool compact) {
    std::string out;
    core::write_sorted_json(value, compact ? kReferenceCompactStyle : kReferenceSpacedStyle, out);
    return out;
}

}  // namespace korvanta::decision_quality
