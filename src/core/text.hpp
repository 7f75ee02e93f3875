#pragma once
// Text helpers on UTF-8 bytes: trims, lower-casing, replacement of invalid
// sequences, cuts and splitters. Views answered point into the argument.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::core {

inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\r\f\v";

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_strict_utf8(std::string_view bytes);
// The index of the first byte that does not start a strict UTF-8 sequence,
// or nothing when the whole text is strict UTF-8.
std::optional<std::size_t> invalid_utf8_at(std::string_view bytes);

// " \t\n\r\f\v" removed from both ends.
std::string_view trim_ascii_white_space(std::string_view text);
// Any of the bytes in `set` removed from the start, or from the end.
std::string_view trim_left_of(std::string_view text, std::string_view set);
std::string_view trim_right_of(std::string_view text, std::string_view set);

// Unicode White_Space removed from both ends. A sequence is read from its lead
// byte and continuation bytes only, so an overlong form of a white space code
// point is removed too.
std::string_view trim_unicode_white_space(std::string_view text);
// The same on well-formed sequences only: anything malformed stops the trim.
std::string_view trim_unicode_white_space_strict(std::string_view text);

// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// Lower case as far as matching ASCII needles goes: ASCII letters, plus the
// two non-ASCII letters whose lower case holds ASCII (U+0130 to "i" U+0307,
// U+212A to "k").
std::string ascii_match_lower(std::string_view text);
// Full Unicode lower case (the root locale's rules, final sigma included);
// invalid sequences become U+FFFD first.
std::string unicode_lower(std::string_view text);

// Invalid sequences replaced by U+FFFD: one for each longest prefix of a
// sequence that cannot be completed, one for each other bad byte.
std::string utf8_lossy(std::string_view bytes);
// Sequences read as trim_unicode_white_space reads them, kept when they
// decode to a scalar value in its shortest form; each other byte becomes
// U+FFFD.
std::string utf8_lossy_per_byte(std::string_view bytes);

// Little-endian UTF-16 units to UTF-8; unpaired surrogates become U+FFFD and
// a last odd byte is dropped.
std::string utf16le_to_utf8(std::string_view bytes);

// The first `max_scalars` code points; never cuts a sequence. A malformed
// byte counts as one.
std::string_view utf8_prefix(std::string_view text, std::size_t max_scalars);

// The fields between separators, empty ones included ("a||b" gives 3).
std::vector<std::string_view> split_fields(std::string_view line, char separator);
// Lines at line feeds, one trailing carriage return dropped from each; the
// text after the last line feed is a line, empty or not.
std::vector<std::string_view> split_lines(std::string_view text);
// Fields between runs of Unicode White_Space (well-formed sequences).
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

}  // namespace korvanta::core
