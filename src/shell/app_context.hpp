#pragma once
// The application's configuration, compiled in: package information, the
// main window, the title-bar colours and the page's content-security
// policy, gathered with the asset table and the permission table into the
// one context built at start-up.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/content_policy.hpp"
#include "shell/permissions.hpp"

namespace korvanta::shell {

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

struct PackageInfo {
    std::string name;
    std::string version;
    SemanticVersion semver;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

enum class WindowTheme { light, dark };

// The window settings that change behaviour; keys not listed keep the
// webview's defaults.
struct WindowDefinition {
    std::string label;
    bool create = true;
    std::string url;  // a page of the embedded assets
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    WindowTheme theme = WindowTheme::dark;
    Rgba background_color;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool javascript_disabled = false;
    bool general_autofill_enabled = true;
    bool use_https_scheme = false;
};

// Windows COLORREF values, 0x00BBGGRR.
struct TitleBarColors {
    std::uint32_t caption = 0x131314;
    std::uint32_t border = 0x232A2E;
    std::uint32_t text = 0x9EACB5;
};

inline constexpr TitleBarColors kTitleBarColors{};

// "#RRGGBB" (upper-case hex) of a COLORREF.
std::string colorref_css(std::uint32_t colorref);
// "rgba(R,G,B,A)" with the alpha from 0 to 1, a point before its decimals
// whatever the locale GTK set.
std::string rgba_css(const Rgba& colour);

struct SecurityConfig {
    std::string content_security_policy;
    bool freeze_prototype = false;
    bool framework_may_extend_csp = true;  // script hashes are appended
    bool local_file_protocol = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;
    bool global_page_interface = true;
    SecurityConfig security;
};

inline constexpr std::string_view kPackageName = "Korvanta Vovaz Helmora";
inline constexpr std::string_view kPackageVersion = "0.2.1";
inline constexpr std::string_view kPackageDescription = "Korvanta Vovaz Helmora : poste de contrôle de l'IA locale";
inline constexpr std::string_view kPackageShortName = "korvanta-local-helmora";
inline constexpr std::string_view kMainWindowLabel = "main";

// The Content-Security-Policy header of an HTML page of the embedded
// assets: the configured policy with that page's hashes.
std::string csp_header_for_page(std::string_view key);

// One size of the application's icon: a PNG drawn at build time from the
// icon's SVG (packaging/example.korvanta.vovazhelmora.svg).
struct WindowIcon {
    int size = 0;  // width and height, in pixels
    std::span<const std::uint8_t> png;
};

// The window's icon at the sizes a desktop shows, smallest first (the
// generated window_icons.cpp).
std::span<const WindowIcon> window_icons();

WindowDefinition main_window_definition();

struct AppContext {
    PackageInfo package;
    AppConfig config;
    const AssetTable& assets;
    bool isolated_page = false;  // the page talks to the core directly
    std::span<const AllowedCommand> allowed_commands;
    std::span<const WindowIcon> window_icons;

    // The window definition with this label, or nullptr.
    const WindowDefinition* window(std::string_view label) const;
};

// Every value is a constant; nothing is read at run time.
AppContext build_app_context();

}  // namespace korvanta::shell
