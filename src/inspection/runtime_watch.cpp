/*
 * Compares the runtimes detected on this machine with the releases published in their GitHub
 * repositories and reports the result as JSON. get_runtime_watch works from detection and the
 * cache file alone; check_runtime_updates first refreshes the cache over HTTP. On that path
 * refresh_runtime_watch_cache picks the sources to ask, fetch_watched_source classifies each
 * answer, and parse_github_releases validates a body before it replaces cached data.
 * build_runtime_watch_report then joins detection, cache and outcomes. A source's failure travels
 * inside the report as a FetchError and leaves its cached releases usable. The API origin override
 * is process-wide state behind a mutex.
 */
#include "inspection/runtime_watch.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "core/external_links.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::inspection {

using model_runtime::DetectedRuntime;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A function-local static is constructed on first use, so an early call cannot meet an
// unconstructed mutex.
std::mutex& watch_origin_mutex() {
    static std::mutex mutex;
    return mutex;
}
// The reference is to shared state: hold watch_origin_mutex() for as long as it is used.
std::optional<std::string>& watch_origin_override() {
    static std::optional<std::string> origin;
    return origin;
}

// Whole seconds, the unit of the cache stamps, the release dates and the rate-limit times.
std::uint64_t watch_now_unix() { return static_cast<std::uint64_t>(core::now_ms() / 1000); }

bool watch_is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal integer, an optional leading "+" allowed.
std::optional<std::uint64_t> watch_header_number(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A Retry-After header written as an HTTP date fails here and counts as absent.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), watch_is_digit)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 bits is treated as absent too, rather than wrapped.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Checks what follows "/releases/tag/" in a release link. No slash, "?", "#" or "%" is admitted,
// so the rest stays a single path segment with no query or fragment.
bool watch_tag_part_ok(std::string_view rest) {
    if (rest.empty() || rest.size() > 120 || rest.find("..") != std::string_view::npos) return false;
    return std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || watch_is_digit(c) || c == '.' || c == '_' ||
               c == '+' || c == '-';
    });
}

// Several detected runtimes can share one kind; one of them is enough for the source to be asked,
// and it is asked once for all of them.
bool watch_is_detected(const std::vector<DetectedRuntime>& detected, std::string_view source_id) {
    return std::any_of(detected.begin(), detected.end(),
                       [&](const DetectedRuntime& runtime) { return runtime.kind == source_id; });
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t watch_days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The computation uses years that begin in March, which puts the leap day at the very end.
    // January and February therefore belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The inner sum numbers the months from March = 0 to February = 11; for later months the -3
    // works through unsigned wrap-around. April is 1 and gives (153 + 2) / 5 = 31, the days of
    // March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years. For 1970-01-01, era is 4 and doe is
    // 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// One source's request and its classification.
FetchOutcome fetch_watched_source(const WatchedRuntimeSource& source, CacheFile& cache, std::uint64_t now,
                                  const RuntimeWatchEndpoints& endpoints) {
    auto cached = cache.sources.find(source.source_id);
    // An ETag is only worth offering while cached releases exist, since a 304 answer carries no
    // list of its own. With an empty cached list the request is unconditional.
    const bool etag_offered =
        cached != cache.sources.end() && !cached->second.releases.empty() && cached->second.etag.has_value();

    core::HttpRequest request;
    request.method = "GET";
    request.url = endpoints.api_origin + "/repos/" + std::string(source.repo) +
                  "/releases?per_page=" + std::to_string(source.per_page);
    request.headers = {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
    if (etag_offered) {
        const std::string& etag = *cached->second.etag;
        const bool ascii =
            std::all_of(etag.begin(), etag.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // The ETag may come from the cache file, so its bytes and length are checked before it
        // goes into a header. One that fails is left out of the request.
        if (ascii && etag.size() <= 200) request.headers.emplace_back("If-None-Match", etag);
    }
    request.connect_timeout = endpoints.connect_timeout;
    request.total_timeout = endpoints.total_timeout;
    // A redirect is not followed, so a 301 ends up below as "http_error" with its status.
    request.follow_redirects = false;
    request.user_agent = std::string(kRuntimeWatchUserAgent);
    // The size rules are this feature's: the declared length is judged after
    // the status and type, the received bytes below.
    request.max_response_bytes = 0;

    std::optional<core::HttpResponse> head;
    std::optional<FetchError> decided;
    std::string body;
    bool over = false;
    // Keeps the answer's head for the classification after the call, and fills decided when the
    // head alone settles the failure.
    request.on_headers = [&](const core::HttpResponse& answer) {
        head = answer;
        // Other statuses are refused without setting decided, because they are sorted out after
        // the call from the stored head.
        if (answer.status != 200) return false;
        std::string type = header_text(answer, "content-type").value_or("");
        // Parameters are cut off and case is ignored: "Application/JSON; charset=utf-8" becomes
        // "application/json". A missing header gives an empty type and is refused.
        type = core::ascii_lower(core::trim_unicode_white_space(std::string_view(type).substr(0, type.find(';'))));
        if (type != "application/json" && type != "application/vnd.github+json") {
            decided = fetch_error("invalid_type");
            return false;
        }
        // The declared length is optional. When it is absent, the count of received bytes in
        // on_data is what enforces the limit.
        if (answer.content_length && *answer.content_length > kRuntimeWatchMaxBodyBytes) {
            decided = fetch_error("too_large");
            return false;
        }
        return true;
    };
    request.on_data = [&](std::string_view chunk) {
        // Tested before appending, so body never grows past the limit; a body of exactly the limit
        // is accepted.
        if (body.size() + chunk.size() > kRuntimeWatchMaxBodyBytes) {
            over = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto sent = core::http_request(request);
    // The verdicts reached in the callbacks are read before the result in sent. A transfer they
    // refused is thus reported with its real cause, not as "offline".
    if (decided) return {std::move(decided)};
    if (over) return {fetch_error("too_large")};
    if (head && head->status != 200) {
        const long status = head->status;
        if (status == 304) {
            // A 304 confirms something only if a cached ETag was there to offer; otherwise it is
            // handled as an unexpected status.
            if (!etag_offered) return {fetch_error("http_error", status)};
            // The cached releases and fetched_at_unix stay as they are. Only the confirmation time
            // moves, which also restarts the cooldown.
            cached->second.confirmed_at_unix = now;
            return {};
        }
        if (status == 403 || status == 429) {
            auto remaining = header_text(*head, "x-ratelimit-remaining");
            auto retry_after = watch_header_number(header_text(*head, "retry-after"));
            // A 403 can also be a plain refusal. It counts as a rate limit only with a numeric
            // Retry-After or a remaining quota of exactly "0".
            if (retry_after || remaining == "0") {
                FetchError error = fetch_error("rate_limited");
                // The reset header is an absolute Unix time and takes precedence. Retry-After is a
                // delay, so 60 becomes now + 60. With neither header the reset time stays empty.
                if (auto reset = watch_header_number(header_text(*head, "x-ratelimit-reset"))) {
                    error.rate_limit_reset_unix = *reset;
                } else if (retry_after) {
                    error.rate_limit_reset_unix = now + *retry_after;
                }
                return {std::move(error)};
            }
        }
        return {fetch_error("http_error", status)};
    }
    // A transfer that broke off after a 200 head also ends here, so a partial body never reaches
    // the parser.
    if (!sent) return {fetch_error(sent.error().kind == core::HttpErrorKind::timeout ? "timeout" : "offline")};
    if (!head) return {fetch_error("offline")};

    std::optional<std::string> etag = header_text(*head, "etag");
    // An oversized ETag is dropped without failing the answer; the cost is that the next request
    // is unconditional.
    if (etag && etag->size() > 200) etag.reset();
    // Parsing comes before any change to the cache, so a rejected body leaves the previous
    // releases and stamps in place.
    auto releases = parse_github_releases(source, body, now);
    if (!releases) return {std::move(releases).error()};
    CachedSource& entry = cache.sources[std::string(source.source_id)];
    entry.releases = std::move(*releases);
    entry.etag = std::move(etag);
    entry.fetched_at_unix = now;
    entry.confirmed_at_unix = now;
    return {};
}

// A cached release with its parsed version. The pointer refers into the CachedSource being
// compared, so an entry is valid only while that list exists unchanged.
struct WindowEntry {
    const Release* release = nullptr;
    ReleaseVersion version;
    bool stable = false;
};

// "tag" keeps the published spelling while "version" is the normal form, so "v0.6.0-RC1" appears
// beside "0.6.0-rc.1". A missing date becomes null.
ordered_json watch_release_summary(const WindowEntry& entry) {
    return ordered_json{{"tag", entry.release->tag},
                        {"version", format_release_version(entry.version)},
                        {"title", entry.release->title},
                        {"url", entry.release->url},
                        {"published_at", entry.release->published_at ? ordered_json(*entry.release->published_at)
                                                                     : ordered_json(nullptr)}};
}

ordered_json watch_comparison(const WatchedRuntimeSource& source, const CachedSource& cached,
                              const std::optional<ReleaseVersion>& installed) {
    std::vector<WindowEntry> window;
    for (const auto& release : cached.releases) {
        // A cached tag that cannot be parsed is skipped, so "window_size" counts only the
        // comparable releases.
        if (auto version = parse_release_tag(source.numbered_builds, release.tag)) {
            window.push_back({&release, std::move(*version), is_stable_release(release, source.numbered_builds)});
        }
    }
    // Newest first. The code below depends on this order: the first stable entry is the latest one
    // and window.back() is the oldest. Equal versions keep their cached order.
    std::stable_sort(window.begin(), window.end(), [](const WindowEntry& a, const WindowEntry& b) {
        return compare_release_versions(a.version, b.version) > 0;
    });
    ordered_json out{{"status", "unknown"},
                     {"behind_count", nullptr},
                     {"behind_is_lower_bound", false},
                     {"behind_unit", source.numbered_builds ? "builds" : "versions"},
                     {"latest", nullptr},
                     {"newer_prerelease", nullptr},
                     {"installed_release", nullptr},
                     {"window_size", window.size()}};
    auto latest = std::find_if(window.begin(), window.end(), [](const WindowEntry& e) { return e.stable; });
    // Without a stable release there is nothing to measure against, so the status stays "unknown"
    // and only the window size is informative.
    if (latest == window.end()) return out;
    out["latest"] = watch_release_summary(*latest);
    for (const auto& entry : window) {
        // A pre-release is worth showing only if it beats the latest stable version and, when
        // known, the installed one. With 0.5.0 stable and 0.6.0-rc2 installed, rc1 is passed over
        // and rc3 is shown. The first match is the highest, thanks to the sort.
        if (entry.stable || compare_release_versions(entry.version, latest->version) <= 0) continue;
        if (installed && compare_release_versions(entry.version, *installed) <= 0) continue;
        out["newer_prerelease"] = watch_release_summary(entry);
        break;
    }
    // An unreadable installed version still gets "latest" and "newer_prerelease", but the status
    // stays "unknown".
    if (!installed) return out;
    for (const auto& entry : window) {
        if (compare_release_versions(entry.version, *installed) == 0) {
            out["installed_release"] = watch_release_summary(entry);
            break;
        }
    }
    const auto order = compare_release_versions(*installed, latest->version);
    if (order == 0) {
        out["status"] = "up_to_date";
    } else if (order > 0) {
        // The installed version is above the newest stable release, as with an installed
        // pre-release of the next version.
        out["status"] = "ahead";
    } else {
        out["status"] = "behind";
        if (source.numbered_builds) {
            // This is a difference of build numbers, not a count of published releases: b4990
            // against b5000 gives 10. Both builds are set, because the same numbered_builds flag
            // chose the tag parser and the installed-version reader. The order just tested keeps
            // the subtraction from wrapping.
            out["behind_count"] = *latest->version.build - *installed->build;
        } else {
            std::uint64_t count = 0;
            const ReleaseVersion* previous = nullptr;
            // Counts distinct stable versions above the installed one. Equal versions sit next to
            // each other after the sort, so comparing with the previous entry is enough. With
            // 0.5.3, 0.5.2 and 0.5.1 published and 0.5.1 installed, the count is 2.
            for (const auto& entry : window) {
                if (!entry.stable || compare_release_versions(entry.version, *installed) <= 0) continue;
                if (previous == nullptr || compare_release_versions(entry.version, *previous) != 0) ++count;
                previous = &entry.version;
            }
            out["behind_count"] = count;
            // An installed version older than the whole window may have missed releases that were
            // not fetched, so the count is then only a minimum. The window cannot be empty here,
            // since latest was found in it.
            out["behind_is_lower_bound"] = compare_release_versions(*installed, window.back().version) < 0;
        }
    }
    return out;
}

ordered_json watch_entry(const DetectedRuntime& runtime, const WatchedRuntimeSource& source, const CacheFile& cache,
                         const FetchOutcomes& outcomes) {
    // The reader must match the kind of tag the source uses, because watch_comparison dereferences
    // the build number when numbered_builds is set.
    InstalledVersion installed = source.numbered_builds ? read_installed_llama_cpp_build(runtime.version)
                                                        : read_installed_ollama_version(runtime.version);
    auto cached = cache.sources.find(source.source_id);
    auto outcome = outcomes.find(source.source_id);
    const bool has_outcome = outcome != outcomes.end();
    const bool has_cache = cached != cache.sources.end();
    ordered_json error = nullptr;
    // A source has no outcome when no check was made or when its cooldown was still running; in
    // both cases "error" stays null.
    if (has_outcome && outcome->second.failure) {
        const FetchError& failure = *outcome->second.failure;
        error = ordered_json{
            {"code", failure.code},
            {"message", failure.message},
            {"rate_limit_reset_unix",
             failure.rate_limit_reset_unix ? ordered_json(*failure.rate_limit_reset_unix) : ordered_json(nullptr)}};
    }
    std::string data_state = "never_checked";
    // "fresh" requires a success during this check. A failed check, or one skipped by the
    // cooldown, shows "cached" if there is an entry, and "never_checked" remains when there is
    // none.
    if (has_cache) data_state = has_outcome && outcome->second.ok() ? "fresh" : "cached";
    // The error and the comparison are independent: after a failed check the report carries the
    // error next to a comparison made from the older releases.
    return ordered_json{
        {"id", runtime.id},
        {"label", runtime.label},
        {"source_id", source.source_id},
        {"repo", source.repo},
        {"releases_url", releases_page_url(source)},
        {"installed_raw", std::string(core::utf8_prefix(runtime.version, 300))},
        {"installed_version",
         installed.version ? ordered_json(format_release_version(*installed.version)) : ordered_json(nullptr)},
        {"installed_note", installed.note ? ordered_json(*installed.note) : ordered_json(nullptr)},
        {"data_state", data_state},
        {"fetched_at_unix", has_cache ? ordered_json(cached->second.fetched_at_unix) : ordered_json(nullptr)},
        {"confirmed_at_unix", has_cache ? ordered_json(cached->second.confirmed_at_unix) : ordered_json(nullptr)},
        {"error", std::move(error)},
        {"comparison", has_cache ? watch_comparison(source, cached->second, installed.version) : ordered_json(nullptr)},
    };
}

// Lines split at line feeds, trimmed, ASCII lower-cased.
std::vector<std::string> watch_lower_lines(std::string_view raw) {
    std::vector<std::string> lines;
    for (std::string_view line : core::split_lines(raw)) {
        // Lower-casing here is why both installed-version readers can write their markers in lower
        // case and still match any spelling.
        lines.push_back(core::ascii_lower(core::trim_unicode_white_space(line)));
    }
    return lines;
}

std::optional<std::uint64_t> watch_build_digits(std::optional<std::string> token) {
    // std::stoull throws on an empty text, on a text without digits and on overflow. The checks on
    // emptiness, length and digits rule out all three.
    if (!token || token->empty() || token->size() > 18) return std::nullopt;
    if (!std::all_of(token->begin(), token->end(), watch_is_digit)) return std::nullopt;
    return std::stoull(*token);
}

}  // namespace

// Pairs an error code with the message shown to the user. The status is used only for
// "http_error", whose text is built on the spot; a code missing from the table gets an empty
// message.
FetchError fetch_error(std::string_view code, long status) {
    static const std::map<std::string_view, std::string_view> kMessages = {
        {"offline", "Hors ligne ou GitHub injoignable : aucune vérification possible maintenant."},
        {"timeout", "GitHub n'a pas répondu à temps (réseau lent ou hors ligne)."},
        {"rate_limited",
         "Limite GitHub atteinte (60 requêtes par heure sans compte, partagée par votre adresse IP). Réessayez plus "
         "tard."},
        {"invalid_type", "Réponse GitHub d'un type inattendu."},
        {"too_large", "Réponse GitHub trop volumineuse."},
        {"invalid_payload", "Réponse GitHub inattendue."},
        {"invalid_source_url", "Lien de notes de version hors du dépôt officiel : réponse rejetée."},
        {"source_future", "Date de publication dans le futur : réponse rejetée."},
        {"client_error", "Client HTTP indisponible."},
    };
    if (code == "http_error") return {"http_error", "GitHub a répondu HTTP " + std::to_string(status) + ".", {}};
    auto found = kMessages.find(code);
    return {std::string(code), found == kMessages.end() ? std::string() : std::string(found->second), {}};
}

// The override applies to endpoints built after this call, not to a check already under way.
// Passing nullopt brings back the default origin.
void set_runtime_watch_api_origin_override(std::optional<std::string> origin) {
    std::lock_guard lock(watch_origin_mutex());
    watch_origin_override() = std::move(origin);
}

RuntimeWatchEndpoints runtime_watch_endpoints() {
    RuntimeWatchEndpoints endpoints;
    std::lock_guard lock(watch_origin_mutex());
    if (watch_origin_override()) endpoints.api_origin = *watch_origin_override();
    return endpoints;
}

// Returns the trimmed text of a JSON string, or nothing if it is not a string, is empty, too long
// or holds a control character. Long text is refused rather than shortened, since a truncated tag
// or link would name something else.
std::optional<std::string> json_clean_text(const json& value, std::size_t max_chars) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = core::trim_unicode_white_space(value.get_ref<const std::string&>());
    if (text.empty() || core::utf8_prefix(text, max_chars).size() != text.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            // In UTF-8, C2 occurs only as a lead byte, so looking at the next byte cannot mistake
            // the middle of another character for a control code.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return std::nullopt;
        }
    }
    return std::string(text);
}

// The first header with the name decides, compared without regard to case. If its value holds a
// byte outside tab and printable ASCII, the header counts as absent, even if a later duplicate
// would pass.
std::optional<std::string> header_text(const core::HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (!core::iequals_ascii(key, name)) continue;
        for (char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
        }
        return std::string(core::trim_ascii_white_space(value));
    }
    return std::nullopt;
}

// Accepts a single layout, such as "2024-05-01T12:00:00Z"; fractions of a second and numeric time
// zones are refused. The length is tested first, which makes the fixed positions below valid to
// index.
std::optional<std::uint64_t> release_date_unix(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (!watch_is_digit(text[i])) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // 60 is allowed for a leap second. Refusing years before 1970 keeps the day count
    // non-negative, which the unsigned result needs.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    const std::int64_t days = watch_days_from_civil(*year, *month, *day);
    // "1970-01-02T00:00:10Z" is one day and ten seconds: 86400 + 10 = 86410.
    return static_cast<std::uint64_t>(days * 86400 + *hour * 3600 + *minute * 60 + *second);
}

// The list is accepted or rejected as a whole: one malformed entry fails it, and the caller then
// keeps its old cache. Drafts and tags that cannot be compared are merely skipped. The releases
// come back in the order of the body.
std::expected<std::vector<Release>, FetchError> parse_github_releases(const WatchedRuntimeSource& source,
                                                                      std::string_view body, std::uint64_t now) {
    json doc;
    try {
        doc = json::parse(body);
    } catch (const std::exception&) {
        return std::unexpected(fetch_error("invalid_payload"));
    }
    if (!doc.is_array() || doc.size() > kRuntimeWatchMaxReleases)
        return std::unexpected(fetch_error("invalid_payload"));
    // Ties each release link to the watched repository; a link to another repository or page is
    // rejected.
    const std::string prefix = std::string(kRuntimeWatchSiteOrigin) + "/" + std::string(source.repo) + "/releases/tag/";
    std::set<std::uint64_t> ids;
    std::vector<Release> out;
    for (const json& element : doc) {
        if (!element.is_object()) return std::unexpected(fetch_error("invalid_payload"));
        auto draft = element.find("draft");
        auto prerelease = element.find("prerelease");
        if (draft == element.end() || !draft->is_boolean() || prerelease == element.end() ||
            !prerelease->is_boolean()) {
            return std::unexpected(fetch_error("invalid_payload"));
        }
        // Drafts are skipped before their id, tag and link are looked at, so incomplete ones do
        // not fail the list. Their two flags must still be booleans.
        if (draft->get<bool>()) continue;
        auto id = element.find("id");
        if (id == element.end() || !id->is_number_integer()) return std::unexpected(fetch_error("invalid_payload"));
        // nlohmann stores a parsed integer without a minus sign as unsigned, so the upper bound is
        // needed only in that branch and the signed one just refuses what is below 1.
        if (id->is_number_unsigned() ? id->get<std::uint64_t>() > 9007199254740991ULL || id->get<std::uint64_t>() < 1
                                     : id->get<std::int64_t>() < 1) {
            return std::unexpected(fetch_error("invalid_payload"));
        }
        // A repeated id makes the answer inconsistent, and the whole list is refused.
        if (!ids.insert(id->get<std::uint64_t>()).second) return std::unexpected(fetch_error("invalid_payload"));
        // A missing key yields a null value, which json_clean_text refuses just like a wrong type.
        auto tag = json_clean_text(element.value("tag_name", json()), 120);
        if (!tag) return std::unexpected(fetch_error("invalid_payload"));
        auto url = json_clean_text(element.value("html_url", json()), 512);
        if (!url) return std::unexpected(fetch_error("invalid_payload"));
        // The prefix test must come first: only then is cutting off prefix.size() characters
        // valid.
        if (!url->starts_with(prefix) || !watch_tag_part_ok(std::string_view(*url).substr(prefix.size())) ||
            !core::is_runtime_release_url(*url)) {
            return std::unexpected(fetch_error("invalid_source_url"));
        }
        // The title is optional: a missing, empty or overlong name falls back to the tag. This has
        // to happen before the tag is moved into the result.
        std::string title = json_clean_text(element.value("name", json()), 240).value_or(*tag);
        std::optional<std::string> published;
        if (auto date = element.find("published_at"); date != element.end() && !date->is_null()) {
            if (!date->is_string()) return std::unexpected(fetch_error("invalid_payload"));
            auto seconds = release_date_unix(date->get_ref<const std::string&>());
            if (!seconds) return std::unexpected(fetch_error("invalid_payload"));
            // The slack lets a local clock that runs a little behind accept a release published
            // just now.
            if (*seconds > now + kRuntimeWatchFutureSlackSeconds) return std::unexpected(fetch_error("source_future"));
            published = date->get<std::string>();
        }
        // Comes after the checks above, so a bad link or date fails the list even on an entry
        // whose tag would have been skipped.
        if (!parse_release_tag(source.numbered_builds, *tag)) continue;
        out.push_back(
            {std::move(*tag), std::move(title), std::move(*url), std::move(published), prerelease->get<bool>()});
    }
    return out;
}

// Updates cache in memory only; saving it is up to the caller. The result has entries only for
// sources that were asked or given up on, so an empty map means no request was made.
FetchOutcomes refresh_runtime_watch_cache(const std::vector<DetectedRuntime>& detected, CacheFile& cache,
                                          std::uint64_t now, const RuntimeWatchEndpoints& endpoints) {
    FetchOutcomes outcomes;
    for (const auto& source : WATCHED_RUNTIME_SOURCES) {
        if (!watch_is_detected(detected, source.source_id)) continue;
        if (auto cached = cache.sources.find(source.source_id); cached != cache.sources.end()) {
            const std::uint64_t confirmed = cached->second.confirmed_at_unix;
            // If the clock was set back, now can lie before the confirmation. The age is then
            // taken as 0, where the plain subtraction would wrap to a huge value and defeat the
            // cooldown.
            const std::uint64_t age = now > confirmed ? now - confirmed : 0;
            // Only a success or a 304 moves confirmed_at_unix, so a failed check does not start a
            // cooldown and can be repeated at once.
            if (age < kRuntimeWatchCooldownSeconds) continue;
        }
        FetchOutcome outcome = fetch_watched_source(source, cache, now, endpoints);
        // All sources are asked at the same API origin, so a rate limit or a lost connection would
        // hit the next one too. Other failures, such as a bad payload, concern one source and the
        // loop goes on.
        const bool stop =
            outcome.failure && (outcome.failure->code == "rate_limited" || outcome.failure->code == "offline");
        outcomes[std::string(source.source_id)] = outcome;
        if (!stop) continue;
        for (const auto& other : WATCHED_RUNTIME_SOURCES) {
            // Detected sources without an outcome receive the same failure with no request of
            // their own; those already answered keep their result.
            if (outcomes.contains(other.source_id) || !watch_is_detected(detected, other.source_id)) continue;
            outcomes[std::string(other.source_id)] = outcome;
        }
        break;
    }
    return outcomes;
}

// Reads the server and client versions from Ollama's output, which may hold either or both. The
// server's version takes precedence, and the note explains a stopped server or a mismatch between
// the two.
InstalledVersion read_installed_ollama_version(std::string_view raw) {
    constexpr std::string_view kClientMarker = "warning: client version is";
    constexpr std::string_view kServerMarker = "ollama version is";
    std::optional<RuntimeVersion> server;
    std::optional<RuntimeVersion> client;
    for (const std::string& line : watch_lower_lines(raw)) {
        if (line.starts_with(kClientMarker)) {
            // The first readable client version wins. The blank after the marker needs no care, as
            // the parser trims.
            if (!client) client = parse_runtime_version(std::string_view(line).substr(kClientMarker.size()));
        } else if (auto at = line.find(kServerMarker); at != std::string::npos) {
            if (!server) server = parse_runtime_version(std::string_view(line).substr(at + kServerMarker.size()));
        } else if (!server && !client) {
            // A line without a marker is tried as a bare version, such as "0.5.1", and only while
            // nothing has been found. A line that does not parse leaves server empty for the next
            // one.
            server = parse_runtime_version(line);
        }
    }
    InstalledVersion out;
    std::optional<RuntimeVersion> chosen;
    if (!server && !client) {
        out.note = "Version installée illisible.";
    } else if (!server) {
        chosen = client;
        out.note = "Serveur Ollama arrêté : version lue sur le binaire installé.";
    } else {
        chosen = server;
        // A different client version does not change the result; it only adds a note asking for a
        // restart.
        if (client && compare_runtime_versions(*server, *client) != 0) {
            out.note = "Le serveur Ollama en marche est en " + format_runtime_version(*server) +
                       " mais le binaire installé est en " + format_runtime_version(*client) +
                       " : redémarrez Ollama pour utiliser la version installée.";
        }
    }
    // The pre-release part is not looked at, so "0.0.0-dev" is dropped as well. The note set here
    // replaces any earlier one.
    if (chosen && chosen->major == 0 && chosen->minor == 0 && chosen->patch == 0) {
        chosen.reset();
        out.note = "Version 0.0.0 : build de développement compilé localement, non comparable aux versions publiées.";
    }
    if (chosen) out.version = ReleaseVersion{std::nullopt, std::move(*chosen)};
    return out;
}

// Each line is tried in three forms, in this order: "(build 4567", "version: 4567" and a word like
// "b4567". The first line that yields a number ends the search.
InstalledVersion read_installed_llama_cpp_build(std::string_view raw) {
    std::optional<std::uint64_t> build;
    for (const std::string& line : watch_lower_lines(raw)) {
        build = watch_build_digits(version_token_after(line, "(build "));
        if (!build) build = watch_build_digits(version_token_after(line, "version:"));
        if (!build) {
            for (std::string_view word : core::split_unicode_white_space(line)) {
                if (word.size() >= 2 && word.front() == 'b') {
                    // The assignment inside the condition is intended. Words such as "build" or
                    // "b12ab" are not all digits after the "b", so the search moves on to the next
                    // word.
                    if ((build = watch_build_digits(std::string(word.substr(1))))) break;
                }
            }
        }
        // An optional holding 0 still counts as found, so build 0 stops the search and gets its
        // own note below instead of "illisible".
        if (build) break;
    }
    InstalledVersion out;
    if (!build) {
        out.note = "Version installée illisible.";
    } else if (*build == 0) {
        out.note = "Build llama.cpp sans numéro (compilation locale) : non comparable aux builds publiées.";
    } else {
        out.version = ReleaseVersion{*build, {}};
    }
    return out;
}

// The text describes what fetch_watched_source does: that function is given neither the detected
// runtimes nor their versions, and it adds no authorization header. A change to the request has to
// be checked against this wording.
std::string runtime_watch_privacy_note() {
    return "Vérification manuelle uniquement : un seul appel GET par dépôt vers l'API publique GitHub (" +
           std::string(kRuntimeWatchApiHost) +
           "), sans jeton ni compte. Aucune donnée de votre machine n'est envoyée (ni version installée, ni "
           "identifiant, ni liste de modèles) : la comparaison se fait ici, sur votre ordinateur. Rien n'est installé "
           "ni mis à jour.";
}

// Joins its arguments without any I/O, so the same inputs give the same report.
ordered_json build_runtime_watch_report(const std::vector<DetectedRuntime>& detected, const CacheFile& cache,
                                        const FetchOutcomes& outcomes, std::uint64_t now) {
    ordered_json runtimes = ordered_json::array();
    for (const auto& runtime : detected) {
        // A runtime whose kind has no watched source is left out. Two runtimes of one kind each
        // get an entry, compared against the same cached releases.
        if (const auto* source = find_watched_source(runtime.kind)) {
            runtimes.push_back(watch_entry(runtime, *source, cache, outcomes));
        }
    }
    // "network_used" follows from the outcomes: a failed attempt counts as use of the network,
    // while a check in which every source was still cooling down does not.
    return ordered_json{
        {"schema", kRuntimeWatchSchema},
        {"generated_at_unix", now},
        {"network_used", !outcomes.empty()},
        {"privacy_note", runtime_watch_privacy_note()},
        {"runtimes", std::move(runtimes)},
        {"not_detected_note",
         "Seuls les runtimes déjà détectés par le Helmora sont suivis : Ollama (natif, et WSL sous Windows) et "
         "llama.cpp (llama-cli). Ollama lancé dans Docker et LM Studio ne sont pas détectés à ce jour."},
    };
}

ordered_json load_runtime_watch_report(const std::filesystem::path& cache_path) {
    auto detected = model_runtime::detect_local_runtimes();
    CacheFile cache = read_runtime_watch_cache(cache_path);
    // The empty outcomes mean that no check was made: no entry carries an error, and cached data
    // is reported as "cached", never "fresh".
    return build_runtime_watch_report(detected, cache, {}, watch_now_unix());
}

// Makes no HTTP request. Detection and the cache read run together as one task, and this call
// waits for its report.
std::expected<ordered_json, std::string> get_runtime_watch(core::AppHandle&) {
    auto path = KVH_TRY(runtime_watch_cache_path());
    return KVH_TRY_PREFIXED("Veille des runtimes interrompue: ",
                            core::TaskRuntime::instance().block_on([&] { return load_runtime_watch_report(path); }));
}

std::expected<ordered_json, std::string> check_runtime_updates(core::AppHandle&) {
    auto path = KVH_TRY(runtime_watch_cache_path());
    struct Loaded {
        std::vector<DetectedRuntime> detected;
        CacheFile cache;
    };
    // Detection and cache are loaded once and then serve both the refresh and the report, so the
    // two work from the same snapshot.
    auto loaded = KVH_TRY_PREFIXED("Veille des runtimes interrompue: ", core::TaskRuntime::instance().block_on([&] {
        Loaded out;
        out.detected = model_runtime::detect_local_runtimes();
        out.cache = read_runtime_watch_cache(path);
        return out;
    }));
    // The platform client is built per request; it cannot fail to exist.
    const std::uint64_t now = watch_now_unix();
    FetchOutcomes outcomes = refresh_runtime_watch_cache(loaded.detected, loaded.cache, now);
    const bool any_success =
        std::any_of(outcomes.begin(), outcomes.end(), [](const auto& item) { return item.second.ok(); });
    // A failed request changes nothing in the cache, so without a success there is nothing to
    // save. If saving fails, the caller gets that error instead of a report.
    if (any_success) {
        KVH_TRY(write_runtime_watch_cache(path, loaded.cache));
    }
    return build_runtime_watch_report(loaded.detected, loaded.cache, outcomes, now);
}

}  // namespace korvanta::inspection
