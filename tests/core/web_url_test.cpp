/*
 * Runs parse_web_url over a table of addresses and compares the serialised origin and path, or
 * expects a refusal. Further checks cover credentials, an address without a host, and the
 * conversion of IPv4 text to a number.
 */
#include "core/web_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanta::core {
namespace {

struct Case {
    std::string input;
    bool parses;
    std::string origin;
    std::string path;
};

// Serialised origin and path, or a refusal, for the forms the parser meets.
TEST(WebUrl, ParsesAbsoluteAddresses) {
    // Numeric hosts are normalised to four parts: in 127.1 the last part fills the three remaining
    // bytes, and 017700000001 is octal for 0x7F000001. The refused 09.1 has a digit that octal
    // lacks, 4294967296 is 2^32 and so one too large for an address, and 65536 is one past the
    // last port. Default ports disappear from the origin.
    const std::vector<Case> cases = {
        {"HTTPS://Example.COM", true, "https://example.com", "/"},
        {"https://example.com:443/a", true, "https://example.com", "/a"},
        {"http://example.com:80", true, "http://example.com", "/"},
        {"http://example.com:", true, "http://example.com", "/"},
        {"http://example.com:08080", true, "http://example.com:8080", "/"},
        {"https:example.com/x", true, "https://example.com", "/x"},
        {"https:\\\\example.com\\a\\b", true, "https://example.com", "/a/b"},
        {" \t https://exa\nmple.com/\r ", true, "https://example.com", "/"},
        {"http://127.1", true, "http://127.0.0.1", "/"},
        {"http://0x7f.0.0.1", true, "http://127.0.0.1", "/"},
        {"http://0x7F.1", true, "http://127.0.0.1", "/"},
        {"http://017700000001", true, "http://127.0.0.1", "/"},
        {"http://%31%32%37.0.0.1", true, "http://127.0.0.1", "/"},
        {"http://[::]", true, "http://[::]", "/"},
        {"http://[::ffff:127.0.0.1]", true, "http://[::ffff:7f00:1]", "/"},
        {"http://[1:2:3:4:5:6:7:8]", true, "http://[1:2:3:4:5:6:7:8]", "/"},
        {"https://h/a/./b/../c/%2e%2E/d", true, "https://h", "/a/d"},
        {"https://h/..", true, "https://h", "/"},
        {"https://h/é", true, "https://h", "/%C3%A9"},
        {"http://09.1", false, "", ""},
        {"http://1.2.3.4.5", false, "", ""},
        {"http://4294967296", false, "", ""},
        {"http://[1:2:3:4:5:6:7:8:9]", false, "", ""},
        {"http://[::1::]", false, "", ""},
        {"http://[::1]x", false, "", ""},
        {"http://h:65536", false, "", ""},
        {"http://a b", false, "", ""},
        {"http://a%", false, "", ""},
        {"http://", false, "", ""},
        {"1http://h", false, "", ""},
        {"//h", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto url = parse_web_url(c.input);
        ASSERT_EQ(url.has_value(), c.parses) << c.input;
        // A refused address has no origin or path to compare.
        if (!url) continue;
        EXPECT_EQ(url->origin(), c.origin) << c.input;
        EXPECT_EQ(url->path, c.path) << c.input;
    }
    const auto full = parse_web_url("https://u:p@h/x?#");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->username, "u");
    EXPECT_EQ(full->password, "p");
    EXPECT_EQ(full->query, "");
    EXPECT_EQ(full->fragment, "");
    // Success does not imply a host: this form has none, so a caller that needs one must check for
    // it.
    const auto opaque = parse_web_url("mailto:a@b");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->host.empty());
    // The first part of the address is the highest byte, and a host name gives nullopt.
    EXPECT_EQ(web_url_ipv4("127.0.0.9"), 0x7F000009ul);
    EXPECT_EQ(web_url_ipv4("example.com"), std::nullopt);
}

}  // namespace
}  // namespace korvanta::core
