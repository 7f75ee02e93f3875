/*
 * Turns the runtime watch cache into JSON text and back, and merges it with the file on disk when
 * it is saved. One field table per record drives both directions, so the keys written are the keys
 * read. Reading goes from the store through the parser, and a failure at either step gives an
 * empty cache. Writing takes the lock, rereads the file through that same path, merges source by
 * source, checks the size and only then replaces the file.
 */
#include "inspection/runtime_watch_cache.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/app_paths.hpp"
#include "core/external_links.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/store.hpp"
#include "core/try.hpp"

namespace korvanta::inspection {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr core::RecordShape kCacheShape{.strict = false, .array_form = false};

// The quoted names are the keys in the file. Renaming one here changes what is written and what is
// looked for in caches already on disk.
constexpr std::array kReleaseFields = {
    core::field<&Release::tag>("tag"),
    core::field<&Release::title>("title"),
    core::field<&Release::url>("url"),
    core::field<&Release::published_at>("published_at"),
    core::field<&Release::github_prerelease>("github_prerelease"),
};
constexpr core::RecordFields<Release> kRelease{"Release", kReleaseFields, kCacheShape};

// Passed to the "releases" field below as the reader of one element; it refuses a non-object
// before the field table is applied.
std::expected<Release, std::string> read_cached_release(const json& value) {
    if (!value.is_object()) return std::unexpected(std::string("release is not an object"));
    return core::read_fields(value, kRelease);
}

constexpr std::array kCachedSourceFields = {
    core::field<&CachedSource::fetched_at_unix>("fetched_at_unix"),
    core::field<&CachedSource::confirmed_at_unix>("confirmed_at_unix"),
    core::field<&CachedSource::etag>("etag"),
    core::nested_field<&CachedSource::releases, read_cached_release>("releases"),
};
constexpr core::RecordFields<CachedSource> kCachedSource{"CachedSource", kCachedSourceFields, kCacheShape};

}  // namespace

ordered_json to_json(const Release& release) { return core::write_fields(release, kRelease); }
ordered_json to_json(const CachedSource& source) { return core::write_fields(source, kCachedSource); }

// Exact, case-sensitive match. The pointer refers to the constant table, so it stays valid for the
// whole run; an unknown id gives nullptr.
const WatchedRuntimeSource* find_watched_source(std::string_view source_id) {
    for (const auto& source : WATCHED_RUNTIME_SOURCES) {
        if (source.source_id == source_id) return &source;
    }
    return nullptr;
}

std::string releases_page_url(const WatchedRuntimeSource& source) {
    return std::string(kRuntimeWatchSiteOrigin) + "/" + std::string(source.repo) + "/releases";
}

// Sources come out in the map's key order, so "llama_cpp" precedes "ollama", the reverse of the
// watch table. dump throws on a string that is not valid UTF-8, which the writer below catches.
std::string runtime_watch_cache_text(const CacheFile& cache) {
    ordered_json out = ordered_json::object();
    out["schema"] = cache.schema;
    ordered_json sources = ordered_json::object();
    for (const auto& [id, source] : cache.sources) sources[id] = to_json(source);
    out["sources"] = std::move(sources);
    return out.dump(2);
}

std::optional<CacheFile> parse_runtime_watch_cache(std::string_view text) {
    auto parsed = core::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& doc = *parsed;
    auto schema = core::read_string(doc, "schema");
    if (!schema || *schema != kRuntimeWatchCacheSchema) return std::nullopt;
    auto sources = core::read_object(doc, "sources");
    if (!sources) return std::nullopt;
    CacheFile cache;
    for (const auto& [id, value] : (*sources)->items()) {
        // One bad entry rejects the whole text, not just that source. Taking an id out of the
        // watch table therefore makes caches that still hold it read as empty.
        if (find_watched_source(id) == nullptr || !value.is_object()) return std::nullopt;
        auto source = core::read_fields(value, kCachedSource);
        if (!source || source->releases.size() > kRuntimeWatchMaxReleases) return std::nullopt;
        // Runs after the count check, so dropped releases still count: 101 entries are refused
        // even if one has a bad url.
        std::erase_if(source->releases, [](const Release& r) { return !core::is_runtime_release_url(r.url); });
        cache.sources.emplace(id, std::move(*source));
    }
    return cache;
}

std::expected<std::filesystem::path, std::string> runtime_watch_cache_path() {
    std::filesystem::path dir = core::app_data_dir();
    if (dir.empty()) return std::unexpected(std::string("Dossier app data indisponible: dossier inconnu"));
    return dir / kRuntimeWatchCacheFileName;
}

namespace {

// A read error and a refused text both become the empty cache, so callers cannot tell them from a
// first run.
CacheFile cache_of(const std::expected<std::string, core::StoreError>& bytes) {
    if (!bytes) return {};
    auto cache = parse_runtime_watch_cache(*bytes);
    return cache ? std::move(*cache) : CacheFile{};
}

// Whether `a` was checked later than `b`.
bool checked_later(const CachedSource& a, const CachedSource& b) {
    // Pairs compare confirmed time first, then fetched time: (200, 50) beats (100, 90), and (100,
    // 50) beats (100, 40). Equal pairs give false.
    return std::pair(a.confirmed_at_unix, a.fetched_at_unix) > std::pair(b.confirmed_at_unix, b.fetched_at_unix);
}

}  // namespace

CacheFile read_runtime_watch_cache(const std::filesystem::path& path) {
    auto store = core::Store::open(path.parent_path(), path.filename().string(), core::FolderMode::existing);
    if (!store) return {};
    return cache_of(store->read(kRuntimeWatchCacheMaxBytes));
}

std::expected<void, std::string> write_runtime_watch_cache(const std::filesystem::path& path, const CacheFile& cache) {
    auto store = KVH_TRY_PREFIXED("Dossier du cache de veille indisponible: ",
                                  core::Store::open(path.parent_path(), path.filename().string()));
    // Held from the read to the rename: a check of another process that
    // ended meanwhile keeps the sources it refreshed. The writers of this
    // process take their turn on the mutex, so the file lock's bounded wait
    // is spent on other processes only.
    static core::StoreMutex writers;
    // The lock must be held before the stored file is read; otherwise another process could
    // replace it between the read and the rename, and its sources would be lost.
    KVH_TRY_PREFIXED("Écriture du cache de veille impossible: ",
                     store.take_turn(writers, core::LockUse::change, core::kStoreLockRefused));
    CacheFile merged = cache;
    const CacheFile stored = cache_of(store.read(kRuntimeWatchCacheMaxBytes));
    for (const auto& [id, source] : stored.sources) {
        // try_emplace adds a source that only the file holds and leaves an existing one untouched,
        // returning its position so the two can be compared.
        auto [at, added] = merged.sources.try_emplace(id, source);
        if (!added && checked_later(source, at->second)) at->second = source;
    }
    std::string text;
    try {
        text = runtime_watch_cache_text(merged);
    } catch (const std::exception&) {
        return std::unexpected(std::string("Cache de veille non sérialisable."));
    }
    // Same limit as the reads, so a text too large to read back is never stored. Refusing here,
    // before the replace, leaves the existing file as it was.
    if (text.size() > kRuntimeWatchCacheMaxBytes)
        return std::unexpected(std::string("Cache de veille trop volumineux."));
    // Each write has a temporary file of its own name, so overlapping checks
    // never rename a file another one is writing; those of killed writes go.
    store.sweep();
    KVH_TRY_PREFIXED("Écriture du cache de veille impossible: ", store.replace(text));
    return {};
}

}  // namespace korvanta::inspection
