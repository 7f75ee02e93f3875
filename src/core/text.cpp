#include "core/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korvanta::core {
namespace {

// One well-formed UTF-8 sequence at i: its code point and length, or length 0
// and the count of bytes to skip (the maximal invalid prefix, at least one).
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;
    std::size_t skip = 1;
};

Decoded decode_strict_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return {lead, 1, 1};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0, 0, 1};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {0, 0, k};
        const unsigned char c = b(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) return {0, 0, k};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, need + 1};
}

// The sequence at text[i] read from its lead byte and continuation bytes
// alone (overlong forms, surrogates and large values pass); len 0 when the
// lead is a continuation byte, the sequence is cut or a continuation is
// missing.
char32_t decode_lenient_at(std::string_view text, std::size_t i, std::size_t& len) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    len = 0;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) {
        return 0;
    }
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    len = n;
    return c;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::optional<std::size_t> invalid_utf8_at(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_strict_at(bytes, i);
        if (d.length == 0) return i;
        i += d.length;
    }
    return std::nullopt;
}

bool is_strict_utf8(std::string_view bytes) { return !invalid_utf8_at(bytes).has_value(); }

std::string_view trim_ascii_white_space(std::string_view text) {
    return trim_right_of(trim_left_of(text, kAsciiWhiteSpace), kAsciiWhiteSpace);
}

std::string_view trim_left_of(std::string_view text, std::string_view set) {
    const std::size_t begin = text.find_first_not_of(set);
    return begin == std::string_view::npos ? std::string_view{} : text.substr(begin);
}

std::string_view trim_right_of(std::string_view text, std::string_view set) {
    const std::size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t len = 0;
        char32_t c = decode_lenient_at(text, 0, len);
        if (len == 0 || !is_unicode_white_space(c)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(text[start]) && text.size() - start < 4) --start;
        std::size_t len = 0;
        char32_t c = decode_lenient_at(text, start, len);
        if (len != text.size() - start || !is_unicode_white_space(c)) break;
        text.remove_suffix(len);
    }
    return text;
}

std::string_view trim_unicode_white_space_strict(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_strict_at(text, begin);
        if (d.length == 0 || !is_unicode_white_space(d.cp)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(text[start]) && end - start < 4) --start;
        const Decoded d = decode_strict_at(text, start);
        if (d.length != end - start || !is_unicode_white_space(d.cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    icu::UnicodeString wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string ascii_match_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xC4\xB0") == 0) {
            out += "i\xCC\x87";
            ++i;
        } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out += 'k';
            i += 2;
        } else if (text[i] >= 'A' && text[i] <= 'Z') {
            out += static_cast<char>(text[i] - 'A' + 'a');
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_strict_at(bytes, i);
        if (d.length > 0) {
            out.append(bytes.substr(i, d.length));
            i += d.length;
        } else {
            out.append("\xEF\xBF\xBD");
            i += d.skip;
        }
    }
    return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    std::string out;
    icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
    return out;
}

std::string utf8_lossy_per_byte(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = 0;
        const char32_t c = decode_lenient_at(bytes, i, len);
        const bool valid = len > 0 && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF && !(len == 2 && c < 0x80) &&
                           !(len == 3 && c < 0x800) && !(len == 4 && c < 0x10000);
        if (valid) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_scalars) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < max_scalars && end < text.size(); ++count) {
        const Decoded d = decode_strict_at(text, end);
        end += d.length > 0 ? d.length : 1;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_fields(std::string_view line, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = line.find(separator, start);
        out.push_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : split_fields(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0, start = 0;
    bool in_field = false;
    while (i < text.size()) {
        const Decoded d = decode_strict_at(text, i);
        const std::size_t step = d.length > 0 ? d.length : d.skip;
        const bool space = d.length > 0 && is_unicode_white_space(d.cp);
        if (space && in_field) {
            fields.push_back(text.substr(start, i - start));
            in_field = false;
        } else if (!space && !in_field) {
            start = i;
            in_field = true;
        }
        i += step;
    }
    if (in_field) fields.push_back(text.substr(start));
    return fields;
}

}  // namespace korvanta::core
