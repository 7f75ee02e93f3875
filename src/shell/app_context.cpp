/*
 * Fills the start-up context from compiled-in constants and embedded tables, and formats colours
 * and the page policy as text. build_app_context takes its single window from
 * main_window_definition.
 */
#include "shell/app_context.hpp"

#include <charconv>
#include <cstdio>

#include "core/app_paths.hpp"
#include "platform/process.hpp"

namespace korvanta::shell {

// The low byte is red, so the bytes come out reversed: 0x232A2E gives "#2E2A23". Eight characters
// hold the "#", six digits and the terminator exactly.
std::string colorref_css(std::uint32_t colorref) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colorref & 0xFFu, (colorref >> 8) & 0xFFu,
                  (colorref >> 16) & 0xFFu);
    return text;
}

std::string rgba_css(const Rgba& colour) {
    char alpha[32];
    // to_chars ignores the locale but writes no terminator, hence the string built from the
    // written range. An alpha of 255 gives "1".
    const auto written = std::to_chars(alpha, alpha + sizeof alpha, colour.alpha / 255.0);
    return "rgba(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
           std::to_string(colour.blue) + "," + std::string(alpha, written.ptr) + ")";
}

std::string csp_header_for_page(std::string_view key) {
    return csp_with_script_hashes(kContentSecurityPolicy, page_hashes(key));
}

WindowDefinition main_window_definition() {
    WindowDefinition window;
    window.label = std::string(kMainWindowLabel);
    window.url = "index.html";
    window.title = std::string(core::kProductName);
    window.width = 1360;
    window.height = 880;
    window.min_width = 360;
    window.min_height = 640;
    window.theme = WindowTheme::dark;
    window.background_color = Rgba{20, 19, 16, 255};
    return window;
}

// The first match wins. The pointer leads into config.windows, so it is valid only while that
// vector and the context are left in place.
const WindowDefinition* AppContext::window(std::string_view label) const {
    for (const WindowDefinition& w : config.windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

AppContext build_app_context() {
    // The desktop application: WSL is what the machine has, never the
    // test stand-in that a build folder holds beside the program.
    platform::set_wsl_standin_beside_executable(false);
    // semver repeats kPackageVersion as numbers; the two must be changed together.
    PackageInfo package{
        .name = std::string(kPackageName),
        .version = std::string(kPackageVersion),
        .semver = {0, 2, 1},
        .authors = {},
        .description = std::string(kPackageDescription),
        .package_name = std::string(kPackageShortName),
    };
    AppConfig config{
        .product_name = std::string(core::kProductName),
        .version = std::string(kPackageVersion),
        .identifier = std::string(core::kAppIdentifier),
        .windows = {main_window_definition()},
        .global_page_interface = true,
        .security = {.content_security_policy = std::string(kContentSecurityPolicy)},
    };
    // assets is a reference member, so the context does not own the table and cannot be assigned
    // to later.
    return AppContext{
        .package = std::move(package),
        .config = std::move(config),
        .assets = embedded_assets(),
        .isolated_page = false,
        .allowed_commands = allowed_builtin_commands(),
        .window_icons = window_icons(),
    };
}

}  // namespace korvanta::shell
