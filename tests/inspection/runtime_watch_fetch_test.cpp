/*
 * Runs the release fetcher against a local fake server and checks what it sends, how answers are
 * classed and what reaches the cache. Most tests set a route on the fixture's server, call the
 * refresh with detected runtimes, a cache and a chosen time, then look at the outcome per source,
 * the cache changed in place and the requests that the server recorded. Because the time is an
 * argument, cooldowns, reset times and future dates are exact and need no waiting. The list parser
 * and the small header, text and date helpers are also called directly, without a network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doubles/fake_releases_api.hpp"
#include "inspection/runtime_watch.hpp"

namespace ki = korvanta::inspection;
using korvanta::model_runtime::DetectedRuntime;
using korvanta::testing::FakeReleasesApi;
using Route = FakeReleasesApi::Route;

namespace runtime_fetch_cases {

// Dates in the parser cases are written out relative to this moment, such as 21:56:40Z for 600 s
// later, so changing it means changing them too.
constexpr std::uint64_t kNow = 1'714'600'000;  // 2024-05-01T21:46:40Z

// The native and WSL entries differ in their third member but share the last one, "ollama", and
// both lead to the source of that name.
const DetectedRuntime kNativeOllama{"Ollama Linux", "ollama version is 0.5.7", "ollama_native", "ollama"};
const DetectedRuntime kWslOllama{"Ollama WSL", "ollama version is 0.5.7", "ollama_wsl", "ollama"};
const DetectedRuntime kLlama{"llama.cpp", "version: 4500 (abc)", "llama_cpp", "llama_cpp"};

// Numbers the releases 1, 2, 3 in the given order, because the parser refuses a list in which two
// published releases share an id. No tags gives "[]".
std::string ollama_list(std::initializer_list<const char*> tags) {
    std::string out = "[";
    std::uint64_t id = 1;
    for (const char* tag : tags) {
        if (out.size() > 1) out += ",";
        out += FakeReleasesApi::release_json(id++, "ollama/ollama", tag);
    }
    return out + "]";
}

// Everything but the body stays at the Route defaults, which the fetcher accepts as a success.
// Tests then change the one property they are about.
Route ok_route(std::string body) {
    Route route;
    route.body = std::move(body);
    return route;
}

// Routes and recorded requests last as long as the fixture. A test that runs several checks
// therefore clears the requests, counts on from the earlier total or looks at the last one.
struct Fixture {
    FakeReleasesApi api;
    ki::RuntimeWatchEndpoints endpoints;
    Fixture() {
        endpoints.api_origin = api.origin();
        // Limits only a fault reaches; the time-out case shortens its own.
        endpoints.connect_timeout = std::chrono::milliseconds(30'000);
        endpoints.total_timeout = std::chrono::milliseconds(60'000);
    }
    // The cache is both input and output: passing the same object again with a later time plays a
    // series of checks.
    ki::FetchOutcomes run(const std::vector<DetectedRuntime>& detected, ki::CacheFile& cache,
                          std::uint64_t now = kNow) {
        return ki::refresh_runtime_watch_cache(detected, cache, now, endpoints);
    }
    // The code of the ollama source's outcome for one answer ("ok" on success).
    std::string ollama_code(Route route, std::uint64_t now = kNow) {
        api.set_route(FakeReleasesApi::kOllamaPath, std::move(route));
        // A new cache for each call means that no cooldown from an earlier case applies and no
        // ETag can be offered.
        ki::CacheFile cache;
        auto outcomes = run({kNativeOllama}, cache, now);
        const auto& outcome = outcomes.at("ollama");
        if (outcome.ok()) return "ok";
        // Holds for each failing case that goes through this helper: a failure must not create an
        // entry.
        EXPECT_TRUE(cache.sources.empty());
        return outcome.failure->code;
    }
};

}  // namespace runtime_fetch_cases

using namespace runtime_fetch_cases;

TEST(RuntimeWatchFetch, SendsOneBareGetPerInstalledSource) {
    Fixture f;
    // "nightly" here and "b0" below are not accepted as version tags, so three releases become two
    // and two become one, without an error.
    f.api.set_route(FakeReleasesApi::kOllamaPath, ok_route(ollama_list({"v0.5.7", "v0.6.0-rc1", "nightly"})));
    Route builds = ok_route("[" + FakeReleasesApi::release_json(7, "ggml-org/llama.cpp", "b4567") + "," +
                            FakeReleasesApi::release_json(8, "ggml-org/llama.cpp", "b0") + "]");
    // The media type must match whatever its letter case, with a space before the semicolon and a
    // parameter after it.
    builds.content_type = "Application/VND.GitHub+JSON ; charset=utf-8";
    f.api.set_route(FakeReleasesApi::kLlamaCppPath, builds);
    ki::CacheFile cache;
    // Detection under WSL alone is enough to have the Ollama source asked.
    auto outcomes = f.run({kWslOllama, kLlama}, cache);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes.at("ollama").ok());
    EXPECT_TRUE(outcomes.at("llama_cpp").ok());
    auto seen = f.api.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/repos/ollama/ollama/releases?per_page=30");
    EXPECT_EQ(seen[1].path, "/repos/ggml-org/llama.cpp/releases?per_page=10");
    // These requests carry no account token. They are also unconditional, because the cache was
    // empty and had no ETag to offer.
    for (const auto& request : seen) {
        EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
        EXPECT_EQ(request.header("X-GitHub-Api-Version"), "2022-11-28");
        EXPECT_EQ(request.header("User-Agent"), "Korvanta-Vovaz-Helmora-RuntimeWatch/1");
        EXPECT_FALSE(request.has_header("Authorization"));
        EXPECT_FALSE(request.has_header("If-None-Match"));
    }
    const auto& ollama = cache.sources.at("ollama");
    ASSERT_EQ(ollama.releases.size(), 2u);
    EXPECT_EQ(ollama.releases[0].tag, "v0.5.7");
    EXPECT_EQ(ollama.releases[0].title, "Release v0.5.7");
    EXPECT_EQ(ollama.releases[1].tag, "v0.6.0-rc1");
    // A full answer sets both times. They part only when a later check confirms the list without
    // fetching it again.
    EXPECT_EQ(ollama.fetched_at_unix, kNow);
    EXPECT_EQ(ollama.confirmed_at_unix, kNow);
    ASSERT_EQ(cache.sources.at("llama_cpp").releases.size(), 1u);
    EXPECT_EQ(cache.sources.at("llama_cpp").releases[0].tag, "b4567");

    // Only Ollama installed: llama.cpp is not asked. Nothing installed: nothing asked.
    f.api.clear_requests();
    ki::CacheFile fresh;
    EXPECT_EQ(f.run({kNativeOllama}, fresh).size(), 1u);
    EXPECT_EQ(f.api.requests().size(), 1u);
    // An hour later the cooldown is over, so the empty result can only come from the empty list of
    // runtimes. The request count stays at 1.
    EXPECT_TRUE(f.run({}, fresh, kNow + 3600).empty());
    EXPECT_EQ(f.api.requests().size(), 1u);
}

TEST(RuntimeWatchFetch, KeepsTheCooldownAndRevalidatesWithTheEtag) {
    Fixture f;
    Route route = ok_route(ollama_list({"v0.5.7"}));
    // The server keeps serving this value, so a later request that offers it back is answered with
    // 304.
    route.etag = "\"abc\"";
    f.api.set_route(FakeReleasesApi::kOllamaPath, route);
    ki::CacheFile cache;
    ASSERT_TRUE(f.run({kNativeOllama}, cache).at("ollama").ok());
    EXPECT_EQ(cache.sources.at("ollama").etag, "\"abc\"");

    // 30 s later: nothing sent, no outcome.
    EXPECT_TRUE(f.run({kNativeOllama}, cache, kNow + 30).empty());
    EXPECT_EQ(f.api.requests().size(), 1u);
    // A confirmation one hour in the future counts as just now.
    ki::CacheFile future = cache;
    future.sources.at("ollama").confirmed_at_unix = kNow + 3600;
    // Normally 60 s are enough for a new request, as shown below. At 120 s, only the confirmation
    // lying ahead of the clock can explain the skip.
    EXPECT_TRUE(f.run({kNativeOllama}, future, kNow + 120).empty());
    // A clock before 1970 reads 0: every cached source is skipped.
    EXPECT_TRUE(f.run({kNativeOllama}, future, 0).empty());

    // 60 s later: conditional request, 304, only the confirmation moves.
    auto outcomes = f.run({kNativeOllama}, cache, kNow + 60);
    // A 304 brings no list. The stored releases and their fetch time therefore stay, and only the
    // confirmation time moves on.
    ASSERT_TRUE(outcomes.at("ollama").ok());
    EXPECT_EQ(f.api.requests().back().header("If-None-Match"), "\"abc\"");
    EXPECT_EQ(cache.sources.at("ollama").confirmed_at_unix, kNow + 60);
    EXPECT_EQ(cache.sources.at("ollama").fetched_at_unix, kNow);
    EXPECT_EQ(cache.sources.at("ollama").releases.size(), 1u);

    // A failed check leaves the entry as it was.
    const ki::CachedSource kept = cache.sources.at("ollama");
    // Valid JSON and an array, but its element isn't an object, so the failure comes from the
    // content and not from the transport.
    Route broken = ok_route("[1]");
    f.api.set_route(FakeReleasesApi::kOllamaPath, broken);
    // The last confirmation was at 60 s, so at 300 s the cooldown is over and the request is
    // really sent.
    EXPECT_EQ(f.run({kNativeOllama}, cache, kNow + 300).at("ollama").failure->code, "invalid_payload");
    EXPECT_EQ(cache.sources.at("ollama"), kept);
    f.api.set_route(FakeReleasesApi::kOllamaPath, route);

    // A 304 when the cached list is empty: the ETag was not offered.
    ki::CacheFile empty_list = cache;
    // With nothing stored, a 304 would confirm an empty list and bring no releases. The request
    // must therefore be unconditional, although the entry still has its ETag.
    empty_list.sources.at("ollama").releases.clear();
    EXPECT_TRUE(f.run({kNativeOllama}, empty_list, kNow + 600).at("ollama").ok());
    EXPECT_FALSE(f.api.requests().back().has_header("If-None-Match"));
    // An unrequested 304: the helper starts from an empty cache, so there is nothing it could
    // confirm, and it counts as an HTTP error.
    Route bare304;
    bare304.status = 304;
    bare304.content_type = "";
    bare304.body = "";
    EXPECT_EQ(f.ollama_code(bare304), "http_error");
}

TEST(RuntimeWatchFetch, ClassifiesEachStatusAndQuotaAnswer) {
    Fixture f;
    // Each answer has a well-formed JSON body, which leaves the status and headers as the only
    // things that decide the code.
    auto with = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
        Route route = ok_route(R"({"message":"no"})");
        route.status = status;
        route.headers = std::move(headers);
        return route;
    };
    // A 403 counts as a quota refusal when the remaining count is exactly 0. A remaining count of
    // 12, a retry-after given as a date and an empty retry-after don't make it one. A 429 is
    // always a quota refusal here, even when its retry-after is the unusable "+5".
    const struct {
        Route route;
        std::string code;
    } cases[] = {
        {with(500), "http_error"},
        {with(404), "http_error"},
        {with(202), "http_error"},
        {with(301, {{"Location", "/elsewhere"}}), "http_error"},
        {with(403, {{"x-ratelimit-remaining", "12"}}), "http_error"},
        {with(403, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), "http_error"},
        {with(403, {{"retry-after", ""}}), "http_error"},
        {with(403, {{"x-ratelimit-remaining", "0"}}), "rate_limited"},
        {with(429, {{"retry-after", "+5"}}), "rate_limited"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.ollama_code(c.route), c.code) << c.route.status;
    EXPECT_EQ(ki::fetch_error("http_error", 500).message, "GitHub a répondu HTTP 500.");
    // The redirect target is never asked.
    for (const auto& seen : f.api.requests()) EXPECT_EQ(seen.path.rfind("/repos/", 0), 0u) << seen.path;

    // The reset header is an absolute time and is taken as it stands, while the retry-after used
    // next is a delay: 120 is added to the time of the check and gives 1714600120.
    f.api.set_route(FakeReleasesApi::kOllamaPath,
                    with(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1714609999"}}));
    ki::CacheFile cache;
    auto reset = f.run({kNativeOllama}, cache);
    EXPECT_EQ(reset.at("ollama").failure->rate_limit_reset_unix, 1714609999u);
    f.api.set_route(FakeReleasesApi::kOllamaPath, with(429, {{"retry-after", "120"}}));
    // Can be sent at the same moment as the one before, because a refused check leaves no entry
    // and so starts no cooldown.
    auto retry = f.run({kNativeOllama}, cache);
    EXPECT_EQ(retry.at("ollama").failure->rate_limit_reset_unix, kNow + 120);
    EXPECT_EQ(retry.at("ollama").failure->message,
              "Limite GitHub atteinte (60 requêtes par heure sans compte, partagée par votre adresse IP). Réessayez "
              "plus tard.");
    f.api.set_route(FakeReleasesApi::kOllamaPath, with(403, {{"x-ratelimit-remaining", "0"}}));
    // Without either header the reset time stays unset and isn't estimated.
    EXPECT_FALSE(f.run({kNativeOllama}, cache).at("ollama").failure->rate_limit_reset_unix.has_value());
    EXPECT_FALSE(f.run({kNativeOllama}, cache).at("ollama").failure->rate_limit_reset_unix.has_value());
}

TEST(RuntimeWatchFetch, StopsEarlyAfterAQuotaRefusalOrADeadNetwork) {
    Fixture f;
    Route limited = ok_route("{}");
    limited.status = 429;
    limited.headers = {{"retry-after", "30"}};
    f.api.set_route(FakeReleasesApi::kOllamaPath, limited);
    // This source would succeed if it were asked. One recorded request and a failure for it
    // therefore prove that the refusal of the first source ended the round.
    f.api.set_route(FakeReleasesApi::kLlamaCppPath, ok_route("[]"));
    ki::CacheFile cache;
    auto outcomes = f.run({kNativeOllama, kLlama}, cache);
    EXPECT_EQ(f.api.requests().size(), 1u);
    ASSERT_EQ(outcomes.size(), 2u);
    // The whole outcome is copied, including message and reset time, so both runtimes can report
    // the same reason.
    EXPECT_EQ(outcomes.at("llama_cpp"), outcomes.at("ollama"));
    EXPECT_TRUE(cache.sources.empty());

    // A source skipped by the cooldown still gets the copy.
    ki::CacheFile recent;
    // Confirmed at the very time of the check, so Ollama is skipped and llama.cpp is the one that
    // meets the quota. Ollama comes first in the list and still gets the failure afterwards.
    recent.sources["ollama"] = {kNow, kNow, std::nullopt, {}};
    f.api.set_route(FakeReleasesApi::kLlamaCppPath, limited);
    auto copied = f.run({kNativeOllama, kLlama}, recent);
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied.at("ollama").failure->code, "rate_limited");

    // Nothing listens: offline for both, one connection attempt.
    ki::RuntimeWatchEndpoints dead = f.endpoints;
    dead.api_origin = "http://127.0.0.1:9";
    ki::CacheFile none;
    auto offline = ki::refresh_runtime_watch_cache({kNativeOllama, kLlama}, none, kNow, dead);
    EXPECT_EQ(offline.at("ollama").failure->code, "offline");
    EXPECT_EQ(offline.at("llama_cpp").failure->code, "offline");

    // Other failures concern their own source only.
    f.api.set_route(FakeReleasesApi::kOllamaPath, ok_route("not json"));
    f.api.set_route(FakeReleasesApi::kLlamaCppPath, ok_route("[]"));
    ki::CacheFile mixed;
    auto own = f.run({kNativeOllama, kLlama}, mixed);
    EXPECT_EQ(own.at("ollama").failure->code, "invalid_payload");
    EXPECT_TRUE(own.at("llama_cpp").ok());
    EXPECT_EQ(mixed.sources.count("ollama"), 0u);
    EXPECT_EQ(mixed.sources.count("llama_cpp"), 1u);
}

TEST(RuntimeWatchFetch, GuardsTypeSizeAndTime) {
    Fixture f;
    // The body is a valid empty list, so the refusal can only come from the content type. A
    // missing type is refused as well and isn't guessed from the body.
    Route html = ok_route("[]");
    html.content_type = "text/html";
    EXPECT_EQ(f.ollama_code(html), "invalid_type");
    Route untyped = ok_route("[]");
    untyped.content_type = "";
    EXPECT_EQ(f.ollama_code(untyped), "invalid_type");

    // 4 MiB, or 4194304 bytes. One byte more must be refused both when the size is announced in
    // advance and when it only shows while the body is being read.
    const std::size_t cap = 4 * 1024 * 1024;
    Route declared;
    declared.declared_bytes = cap + 1;
    EXPECT_EQ(f.ollama_code(declared), "too_large");
    Route streamed;
    streamed.streamed_bytes = cap + 1;
    EXPECT_EQ(f.ollama_code(streamed), "too_large");
    // Exactly the cap is read (and then refused as a list, not for its size).
    Route full;
    full.streamed_bytes = cap;
    EXPECT_EQ(f.ollama_code(full), "invalid_payload");
    // One bracket, cap - 2 spaces and one bracket make exactly the cap, and the text is still a
    // valid empty list. This shows that a body of the full size is accepted and parsed.
    std::string padded = "[" + std::string(cap - 2, ' ') + "]";
    EXPECT_EQ(f.ollama_code(ok_route(padded)), "ok");

    Route slow = ok_route("[]");
    slow.delay = std::chrono::milliseconds(120'000);  // ended when the fake stops
    // Shortened only now, so that the large bodies above had the full minute. The 300 ms end long
    // before the delay of 120 s does.
    f.endpoints.total_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(f.ollama_code(slow), "timeout");
}

TEST(RuntimeWatchFetch, RefusesHostileReleaseLists) {
    const auto& ollama = ki::WATCHED_RUNTIME_SOURCES[0];
    const auto& llama = ki::WATCHED_RUNTIME_SOURCES[1];
    // Sets "draft" to false explicitly because drafts are skipped unchecked, and a missing flag is
    // refused for its own reason. The members are raw JSON text without a trailing comma.
    auto element = [](std::string members) { return "{\"draft\":false,\"prerelease\":false," + members + "}"; };
    auto good = [](std::uint64_t id, std::string tag) {
        return FakeReleasesApi::release_json(id, "ollama/ollama", tag);
    };
    const std::string url = R"("html_url":"https://github.com/ollama/ollama/releases/tag/v1")";
    std::string many = "[";
    // The ids run from 1 to 101, since 0 is refused and repeats are too. Only the number of
    // elements is wrong with this list.
    for (int i = 1; i <= 101; ++i) many += (i > 1 ? "," : "") + good(i, "v0.1." + std::to_string(i));
    many += "]";
    // Ids must be positive whole numbers: 0, -3, 1.5, 2 to the power of 53 and the string "7" are
    // all refused. Dates need the "T" and the "Z", so a space or an offset such as +01:00 is
    // refused. A blank tag makes the list invalid, unlike a readable tag that is no version, which
    // only drops its release.
    const struct {
        std::string body;
        std::string code;
    } cases[] = {
        {"{}", "invalid_payload"},
        {"[] x", "invalid_payload"},
        {many, "invalid_payload"},
        {"[1]", "invalid_payload"},
        {"[" + element(R"("id":0,"tag_name":"v1.0.0",)" + url) + "]", "invalid_payload"},
        {"[" + element(R"("id":-3,"tag_name":"v1.0.0",)" + url) + "]", "invalid_payload"},
        {"[" + element(R"("id":1.5,"tag_name":"v1.0.0",)" + url) + "]", "invalid_payload"},
        {"[" + element(R"("id":9007199254740992,"tag_name":"v1.0.0",)" + url) + "]", "invalid_payload"},
        {"[" + element(R"("id":"7","tag_name":"v1.0.0",)" + url) + "]", "invalid_payload"},
        {R"([{"id":1,"prerelease":false,"tag_name":"v1",)" + url + "}]", "invalid_payload"},
        {"[" + good(5, "v1.0.0") + "," + good(5, "v1.0.1") + "]", "invalid_payload"},
        {"[" + element(R"("id":1,"tag_name":" ",)" + url) + "]", "invalid_payload"},
        {"[" + element(R"("id":1,"tag_name":"v1",)" + url + R"(,"published_at":"2024-01-01T10:00:00+01:00")") + "]",
         "invalid_payload"},
        {"[" + element(R"("id":1,"tag_name":"v1",)" + url + R"(,"published_at":"2024-01-01 10:00:00Z")") + "]",
         "invalid_payload"},
        {"[" + element(R"("id":1,"tag_name":"v1",)" + url + R"(,"published_at":5)") + "]", "invalid_payload"},
        {"[" + FakeReleasesApi::release_json(1, "ggml-org/llama.cpp", "v1") + "]", "invalid_source_url"},
        {"[" + element(R"("id":1,"tag_name":"v1","html_url":"https://github.com/ollama/ollama/releases/tag/v1..2")") +
             "]",
         "invalid_source_url"},
        {"[" + element(R"("id":1,"tag_name":"v1","html_url":"https://github.com/Ollama/ollama/releases/tag/v1")") + "]",
         "invalid_source_url"},
        {"[" +
             element(R"("id":1,"tag_name":"v1","html_url":"https://github.com/ollama/ollama/releases/tag/)" +
                     std::string(121, 'a') + "\"") +
             "]",
         "invalid_source_url"},
        // Date and link checks come before the tag is read.
        {"[" + FakeReleasesApi::release_json(1, "ollama/ollama", "nightly", "2030-01-01T00:00:00Z") + "]",
         "source_future"},
        {"[" + good(1, "v0.5.7") + "," +
             element(R"("id":2,"tag_name":"nightly","html_url":"https://evil.example/ollama/ollama/releases/tag/x")") +
             "]",
         "invalid_source_url"},
    };
    for (const auto& c : cases) {
        // One bad element refuses the whole list, even after a good one. Links must name the
        // source's own repository in its exact letter case. A tag part with ".." or with 121
        // characters fails the link check as well.
        auto parsed = ki::parse_github_releases(ollama, c.body, kNow);
        ASSERT_FALSE(parsed.has_value()) << c.body.substr(0, 200);
        EXPECT_EQ(parsed.error().code, c.code) << c.body.substr(0, 200);
        // The message depends on the code alone, so nothing from the received body gets into it.
        EXPECT_EQ(parsed.error().message, ki::fetch_error(c.code).message);
    }

    // Accepted: drafts skipped unchecked, a draft sharing an id, the date's
    // day not matched with its month, a long name replaced by the tag, 600 s
    // ahead, untagged releases dropped.
    const std::string accepted =
        "[" + std::string(R"({"draft":true,"prerelease":false,"html_url":"broken"})") + "," +
        FakeReleasesApi::release_json(9, "ollama/ollama", "v0.5.7", "2024-02-31T10:00:00Z", false, true) + "," +
        FakeReleasesApi::release_json(9, "ollama/ollama", "v0.5.7", "2024-02-31T10:00:00Z") + "," +
        element(R"("id":10,"tag_name":"v0.6.0","name":")" + std::string(241, 'n') +
                R"(","html_url":"https://github.com/ollama/ollama/releases/tag/v0.6.0","published_at":null)") +
        "," + FakeReleasesApi::release_json(11, "ollama/ollama", "nightly") + "," +
        element(
            R"("id":12,"tag_name":"v0.6.1","html_url":"https://github.com/ollama/ollama/releases/tag/v0.6.1","published_at":"2024-05-01T21:56:40Z")") +
        "]  \n";
    // Six elements go in. The two drafts and "nightly" fall away, which leaves ids 9, 10 and 12.
    // The spaces and newline after the list are allowed, unlike the "x" in the refused case above.
    auto parsed = ki::parse_github_releases(ollama, accepted, kNow);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().code;
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0].published_at, "2024-02-31T10:00:00Z");
    EXPECT_EQ((*parsed)[1].title, "v0.6.0");
    EXPECT_FALSE((*parsed)[1].published_at.has_value());
    EXPECT_EQ((*parsed)[2].tag, "v0.6.1");
    // The same release dated one second later, 601 s ahead of the check. This pins the limit: 600
    // s pass and 601 s don't, and the whole list fails with the date.
    auto late = ki::parse_github_releases(
        ollama,
        "[" +
            element(
                R"("id":12,"tag_name":"v0.6.1","html_url":"https://github.com/ollama/ollama/releases/tag/v0.6.1","published_at":"2024-05-01T21:56:41Z")") +
            "]",
        kNow);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().code, "source_future");
    EXPECT_TRUE(ki::parse_github_releases(ollama, "[]", kNow)->empty());
    // The same function judges tags by the rule of the source it is given: for llama.cpp, "b0" and
    // "latest" are dropped and "b4567" stays.
    auto builds = ki::parse_github_releases(
        llama,
        "[" + FakeReleasesApi::release_json(1, "ggml-org/llama.cpp", "b0") + "," +
            FakeReleasesApi::release_json(2, "ggml-org/llama.cpp", "latest") + "," +
            FakeReleasesApi::release_json(3, "ggml-org/llama.cpp", "b4567", "2024-05-01T10:00:00Z", true) + "]",
        kNow);
    ASSERT_TRUE(builds.has_value());
    ASSERT_EQ(builds->size(), 1u);
    // The pre-release flag is carried along and is no reason to drop a release.
    EXPECT_TRUE((*builds)[0].github_prerelease);
}

TEST(RuntimeWatchFetch, DropsAnOverlongEtagAndReadsHeadersStrictly) {
    Fixture f;
    Route route = ok_route(ollama_list({"v0.5.7"}));
    // The answer itself remains a success. Only the overlong ETag is forgotten, so the next check
    // has nothing to offer.
    route.headers = {{"ETag", std::string(201, 'e')}};
    f.api.set_route(FakeReleasesApi::kOllamaPath, route);
    ki::CacheFile cache;
    ASSERT_TRUE(f.run({kNativeOllama}, cache).at("ollama").ok());
    EXPECT_FALSE(cache.sources.at("ollama").etag.has_value());
    // The 60 s matter: any earlier, the cooldown would send nothing, and the last recorded request
    // would still be the first one.
    f.run({kNativeOllama}, cache, kNow + 60);
    EXPECT_FALSE(f.api.requests().back().has_header("If-None-Match"));

    korvanta::core::HttpResponse head;
    // The lookup ignores letter case, takes the first of two equal names and trims it, so
    // "Retry-After" gives "12" and not "99". A value with bytes outside ASCII counts as absent.
    head.headers = {{"retry-after", "  12 "}, {"x-bad", "caf\xC3\xA9"}, {"retry-after", "99"}};
    EXPECT_EQ(ki::header_text(head, "Retry-After"), "12");
    EXPECT_FALSE(ki::header_text(head, "x-bad").has_value());
    EXPECT_FALSE(ki::header_text(head, "absent").has_value());
    // The bytes C2 85 encode the control character U+0085. It stands inside the text, where
    // trimming can't remove it, so the whole value is refused. The literal is split because the
    // "b" would otherwise be read as a further hex digit of the escape.
    EXPECT_EQ(ki::json_clean_text(nlohmann::json(" a\xC2\x85"
                                                 "b "),
                                  10),
              std::nullopt);
    // Three characters but five bytes once trimmed: the limit counts characters, and only after
    // the outer spaces are gone. The next line shows that a longer text is refused, not cut.
    EXPECT_EQ(ki::json_clean_text(nlohmann::json(" \xC3\xA9t\xC3\xA9 "), 3), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(ki::json_clean_text(nlohmann::json("abcd"), 3), std::nullopt);
    EXPECT_EQ(ki::json_clean_text(nlohmann::json(5), 3), std::nullopt);
    // Zero is a real result here and differs from no value, which is what one second earlier
    // gives.
    EXPECT_EQ(ki::release_date_unix("1970-01-01T00:00:00Z"), 0u);
    EXPECT_EQ(ki::release_date_unix("2024-05-01T21:46:40Z"), kNow);
    EXPECT_FALSE(ki::release_date_unix("1969-12-31T23:59:59Z").has_value());
    EXPECT_FALSE(ki::release_date_unix("2024-13-01T00:00:00Z").has_value());
    // Second 60 is accepted, so a release dated on a leap second isn't refused.
    EXPECT_TRUE(ki::release_date_unix("2024-12-31T23:59:60Z").has_value());
}
