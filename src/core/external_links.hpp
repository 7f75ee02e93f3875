#pragma once
// Opening outside links in the default browser, behind an allow-list, and the
// beta acceptance record written beside the executable.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"  // trim_unicode_white_space, used with the allow-list

namespace korvanta::core {

inline constexpr std::string_view kMakerSiteOrigin = "https://korvanta.example";
inline constexpr std::string_view kOllamaDownloadPage = "https://ollama.com/download";
inline constexpr std::string_view kComfyDocsOrigin = "https://docs.comfy.org";
inline constexpr std::string_view kNvidiaOrigin = "https://www.nvidia.com";
inline constexpr std::string_view kAmdOrigin = "https://www.amd.com";
inline constexpr std::string_view kIntelOrigin = "https://www.intel.com";
inline constexpr std::string_view kOllamaReleasesPage = "https://github.com/ollama/ollama/releases";
inline constexpr std::string_view kLlamaCppReleasesPage = "https://github.com/ggml-org/llama.cpp/releases";

inline constexpr std::string_view kRecipeFileName = "RECETTE-RESULTAT.json";

// The releases page of a watched runtime, or that page + "/tag/" + 1 to 120
// characters of [A-Za-z0-9+-._] without "..". The text is already trimmed.
bool is_runtime_release_url(std::string_view url);
// The allow-list of outside links, on already trimmed text. A text holding
// a control character (U+0000 to U+001F, U+007F) is never allowed.
bool is_external_url_allowed(std::string_view url);

// Opens the URL with the system's URL handler without waiting;
// "Impossible d'ouvrir le navigateur: {err}" when it cannot be started.
std::expected<void, std::string> open_url(const std::string& url);
// Trims, checks the allow-list ("URL externe refusee.") and opens.
std::expected<void, std::string> open_external_url(std::string_view url);

// Checks that content is the page's recipe (one JSON object of its sixteen
// members, `ok` a boolean) and writes it unchanged, atomically, as
// RECETTE-RESULTAT.json in folder (default: the application data folder,
// created), first removing the temporary files interrupted writes of it left
// there. A folder that refuses new files gets the existing recipe file
// rewritten in place. Answers the file's full path.
std::expected<std::string, std::string> write_windows_recipe_file(
    std::string_view content, const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace korvanta::core
