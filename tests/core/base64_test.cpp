#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvanta::core {
namespace {

struct Case {
    const char* text;
    std::optional<Base64Fault> fault;
    const char* bytes;
};

TEST(Base64, OnlyTheCanonicalFormDecodes) {
    constexpr auto unreadable = Base64Fault::unreadable;
    constexpr auto not_canonical = Base64Fault::not_canonical;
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
    for (const Case& c : cases) {
        auto decoded = base64_decode(c.text);
        if (c.fault) {
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), *c.fault) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(*decoded, c.bytes) << c.text;
        EXPECT_EQ(base64_encode(*decoded), c.text);
    }
    EXPECT_EQ(base64_encode(std::string(32, '\0')).size(), 44u);
    EXPECT_EQ(base64_encode(std::string(64, '\0')).size(), 88u);
}

TEST(Base64, UrlFormWithoutPadding) {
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
    for (const Case& c : cases) {
        auto decoded = base64url_decode(c.text);
        if (c.fault) {
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), *c.fault) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(*decoded, c.bytes) << c.text;
        EXPECT_EQ(base64url_encode(*decoded), c.text);
    }
}

}  // namespace
}  // namespace korvanta::core
