/*
 * Checks the parsing, formatting and ordering of runtime versions, and the reading of release tags
 * and version tokens, mostly through tables of texts and expected results. Parsed values are
 * compared in their formatted form, so one table row covers the parser and the formatter together.
 * Tags are read in two ways, as build numbers or as dotted versions, chosen by a boolean that the
 * stability check takes as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "inspection/runtime_versions.hpp"
#include "inspection/runtime_watch.hpp"

namespace ki = korvanta::inspection;

namespace runtime_versions_cases {

// A refused text is shown as "-", so accepted and refused rows can share one table.
std::string shown(std::string_view text) {
    auto v = ki::parse_runtime_version(text);
    return v ? ki::format_runtime_version(*v) : std::string("-");
}

std::string tag_shown(bool builds, std::string_view text) {
    auto v = ki::parse_release_tag(builds, text);
    return v ? ki::format_release_version(*v) : std::string("-");
}

}  // namespace runtime_versions_cases

TEST(RuntimeVersions, ParsesAndFormatsTheTableOfTexts) {
    using runtime_versions_cases::shown;
    // 18 nines fit in a signed 64-bit integer and 19 do not. The longer run is refused as a
    // version number or after "rc", where the digits are split off as a number, but kept as text
    // when it is the whole pre-release part.
    const std::string digits18(18, '9');
    const std::string digits19(19, '9');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"0.5.7", "0.5.7"},
        {"  V0.5.7 ", "0.5.7"},
        {"vv0.5.7", "-"},
        {"0.5", "0.5.0"},
        {"0.5.7.1", "-"},
        {"1..2", "-"},
        {"1.x.3", "-"},
        {"01.02.003", "1.2.3"},
        {"0.5.7+build.5", "0.5.7"},
        {"0.5.7-rc1+build", "0.5.7-rc.1"},
        {"v0.6.0-RC1", "0.6.0-rc.1"},
        {"1.0.0-", "-"},
        {"1.0.0-rc.", "-"},
        {"1.0.0-rc..1", "-"},
        {"1.0.0-rc_1", "-"},
        {"1.0.0-.rc", "-"},
        {"1.0.0-alpha-2", "1.0.0-alpha.2"},
        {"1.0.0-rc1a", "1.0.0-rc1a"},
        {"1.0.0-1a", "1.0.0-1a"},
        {digits18 + ".0.0", digits18 + ".0.0"},
        {digits19 + ".0.0", "-"},
        {"1.0.0-" + digits19, "1.0.0-" + digits19},
        {"1.0.0-rc" + digits19, "-"},
        {"1.0.0-rc" + digits18, "1.0.0-rc." + digits18},
        {"v" + std::string(120, '1'), "-"},
        {"", "-"},
        {"v", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.expected) << c.text;
    // 120 bytes once the v is gone: the length alone does not refuse it.
    std::string long_pre = "1.0.0-" + std::string(114, 'a');
    ASSERT_EQ(long_pre.size(), 120u);
    EXPECT_EQ(shown("v" + long_pre), long_pre);
    // One byte more, 121 without any v, is refused, so the limit of 120 is inclusive.
    EXPECT_EQ(shown(long_pre + "a"), "-");
}

TEST(RuntimeVersions, OrdersVersionsAsReleasesAreOrdered) {
    // Neighbours cover one rule each: fewer identifiers come before more (alpha, alpha.1), numbers
    // before words (alpha.1, alpha.beta), a pre-release before its release, and parts compare as
    // numbers, so 0.9.9 comes before 0.10.0.
    const char* ascending[] = {
        "0.6.0-alpha", "0.6.0-alpha.1", "0.6.0-alpha.beta", "0.6.0-beta", "0.6.0-rc.1", "0.6.0-rc.2", "0.6.0", "0.6.1",
        "0.9.9",       "0.10.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = ki::parse_runtime_version(ascending[i]);
        auto b = ki::parse_runtime_version(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(ki::compare_runtime_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(ki::compare_runtime_versions(*b, *a) > 0);
    }
    // Spellings that parse to the same version must compare equal: rc1 is split into rc.1, and a
    // missing third part counts as 0.
    EXPECT_TRUE(ki::compare_runtime_versions(*ki::parse_runtime_version("0.6.0-rc1"),
                                             *ki::parse_runtime_version("0.6.0-rc.1")) == 0);
    EXPECT_TRUE(ki::compare_runtime_versions(*ki::parse_runtime_version("1.2"), *ki::parse_runtime_version("1.2.0")) ==
                0);
}

TEST(RuntimeVersions, ReadsReleaseTagsByTheSourceKind) {
    using runtime_versions_cases::tag_shown;
    EXPECT_EQ(tag_shown(true, "b4567"), "b4567");
    EXPECT_EQ(tag_shown(true, " b4567 "), "b4567");
    // The prefix must be a lower-case b followed by digits only, the number must not be zero, and
    // the last text has 19 digits.
    for (const char* refused : {"b0", "B4567", "b", "b12a", "4567", "latest", "b1234567890123456789"}) {
        EXPECT_EQ(tag_shown(true, refused), "-") << refused;
    }
    EXPECT_EQ(tag_shown(false, "v0.6.0-rc1"), "0.6.0-rc.1");
    EXPECT_EQ(tag_shown(false, "nightly"), "-");
}

TEST(RuntimeVersions, TellsStableReleases) {
    auto release = [](std::string tag, bool pre) {
        return ki::Release{tag, tag, "https://github.com/ollama/ollama/releases", std::nullopt, pre};
    };
    EXPECT_TRUE(ki::is_stable_release(release("v0.5.7", false), false));
    EXPECT_FALSE(ki::is_stable_release(release("v0.5.7", true), false));
    EXPECT_FALSE(ki::is_stable_release(release("v0.6.0-rc1", false), false));
    EXPECT_FALSE(ki::is_stable_release(release("nightly", false), false));
    // For build sources the pre-release flag is ignored and a readable tag is enough; b0 is not
    // readable, so it is not stable.
    EXPECT_TRUE(ki::is_stable_release(release("b4567", true), true));
    EXPECT_FALSE(ki::is_stable_release(release("b0", false), true));
}

TEST(RuntimeVersions, TakesTheTokenAfterTheFirstMarker) {
    // The token ends at a space, comma or closing parenthesis. Blanks before it are skipped,
    // including the UTF-8 no-break space and em space. Those literals are split because a hex
    // escape would otherwise swallow the digits that follow it.
    const struct {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"version: 4567 (abc123)", "4567"},
        {"version:4567,x", "4567"},
        {"version: 1 version: 2", "1"},
        {"a version:", std::nullopt},
        {"version:   \t ", std::nullopt},
        {"no marker", std::nullopt},
        {"version:\xC2\xA0"
         "42)",
         "42"},
        {"version:\xE2\x80\x83"
         "7 x",
         "7"},
        {"(build 4589)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ki::version_token_after(c.text, "version:"), c.expected) << c.text;
    EXPECT_EQ(ki::version_token_after("x (build 4589) y", "(build "), "4589");
}
