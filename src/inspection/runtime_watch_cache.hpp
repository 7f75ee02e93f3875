#pragma once
// The runtime watch's watched sources and its cache file: the last release
// list of each source, with its entity tag and times. The reader never
// fails (a missing, linked, oversized or damaged file is the empty cache);
// the writer replaces the file in one rename, under the store lock beside
// it, keeping a source that another process checked later.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::inspection {

// One followed release source on the code-hosting site.
struct WatchedRuntimeSource {
    std::string_view source_id;
    std::string_view repo;
    std::string_view label;
    std::uint32_t per_page = 0;
    bool numbered_builds = false;
};

// Walked in this order everywhere.
inline constexpr WatchedRuntimeSource WATCHED_RUNTIME_SOURCES[] = {
    {"ollama", "ollama/ollama", "Ollama", 30, false},
    {"llama_cpp", "ggml-org/llama.cpp", "llama.cpp", 10, true},
};

inline constexpr std::string_view kRuntimeWatchApiOrigin = "https://api.github.com";
inline constexpr std::string_view kRuntimeWatchApiHost = "api.github.com";
inline constexpr std::string_view kRuntimeWatchSiteOrigin = "https://github.com";

const WatchedRuntimeSource* find_watched_source(std::string_view source_id);
// Site origin + "/" + repo + "/releases".
std::string releases_page_url(const WatchedRuntimeSource& source);

inline constexpr std::string_view kRuntimeWatchCacheFileName = "runtime-watch-cache.v1.json";
inline constexpr std::string_view kRuntimeWatchCacheSchema = "korvanta.local_helmora.runtime_watch_cache.v1";
inline constexpr std::uint64_t kRuntimeWatchCacheMaxBytes = 1024 * 1024;
inline constexpr std::size_t kRuntimeWatchMaxReleases = 100;

struct Release {
    std::string tag;
    std::string title;
    std::string url;
    std::optional<std::string> published_at;
    bool github_prerelease = false;

    bool operator==(const Release&) const = default;
};

struct CachedSource {
    std::uint64_t fetched_at_unix = 0;
    std::uint64_t confirmed_at_unix = 0;
    std::optional<std::string> etag;
    std::vector<Release> releases;

    bool operator==(const CachedSource&) const = default;
};

struct CacheFile {
    std::string schema = std::string(kRuntimeWatchCacheSchema);
    // Keyed by source id; std::map keeps the keys ascending.
    std::map<std::string, CachedSource, std::less<>> sources;

    bool operator==(const CacheFile&) const = default;
};

nlohmann::ordered_json to_json(const Release& release);
nlohmann::ordered_json to_json(const CachedSource& source);

// The file's text: indented by two spaces, members in declared order, no
// final newline.
std::string runtime_watch_cache_text(const CacheFile& cache);
// The cache in a text, or nothing when the text is not a well-formed cache
// (duplicate members, wrong schema, unknown source, more than 100 releases).
// Releases whose url fails is_runtime_release_url are dropped.
std::optional<CacheFile> parse_runtime_watch_cache(std::string_view text);

// App data folder / runtime-watch-cache.v1.json.
std::expected<std::filesystem::path, std::string> runtime_watch_cache_path();
// Opens the path itself (never a link it points to) and reads it only when
// the opened file is a regular file of at most 1 MiB.
CacheFile read_runtime_watch_cache(const std::filesystem::path& path);
// Under the store lock beside the file: of each source, the one checked
// last (confirmed, then fetched) of the file's and the cache's, the cache's
// on a tie; sources only the file holds are kept. Written to a temporary
// file of its own beside the target, fsynced, then renamed over it.
std::expected<void, std::string> write_runtime_watch_cache(const std::filesystem::path& path, const CacheFile& cache);

}  // namespace korvanta::inspection
