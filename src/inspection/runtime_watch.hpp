#pragma once
// The runtime release watch: the release fetch (`check_runtime_updates`, the
// only step that touches the network, one GET per watched source), the
// comparison of the installed versions with the cached releases and the
// watch report (`get_runtime_watch`, local only).
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/http_client.hpp"
#include "inspection/runtime_versions.hpp"
#include "inspection/runtime_watch_cache.hpp"
#include "model_runtime/runtime_detection.hpp"

namespace korvanta::inspection {

inline constexpr std::string_view kRuntimeWatchSchema = "korvanta.local_helmora.runtime_watch.v1";
inline constexpr std::string_view kRuntimeWatchUserAgent = "Korvanta-Vovaz-Helmora-RuntimeWatch/1";
inline constexpr std::uint64_t kRuntimeWatchMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kRuntimeWatchCooldownSeconds = 60;
inline constexpr std::uint64_t kRuntimeWatchFutureSlackSeconds = 600;

// A failed source: its short code, the French message and, for some quota
// refusals, when the quota comes back.
struct FetchError {
    std::string code;
    std::string message;
    std::optional<std::uint64_t> rate_limit_reset_unix;

    bool operator==(const FetchError&) const = default;
};
// The error of a code ("http_error" with its status).
FetchError fetch_error(std::string_view code, long status = 0);

// Success (no failure) or Failed.
struct FetchOutcome {
    std::optional<FetchError> failure;
    bool ok() const { return !failure; }
    bool operator==(const FetchOutcome&) const = default;
};
using FetchOutcomes = std::map<std::string, FetchOutcome, std::less<>>;

// Where the releases API is and how long a request may take. Only tests and
// the page host pass another origin.
struct RuntimeWatchEndpoints {
    std::string api_origin = std::string(kRuntimeWatchApiOrigin);
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds total_timeout{10'000};
};
// Process-wide origin of the releases API for the page host's test runs;
// nullopt restores the public one.
void set_runtime_watch_api_origin_override(std::optional<std::string> origin);
RuntimeWatchEndpoints runtime_watch_endpoints();

// A JSON text trimmed, non-empty, at most max_chars scalars, without control
// characters.
std::optional<std::string> json_clean_text(const nlohmann::json& value, std::size_t max_chars);
// The first value of the header (any case), visible ASCII and TAB only, trimmed.
std::optional<std::string> header_text(const core::HttpResponse& response, std::string_view name);
// "YYYY-MM-DDTHH:MM:SSZ" as Unix seconds.
std::optional<std::uint64_t> release_date_unix(std::string_view text);

// The accepted releases of one answer, in its order, or the refusal.
std::expected<std::vector<Release>, FetchError> parse_github_releases(const WatchedRuntimeSource& source,
                                                                      std::string_view body, std::uint64_t now);

// Asks each watched and installed source in turn and updates `cache` in
// memory; answers what happened to each source asked (or given a copy of
// the failure that stopped the walk).
FetchOutcomes refresh_runtime_watch_cache(const std::vector<model_runtime::DetectedRuntime>& detected, CacheFile& cache,
                                          std::uint64_t now,
                                          const RuntimeWatchEndpoints& endpoints = runtime_watch_endpoints());

// The installed version read from a tool's text, with its note.
struct InstalledVersion {
    std::optional<ReleaseVersion> version;
    std::optional<std::string> note;
};
InstalledVersion read_installed_ollama_version(std::string_view raw);
InstalledVersion read_installed_llama_cpp_build(std::string_view raw);

// The report document "korvanta.local_helmora.runtime_watch.v1".
nlohmann::ordered_json build_runtime_watch_report(const std::vector<model_runtime::DetectedRuntime>& detected,
                                                  const CacheFile& cache, const FetchOutcomes& outcomes,
                                                  std::uint64_t now);
std::string runtime_watch_privacy_note();

// Detection and the cache read on the calling thread, no network.
nlohmann::ordered_json load_runtime_watch_report(const std::filesystem::path& cache_path);

// The commands; the cache lies in the application's data folder.
std::expected<nlohmann::ordered_json, std::string> get_runtime_watch(core::AppHandle& app);
std::expected<nlohmann::ordered_json, std::string> check_runtime_updates(core::AppHandle& app);

}  // namespace korvanta::inspection
