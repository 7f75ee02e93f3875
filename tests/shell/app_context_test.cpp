/*
 * Checks the fixed data the shell starts from: the content security policy and how script hashes
 * are added to it, window colours as CSS text, the built AppContext and the icon images. Expected
 * values are mostly literals, so a deliberate change of a title, size, colour or command count has
 * to be repeated here. Hash insertion is tested as a plain text function first, then through
 * csp_header_for_page, which must give the same result for the hashes of the page. The locale test
 * changes process-wide state and restores it.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_paths.hpp"

namespace korvanta::shell {
namespace {

TEST(AppContext, ConfiguredPolicyText) {
    EXPECT_EQ(kContentSecurityPolicy,
              "default-src 'self'; connect-src 'self' ipc: korvanta://ipc https://korvanta.example; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'");
}

// Hashes join the sources of script-src wherever that directive stands, which need not be the end
// of the policy. In the case without script-src the text is also tidied: the empty directive
// between the two semicolons and the trailing space vanish, and the new directive goes last.
TEST(AppContext, HashesGoToScriptSrcOnly) {
    const std::vector<std::string> hashes{"'sha256-A='", "'sha256-B='"};
    EXPECT_EQ(csp_with_script_hashes(kContentSecurityPolicy, hashes),
              std::string(kContentSecurityPolicy) + " 'sha256-A=' 'sha256-B='");
    EXPECT_EQ(csp_with_script_hashes(kContentSecurityPolicy, {}), kContentSecurityPolicy);
    EXPECT_EQ(csp_with_script_hashes("script-src 'self'; style-src 'self'", hashes),
              "script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self'");
    // script-src-elem is another directive; a policy without script-src gets one.
    EXPECT_EQ(csp_with_script_hashes("script-src-elem 'self';; default-src 'self' ", hashes),
              "script-src-elem 'self'; default-src 'self'; script-src 'sha256-A=' 'sha256-B='");
    EXPECT_EQ(csp_header_for_page("/index.html"),
              csp_with_script_hashes(kContentSecurityPolicy, page_hashes("/index.html")));
}

TEST(AppContext, TitleBarColoursAsCss) {
    // CSS writes red first while a COLORREF holds red in its lowest byte, so #141313 comes from
    // the value 0x00131314.
    EXPECT_EQ(colorref_css(kTitleBarColors.caption), "#141313");
    EXPECT_EQ(colorref_css(kTitleBarColors.border), "#2E2A23");
    EXPECT_EQ(colorref_css(kTitleBarColors.text), "#B5AC9E");
    EXPECT_EQ(colorref_css(0x00FF0000), "#0000FF");  // COLORREF keeps blue in the third byte
}

// GTK's start sets the person's locale, where a comma may separate the
// decimals: the window's background is still CSS that GTK reads.
TEST(AppContext, BackgroundColourAsCssInEveryLocale) {
    struct Case {
        Rgba colour;
        const char* css;
    };
    // Alpha is scaled from 0..255 to 0..1: 51 / 255 gives 0.2, 255 gives a bare 1, and 128 / 255
    // needs the digits of a double.
    const Case cases[] = {
        {{20, 19, 16, 255}, "rgba(20,19,16,1)"},
        {{0, 0, 0, 0}, "rgba(0,0,0,0)"},
        {{255, 128, 7, 51}, "rgba(255,128,7,0.2)"},
        {{1, 2, 3, 128}, "rgba(1,2,3,0.5019607843137255)"},
    };
    // Copied into a string because a later setlocale call may overwrite the text this pointer
    // refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "fr_FR.UTF-8"}) {
        // A null result means the locale is not installed. GTEST_SKIP returns from the test, so
        // the old locale has to be put back before it.
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            std::setlocale(LC_ALL, before.c_str());
            GTEST_SKIP() << "the " << locale << " locale is not on this machine (scripts/setup makes it)";
        }
        char decimal[16];
        // Proves that the locale really took effect; with a dot still in use, the French pass
        // would show nothing about commas.
        std::snprintf(decimal, sizeof decimal, "%.1f", 0.5);
        EXPECT_STREQ(decimal, std::string_view(locale) == "C" ? "0.5" : "0,5") << "the locale's decimal separator";
        for (const Case& c : cases) EXPECT_EQ(rgba_css(c.colour), c.css) << locale;
    }
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(rgba_css(main_window_definition().background_color), "rgba(20,19,16,1)");
}

TEST(AppContext, BuiltContext) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.package.name, "Korvanta Vovaz Helmora");
    EXPECT_EQ(context.package.version, "0.2.1");
    EXPECT_EQ(context.package.semver.major, 0u);
    EXPECT_EQ(context.package.semver.minor, 2u);
    EXPECT_EQ(context.package.semver.patch, 1u);
    EXPECT_TRUE(context.package.authors.empty());
    EXPECT_EQ(context.package.description, "Korvanta Vovaz Helmora : poste de contrôle de l'IA locale");
    EXPECT_EQ(context.package.package_name, "korvanta-local-helmora");
    EXPECT_EQ(context.config.product_name, "Korvanta Vovaz Helmora");
    EXPECT_EQ(context.config.identifier, core::kAppIdentifier);
    EXPECT_EQ(context.config.security.content_security_policy, kContentSecurityPolicy);
    EXPECT_FALSE(context.config.security.freeze_prototype);
    EXPECT_TRUE(context.config.global_page_interface);
    // Addresses are compared, not contents: the context must refer to the one embedded table. The
    // icons below are checked the same way.
    EXPECT_EQ(&context.assets, &embedded_assets());
    EXPECT_EQ(context.allowed_commands.size(), 92u);
    EXPECT_EQ(context.window_icons.data(), window_icons().data());

    ASSERT_EQ(context.config.windows.size(), 1u);
    EXPECT_EQ(context.window("other"), nullptr);
    const WindowDefinition* main = context.window("main");
    ASSERT_NE(main, nullptr);
    // The url has no leading slash but asset keys do, hence the "/" put before it in the lookup at
    // the end.
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, context.config.product_name);
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(1360, 880));
    EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(360, 640));  // tall minimum
    EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
    EXPECT_TRUE(main->decorations && main->focus && main->visible);
    EXPECT_FALSE(main->center || main->zoom_hotkeys_enabled || main->incognito || main->fullscreen);
    EXPECT_EQ(main->theme, WindowTheme::dark);
    EXPECT_EQ(main->background_color.red, 20);
    EXPECT_EQ(main->background_color.green, 19);
    EXPECT_EQ(main->background_color.blue, 16);
    EXPECT_EQ(main->background_color.alpha, 255);
    // The page the window opens is in the table.
    EXPECT_TRUE(read_asset("/" + main->url).has_value());
}

// Each size of the window's icon is a PNG of that size, drawn from the SVG.
TEST(AppContext, WindowIconsArePngsOfTheirSize) {
    // PNG stores its numbers with the highest byte first. Each byte is widened before the shift,
    // since a byte of 0x80 or more promoted to int would reach the sign bit at 24.
    const auto big_endian = [](std::span<const std::uint8_t> bytes, std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
    };
    constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<int> sizes;
    for (const WindowIcon& icon : window_icons()) {
        sizes.push_back(icon.size);
        // The 8 signature bytes and the 25 bytes of the IHDR chunk make 33. In that chunk the type
        // is at offset 12, the width at 16 and the height at 20, so this check also keeps the
        // reads below in range.
        ASSERT_GT(icon.png.size(), 33u) << icon.size;
        EXPECT_TRUE(std::equal(std::begin(kSignature), std::end(kSignature), icon.png.begin())) << icon.size;
        EXPECT_EQ(std::string(icon.png.begin() + 12, icon.png.begin() + 16), "IHDR") << icon.size;
        EXPECT_EQ(big_endian(icon.png, 16), static_cast<std::uint32_t>(icon.size));
        EXPECT_EQ(big_endian(icon.png, 20), static_cast<std::uint32_t>(icon.size));
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace korvanta::shell
