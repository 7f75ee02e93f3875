#pragma once
// Base64 with the standard alphabet and its "=" padding, and base64url
// ("-" and "_", no padding). Decoding takes only the canonical form.
#include <expected>
#include <string>
#include <string_view>

namespace korvanta::core {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);

// Why a text is not Base64: unreadable (a length that is not a multiple of
// four, a byte outside the alphabet, padding elsewhere than in the last two
// places), or not_canonical (non-zero leftover bits: another text encodes
// the same bytes).
enum class Base64Fault { unreadable, not_canonical };

// The empty text is zero bytes.
std::expected<std::string, Base64Fault> base64_decode(std::string_view text);
// No padding accepted (the caller strips it); a length of 4n+1 is unreadable.
std::expected<std::string, Base64Fault> base64url_decode(std::string_view text);

}  // namespace korvanta::core
