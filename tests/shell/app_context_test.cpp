#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_paths.hpp"

namespace korvanta::shell {
namespace {

TEST(AppContext, ConfiguredPolicyText) {
    EXPECT_EQ(kContentSecurityPolicy,
              "default-src 'self'; connect-src 'self' ipc: korvanta://ipc https://korvanta.example; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'");
}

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
    EXPECT_EQ(colorref_css(kTitleBarColors.caption), "#141313");
    EXPECT_EQ(colorref_css(kTitleBarColors.border), "#2E2A23");
    EXPECT_EQ(colorref_css(kTitleBarColors.text), "#B5AC9E");
    EXPECT_EQ(colorref_css(0x00FF0000), "#0000FF");  // COLORREF keeps blue in the third byte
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
    EXPECT_EQ(&context.assets, &embedded_assets());
    EXPECT_EQ(context.allowed_commands.size(), 92u);
    EXPECT_EQ(context.default_window_icon.size(), 1024u);

    ASSERT_EQ(context.config.windows.size(), 1u);
    EXPECT_EQ(context.window("other"), nullptr);
    const WindowDefinition* main = context.window("main");
    ASSERT_NE(main, nullptr);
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

}  // namespace
}  // namespace korvanta::shell
