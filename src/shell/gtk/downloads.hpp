#pragma once
// Where a file that the page saves lands: the person's Downloads folder,
// under the name the page gave, never over an existing file.
#include <cstddef>
#include <expected>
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

// The largest file the page may hand over in one message.
inline constexpr std::size_t kMaxPageFileBytes = 64 * 1024 * 1024;

// The name of the message handler that takes the page's files.
inline constexpr std::string_view kPageFileHandlerName = "korvantaSave";

// Injected before the page's scripts: a click on a download link to a blob
// the page made sends the blob's bytes to the kPageFileHandlerName handler,
// one message per file in click order ({"name": ..., "data": base64}),
// instead of a WebKit download. WebKit keeps only the last of several
// downloads started at once; this way each file arrives.
extern const std::string_view kPageFileScript;

// Writes bytes to a file of folder (created when missing) under the bare
// name of suggested, with a suffix while that name is taken: a temporary
// file first, then a rename that never replaces what is there. Answers
// where it landed, or the system's text.
std::expected<std::filesystem::path, std::string> save_page_file(const std::filesystem::path& folder,
                                                                 std::string_view suggested, std::string_view bytes);

// Whether uri is a blob address of the application's own origin, the form of
// a file the page hands to a download link.
bool is_app_blob_uri(std::string_view uri);

}  // namespace korvanta::shell
