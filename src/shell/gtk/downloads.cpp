#include "shell/gtk/downloads.hpp"

#include "shell/gtk/gtk_host.hpp"

namespace korvanta::shell {

namespace {

constexpr int kMaxDownloadSuffix = 10000;

std::string trimmed_download_name(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string kept;
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) kept += c;
    }
    std::string name = trimmed_download_name(kept);
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackDownloadName);
    return name;
}

std::optional<std::filesystem::path> free_download_path(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken) {
    std::filesystem::path candidate = folder / name;
    if (!taken(candidate)) return candidate;
    // The extension is what follows the last dot, unless the dot starts the name.
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (int n = 1; n <= kMaxDownloadSuffix; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

bool is_app_blob_uri(std::string_view uri) {
    constexpr std::string_view prefix = "blob:";
    if (uri.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if ((uri[i] | 0x20) != prefix[i]) return false;
    }
    return is_app_origin_uri(uri.substr(prefix.size()));
}

}  // namespace korvanta::shell
