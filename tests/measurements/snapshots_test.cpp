#include "measurements/snapshots.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "measurements/fixture.hpp"
#include "support/at_once.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/store_busy.hpp"
#include "support/test_support.hpp"

namespace korvanta::measurements {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SnapshotFile : public ::testing::Test {
protected:
    void SetUp() override { core::set_app_data_dir_override(dir.path() / "app data"); }
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    fs::path file() const { return dir.path() / "app data" / "snapshots.json"; }
    void write_file(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    LocalSnapshot stored(std::string id, core::u128 ms) {
        return LocalSnapshot{
            std::move(id), ms, test::bare_scan("Poste " + std::to_string(core::to_json_u64(ms))), {}, {}};
    }

    test::TempDir dir{"kvh-snapshots"};
    test::FakeApp app;
};

TEST_F(SnapshotFile, SaveThenListGivesTheSameSnapshotAndAPrettyFile) {
    EXPECT_EQ(list_local_snapshots(app).value().size(), 0u);
    const json compatibility = json::parse(R"({"z": 1, "a": {"y": true, "b": null}})");
    auto saved = save_local_snapshot(app, test::session_scan(), compatibility, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->id.starts_with("snapshot-"));
    EXPECT_EQ(saved->id.substr(9).size(), 13u);
    EXPECT_EQ(saved->scan, test::session_scan());

    auto listed = list_local_snapshots(app);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), *saved);

    const std::string text = test::read_text(file());
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"" + saved->id + "\",\n    \"saved_at_ms\": "));
    // Untyped values come back with sorted keys; an absent one is null.
    EXPECT_NE(text.find("\"compatibility\": {\n      \"a\": {\n        \"b\": null,\n        \"y\": true\n      },\n"
                        "      \"z\": 1\n    },\n    \"benchmark\": null\n  }\n]"),
              std::string::npos);
    EXPECT_EQ(write_local_snapshot_list(*listed).find('\n'), std::string::npos);
}

TEST_F(SnapshotFile, TheListKeepsTheNewest25) {
    for (std::size_t before : {24u, 25u}) {
        SCOPED_TRACE(before);
        std::vector<LocalSnapshot> list;
        for (std::size_t i = 0; i < before; ++i) list.push_back(stored("old-" + std::to_string(i), 1000 - i));
        ASSERT_TRUE(write_local_snapshots(list));
        auto saved = save_local_snapshot(app, test::bare_scan("Neuf"), std::nullopt, std::nullopt);
        ASSERT_TRUE(saved);
        auto after = list_local_snapshots(app).value();
        ASSERT_EQ(after.size(), 25u);
        EXPECT_EQ(after.front().id, saved->id);
        EXPECT_EQ(after.back().id, "old-23");
    }
}

TEST_F(SnapshotFile, SavesWithinOneMillisecondGetDistinctIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 6; ++i)
        ids.insert(save_local_snapshot(app, test::bare_scan("A"), std::nullopt, std::nullopt)->id);
    EXPECT_EQ(ids.size(), 6u);
}

TEST_F(SnapshotFile, DeleteTrimsTheIdAndRefusesBlankOrUnknownIds) {
    ASSERT_TRUE(write_local_snapshots({stored("snapshot-2", 2), stored("snapshot-1", 1)}));
    const std::string before = test::read_text(file());
    struct Case {
        const char* id;
        const char* error;
    };
    for (const Case& c :
         {Case{" \t ", "Identifiant snapshot requis."}, Case{"snapshot-9", "Snapshot local introuvable."},
          Case{"SNAPSHOT-1", "Snapshot local introuvable."}}) {
        auto out = delete_local_snapshot(app, c.id);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(test::read_text(file()), before);
    }
    auto left = delete_local_snapshot(app, "\u00a0 snapshot-1 \n");
    ASSERT_TRUE(left) << left.error();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().id, "snapshot-2");
}

TEST_F(SnapshotFile, ACorruptFileStopsListSaveAndDeleteUntilCleared) {
    write_file("[]\nnot json");
    auto listed = list_local_snapshots(app);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with("Historique local corrompu: trailing characters")) << listed.error();
    EXPECT_EQ(test::refusal_of(save_local_snapshot(app, test::bare_scan("A"), std::nullopt, std::nullopt)),
              listed.error());
    EXPECT_EQ(test::refusal_of(delete_local_snapshot(app, "x")), listed.error());
    EXPECT_EQ(test::read_text(file()), "[]\nnot json");
    EXPECT_EQ(clear_local_snapshots(app).value().size(), 0u);
    EXPECT_EQ(test::read_text(file()), "[]");
    EXPECT_EQ(list_local_snapshots(app).value().size(), 0u);
}

// The history's file read where it stands: something else at its path is
// refused at once, a damaged one is named without its text.
TEST_F(SnapshotFile, OddOrDamagedFileIsRefusedAtOnceWithoutItsText) {
    const std::string odd = "Impossible de lire l'historique local: « snapshots.json » n'est pas un fichier ordinaire";
    const std::vector<test::FileAtPath> cases = {
        {"FIFO", test::OddFile::fifo, "", odd},
        {"link to a valid history", test::OddFile::link, "", odd},
        {"cut in a name", std::nullopt, R"([{"id":"snapshot-1","saved_at_ms":1,"scan":{"machine_name":"Poste SECRET)",
         "Historique local corrompu: invalid JSON at line 1 column "},
        {"name of another type", std::nullopt, R"([{"id":"SECRET","saved_at_ms":"SECRET","scan":{}}])",
         "Historique local corrompu: invalid type: string, expected u64"},
    };
    for (const test::FileAtPath& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "app data");
        fs::create_directories(file().parent_path());
        const fs::path elsewhere = dir.path() / "elsewhere.json";
        std::ofstream(elsewhere, std::ios::binary) << "[]";
        ASSERT_TRUE(test::put_file_at(c, file(), elsewhere));
        auto listed = test::answer_within(std::chrono::seconds(5), file(), [&] { return list_local_snapshots(app); });
        ASSERT_TRUE(listed.has_value()) << "no answer within 5 s";
        ASSERT_FALSE(listed->has_value());
        EXPECT_TRUE(listed->error().starts_with(c.error_prefix)) << listed->error();
        EXPECT_EQ(listed->error().find("SECRET"), std::string::npos) << listed->error();
        // Clearing puts a regular file in its place; a link's target stays.
        auto cleared = test::answer_within(std::chrono::seconds(5), file(), [&] { return clear_local_snapshots(app); });
        ASSERT_TRUE(cleared.has_value()) << "no answer within 5 s";
        EXPECT_TRUE(cleared->has_value()) << cleared->error();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
        EXPECT_EQ(test::read_text(file()), "[]");
        EXPECT_EQ(test::read_text(elsewhere), "[]");
    }
}

// A folder at the backup's place is named, not the history it backs up.
TEST_F(SnapshotFile, AFolderInPlaceOfTheBackupIsNamed) {
    struct Case {
        const char* name;
        std::optional<std::string> history;  // nullopt: none
        std::function<std::expected<void, std::string>()> call;
        std::string error;
    };
    const auto as_void = [](const auto& out) -> std::expected<void, std::string> {
        if (!out) return std::unexpected(out.error());
        return {};
    };
    const std::string refused_read =
        "Impossible de lire l'historique local: « snapshots.json.bak » n'est pas un fichier ordinaire (lien, tube, "
        "dossier ou périphérique)";
    const std::string refused_write = "Impossible d'ecrire l'historique local: « snapshots.json.bak » est un dossier";
    const Case cases[] = {
        {"list without a history", std::nullopt, [&] { return as_void(list_local_snapshots(app)); }, refused_read},
        {"save over a history", "[]",
         [&] { return as_void(save_local_snapshot(app, test::bare_scan("A"), std::nullopt, std::nullopt)); },
         refused_write},
        {"clear a damaged history", "[x", [&] { return as_void(clear_local_snapshots(app)); }, refused_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "app data");
        fs::create_directories(dir.path() / "app data" / "snapshots.json.bak");
        if (c.history) write_file(*c.history);
        EXPECT_EQ(test::refusal_of(c.call()), c.error);
        if (c.history) EXPECT_EQ(test::read_text(file()), *c.history);
        EXPECT_EQ(test::temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// The data folder swapped for a link to a folder outside right after its
// check: the history's change is refused in French, nothing reaches the
// outside and no temporary file is left.
TEST_F(SnapshotFile, ADataFolderSwappedAfterItsCheckGetsNothing) {
    const fs::path data = dir.path() / "app data";
    const fs::path outside = dir.path() / "outside";
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>()> call;
    };
    const Case cases[] = {
        {"save",
         [&]() -> std::expected<void, std::string> {
             auto saved = save_local_snapshot(app, test::bare_scan("B"), std::nullopt, std::nullopt);
             if (!saved) return std::unexpected(saved.error());
             return {};
         }},
        {"clear",
         [&]() -> std::expected<void, std::string> {
             auto cleared = clear_local_snapshots(app);
             if (!cleared) return std::unexpected(cleared.error());
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& path : {data, outside, fs::path(data.string() + ".swapped")}) fs::remove_all(path);
        fs::create_directories(outside);
        ASSERT_TRUE(save_local_snapshot(app, test::bare_scan("A"), std::nullopt, std::nullopt));
        const std::string before = test::read_text(file());
        test::SwapFolderAfterCheck swap(data, outside);
        auto out = c.call();
        EXPECT_TRUE(swap.swapped());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(),
                  "Impossible d'ecrire l'historique local: « app data » a été déplacé ou remplacé pendant l'écriture");
        test::expect_no_english_system_text(out.error());
        EXPECT_EQ(test::entries_under(outside), std::vector<std::string>{});
        EXPECT_EQ(test::temporaries_under(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(test::read_text(swap.swapped_path() / "snapshots.json"), before);
    }
}

TEST_F(SnapshotFile, AnAcknowledgedSaveIsNeverLostToTheReadCap) {
    auto kept = save_local_snapshot(app, test::bare_scan("A"), std::nullopt, std::nullopt).value();
    // One entry past its share of the file is refused, and the list is as it was.
    auto big = save_local_snapshot(app, test::bare_scan(std::string(2u << 20, 'n')), std::nullopt, std::nullopt);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "Diagnostic trop volumineux pour l'historique local (3 Mio, au plus 1 Mio).");
    auto listed = list_local_snapshots(app).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front(), kept);
    // Just under the share is kept, newest first.
    auto near = save_local_snapshot(app, test::bare_scan(std::string(900u << 10, 'n')), std::nullopt, std::nullopt);
    ASSERT_TRUE(near) << near.error();
    EXPECT_EQ(list_local_snapshots(app).value().front(), *near);
}

TEST_F(SnapshotFile, ADamagedFileFallsBackToItsBackup) {
    auto first = save_local_snapshot(app, test::bare_scan("A"), std::nullopt, std::nullopt).value();
    save_local_snapshot(app, test::bare_scan("B"), std::nullopt, std::nullopt).value();
    write_file("[{\"id\": ");  // a torn file
    auto listed = list_local_snapshots(app);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), first);
    EXPECT_EQ(parse_local_snapshots(test::read_text(file())).value().size(), 1u);  // restored
}

// Two processes on one data folder (two page hosts) saving at once: every
// save answered ok is kept, up to the history's limit, which drops the
// oldest only; a save refused as busy is an answer, and keeps nothing.
TEST_F(SnapshotFile, TwoProcessesSavingAtOnceLoseNoAnsweredSave) {
    constexpr int kSavesEach = 15;
    const std::vector<std::string> answers = test::answers_of_processes_at_once(2, [&](int) {
        std::string lines;
        for (int i = 0; i < kSavesEach; ++i) {
            auto saved = save_local_snapshot(app, test::bare_scan("Poste"), std::nullopt, std::nullopt);
            lines += (saved ? saved->id : "refused: " + saved.error()) + "\n";
        }
        return lines;
    });
    ASSERT_EQ(answers.size(), 2u);

    std::set<std::string> kept;
    for (const LocalSnapshot& snapshot : list_local_snapshots(app).value()) kept.insert(snapshot.id);
    std::size_t answered_ok = 0, answered_kept = 0;
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        std::istringstream lines(answers[static_cast<std::size_t>(p)]);
        bool later_kept = false;
        for (std::string id; std::getline(lines, id);) {
            if (id.starts_with("refused: ")) {
                EXPECT_TRUE(test::store_busy(id, kSnapshotsFileName)) << id;
                continue;
            }
            ASSERT_TRUE(id.starts_with("snapshot-")) << id;
            ++answered_ok;
            const bool is_kept = kept.contains(id);
            // Once one of this process's saves is kept, all its later ones are.
            EXPECT_TRUE(is_kept || !later_kept) << id << " lost after a kept save";
            later_kept = later_kept || is_kept;
            answered_kept += is_kept ? 1 : 0;
        }
    }
    EXPECT_GT(answered_ok, 0u);
    EXPECT_EQ(kept.size(), std::min(answered_ok, kMaxLocalSnapshots)) << answered_ok << " saves answered ok";
    EXPECT_EQ(answered_kept, kept.size());
}

TEST(SnapshotReader, ReadsAndRefusesFileTexts) {
    const std::string scan = inspection::write_machine_scan(test::bare_scan("A"));
    const std::string one = R"({"id": "s", "saved_at_ms": 5, "scan": )" + scan;
    struct Case {
        std::string text;
        std::string error_start;  // empty: read
    };
    const Case cases[] = {
        {"[]\n", ""},
        {"[" + one + "}]", ""},
        {"[" + one + R"(, "compatibility": null, "benchmark": {"b": 1}, "extra": [1]}])", ""},
        {R"([["s", 5, )" + scan + ", null, null]]", ""},
        {"{}", "invalid type: map, expected a sequence"},
        {"[[]][]", "trailing characters"},
        {R"([["s", 5, )" + scan + ", null]]", "invalid length 4"},
        {R"([["s", 5, )" + scan + ", null, null, 1]]", "invalid length 6"},
        {R"([{"id": "s", "saved_at_ms": 1.5, "scan": )" + scan + "}]", "invalid type: floating point `1.5`"},
        {R"([{"id": "s", "saved_at_ms": -1, "scan": )" + scan + "}]", "invalid value: integer `-1`"},
        {R"([{"id": "s", "scan": )" + scan + "}]", "missing field `saved_at_ms`"},
        {R"([{"id": null, "saved_at_ms": 1, "scan": )" + scan + "}]", "invalid type: null"},
        {"[" + one + R"(, "id": "t"}])", "duplicate field `id`"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto out = parse_local_snapshots(c.text);
        if (c.error_start.empty()) {
            ASSERT_TRUE(out) << out.error();
        } else {
            ASSERT_FALSE(out);
            EXPECT_TRUE(out.error().starts_with(c.error_start)) << out.error();
        }
    }
    auto read = parse_local_snapshots("[" + one + R"(, "extra": 1}])").value();
    EXPECT_TRUE(read.front().compatibility.get().is_null());
    EXPECT_EQ(write_local_snapshot_list(read),
              R"([{"id":"s","saved_at_ms":5,"scan":)" + scan + R"(,"compatibility":null,"benchmark":null}])");
    EXPECT_EQ(write_local_snapshot_list({}), "[]");
}

// A writer killed at any point leaves a file, or its backup, that reads whole.
TEST_F(SnapshotFile, AWriterKilledMidWriteNeverLosesTheList) {
    inspection::MachineScan heavy = test::session_scan();
    heavy.raw_scan = json{{"probe", std::string(256 * 1024, 'x')}};
    ASSERT_TRUE(save_local_snapshot(app, heavy, std::nullopt, std::nullopt));
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) save_local_snapshot(app, heavy, std::nullopt, std::nullopt);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto listed = list_local_snapshots(app);
        ASSERT_TRUE(listed) << "round " << round << ": " << listed.error();
        EXPECT_GE(listed->size(), 1u);
    }
}

}  // namespace
}  // namespace korvanta::measurements
