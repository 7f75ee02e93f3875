/*
 * Feeds installed version texts and hand-built release caches to the runtime watch, then checks
 * the notes, comparisons and whole reports that come back. The first two tests read raw version
 * output alone. The others go through the report builder, which takes the detected runtimes, the
 * cache, the fetch outcomes and the current time as plain arguments. A fetch is represented by an
 * entry in the outcomes, so the same cache can be described both with and without one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspection/runtime_watch.hpp"

namespace ki = korvanta::inspection;
using korvanta::model_runtime::DetectedRuntime;

namespace runtime_report_cases {

// Releases all share one publication time, so no ordering expected by the tests can come from
// dates. The tag and the pre-release flag are what vary.
ki::Release cached_release(const std::string& repo, const std::string& tag, bool pre = false) {
    return {tag, "Release " + tag, "https://github.com/" + repo + "/releases/tag/" + tag, "2024-05-01T10:00:00Z", pre};
}

// Releases keep the order of tags. A name in pre_tags only sets the flag on an equal tag; one that
// is not in tags adds no release.
ki::CacheFile cache_with(const std::string& id, const std::string& repo, const std::vector<std::string>& tags,
                         const std::vector<std::string>& pre_tags = {}) {
    ki::CacheFile cache;
    // The two times differ so that the report test can tell them apart: 1000 comes back as
    // fetched_at_unix and 1200 as confirmed_at_unix.
    ki::CachedSource source{1000, 1200, "\"e1\"", {}};
    for (const auto& tag : tags) {
        const bool pre = std::find(pre_tags.begin(), pre_tags.end(), tag) != pre_tags.end();
        source.releases.push_back(cached_release(repo, tag, pre));
    }
    cache.sources[id] = source;
    return cache;
}

// Passes no fetch outcomes and a single runtime, so its entry is at index 0. If the report left
// the runtime out, the non-const operator[] would create nulls, and the mistake would show up as a
// failed comparison rather than an exception.
nlohmann::json comparison_of(const DetectedRuntime& runtime, const ki::CacheFile& cache) {
    auto report = nlohmann::json(ki::build_runtime_watch_report({runtime}, cache, {}, 5000));
    return report["runtimes"][0]["comparison"];
}

// The first field comes back as the label and the third as the id. The native and WSL runtimes
// differ in the third field but share the fourth, and both are compared with the one cached
// "ollama" source.
const DetectedRuntime kOllama057{"Ollama Linux", "ollama version is 0.5.7", "ollama_native", "ollama"};

}  // namespace runtime_report_cases

TEST(RuntimeWatchReport, ReadsTheInstalledOllamaVersion) {
    // Expected when the two versions differ: the server's 0.5.4 is reported as the version, and
    // the client's 0.5.7 appears only in this note.
    const std::string restart =
        "Le serveur Ollama en marche est en 0.5.4 mais le binaire installé est en 0.5.7 : redémarrez Ollama pour "
        "utiliser la version installée.";
    // The warning is matched whatever its case and after either line ending. Equal server and
    // client versions give no note, and the client version stands in when no server answers. 0.0.0
    // and unreadable text both give no version, but with different notes.
    const struct {
        std::string raw;
        std::optional<std::string> version;
        std::optional<std::string> note;
    } cases[] = {
        {"ollama version is 0.5.7", "0.5.7", std::nullopt},
        {"ollama version is 0.5.4\r\nWarning: Client Version Is 0.5.7", "0.5.4", restart},
        {"ollama version is 0.5.7\nwarning: client version is 0.5.7", "0.5.7", std::nullopt},
        {"Warning: could not connect to a running Ollama instance\nWARNING: client version is 0.5.7", "0.5.7",
         "Serveur Ollama arrêté : version lue sur le binaire installé."},
        {"0.5.7", "0.5.7", std::nullopt},
        {"0.0.0", std::nullopt,
         "Version 0.0.0 : build de développement compilé localement, non comparable aux versions publiées."},
        {"garbage", std::nullopt, "Version installée illisible."},
    };
    for (const auto& c : cases) {
        auto read = ki::read_installed_ollama_version(c.raw);
        // Formatting first turns both sides into optional text, so an absent version compares
        // equal to an expected nullopt and a failure prints readable values.
        EXPECT_EQ(read.version ? std::optional(ki::format_release_version(*read.version)) : std::nullopt, c.version)
            << c.raw;
        EXPECT_EQ(read.note, c.note) << c.raw;
    }
}

TEST(RuntimeWatchReport, ReadsTheInstalledLlamaCppBuild) {
    // Three spellings lead to the same kind of build number. Build 0 is recognised but gives no
    // version, and its note differs from the one for text without any number.
    const struct {
        std::string raw;
        std::optional<std::string> version;
        std::optional<std::string> note;
    } cases[] = {
        {"version: 4589 (1d2f3e4)\nbuilt with cc", "b4589", std::nullopt},
        {"llama.cpp (build 4600) x", "b4600", std::nullopt},
        {"release b4501 linux", "b4501", std::nullopt},
        {"version: 0 (abc)", std::nullopt,
         "Build llama.cpp sans numéro (compilation locale) : non comparable aux builds publiées."},
        {"unknown", std::nullopt, "Version installée illisible."},
    };
    for (const auto& c : cases) {
        auto read = ki::read_installed_llama_cpp_build(c.raw);
        EXPECT_EQ(read.version ? std::optional(ki::format_release_version(*read.version)) : std::nullopt, c.version)
            << c.raw;
        EXPECT_EQ(read.note, c.note) << c.raw;
    }
}

TEST(RuntimeWatchReport, ComparesTheInstalledVersionWithTheWindow) {
    using namespace runtime_report_cases;
    // Stable versions above 0.5.7 are 0.5.8 and 0.6.0, hence a count of 2. The unreadable
    // "nightly" is left out of the window while the rc stays in, which makes 4. The rc is older
    // than 0.6.0, so it is not offered as a newer pre-release.
    auto behind = comparison_of(
        kOllama057, cache_with("ollama", "ollama/ollama", {"v0.5.7", "v0.6.0-rc1", "v0.6.0", "v0.5.8", "nightly"}));
    EXPECT_EQ(behind["status"], "behind");
    EXPECT_EQ(behind["behind_count"], 2);
    EXPECT_EQ(behind["behind_is_lower_bound"], false);
    EXPECT_EQ(behind["behind_unit"], "versions");
    EXPECT_EQ(behind["latest"]["version"], "0.6.0");
    EXPECT_EQ(behind["installed_release"]["tag"], "v0.5.7");
    EXPECT_TRUE(behind["newer_prerelease"].is_null());
    EXPECT_EQ(behind["window_size"], 4);

    // Both cached releases are newer than 0.3.0, so the window does not reach down to the
    // installed version and 2 is only a minimum.
    auto lower = comparison_of({"Ollama", "0.3.0", "ollama_native", "ollama"},
                               cache_with("ollama", "ollama/ollama", {"v0.4.1", "v0.5.0"}));
    EXPECT_EQ(lower["behind_is_lower_bound"], true);
    EXPECT_EQ(lower["behind_count"], 2);

    // The tags v0.5.8 and 0.5.8 are the same version and count once.
    auto twice = comparison_of(kOllama057, cache_with("ollama", "ollama/ollama", {"v0.5.8", "0.5.8", "v0.5.7"}));
    EXPECT_EQ(twice["behind_count"], 1);

    auto pre = comparison_of(kOllama057, cache_with("ollama", "ollama/ollama", {"v0.7.0-rc1", "v0.6.0"}));
    EXPECT_EQ(pre["newer_prerelease"]["version"], "0.7.0-rc.1");

    // With no stable release there is nothing to compare against: the status is unknown, and the
    // rc is not reported either although it is newer than 0.5.7.
    auto only_pre = comparison_of(kOllama057, cache_with("ollama", "ollama/ollama", {"v0.7.0-rc1"}));
    EXPECT_EQ(only_pre["status"], "unknown");
    EXPECT_TRUE(only_pre["latest"].is_null());
    EXPECT_TRUE(only_pre["newer_prerelease"].is_null());

    // The flag outweighs a tag that looks stable. 0.6.0 is therefore not the latest, 0.5.7 is up
    // to date, and 0.6.0 appears as the newer pre-release.
    auto flagged = comparison_of(kOllama057, cache_with("ollama", "ollama/ollama", {"v0.6.0", "v0.5.7"}, {"v0.6.0"}));
    EXPECT_EQ(flagged["status"], "up_to_date");
    EXPECT_EQ(flagged["newer_prerelease"]["tag"], "v0.6.0");

    EXPECT_EQ(comparison_of(kOllama057, cache_with("ollama", "ollama/ollama", {"v0.5.1"}))["status"], "ahead");

    // The window holds ten builds, b4589 down to b4580, yet the count is 4589 - 4500 = 89: build
    // numbers are subtracted, so it is exact even though the window stops above the installed
    // build. The pre-release flag on b4589 does not keep it from being the latest.
    std::vector<std::string> builds;
    for (int b = 4589; b > 4579; --b) builds.push_back("b" + std::to_string(b));
    auto llama = comparison_of({"llama.cpp", "version: 4500 (abc)", "llama_cpp", "llama_cpp"},
                               cache_with("llama_cpp", "ggml-org/llama.cpp", builds, {"b4589"}));
    EXPECT_EQ(llama["status"], "behind");
    EXPECT_EQ(llama["behind_count"], 89);
    EXPECT_EQ(llama["behind_is_lower_bound"], false);
    EXPECT_EQ(llama["behind_unit"], "builds");
    EXPECT_EQ(llama["latest"]["tag"], "b4589");
}

TEST(RuntimeWatchReport, DescribesEachDetectedRuntimeFromCacheAndOutcomes) {
    using namespace runtime_report_cases;
    // Docker has no entry in the report, so four detected runtimes give three, and llama.cpp moves
    // to index 2.
    std::vector<DetectedRuntime> detected = {
        kOllama057,
        {"Docker", "24.0", "docker", "docker"},
        {"Ollama WSL", "ollama version is 0.5.4", "ollama_wsl", "ollama"},
        {"llama.cpp", "version: 4500", "llama_cpp", "llama_cpp"},
    };
    auto cache = cache_with("ollama", "ollama/ollama", {"v0.5.7"});
    // An outcome without an error makes the cached source "fresh". The llama.cpp outcome carries
    // an error and nothing is cached for it, so it stays "never_checked" with a null comparison.
    ki::FetchOutcomes outcomes;
    outcomes["ollama"] = {};
    ki::FetchError limited = ki::fetch_error("rate_limited");
    limited.rate_limit_reset_unix = 9000;
    outcomes["llama_cpp"] = {limited};
    auto report = nlohmann::json(ki::build_runtime_watch_report(detected, cache, outcomes, 5000));
    EXPECT_EQ(report["schema"], "korvanta.local_helmora.runtime_watch.v1");
    EXPECT_EQ(report["generated_at_unix"], 5000);
    EXPECT_EQ(report["network_used"], true);
    // Has to stop the test on a wrong size, since indexing past the end of a non-const json array
    // would add null entries.
    ASSERT_EQ(report["runtimes"].size(), 3u);
    const auto& native = report["runtimes"][0];
    const auto& wsl = report["runtimes"][1];
    const auto& llama = report["runtimes"][2];
    EXPECT_EQ(native["id"], "ollama_native");
    EXPECT_EQ(native["label"], "Ollama Linux");
    EXPECT_EQ(native["data_state"], "fresh");
    EXPECT_EQ(native["releases_url"], "https://github.com/ollama/ollama/releases");
    EXPECT_EQ(native["fetched_at_unix"], 1000);
    EXPECT_EQ(native["confirmed_at_unix"], 1200);
    EXPECT_EQ(wsl["repo"], "ollama/ollama");
    EXPECT_EQ(wsl["installed_version"], "0.5.4");
    EXPECT_EQ(wsl["comparison"]["status"], "behind");
    EXPECT_EQ(llama["data_state"], "never_checked");
    EXPECT_TRUE(llama["comparison"].is_null());
    EXPECT_EQ(
        llama["error"],
        (nlohmann::json{{"code", "rate_limited"}, {"message", limited.message}, {"rate_limit_reset_unix", 9000}}));
    std::vector<std::string> keys;
    // Needs ordered_json, because plain json sorts its keys and would hide the order in which the
    // report writes them.
    const nlohmann::ordered_json ordered = ki::build_runtime_watch_report(detected, cache, {}, 1);
    for (const auto& item : ordered["runtimes"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "source_id", "repo", "releases_url", "installed_raw",
                                              "installed_version", "installed_note", "data_state", "fetched_at_unix",
                                              "confirmed_at_unix", "error", "comparison"}));
    // The same cache without outcomes: network_used turns false and the state is "cached" instead
    // of "fresh".
    auto local = nlohmann::json(ki::build_runtime_watch_report(detected, cache, {}, 5000));
    EXPECT_EQ(local["network_used"], false);
    EXPECT_EQ(local["runtimes"][0]["data_state"], "cached");
    EXPECT_TRUE(nlohmann::json(ki::build_runtime_watch_report({}, cache, {}, 1))["runtimes"].empty());
}
