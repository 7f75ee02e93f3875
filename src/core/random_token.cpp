/*
 * Draws bytes from the platform's random source and turns them into hexadecimal text.
 */
#include "core/random_token.hpp"

#include <span>
#include <vector>

#include "core/document_checks.hpp"
#include "platform/system.hpp"

namespace korvanta::core {

std::string random_hex(std::size_t n_bytes) {
    std::vector<std::uint8_t> bytes(n_bytes);
    // An empty vector's data() may be null, so zero bytes skip the source and give empty text.
    if (n_bytes > 0) {
        platform::random_bytes(bytes.data(), n_bytes);
    }
    std::string out;
    push_hex_bytes(std::span<const std::uint8_t>(bytes), out);
    return out;
}

std::string random_token_hex() { return random_hex(32); }

}  // namespace korvanta::core
