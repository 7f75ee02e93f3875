/*
 * Turns bytes into Base64 text and back through OpenSSL's EVP block functions. The url forms wrap
 * the standard ones: encoding swaps two letters and strips the padding, while decoding undoes both
 * and hands over to base64_decode. That function checks the letters before OpenSSL sees them and
 * then re-encodes its result, so a text is accepted only when it is exactly what base64_encode
 * would give.
 */
#include "core/base64.hpp"

#include <openssl/evp.h>

namespace korvanta::core {
namespace {

bool is_base64_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // One place more than the text needs, because EVP_EncodeBlock also writes a closing NUL that
    // its returned length leaves out: 1 byte needs 4 + 1 places and is cut back to 4.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::expected<std::string, Base64Fault> base64_decode(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0) return std::unexpected(Base64Fault::unreadable);
    // Only the last two places may hold "="; with "a===" padding is 2, so the "=" at index 1 fails
    // the letter check.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // Needed because EVP_DecodeBlock by itself skips white space around the text.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!is_base64_letter(text[i])) return std::unexpected(Base64Fault::unreadable);
    }
    std::string out(3 * (text.size() / 4), '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0 || static_cast<std::size_t>(written) < padding) return std::unexpected(Base64Fault::unreadable);
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives 3, less 2 leaves the single byte
    // "M". "TR==" gives "M" too, but re-encodes as "TQ==" and is refused below.
    out.resize(static_cast<std::size_t>(written) - padding);
    // Zero leftover bits: the text is what the bytes encode to.
    if (base64_encode(out) != text) return std::unexpected(Base64Fault::not_canonical);
    return out;
}

std::expected<std::string, Base64Fault> base64url_decode(std::string_view text) {
    // One letter over a multiple of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected(Base64Fault::unreadable);
    std::string standard;
    standard.reserve(text.size() + 2);
    for (char c : text) {
        // Refused before the swap, after which "+" and "-" would look alike.
        if (c == '+' || c == '/' || c == '=') return std::unexpected(Base64Fault::unreadable);
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    return base64_decode(standard);
}

}  // namespace korvanta::core
