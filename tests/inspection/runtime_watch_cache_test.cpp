/*
 * Exercises the on-disk cache of runtime releases through its read and write functions: the round
 * trip, refusal of malformed files, merging of competing writes, and failed writes. Most cases put
 * JSON text or a CacheFile into a temporary folder, call the reader and compare whole CacheFile
 * values, where a cache without sources means that nothing usable was found. The two-process case
 * needs a pair of tests: one launches the other by name, and both meet before each round. The last
 * case drives the complete check against a fake releases server, through process-wide overrides
 * that it sets before the first call and clears at its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_paths.hpp"
#include "doubles/fake_releases_api.hpp"
#include "inspection/runtime_watch.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/other_process.hpp"
#include "support/store_busy.hpp"
#include "support/test_support.hpp"

namespace ki = korvanta::inspection;
using korvanta::test::refusal_of;
namespace fs = std::filesystem;

namespace runtime_cache_cases {

// The two sources differ on purpose in what is optional: one has an ETag and a dated release, the
// other has neither, and the pre-release flag occurs both ways. The braces fill members in
// declaration order, so reordering the struct changes what these values mean. Both check times
// stay far below the 900 and 10'000 that later cases use as newer.
ki::CacheFile sample_cache() {
    ki::CacheFile cache;
    cache.sources["ollama"] = {
        100,
        200,
        "\"etag-1\"",
        {{"v0.5.7", "v0.5.7", "https://github.com/ollama/ollama/releases/tag/v0.5.7", "2024-05-01T10:00:00Z", false},
         {"v0.6.0-rc1", "RC", "https://github.com/ollama/ollama/releases/tag/v0.6.0-rc1", std::nullopt, true}}};
    // Added second although it sorts before "ollama", so the key order checked in the written text
    // can't come from insertion order.
    cache.sources["llama_cpp"] = {
        300,
        400,
        std::nullopt,
        {{"b4567", "b4567", "https://github.com/ggml-org/llama.cpp/releases/tag/b4567", std::nullopt, false}}};
    return cache;
}

// Truncating matters because cases reuse one path: a shorter text would otherwise keep the tail of
// a longer one. Binary mode keeps the byte count exact for the size limit cases. The parent folder
// must already exist, since ofstream creates none.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The empty braces are a default-constructed iterator, which marks the end of the stream. A file
// that can't be opened gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // directory_iterator promises no order, so only a sorted list can be compared with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
}

// What a written cache leaves in its folder: the file and its lock.
const std::vector<std::string> kCacheAndLock = {"runtime-watch-cache.v1.json", "runtime-watch-cache.v1.json.lock"};

// Without the flag the release lacks a required member, which makes the whole file doubtful to the
// reader. The URL is pasted in without escaping, so it must hold no quote or backslash.
std::string release_text(const std::string& url, bool with_flag = true) {
    return R"({"tag":"v1.0.0","title":"t","url":")" + url + R"(","published_at":null)" +
           (with_flag ? R"(,"github_prerelease":false})" : "}");
}

// The argument is raw text between the braces of "sources": callers bring each name, its object
// and the commas between them.
std::string cache_text(const std::string& sources) {
    return R"({"schema":"korvanta.local_helmora.runtime_watch_cache.v1","sources":{)" + sources + "}}";
}

// An element may itself hold several releases already joined by commas, as the cases with 100 and
// 101 releases do. No "etag" member is written.
std::string source_text(const std::vector<std::string>& releases) {
    std::string list;
    for (const auto& r : releases) list += (list.empty() ? "" : ",") + r;
    return R"({"fetched_at_unix":1,"confirmed_at_unix":2,"releases":[)" + list + "]}";
}

}  // namespace runtime_cache_cases

using namespace runtime_cache_cases;

TEST(RuntimeWatchCache, WritesAndReadsBackTheWholeCache) {
    korvanta::test::TempDir dir;
    const fs::path path = dir.path() / "nested" / "runtime-watch-cache.v1.json";
    // A missing file, even in a missing folder, reads as an empty cache and not as an error. The
    // write that follows has to create "nested" itself.
    EXPECT_EQ(ki::read_runtime_watch_cache(path), ki::CacheFile{});
    ASSERT_TRUE(ki::write_runtime_watch_cache(path, sample_cache()).has_value());
    EXPECT_EQ(ki::read_runtime_watch_cache(path), sample_cache());
    const std::string text = read_text(path);
    // The text checks fix the layout on disk: no final newline, sources in sorted order, an indent
    // of two spaces, and absent optional values written as null instead of being left out.
    EXPECT_NE(text.back(), '\n');
    EXPECT_LT(text.find("\"llama_cpp\""), text.find("\"ollama\""));
    EXPECT_NE(text.find("\n  \"schema\""), std::string::npos);
    EXPECT_NE(text.find("\"etag\": null"), std::string::npos);
    EXPECT_NE(text.find("\"published_at\": null"), std::string::npos);
    // No temporary file stays beside it.
    EXPECT_EQ(names_in(path.parent_path()), kCacheAndLock);
}

// Doubt about the structure discards the whole file, including valid sources beside the bad part.
// A well-formed release whose link isn't allowed is the exception: it is dropped alone.
TEST(RuntimeWatchCache, TreatsEveryDoubtfulFileAsEmpty) {
    korvanta::test::TempDir dir;
    const fs::path path = dir.file("runtime-watch-cache.v1.json");
    const std::string good_release = release_text("https://github.com/ollama/ollama/releases/tag/v1.0.0");
    std::string many;
    // The condition adds a comma before each element but the first. The copies are identical, so
    // the count of 100 further down also shows that the reader doesn't merge duplicates.
    for (int i = 0; i < 101; ++i) many += (i ? "," : "") + good_release;
    // The flag says whether the reader must return no source at all. The second row is well formed
    // and simply holds none. The refused rows include an unknown source next to a good one, a
    // missing release member, another schema, a repeated key, a negative or fractional time and a
    // missing time.
    const struct {
        std::string text;
        bool empty;
    } cases[] = {
        {cache_text(R"("ollama":)" + source_text({good_release})), false},
        {cache_text(""), true},
        {"not json", true},
        {cache_text(R"("ollama":)" + source_text({good_release}) + R"(,"docker":)" + source_text({})), true},
        {cache_text(R"("ollama":)" + source_text({release_text("https://github.com/ollama/ollama/releases", false)})),
         true},
        {R"({"schema":"other","sources":{}})", true},
        {R"({"schema":"korvanta.local_helmora.runtime_watch_cache.v1","schema":"x","sources":{}})", true},
        {cache_text(R"("ollama":{"fetched_at_unix":-1,"confirmed_at_unix":2,"releases":[]})"), true},
        {cache_text(R"("ollama":{"fetched_at_unix":1.5,"confirmed_at_unix":2,"releases":[]})"), true},
        {cache_text(R"("ollama":{"fetched_at_unix":1,"releases":[]})"), true},
    };
    for (const auto& c : cases) {
        write_text(path, c.text);
        ki::CacheFile read = ki::read_runtime_watch_cache(path);
        EXPECT_EQ(read.sources.empty(), c.empty) << c.text;
    }
    // 100 releases are kept, 101 make the file empty.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + good_release;
    write_text(path, cache_text(R"("ollama":)" + source_text({hundred})));
    EXPECT_EQ(ki::read_runtime_watch_cache(path).sources.at("ollama").releases.size(), 100u);
    write_text(path, cache_text(R"("ollama":)" + source_text({many})));
    EXPECT_TRUE(ki::read_runtime_watch_cache(path).sources.empty());

    // A release outside the allow-list goes alone; extra members are dropped.
    write_text(path,
               cache_text(R"("ollama":)" + source_text({release_text("https://github.com/ollama/ollama/releases/tag/a"),
                                                        release_text("https://github.com/other/repo/releases/tag/b"),
                                                        release_text("https://github.com/ollama/ollama/releases")})
                                               .insert(1, R"("extra":1,)")));
    // Three releases went in. The second belongs to a repository that isn't allowed, so index 1
    // now holds the third, whose link is the plain releases page without a tag.
    auto filtered = ki::read_runtime_watch_cache(path);
    ASSERT_EQ(filtered.sources.at("ollama").releases.size(), 2u);
    EXPECT_EQ(filtered.sources.at("ollama").releases[1].url, "https://github.com/ollama/ollama/releases");
    // A missing "etag" member is no reason for doubt: it reads as no value.
    EXPECT_FALSE(filtered.sources.at("ollama").etag.has_value());
}

TEST(RuntimeWatchCache, ReadsOnlyARegularFileOfAtMostOneMebibyte) {
    korvanta::test::TempDir dir;
    const fs::path path = dir.file("runtime-watch-cache.v1.json");
    // A source with an empty release list still counts as one source. Spaces after a JSON value
    // are legal, so the extra byte below can only matter through the size limit, which itself is
    // still accepted.
    const std::string base = cache_text(R"("ollama":)" + source_text({}));
    // Padded with spaces to exactly 1 MiB, then one byte more.
    std::string exact = base + std::string(1024 * 1024 - base.size(), ' ');
    write_text(path, exact);
    EXPECT_EQ(ki::read_runtime_watch_cache(path).sources.size(), 1u);
    write_text(path, exact + " ");
    EXPECT_TRUE(ki::read_runtime_watch_cache(path).sources.empty());

    // A link to a valid cache file, a folder, a FIFO: all empty.
    const fs::path real = dir.file("real.json");
    // The link's target is a good cache, so an empty result can only come from the refusal to
    // follow the link.
    ASSERT_TRUE(ki::write_runtime_watch_cache(real, sample_cache()).has_value());
    fs::remove(path);
    fs::create_symlink(real, path);
    EXPECT_TRUE(ki::read_runtime_watch_cache(path).sources.empty());
    // Removes the link itself, not the file it points to.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_TRUE(ki::read_runtime_watch_cache(path).sources.empty());
    fs::remove(path);
    // A blocking open of a FIFO for reading waits for a writer, and none comes here. A reader that
    // opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(ki::read_runtime_watch_cache(path).sources.empty());
}

TEST(RuntimeWatchCache, RacingWritersLeaveOneWholeText) {
    korvanta::test::TempDir dir;
    const fs::path path = dir.file("runtime-watch-cache.v1.json");
    std::vector<ki::CacheFile> versions;
    for (int w = 0; w < 4; ++w) {
        ki::CacheFile cache = sample_cache();
        // Marks each version with its writer's own time, 1000 to 1003. With the loop below they
        // hold 2, 22, 42 and 62 releases, all under the 100 that a reader accepts.
        cache.sources.at("ollama").fetched_at_unix = 1000 + w;
        // Different lengths, so a mixed file would not parse or would differ.
        for (int i = 0; i < w * 20; ++i)
            cache.sources.at("ollama").releases.push_back(cache.sources.at("ollama").releases[0]);
        versions.push_back(cache);
    }
    // A write refused as busy is an answer and leaves the file as it was;
    // any other refusal is a fault.
    std::vector<std::thread> writers;
    std::atomic<int> saved[4] = {};
    // The writers share one vector, which isn't safe for concurrent changes. The saved counters
    // are atomic and need no lock.
    std::mutex faults_mutex;
    std::vector<std::string> faults;
    for (int w = 0; w < 4; ++w) {
        // The writer's number is captured by value because the loop variable changes, and then
        // goes away, while the threads still run.
        writers.emplace_back([&, w] {
            for (int round = 0; round < 25; ++round) {
                auto written = ki::write_runtime_watch_cache(path, versions[w]);
                if (written) {
                    ++saved[w];
                } else if (!korvanta::test::store_busy(written.error(), path.filename().string())) {
                    std::lock_guard lock(faults_mutex);
                    faults.push_back(written.error());
                }
            }
        });
    }
    std::atomic<bool> done{false};
    // Reads during the whole writing phase and compares complete values, so a text mixed from two
    // writers that still parses would match no version.
    std::thread reader([&] {
        while (!done) {
            ki::CacheFile seen = ki::read_runtime_watch_cache(path);
            if (seen.sources.empty()) continue;  // before the first rename
            EXPECT_TRUE(std::find(versions.begin(), versions.end(), seen) != versions.end());
        }
    });
    for (auto& t : writers) t.join();
    // Must come after the writers are joined and before the reader is: the flag is the only thing
    // that ends the reader's loop.
    done = true;
    reader.join();
    EXPECT_EQ(faults, std::vector<std::string>{});
    // The file holds a version whose write was answered saved.
    const auto last = std::find(versions.begin(), versions.end(), ki::read_runtime_watch_cache(path));
    // Has to stop the test here: with no match, the index computed below would be 4, one past the
    // last counter.
    ASSERT_NE(last, versions.end());
    EXPECT_GT(saved[last - versions.begin()].load(), 0) << "the file holds writer " << last - versions.begin()
                                                 << "'s version, all of whose writes were refused";
    EXPECT_EQ(names_in(dir.path()), kCacheAndLock);
}

// Two checks that read the same cache and each refreshed one source write
// at once, round after round, each in a fresh folder: "a" refreshed Ollama,
// "b" llama.cpp.
constexpr int kCacheRounds = 12;

// Both sides start from the same sample and move the times of one source only, like two checks
// that read the file before either wrote. In round 3, "a" sets ollama to 10003 and still carries
// the old llama_cpp entry.
ki::CacheFile refreshed_by(std::string_view who, int round) {
    ki::CacheFile cache = sample_cache();
    const std::uint64_t now = 10'000 + static_cast<std::uint64_t>(round);
    auto& fresh = cache.sources.at(who == "a" ? "ollama" : "llama_cpp");
    fresh.fetched_at_unix = now;
    fresh.confirmed_at_unix = now;
    return cache;
}

// Both processes run this with the two names swapped, so each waits for the other before it
// writes. A separate file per round keeps a later write from hiding a refresh lost earlier. A
// failed ASSERT leaves only this function, not the test that called it.
void writes_in_rounds(const fs::path& shared, std::string_view self, std::string_view other) {
    for (int round = 0; round < kCacheRounds; ++round) {
        const fs::path path = shared / std::to_string(round) / "runtime-watch-cache.v1.json";
        ASSERT_TRUE(korvanta::test::meet(shared, round, self, other));
        // A busy refusal is a normal answer when both write at once. It is retried because the
        // final comparison needs both refreshes in the file.
        auto written = korvanta::test::retried_while_busy(
            path.filename().string(), [&] { return ki::write_runtime_watch_cache(path, refreshed_by(self, round)); });
        ASSERT_TRUE(written) << written.error();
    }
}

// Plays "b" when started by the test below, and skips in an ordinary run, where no shared folder
// is given. That test names it in a string, so a rename must change both places.
TEST(RuntimeWatchCacheOtherProcess, WritesInRounds) {
    const auto shared = korvanta::test::other_process_dir();
    if (!shared) GTEST_SKIP() << "runs only as the other process of RuntimeWatchCacheTwoProcesses";
    writes_in_rounds(*shared, "b", "a");
}

// Neither refresh is lost: the file keeps each source as its last check
// left it.
TEST(RuntimeWatchCacheTwoProcesses, WritesAtOnceKeepBothRefreshes) {
    // Declared before the other process, so it is destroyed after it and the folder outlives its
    // user.
    korvanta::test::TempDir shared("kvh-two-watchers");
    korvanta::test::OtherTestProcess other("RuntimeWatchCacheOtherProcess.WritesInRounds", shared.path());
    ASSERT_TRUE(other.started());
    writes_in_rounds(shared.path(), "a", "b");
    // Waiting comes before reading, since "b" may still be writing its last round. Exit code 0
    // also means that its own assertions held.
    ASSERT_EQ(other.wait(), 0);
    for (int round = 0; round < kCacheRounds; ++round) {
        SCOPED_TRACE(round);
        // Takes each source from the side that refreshed it. Whichever side wrote second carried
        // an old copy of the other source, so the file can only match if that write merged by
        // check time.
        ki::CacheFile expected = refreshed_by("a", round);
        expected.sources.at("llama_cpp") = refreshed_by("b", round).sources.at("llama_cpp");
        EXPECT_EQ(ki::read_runtime_watch_cache(shared.path() / std::to_string(round) / "runtime-watch-cache.v1.json"),
                  expected);
    }
}

// A source checked later stays; one that only the file holds is kept.
TEST(RuntimeWatchCache, AWriteKeepsWhatTheFileHoldsNewer) {
    korvanta::test::TempDir dir;
    const fs::path path = dir.file("runtime-watch-cache.v1.json");
    ki::CacheFile newer = sample_cache();
    newer.sources.at("ollama").confirmed_at_unix = 900;
    newer.sources.erase("llama_cpp");
    ASSERT_TRUE(ki::write_runtime_watch_cache(path, newer).has_value());
    // This entry is confirmed earlier than 900, and its different ETag shows which one survives.
    // The write still reports success although the file keeps the newer entry.
    ki::CacheFile older = sample_cache();
    older.sources.erase("llama_cpp");
    older.sources.at("ollama").etag = "\"etag-0\"";
    ASSERT_TRUE(ki::write_runtime_watch_cache(path, older).has_value());
    EXPECT_EQ(ki::read_runtime_watch_cache(path), newer);

    // The same check times: the writer's own source wins.
    ki::CacheFile same = newer;
    same.sources.at("ollama").etag = "\"etag-2\"";
    same.sources["llama_cpp"] = sample_cache().sources.at("llama_cpp");
    ASSERT_TRUE(ki::write_runtime_watch_cache(path, same).has_value());
    EXPECT_EQ(ki::read_runtime_watch_cache(path), same);
    // Leaving a source out of a write doesn't delete it: llama_cpp must still be in the file
    // afterwards.
    ki::CacheFile only_ollama = same;
    only_ollama.sources.erase("llama_cpp");
    ASSERT_TRUE(ki::write_runtime_watch_cache(path, only_ollama).has_value());
    EXPECT_EQ(ki::read_runtime_watch_cache(path), same);
}

TEST(RuntimeWatchCache, ReportsWriteFailuresAndKeepsTheOldFile) {
    korvanta::test::TempDir dir;
    const fs::path path = dir.file("runtime-watch-cache.v1.json");
    ASSERT_TRUE(ki::write_runtime_watch_cache(path, sample_cache()).has_value());
    const std::string before = read_text(path);
    // A folder in the file's place: the rename fails.
    const fs::path blocked = dir.path() / "blocked" / "runtime-watch-cache.v1.json";
    // The subfolder makes the target a folder that isn't empty, and a file can't be renamed over
    // that.
    fs::create_directories(blocked / "inside");
    auto refused = ki::write_runtime_watch_cache(blocked, sample_cache());
    ASSERT_FALSE(refused.has_value());
    // Searching backwards from position 0 tests for a prefix. The rest of the message varies with
    // the system and is only printed on failure.
    EXPECT_EQ(refused.error().rfind("Écriture du cache de veille impossible: ", 0), 0u) << refused.error();
    // The first name is the blocking folder itself. The list shows that a failed write leaves its
    // lock but no temporary file.
    EXPECT_EQ(names_in(blocked.parent_path()), kCacheAndLock);
    // A file where the folder should be.
    write_text(dir.file("plain"), "x");
    auto no_dir = ki::write_runtime_watch_cache(dir.path() / "plain" / "c.json", sample_cache());
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error().rfind("Dossier du cache de veille indisponible: ", 0), 0u) << no_dir.error();
    EXPECT_EQ(read_text(path), before);
    // Over 1 MiB once written.
    ki::CacheFile huge = sample_cache();
    // The title alone fills the whole limit, so the JSON around it takes the text over.
    huge.sources.at("ollama").releases[0].title = std::string(1024 * 1024, 't');
    EXPECT_EQ(refusal_of(ki::write_runtime_watch_cache(path, huge)), "Cache de veille trop volumineux.");
    EXPECT_EQ(read_text(path), before);
}

TEST(RuntimeWatchCache, CheckWritesOnlyAfterASuccess) {
    korvanta::test::TempDir dir;
    korvanta::test::SavedEnv saved_path("PATH");
    const std::string fake_bin = std::string(KVH_SOURCE_DIR) + "/tests/doubles/bin";
    ::setenv("PATH", (fake_bin + ":/usr/bin:/bin").c_str(), 1);
    korvanta::core::set_app_data_dir_override(dir.path());
    korvanta::testing::FakeReleasesApi api;
    ki::set_runtime_watch_api_origin_override(api.origin());
    korvanta::test::FakeApp app;
    const fs::path cache_path = dir.file("runtime-watch-cache.v1.json");

    // A 403 with no requests remaining counts as a quota refusal. The check as a whole still
    // returns a value, with the error attached to the runtime concerned.
    korvanta::testing::FakeReleasesApi::Route limited;
    limited.status = 403;
    limited.headers = {{"x-ratelimit-remaining", "0"}};
    api.set_route(korvanta::testing::FakeReleasesApi::kOllamaPath, limited);
    auto refused = ki::check_runtime_updates(app);
    ASSERT_TRUE(refused.has_value()) << refused.error();
    EXPECT_EQ((*refused)["network_used"], true);
    ASSERT_FALSE((*refused)["runtimes"].empty());
    EXPECT_EQ((*refused)["runtimes"][0]["error"]["code"], "rate_limited");
    EXPECT_EQ(api.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(cache_path));

    korvanta::testing::FakeReleasesApi::Route listed;
    listed.body = "[" + korvanta::testing::FakeReleasesApi::release_json(1, "ollama/ollama", "v0.6.0") + "]";
    api.set_route(korvanta::testing::FakeReleasesApi::kOllamaPath, listed);
    // The refused check saved no confirmation time, so no cooldown holds this one back.
    auto checked = ki::check_runtime_updates(app);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ((*checked)["runtimes"][0]["data_state"], "fresh");
    EXPECT_EQ((*checked)["runtimes"][0]["comparison"]["status"], "behind");
    EXPECT_TRUE(fs::exists(cache_path));

    // Answers from the file that the check has just written, which is why the state changes from
    // "fresh" to "cached" and no network use is reported.
    auto local = ki::get_runtime_watch(app);
    ASSERT_TRUE(local.has_value()) << local.error();
    EXPECT_EQ((*local)["network_used"], false);
    EXPECT_EQ((*local)["runtimes"][0]["data_state"], "cached");
    // Both overrides outlive the test body, while the server and the folder they point to do not.
    ki::set_runtime_watch_api_origin_override(std::nullopt);
    korvanta::core::set_app_data_dir_override(std::nullopt);
}
