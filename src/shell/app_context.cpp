#include "shell/app_context.hpp"

#include <cstdio>

#include "core/app_paths.hpp"
#include "platform/process.hpp"

namespace korvanta::shell {

namespace {

// A small icon: a light disc with a dark centre on a transparent ground.
constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon() {
    std::array<std::uint8_t, 16 * 16 * 4> pixels{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int dx = 2 * x - 15;
            const int dy = 2 * y - 15;
            const int d2 = dx * dx + dy * dy;  // in quarter-pixel units
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
            if (d2 <= 14 * 14 && d2 > 8 * 8) {
                p[0] = 0xB5, p[1] = 0xAC, p[2] = 0x9E, p[3] = 0xFF;
            } else if (d2 <= 8 * 8) {
                p[0] = 0x14, p[1] = 0x13, p[2] = 0x10, p[3] = 0xFF;
            }
        }
    }
    return pixels;
}

constexpr auto kWindowIcon = make_icon();

}  // namespace

std::string colorref_css(std::uint32_t colorref) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colorref & 0xFFu, (colorref >> 8) & 0xFFu,
                  (colorref >> 16) & 0xFFu);
    return text;
}

std::string csp_header_for_page(std::string_view key) {
    return csp_with_script_hashes(kContentSecurityPolicy, page_hashes(key));
}

std::span<const std::uint8_t> default_window_icon_rgba() { return kWindowIcon; }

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
    return AppContext{
        .package = std::move(package),
        .config = std::move(config),
        .assets = embedded_assets(),
        .isolated_page = false,
        .allowed_commands = allowed_builtin_commands(),
        .default_window_icon = default_window_icon_rgba(),
    };
}

}  // namespace korvanta::shell
