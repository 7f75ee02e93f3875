#pragma once
// The rules that turn a value printed by a system tool into a value or
// nothing, shared by the hardware, GPU and adapter readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::inspection {

// Trimmed text, or nothing for an empty text and the placeholders tools
// print ("n/a", "[n/a]", "unknown", "to be filled by o.e.m." ...).
std::optional<std::string> clean_reported_value(std::string_view text);
// Cleaned, then "+"? digits, at most 4294967295.
std::optional<std::uint32_t> parse_reported_u32(std::string_view text);
// Cleaned, then a plain decimal float (inf, infinity and nan allowed).
std::optional<double> parse_reported_f64(std::string_view text);

// Bytes to whole GiB: rounded, halves away from zero, within 0..2^32-1.
std::uint32_t bytes_to_whole_gib(std::uint64_t bytes);
// Trimmed, "+"? then digits, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text);

}  // namespace korvanta::inspection
