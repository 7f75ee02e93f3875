#pragma once
// The part of the WHATWG URL parser that absolute web addresses need: scheme,
// user information, host (lower-cased ASCII names, IPv4 in any of its number
// forms, bracketed IPv6), port with the scheme's default dropped, path
// segments with dot segments resolved, and whether a query or a fragment was
// given (even empty). Hosts outside ASCII are refused (no IDNA here).
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::core {

struct WebUrl {
    std::string scheme;    // lower case, without ":"
    std::string username;  // percent-encoded as serialised
    std::optional<std::string> password;
    // Serialised host: "example.com", "127.0.0.1", "[::1]"; empty: none.
    std::string host;
    std::optional<unsigned> port;  // none for the scheme's default
    std::string path;              // serialised, "/" at least for web schemes
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool has_credentials() const { return !username.empty() || password.has_value(); }
    // scheme://host[:port], without user information.
    std::string origin() const;
};

// Parses an absolute address; none when the parser refuses it.
std::optional<WebUrl> parse_web_url(std::string_view input);

// The IPv4 address of a serialised host, when it is one.
std::optional<unsigned long> web_url_ipv4(std::string_view host);

}  // namespace korvanta::core
