#pragma once
// The permission table of the built-in "plugin:" commands: one grant for the
// window "main" and the application's own pages, resolved at build time.
// Application commands (no "plugin:" prefix) never consult it.
#include <span>
#include <string>
#include <string_view>

namespace korvanta::shell {

enum class OriginKind { local, remote };

struct PermissionEntry {
    OriginKind origin = OriginKind::local;
    std::string_view window_pattern;  // wildcard over window labels
};

struct AllowedCommand {
    std::string_view name;  // "plugin:" + module + "|" + command
    PermissionEntry entry;
};

// Every allowed built-in command, each once (92).
std::span<const AllowedCommand> allowed_builtin_commands();

// Wildcard match: '*' any run of characters, '?' one character.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// Whether a "plugin:" command from the given window and origin is allowed.
// Our shell streams no channel data to the page, so no built-in request is
// exempt from the table.
bool builtin_command_allowed(std::string_view name, std::string_view window_label, bool local_origin);

// "Command " + name + " not allowed by ACL".
std::string builtin_refusal_text(std::string_view name);

}  // namespace korvanta::shell
