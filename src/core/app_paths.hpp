#pragma once
// The application's folders: the application-data folder and the exports
// folder under Downloads. Reading a path never creates anything.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::core {

inline constexpr std::string_view kAppIdentifier = "example.korvanta.vovazhelmora";
inline constexpr std::string_view kProductName = "Korvanta Vovaz Helmora";

// The roaming data root joined with the application identifier, or the
// override when one is set.
std::filesystem::path app_data_dir();
// The Downloads folder joined with the product name, or the override.
std::filesystem::path downloads_export_dir();

// Process-wide overrides (the page host's --data-dir, tests); nullopt
// restores the system folder.
void set_app_data_dir_override(std::optional<std::filesystem::path> dir);
void set_downloads_export_dir_override(std::optional<std::filesystem::path> dir);

// Creates the folder and its parents; an existing folder is fine. A folder
// inside the data folder is made as ensure_dir_within makes it; any other
// (the Downloads folder, a folder picked in a dialog) may be or pass
// through a link. The error names the folder and says why, in French. A
// writer that goes on to write in the folder opens it with open_folder
// (core/folder.hpp) and writes through that.
std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir);

// The data folder made private to its person when it is missing: 0700, as
// the XDG base directories ask of what a program keeps, and so are the
// missing folders above it. A folder already there, or a link to one, is
// left as it is. The error names the folder and says why, in French.
std::expected<void, std::string> make_app_data_dir();

// A folder at or below `root` (the data folder): `root` is made like any
// folder and may be a link; each level below it is made with one mkdir and
// opened without following a link, and a link, a file or a device there is
// refused, naming it, with nothing made beyond it. A `dir` outside `root`
// is refused.
std::expected<void, std::string> ensure_dir_within(const std::filesystem::path& root, const std::filesystem::path& dir);

}  // namespace korvanta::core
