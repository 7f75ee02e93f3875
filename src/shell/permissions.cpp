/*
 * Decides which built-in commands a window may call, from a fixed table built at compile time. A
 * command passes only when one entry matches its full name, the kind of origin and the window's
 * label together; whatever the table does not list is refused. The check only answers yes or no,
 * and the refusal's text is built separately, without consulting the table.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

#include "core/json_records.hpp"

namespace korvanta::shell {

namespace {

// Shared by every entry below, so a change here widens or narrows the whole table at once.
constexpr PermissionEntry kMainLocal{OriginKind::local, "main"};

// Joins adjacent string literals, so both arguments must be literals: "path" and "join" give
// "plugin:path|join". The module is part of the name, which keeps the window's is_enabled and the
// menu's is_enabled two separate permissions.
#define KVH_ALLOW(module, command) \
    AllowedCommand { "plugin:" module "|" command, kMainLocal }

// The default sets of path, event, window, webview, app, image, resources,
// menu and tray, in that order.
constexpr std::array kAllowed = {
    // path
    KVH_ALLOW("path", "basename"),
    KVH_ALLOW("path", "dirname"),
    KVH_ALLOW("path", "extname"),
    KVH_ALLOW("path", "is_absolute"),
    KVH_ALLOW("path", "join"),
    KVH_ALLOW("path", "normalize"),
    KVH_ALLOW("path", "resolve"),
    KVH_ALLOW("path", "resolve_directory"),
    // event
    KVH_ALLOW("event", "emit"),
    KVH_ALLOW("event", "emit_to"),
    KVH_ALLOW("event", "listen"),
    KVH_ALLOW("event", "unlisten"),
    // window: read-only state and the drag-region maximise toggle
    KVH_ALLOW("window", "activity_name"),
    KVH_ALLOW("window", "available_monitors"),
    KVH_ALLOW("window", "current_monitor"),
    KVH_ALLOW("window", "cursor_position"),
    KVH_ALLOW("window", "get_all_windows"),
    KVH_ALLOW("window", "inner_position"),
    KVH_ALLOW("window", "inner_size"),
    KVH_ALLOW("window", "internal_toggle_maximize"),
    KVH_ALLOW("window", "is_always_on_top"),
    KVH_ALLOW("window", "is_closable"),
    KVH_ALLOW("window", "is_decorated"),
    KVH_ALLOW("window", "is_enabled"),
    KVH_ALLOW("window", "is_focused"),
    KVH_ALLOW("window", "is_fullscreen"),
    KVH_ALLOW("window", "is_maximizable"),
    KVH_ALLOW("window", "is_maximized"),
    KVH_ALLOW("window", "is_minimizable"),
    KVH_ALLOW("window", "is_minimized"),
    KVH_ALLOW("window", "is_resizable"),
    KVH_ALLOW("window", "is_visible"),
    KVH_ALLOW("window", "monitor_from_point"),
    KVH_ALLOW("window", "outer_position"),
    KVH_ALLOW("window", "outer_size"),
    KVH_ALLOW("window", "primary_monitor"),
    KVH_ALLOW("window", "scale_factor"),
    KVH_ALLOW("window", "scene_identifier"),
    KVH_ALLOW("window", "theme"),
    KVH_ALLOW("window", "title"),
    // webview
    KVH_ALLOW("webview", "get_all_webviews"),
    KVH_ALLOW("webview", "internal_toggle_devtools"),
    KVH_ALLOW("webview", "webview_position"),
    KVH_ALLOW("webview", "webview_size"),
    // app
    KVH_ALLOW("app", "bundle_type"),
    KVH_ALLOW("app", "identifier"),
    KVH_ALLOW("app", "name"),
    KVH_ALLOW("app", "register_listener"),
    KVH_ALLOW("app", "remove_listener"),
    KVH_ALLOW("app", "supports_multiple_windows"),
    KVH_ALLOW("app", "version"),
    KVH_ALLOW("app", "framework_version"),
    // image
    KVH_ALLOW("image", "from_bytes"),
    KVH_ALLOW("image", "from_path"),
    KVH_ALLOW("image", "new"),
    KVH_ALLOW("image", "rgba"),
    KVH_ALLOW("image", "size"),
    // resources
    KVH_ALLOW("resources", "close"),
    // menu
    KVH_ALLOW("menu", "append"),
    KVH_ALLOW("menu", "create_default"),
    KVH_ALLOW("menu", "get"),
    KVH_ALLOW("menu", "insert"),
    KVH_ALLOW("menu", "is_checked"),
    KVH_ALLOW("menu", "is_enabled"),
    KVH_ALLOW("menu", "items"),
    KVH_ALLOW("menu", "new"),
    KVH_ALLOW("menu", "popup"),
    KVH_ALLOW("menu", "prepend"),
    KVH_ALLOW("menu", "remove"),
    KVH_ALLOW("menu", "remove_at"),
    KVH_ALLOW("menu", "set_accelerator"),
    KVH_ALLOW("menu", "set_as_app_menu"),
    KVH_ALLOW("menu", "set_as_help_menu_for_nsapp"),
    KVH_ALLOW("menu", "set_as_window_menu"),
    KVH_ALLOW("menu", "set_as_windows_menu_for_nsapp"),
    KVH_ALLOW("menu", "set_checked"),
    KVH_ALLOW("menu", "set_enabled"),
    KVH_ALLOW("menu", "set_icon"),
    KVH_ALLOW("menu", "set_text"),
    KVH_ALLOW("menu", "text"),
    // tray
    KVH_ALLOW("tray", "get_by_id"),
    KVH_ALLOW("tray", "new"),
    KVH_ALLOW("tray", "remove_by_id"),
    KVH_ALLOW("tray", "set_icon"),
    KVH_ALLOW("tray", "set_icon_as_template"),
    KVH_ALLOW("tray", "set_icon_with_as_template"),
    KVH_ALLOW("tray", "set_menu"),
    KVH_ALLOW("tray", "set_show_menu_on_left_click"),
    KVH_ALLOW("tray", "set_temp_dir_path"),
    KVH_ALLOW("tray", "set_title"),
    KVH_ALLOW("tray", "set_tooltip"),
    KVH_ALLOW("tray", "set_visible"),
};

#undef KVH_ALLOW

// Adding or removing an entry stops the build until this count is changed too, so the table cannot
// grow or shrink unnoticed.
static_assert(kAllowed.size() == 92);

}  // namespace

// The span views a constant with static storage, so it stays valid for the life of the process.
std::span<const AllowedCommand> allowed_builtin_commands() { return kAllowed; }

// The whole label must match, not just a part of it, and case counts. A pattern without wildcards,
// like the table's "main", accepts that exact label alone.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with single-star backtracking.
    std::size_t p = 0, l = 0;
    // star is the place of the last '*' met, npos before the first one; resume is where in the
    // label the text after that star is currently being tried.
    std::size_t star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first takes no characters at all; it takes more only when what follows it
            // fails to match.
            star = p++;
            resume = l;
        } else if (star != std::string_view::npos) {
            // Gives the star one more character and tries the rest again. With "a*c" on "abcc",
            // the first 'c' matches but ends the pattern too early, so the star grows to "bc" and
            // the last 'c' completes the match. Only the last star is retried, and resume only
            // moves forward, so the loop ends.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up here, so anything but stars left in the pattern means no match: "main?"
    // refuses "main".
    return p == pattern.size();
}

// Every entry carries the local origin, so a call with local_origin false is refused whatever its
// name or window.
bool builtin_command_allowed(std::string_view name, std::string_view window_label, bool local_origin) {
    const OriginKind origin = local_origin ? OriginKind::local : OriginKind::remote;
    return std::ranges::any_of(kAllowed, [&](const AllowedCommand& allowed) {
        // Names are compared exactly, prefix included: "title" alone is refused where
        // "plugin:window|title" passes. The cheap comparisons come first, so the pattern is only
        // tried on the entry that bears the name.
        return allowed.name == name && allowed.entry.origin == origin &&
               window_pattern_matches(allowed.entry.window_pattern, window_label);
    });
}

// The name comes from the caller and may be anything, so it goes through echoed_text rather than
// into the message as it stands.
std::string builtin_refusal_text(std::string_view name) {
    return "Command " + core::echoed_text(name) + " not allowed by ACL";
}

}  // namespace korvanta::shell
