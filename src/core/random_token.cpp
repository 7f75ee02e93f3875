#include "core/random_token.hpp"

#include "platform/system.hpp"

namespace korvanta::core {

std::string random_hex(std::size_t n_bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(n_bytes);
    if (n_bytes > 0) {
        platform::random_bytes(bytes.data(), n_bytes);
    }
    std::string out;
    out.reserve(n_bytes * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string random_token_hex() { return random_hex(32); }

}  // namespace korvanta::core
