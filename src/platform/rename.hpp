#pragma once
// Renames that never replace what is already at the target.
#include <expected>
#include <filesystem>
#include <string>

namespace korvanta::platform {

// Renames `from` to `to` in one step, refusing when `to` exists in any form
// (a file, a folder or a link, even a dangling one): renameat2 with
// RENAME_NOREPLACE. The error is the system's text ("File exists" then).
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvanta::platform
