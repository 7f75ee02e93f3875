/*
 * Checks that Base64 decoding accepts exactly one spelling for given bytes, in the standard
 * alphabet with padding and in the URL alphabet without it. Both tests feed tables to one shared
 * helper, which either compares the fault or decodes, compares the bytes and encodes them back to
 * the starting text.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvanta::core {
namespace {

// An empty fault means that the text must decode to bytes; when a fault is set, bytes is not
// looked at.
struct Case {
    const char* text;
    std::optional<Base64Fault> fault;
    const char* bytes;
};

// A text that decodes is what its bytes encode to; one that does not, its fault.
template <class Decode, class Encode>
void expect_round_trip(const Case& c, Decode decode, Encode encode) {
    auto decoded = decode(c.text);
    if (c.fault) {
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error(), *c.fault) << c.text;
        return;
    }
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
    EXPECT_EQ(encode(*decoded), c.text);
}

TEST(Base64, OnlyTheCanonicalFormDecodes) {
    constexpr auto unreadable = Base64Fault::unreadable;
    constexpr auto not_canonical = Base64Fault::not_canonical;
    // "Zg==" and "Zh==" both carry the byte "f": its last two bits fill the top of the second
    // character, and the four bits left over are 0000 for g but 0001 for h. Only the zero form is
    // canonical.
    const Case cases[] = {
        {"", std::nullopt, ""},
        {"Zg==", std::nullopt, "f"},
        {"Zm8=", std::nullopt, "fo"},
        {"Zm9v", std::nullopt, "foo"},
        {"+/8=", std::nullopt, "\xfb\xff"},
        {"Zh==", not_canonical, ""},  // leftover bits
        {"Zm9=", not_canonical, ""},  // leftover bits
        {"Zg", unreadable, ""},       // padding missing
        {"Zg=", unreadable, ""},      // padding short
        {"Zg===", unreadable, ""},    // padding long
        {"Z=g=", unreadable, ""},     // padding inside
        {"====", unreadable, ""},
        {"Zm9v\n", unreadable, ""},  // white space
        {" Zm9v", unreadable, ""},
        {"-_8=", unreadable, ""},  // url alphabet
        {"Zm9v!A==", unreadable, ""},
    };
    for (const Case& c : cases) expect_round_trip(c, base64_decode, base64_encode);
    // Each group of three bytes, even a partial one, takes four characters: 32 bytes make 11
    // groups and 44 characters, 64 make 22 and 88.
    EXPECT_EQ(base64_encode(std::string(32, '\0')).size(), 44u);
    EXPECT_EQ(base64_encode(std::string(64, '\0')).size(), 88u);
}

TEST(Base64, UrlFormWithoutPadding) {
    // A lone "Z" holds six bits, too few for a byte, so it is unreadable rather than not
    // canonical.
    const Case cases[] = {
        {"", std::nullopt, ""},
        {"Zg", std::nullopt, "f"},
        {"Zm8", std::nullopt, "fo"},
        {"Zm9v", std::nullopt, "foo"},
        {"-_8", std::nullopt, "\xfb\xff"},
        {"Zh", Base64Fault::not_canonical, ""},
        {"Z", Base64Fault::unreadable, ""},
        {"Zg==", Base64Fault::unreadable, ""},
        {"+/8", Base64Fault::unreadable, ""},
        {"Zm9v.", Base64Fault::unreadable, ""},
    };
    for (const Case& c : cases) expect_round_trip(c, base64url_decode, base64url_encode);
}

}  // namespace
}  // namespace korvanta::core
