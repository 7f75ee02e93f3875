#include "core/web_url.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace korvanta::core {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool forbidden_host_byte(unsigned char c) {
    if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
    constexpr std::string_view kForbidden = "#/:<>?@[\\]^|";
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_byte(unsigned char c) { return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F; }

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool path_set(unsigned char c) {
    return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
           c == '{' || c == '}';
}

bool userinfo_set(unsigned char c) {
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
           c == '|';
}

bool opaque_host_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal; values
// past 2^32 are kept saturated.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > (1ULL << 40)) value = 1ULL << 40;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

bool ends_in_number(std::string_view host) {
    const auto parts = split_dots(host);
    const std::string_view last = parts.back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) return ipv4_number(last).has_value();
    return false;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
    const auto parts = split_dots(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::size_t n = numbers.size();
    if (numbers.back() >= (1ULL << (8 * (5 - n)))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < input.size() && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= input.size()) return std::nullopt;
        } else if (p < input.size()) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(*compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned v = address[static_cast<std::size_t>(i)];
        std::string piece;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 15;
            if (piece.empty() && d == 0 && shift != 0) continue;
            piece += kHex[d];
        }
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// A special scheme's host: decoded, ASCII only, lower case, IPv4 normalised.
std::optional<std::string> parse_special_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    std::string host = percent_decode(input);
    for (char& c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || forbidden_domain_byte(u)) return std::nullopt;
        c = lower(c);
    }
    if (host.empty()) return std::nullopt;
    if (ends_in_number(host)) {
        auto address = parse_ipv4(host);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    return host;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    for (char c : input)
        if (forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    return percent_encode(input, opaque_host_set);
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string serialize_special_path(std::string_view input) {
    std::vector<std::string> segments;
    std::size_t start = input.empty() ? 0 : 1;  // the leading "/" or "\"
    if (input.empty()) {
        segments.emplace_back();
    } else {
        for (;;) {
            std::size_t end = start;
            while (end < input.size() && input[end] != '/' && input[end] != '\\') ++end;
            const std::string_view buffer = input.substr(start, end - start);
            const bool at_end = end >= input.size();
            if (is_double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (at_end) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (at_end) segments.emplace_back();
            } else {
                segments.push_back(percent_encode(buffer, path_set));
            }
            if (at_end) break;
            start = end + 1;
        }
    }
    std::string out;
    for (const std::string& s : segments) out += "/" + s;
    return out;
}

}  // namespace

std::string WebUrl::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out.append(":").append(std::to_string(*port));
    return out;
}

std::optional<WebUrl> parse_web_url(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    WebUrl url;
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    std::size_t i = 0;
    while (i < input.size() &&
           (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return std::nullopt;
    for (std::size_t k = 0; k < i; ++k) url.scheme += lower(input[k]);
    std::string_view rest = std::string_view(input).substr(i + 1);

    // Query and fragment come off the end first: they hold any byte.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    const bool special = is_special(url.scheme);
    const bool file = url.scheme == "file";
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    if (special && !file) {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            const auto colon = userinfo.find(':');
            url.username = percent_encode(userinfo.substr(0, colon), userinfo_set);
            if (colon != std::string_view::npos && colon + 1 < userinfo.size())
                url.password = percent_encode(userinfo.substr(colon + 1), userinfo_set);
        }
        std::string_view host_text = authority;
        std::optional<std::string_view> port_text;
        std::size_t colon = std::string_view::npos;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':') return std::nullopt;
                colon = close + 1;
            }
        } else {
            colon = authority.find(':');
        }
        if (colon != std::string_view::npos) {
            host_text = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
        if (host_text.empty()) {
            if (special && !file) return std::nullopt;
            if (url.has_credentials() || (port_text && !port_text->empty())) return std::nullopt;
        } else if (special) {
            auto host = parse_special_host(host_text);
            if (!host) return std::nullopt;
            url.host = file && *host == "localhost" ? std::string() : std::move(*host);
        } else {
            auto host = parse_opaque_host(host_text);
            if (!host) return std::nullopt;
            url.host = std::move(*host);
        }
        if (port_text && !port_text->empty()) {
            if (file) return std::nullopt;
            unsigned long port = 0;
            for (char c : *port_text) {
                if (!is_digit(c)) return std::nullopt;
                port = port * 10 + static_cast<unsigned long>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != static_cast<unsigned>(port)) url.port = static_cast<unsigned>(port);
        }
    }

    if (special) {
        url.path = serialize_special_path(rest);
    } else {
        url.path = percent_encode(rest, [](unsigned char c) { return c < 0x20 || c > 0x7E; });
    }
    return url;
}

std::optional<unsigned long> web_url_ipv4(std::string_view host) {
    if (host.empty() || !is_digit(host.front())) return std::nullopt;
    const auto parts = split_dots(host);
    if (parts.size() != 4) return std::nullopt;
    auto address = parse_ipv4(host);
    if (!address || serialize_ipv4(*address) != host) return std::nullopt;
    return *address;
}

}  // namespace korvanta::core
