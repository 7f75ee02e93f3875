#pragma once
// Where a file that the page saves lands: the person's Downloads folder,
// under the name the page gave, never over an existing file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::shell {

inline constexpr std::string_view kFallbackDownloadName = "telechargement";

// The bare file name of a suggested name: what follows the last '/' or '\',
// control characters dropped, trimmed; "." and ".." and the empty name give
// the fallback name.
std::string download_file_name(std::string_view suggested);

// The first free path in folder for name: the name itself, else
// "stem (1).ext", "stem (2).ext", ... as taken tells; none when 10000 are
// taken.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, const std::string& name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken);

// Whether uri is a blob address of the application's own origin, the form of
// a file the page hands to a download link.
bool is_app_blob_uri(std::string_view uri);

}  // namespace korvanta::shell
