// The history file and its three commands on a real folder: appends, the
// reading of every line kind, dedupe by id, all-or-nothing imports, the list
// window, concurrent imports and the confirmed clear.
#include "proofs/benchmark_history.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "benchmark_history_fixtures.hpp"
#include "core/app_paths.hpp"
#include "core/command_args.hpp"
#include "core/json_records.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/folder_swap.hpp"
#include "support/hostile_files.hpp"
#include "support/other_process.hpp"
#include "support/store_busy.hpp"
#include "support/test_support.hpp"

namespace korvanta::proofs {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds entries through the reader, as the import argument does. If the fixture cannot be read,
// the failure is recorded and an empty entry returned, so the caller goes on without reaching into
// a missing value.
BrevantBenchmarkHistoryEntry entry_of(std::string id) {
    auto read = read_history_entry_value(test::history_entry_json(std::move(id)));
    EXPECT_TRUE(read) << read.error();
    return read.value_or(BrevantBenchmarkHistoryEntry{});
}

// The line comes without its line feed; callers add it, or leave it out on purpose to build an
// unfinished last line.
std::string line_of(const BrevantBenchmarkHistoryEntry& entry) {
    std::string out;
    EXPECT_TRUE(write_history_entry(entry, out));
    return out;
}

std::string history_bytes(const fs::path& path) { return test::file_text(path); }

// Binary mode keeps CR LF and bytes that are not UTF-8 exactly as given. Opening this way also
// empties a file that was already there.
void put_history_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The commands take no path, so the folder override is what leads them to the temporary folder. It
// is taken back after each test, so that no later test works in a folder that is gone.
class HistoryFile : public ::testing::Test {
protected:
    // The data folder is only named here and not created, so the first import of a test has to
    // create it.
    void SetUp() override { core::set_app_data_dir_override(dir_.path() / "data"); }
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    fs::path path() const { return dir_.path() / "data" / std::string(kHistoryFileName); }
    // Makes the folder first, since a test that plants a history by hand has had no import to
    // create it.
    void put(const std::string& bytes) {
        fs::create_directories(path().parent_path());
        put_history_bytes(path(), bytes);
    }

    test::TempDir dir_{"kvh-history"};
};

// Keeps the order of the page, so comparing the ids also checks the order of the list.
std::vector<std::string> ids_of(const HistoryPage& page) {
    std::vector<std::string> ids;
    for (const auto& e : page.entries) ids.push_back(e.id);
    return ids;
}

TEST_F(HistoryFile, ImportAppendsCompactLinesAndListGivesThemBackNewestFirst) {
    const auto status = import_brevant_benchmark_history({entry_of("bench-00000001"), entry_of("bench-00000002")});
    ASSERT_TRUE(status) << status.error();
    // Compared as text and not as a parsed value, so the order of the members is fixed along with
    // their values.
    EXPECT_EQ(to_json(*status).dump(),
              R"({"schema":"korvanta.brevant_benchmark_history_status.v1","local_only":true,"total":2,)"
              R"("imported":2,"duplicates":0,"invalid_entries":0})");
    // The file holds the lines in the order they were given, each closed by its own line feed; the
    // list then turns that order round.
    EXPECT_EQ(history_bytes(path()),
              line_of(entry_of("bench-00000001")) + "\n" + line_of(entry_of("bench-00000002")) + "\n");

    const auto page = list_brevant_benchmark_history(std::nullopt);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(ids_of(*page), (std::vector<std::string>{"bench-00000002", "bench-00000001"}));
    const json doc = json::parse(to_json(*page).dump());
    EXPECT_EQ(doc["schema"], "korvanta.brevant_benchmark_history_page.v1");
    EXPECT_EQ(doc["returned"], 2);
    // Entry 1 of the page is the older one. Reading it with the entry reader shows that a listed
    // entry has the same form as a stored one and loses nothing on the way.
    EXPECT_EQ(read_history_entry_value(doc["entries"][1]).value(), entry_of("bench-00000001"));
}

TEST_F(HistoryFile, DuplicatesAreSkippedByIdAndTheStoredEntryStays) {
    ASSERT_TRUE(import_brevant_benchmark_history({entry_of("bench-00000001")}));
    const std::string before = history_bytes(path());
    auto changed = entry_of("bench-00000001");
    // Same id, different content: the id alone decides, so the stored entry is neither replaced
    // nor joined by a second version.
    changed.model = "other";
    const auto again = import_brevant_benchmark_history({changed});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->duplicates, 1u);
    EXPECT_EQ(again->imported, 0u);
    EXPECT_EQ(history_bytes(path()), before);

    // Ids are also compared within one import. The second copy counts as a duplicate of the first
    // although neither was in the file before, and the total becomes 2 with the entry already
    // stored.
    const auto twice = import_brevant_benchmark_history({entry_of("bench-00000002"), entry_of("bench-00000002")});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->imported, 1u);
    EXPECT_EQ(twice->duplicates, 1u);
    EXPECT_EQ(twice->total, 2u);
}

// The bad entry stands last, after two good ones, so an import that wrote while checking would
// leave those two behind. The whole list has to be checked before the first write.
TEST_F(HistoryFile, OneBadEntryWritesNothing) {
    auto bad = entry_of("bench-00000003");
    bad.provenance.raw_prompt_stored = true;
    const auto refused =
        import_brevant_benchmark_history({entry_of("bench-00000001"), entry_of("bench-00000002"), bad});
    EXPECT_EQ(test::refusal_of(refused), "Frontiere de confidentialite de l'historique Brevant invalide.");
    EXPECT_FALSE(fs::exists(path()));  // a missing file stays missing

    // The same with a history already there: the refused import must leave its bytes alone, with
    // no good entry added.
    ASSERT_TRUE(import_brevant_benchmark_history({entry_of("bench-00000009")}));
    const std::string before = history_bytes(path());
    EXPECT_FALSE(import_brevant_benchmark_history({entry_of("bench-00000001"), bad}));
    EXPECT_EQ(history_bytes(path()), before);
}

// Neither an empty import nor a list creates the file. A missing history counts as an empty one
// and is no error.
TEST_F(HistoryFile, EmptyImportCountsWithoutCreatingTheFile) {
    const auto status = import_brevant_benchmark_history({});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->total, 0u);
    EXPECT_FALSE(fs::exists(path()));
    const auto page = list_brevant_benchmark_history(5);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 0u);
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(HistoryFile, EveryLineKindIsSortedAndNoneFailsTheCommand) {
    const std::string a = line_of(entry_of("bench-0000000a"));
    const std::string b = line_of(entry_of("bench-0000000b"));
    // An instant of 0 can be read but is refused by the entry check, so this line separates the
    // two stages a stored line goes through.
    auto unchecked = entry_of("bench-0000000c");
    unchecked.created_at_ms = 0;
    std::string not_utf8 = line_of(entry_of("bench-0000000d"));
    // The 9 characters replaced are the length of Debian 12. The rest stays a well-formed record,
    // so the bad bytes are its only fault.
    not_utf8.replace(not_utf8.find("Debian 12"), 9, "Debian \xff\xfe");
    put("\n" + a + "\r\n" +          // a line ending in CR LF
        "   \t\n" +                  // blank
        a + "\n" +                   // a repeated id
        line_of(unchecked) + "\n" +  // reads but fails the check
        not_utf8 + "\n" +            // bytes that are not UTF-8
        a.substr(0, 40) + "\n" +     // cut short
        "[1,2]\n" +                  // JSON, not an entry
        b);                          // the last line without its line feed
    const auto page = list_brevant_benchmark_history(std::nullopt);
    ASSERT_TRUE(page) << page.error();
    // The last line counts although it has no line feed, and comes first as the newest. The entry
    // ending in CR LF counts as well.
    EXPECT_EQ(ids_of(*page), (std::vector<std::string>{"bench-0000000b", "bench-0000000a"}));
    EXPECT_EQ(page->total, 2u);
    // The five are the repeated id, the entry that fails the check, the bytes that are not UTF-8,
    // the cut line and the JSON array. The two blank lines are not counted at all.
    EXPECT_EQ(page->invalid_entries, 5u);

    // An id held only by an invalid line is new, and valid from then on.
    const auto status = import_brevant_benchmark_history({entry_of("bench-0000000d"), entry_of("bench-0000000a")});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->imported, 1u);
    EXPECT_EQ(status->duplicates, 1u);
    // The old bad line for the same id stays in the file and in this count. The total goes from 2
    // to 3, which also shows that the new line was not glued to the last one, which had no line
    // feed.
    EXPECT_EQ(status->invalid_entries, 5u);
    EXPECT_EQ(status->total, 3u);
    // A limit of 1 gives the newest entry, here the one just appended.
    EXPECT_EQ(list_brevant_benchmark_history(1)->entries.at(0).id, "bench-0000000d");
}

TEST_F(HistoryFile, ATornLastLineGetsItsLineFeedBeforeTheNextAppend) {
    const std::string a = line_of(entry_of("bench-0000000a"));
    // A whole line followed by half of one without a line feed, as a write that stopped midway
    // would leave it.
    put(a + "\n" + a.substr(0, a.size() / 2));
    ASSERT_TRUE(import_brevant_benchmark_history({entry_of("bench-0000000b")}));
    // The half line is kept as it is and only closed. Without that line feed the new entry would
    // run on from it, and both would be lost as one unreadable line.
    EXPECT_EQ(history_bytes(path()),
              a + "\n" + a.substr(0, a.size() / 2) + "\n" + line_of(entry_of("bench-0000000b")) + "\n");
    const auto page = list_brevant_benchmark_history(std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(ids_of(*page), (std::vector<std::string>{"bench-0000000b", "bench-0000000a"}));
    EXPECT_EQ(page->invalid_entries, 1u);
}

TEST_F(HistoryFile, ListWindowAndItsLimit) {
    std::string bytes;
    // The numbers run from 100001 to 100250, so the ids all have the same length and their order
    // in the file can be read from them.
    for (int i = 1; i <= 250; ++i) bytes += line_of(entry_of("bench-" + std::to_string(100000 + i))) + "\n";
    put(bytes);
    const auto page = list_brevant_benchmark_history(200);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 250u);
    // Stops the test here on a wrong size, because front and back below need entries to look at.
    ASSERT_EQ(page->entries.size(), 200u);
    EXPECT_EQ(page->entries.front().id, "bench-100250");
    // With 250 stored and 200 asked for, the window goes from 250 down to 51. The total still
    // counts the whole file and not the window.
    EXPECT_EQ(page->entries.back().id, "bench-100051");

    const auto& limits = test::history_limits()["list_limit"];
    // Asking for 0 gives one entry and not none, no limit gives the shared default, and 500 is cut
    // to the shared maximum.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>> cases = {
        {std::nullopt, limits["default"].get<std::size_t>()},
        {0, 1},
        {1, 1},
        {500, limits["max"].get<std::size_t>()},
    };
    for (const auto& [limit, returned] : cases) {
        const auto listed = list_brevant_benchmark_history(limit);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->entries.size(), returned);
        EXPECT_EQ(listed->entries.front().id, "bench-100250");
    }
}

// Imports at once, each all or nothing: the file holds exactly the entries
// of the imports answered saved, in whole lines; one refused as busy wrote
// nothing.
TEST_F(HistoryFile, ConcurrentImportsEachWriteWholeLines) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 20;
    std::vector<std::thread> threads;
    std::atomic<int> saved{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, since the loop changes it while earlier threads run. The
        // counter is shared by reference and is atomic.
        threads.emplace_back([t, &saved] {
            // Each thread brings this same entry, so whichever import is saved first stores it and
            // the later ones must find it as a duplicate.
            std::vector<BrevantBenchmarkHistoryEntry> entries{entry_of("bench-shared01")};
            // Thread 0 uses 1000 to 1019, thread 1 uses 2000 to 2019 and so on, so apart from the
            // shared entry no two threads have an id in common.
            for (int i = 0; i < kPerThread; ++i)
                entries.push_back(entry_of("bench-" + std::to_string(t * 1000 + i + 1000)));
            const auto status = import_brevant_benchmark_history(entries);
            if (status) {
                ++saved;
            } else {
                // Being busy is the one refusal accepted here; any other error fails the test.
                EXPECT_TRUE(test::store_busy(status.error(), kHistoryFileName)) << t << ": " << status.error();
            }
        });
    }
    for (auto& th : threads) th.join();
    // At least one import must have gone through, or the count below would compare nothing with
    // nothing.
    ASSERT_GT(saved.load(), 0);
    const auto page = list_brevant_benchmark_history(kHistoryMaxLimit);
    ASSERT_TRUE(page) << page.error();
    // Each saved import adds its own 20 entries, and the shared one adds 1 for all of them: with
    // six saved, 6 * 20 + 1 = 121. A partly written import would break the sum.
    EXPECT_EQ(page->total, static_cast<std::uint64_t>(saved * kPerThread + 1)) << saved.load() << " imports saved";
    EXPECT_EQ(page->invalid_entries, 0u);
}

// Two processes that import at once, round after round, the same entries
// and some of their own: each writes down its counts.
constexpr int kImportRounds = 6;
// A round brings 6 shared entries and 3 from each of the two processes, so 12 different ones.
constexpr int kSharedPerRound = 6;
constexpr int kOwnPerRound = 3;

// Run by both processes with self and other exchanged, so that they build the same shared ids but
// different ones of their own.
void imports_in_rounds(const fs::path& shared, std::string_view self, std::string_view other) {
    core::set_app_data_dir_override(shared / "data");
    for (int round = 0; round < kImportRounds; ++round) {
        std::vector<BrevantBenchmarkHistoryEntry> entries;
        // The factor of 100 keeps the rounds apart: round 2 uses 200 to 205. The shared entries of
        // a round are therefore new to the history when that round begins.
        for (int i = 0; i < kSharedPerRound; ++i)
            entries.push_back(entry_of("bench-shared-" + std::to_string(round * 100 + i)));
        for (int i = 0; i < kOwnPerRound; ++i)
            entries.push_back(entry_of("bench-" + std::string(self) + "-" + std::to_string(round * 100 + i)));
        // The two sides meet before each round, so that their imports compete for the file instead
        // of running one after the other.
        ASSERT_TRUE(test::meet(shared, round, self, other));
        // A busy store is expected with two writers, so the import is tried again. The same list
        // can be given again because a refused import has written nothing.
        const auto status =
            test::retried_while_busy(kHistoryFileName, [&] { return import_brevant_benchmark_history(entries); });
        ASSERT_TRUE(status) << status.error();
        // Leaves a small file such as 0.a with the two counts, since the processes share no
        // memory. The stream is a temporary and closes at the end of the statement, so the counts
        // are on disk before the next round.
        std::ofstream(shared / (std::to_string(round) + "." + std::string(self)))
            << status->imported << " " << status->duplicates;
    }
    core::set_app_data_dir_override(std::nullopt);
}

TEST(HistoryOtherProcess, ImportsInRounds) {
    const auto shared = test::other_process_dir();
    // In an ordinary run there is no shared folder, and the test is skipped instead of waiting for
    // a partner that does not exist.
    if (!shared) GTEST_SKIP() << "runs only as the other process of HistoryTwoProcesses";
    imports_in_rounds(*shared, "b", "a");
}

// What one process imports, the other finds: every entry is stored once,
// and each shared entry is counted imported by one and duplicate by the other.
TEST(HistoryTwoProcesses, ImportsAtOnceStoreEachEntryOnce) {
    test::TempDir shared("kvh-two-importers");
    // The text is the suite and the name of the test above; renaming that test means changing it
    // here too.
    test::OtherTestProcess other("HistoryOtherProcess.ImportsInRounds", shared.path());
    // Checked before the rounds begin, because this side would otherwise wait at the first meeting
    // for a process that never started.
    ASSERT_TRUE(other.started());
    imports_in_rounds(shared.path(), "a", "b");
    // Waits for the other side to end before its count files are read. An exit code other than 0
    // means that its own checks failed.
    ASSERT_EQ(other.wait(), 0);
    for (int round = 0; round < kImportRounds; ++round) {
        SCOPED_TRACE(round);
        std::uint64_t imported = 0, duplicates = 0;
        for (const char* who : {".a", ".b"}) {
            std::ifstream in(shared.path() / (std::to_string(round) + who));
            std::uint64_t i = 0, d = 0;
            ASSERT_TRUE(in >> i >> d);
            imported += i;
            duplicates += d;
        }
        // Both sides added together: 6 shared entries stored once, plus 3 own entries from each,
        // make 12. Which side stored a shared entry depends on timing, so only the sums are
        // compared.
        EXPECT_EQ(imported, static_cast<std::uint64_t>(kSharedPerRound + 2 * kOwnPerRound));
        // Each shared entry is offered twice and stored once, which leaves exactly 6 duplicates a
        // round.
        EXPECT_EQ(duplicates, static_cast<std::uint64_t>(kSharedPerRound));
    }
    // The rounds cleared the override when they ended, so it is set again for the list, and taken
    // back before the assertions so that a failure cannot leave it behind.
    core::set_app_data_dir_override(shared.path() / "data");
    const auto page = list_brevant_benchmark_history(kHistoryMaxLimit);
    core::set_app_data_dir_override(std::nullopt);
    ASSERT_TRUE(page) << page.error();
    // Six rounds of 12 entries make 72.
    EXPECT_EQ(page->total, static_cast<std::uint64_t>(kImportRounds * (kSharedPerRound + 2 * kOwnPerRound)));
    EXPECT_EQ(page->invalid_entries, 0u);
}

TEST_F(HistoryFile, ClearAsksFirstAndRemovesOnlyAfterYes) {
    test::FakeApp app;
    ASSERT_TRUE(import_brevant_benchmark_history({entry_of("bench-00000001")}));
    const std::string before = history_bytes(path());

    // The answers are queued ahead of the call: first a no, then a dialog that fails, then a yes.
    app.scripted().confirms.push_back(false);
    EXPECT_EQ(test::refusal_of(clear_brevant_benchmark_history(app)), "Suppression de l'historique Brevant annulee.");
    EXPECT_EQ(history_bytes(path()), before);
    // Exactly one question was asked; the size is asserted before the first one is looked at.
    ASSERT_EQ(app.scripted().asked.size(), 1u);
    const auto& asked = app.scripted().asked.front();
    EXPECT_EQ(asked.title, "Effacer les donnees Brevant locales ?");
    EXPECT_TRUE(asked.message.starts_with("Effacer definitivement l'archive Brevant de benchmarks sur ce PC ?"));
    EXPECT_EQ(asked.ok_label, "Effacer definitivement");
    EXPECT_EQ(asked.cancel_label, "Annuler");

    // A dialog that breaks is not taken as a yes. The command passes on its error behind a text of
    // its own, and the history stays.
    app.scripted().confirms.push_back(std::unexpected(std::string("dialog gone")));
    EXPECT_EQ(test::refusal_of(clear_brevant_benchmark_history(app)),
              "Dialogue systeme Korvanta interrompu : dialog gone");
    EXPECT_EQ(history_bytes(path()), before);

    app.scripted().confirms.push_back(true);
    const auto cleared = clear_brevant_benchmark_history(app);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(to_json(*cleared)["total"], 0);
    // The file itself is removed and not just emptied, and the list then reads its absence as an
    // empty history.
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_EQ(list_brevant_benchmark_history(std::nullopt)->total, 0u);

    app.scripted().confirms.push_back(true);
    EXPECT_TRUE(clear_brevant_benchmark_history(app));  // no file: nothing to do

    // No answer is queued for this call: without a main window the command refuses with its own
    // message.
    app.main_window = false;
    EXPECT_EQ(test::refusal_of(clear_brevant_benchmark_history(app)), "Fenêtre native Korvanta indisponible.");
}

// Clearing does not depend on the content being readable, so an archive made of nothing but
// invalid lines can still be removed.
TEST_F(HistoryFile, ClearEmptiesAnArchiveTheListCannotUse) {
    test::FakeApp app;
    put(std::string("\xff\xfe not an entry\n"));
    EXPECT_EQ(list_brevant_benchmark_history(std::nullopt)->invalid_entries, 1u);
    app.scripted().confirms.push_back(true);
    ASSERT_TRUE(clear_brevant_benchmark_history(app));
    EXPECT_FALSE(fs::exists(path()));
}

// A data folder swapped for a link to another one right after it was
// opened: the list reads, the import counts against, and the clear removes,
// the history of the folder the command opened, never the one its path now
// leads to.
TEST_F(HistoryFile, EachCommandGoesThroughTheFolderItOpened) {
    const fs::path other = dir_.path() / "other";
    const fs::path other_history = other / std::string(kHistoryFileName);
    // The other folder holds two different entries, so a command that followed the path would give
    // itself away by the ids or by the counts.
    const std::string elsewhere = line_of(entry_of("bench-00000002")) + "\n" + line_of(entry_of("bench-00000003")) + "\n";
    // The swap moves the opened folder to this name, so this is where the history that the command
    // really worked on is found afterwards.
    const fs::path locked_history = fs::path(dir_.path() / "data.swapped") / std::string(kHistoryFileName);
    const struct {
        const char* name;
        std::function<void()> run;
        std::function<void()> check;
    } cases[] = {
        {"list",
         [] {
             const auto page = list_brevant_benchmark_history(std::nullopt);
             ASSERT_TRUE(page) << page.error();
             EXPECT_EQ(ids_of(*page), std::vector<std::string>{"bench-00000001"});
         },
         [&] { EXPECT_EQ(history_bytes(locked_history), line_of(entry_of("bench-00000001")) + "\n"); }},
        {"import",
         [] {
             // The imported entry is already in the opened folder, so it must count as a duplicate
             // with a total of 1. Counted against the other folder it would be new, with a total
             // of 3.
             const auto status = import_brevant_benchmark_history({entry_of("bench-00000001")});
             ASSERT_TRUE(status) << status.error();
             EXPECT_EQ(status->total, 1u);
             EXPECT_EQ(status->duplicates, 1u);
             EXPECT_EQ(status->imported, 0u);
         },
         [&] { EXPECT_EQ(history_bytes(locked_history), line_of(entry_of("bench-00000001")) + "\n"); }},
        {"clear",
         [] {
             test::FakeApp app;
             app.scripted().confirms.push_back(true);
             const auto cleared = clear_brevant_benchmark_history(app);
             EXPECT_TRUE(cleared) << cleared.error();
         },
         [&] { EXPECT_FALSE(fs::exists(locked_history)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh folders. If data is still a link from the case before,
        // remove_all takes the link away without following it.
        fs::remove_all(dir_.path() / "data.swapped");
        fs::remove_all(dir_.path() / "data");
        fs::remove_all(other);
        fs::create_directories(other);
        put(line_of(entry_of("bench-00000001")) + "\n");
        put_history_bytes(other_history, elsewhere);
        {
            // The inner block limits the swap to the run, so the checks after it look at the
            // folders once the swap object is gone.
            test::SwapFolderAfterCheck swap(dir_.path() / "data", other);
            c.run();
            // Without this a case would pass even if the folder had never been swapped, and would
            // prove nothing.
            EXPECT_TRUE(swap.swapped());
        }
        c.check();
        EXPECT_EQ(history_bytes(other_history), elsewhere);
    }
}

// The history is read and appended to as every stored file is: a FIFO, a
// link, a folder or an oversized file at its path answers at once, naming
// the file, and nothing is written there or through it.
TEST_F(HistoryFile, AFileThatIsNotAPlainHistoryIsRefusedAtOnceAndLeftAsItWas) {
    const fs::path outside = dir_.path() / "outside.txt";
    const std::string good = line_of(entry_of("bench-0000000a")) + "\n";
    const std::string name = "« " + std::string(kHistoryFileName) + " »";
    for (test::Hostile kind : {test::Hostile::fifo, test::Hostile::outside_link, test::Hostile::dangling_link,
                               test::Hostile::folder, test::Hostile::sparse}) {
        SCOPED_TRACE(test::hostile_name(kind));
        test::plant_hostile(kind, path(), outside, good);
        // Opening a FIFO can wait for a partner that never comes, so the call goes through a
        // helper that tells an answer from a wait. The outer value says whether the command
        // answered, the inner one what it answered.
        const auto listed = test::answer_or_unblock([] { return list_brevant_benchmark_history(std::nullopt); },
                                                    {path()});
        ASSERT_TRUE(listed.has_value()) << "the list waited";
        ASSERT_FALSE(listed->has_value());
        EXPECT_TRUE(listed->error().starts_with("Impossible de lire l'historique Brevant: " + name)) << listed->error();
        const auto imported = test::answer_or_unblock(
            [] { return import_brevant_benchmark_history({entry_of("bench-0000000b")}); }, {path()});
        ASSERT_TRUE(imported.has_value()) << "the import waited";
        ASSERT_FALSE(imported->has_value());
        // The import fails with the reading message and not the writing one, because it has to
        // read the stored ids before it may append.
        EXPECT_TRUE(imported->error().starts_with("Impossible de lire l'historique Brevant: " + name))
            << imported->error();

        std::error_code ec;
        // The target of the link still holds its good entry and nothing more, although that entry
        // would have been a valid history.
        if (kind == test::Hostile::outside_link) EXPECT_EQ(test::bytes_at(outside), good);
        // An append that created its file through the link would show up here as a new file
        // outside the data folder.
        if (kind == test::Hostile::dangling_link) EXPECT_FALSE(fs::exists(outside));
        // 2 shifted left by 30 is 2147483648 bytes, so the oversized file was neither cut nor
        // extended.
        if (kind == test::Hostile::sparse) EXPECT_EQ(fs::file_size(path(), ec), std::uintmax_t{2} << 30);
        // symlink_status looks at the path itself without opening it, so the check cannot wait on
        // the FIFO.
        if (kind == test::Hostile::fifo) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path(), ec)));
    }
}

// A history at its bound takes no more lines: the import reads it whole,
// then refuses the append and writes nothing.
TEST_F(HistoryFile, AnImportPastTheBoundWritesNothing) {
    const std::string good = line_of(entry_of("bench-0000000a")) + "\n";
    put(good);
    // Growing the file fills it with zero bytes, up to 10 below the bound. It is still small
    // enough to read, but an entry line is far longer than 10 bytes, so the append would cross the
    // bound.
    fs::resize_file(path(), kHistoryMaxBytes - 10);
    const auto full = import_brevant_benchmark_history({entry_of("bench-0000000b")});
    EXPECT_EQ(test::refusal_of(full), "Impossible d'ecrire l'historique Brevant: « " + std::string(kHistoryFileName) +
                                          " » dépasse " + std::to_string(kHistoryMaxBytes) + " octets");
    // Not a single byte was added, not even the line feed that an unfinished last line gets before
    // an append.
    EXPECT_EQ(fs::file_size(path()), kHistoryMaxBytes - 10);
}

// The import's argument is read before the body: one unreadable element
// refuses it with the framework's text.
TEST(HistoryImportArgument, OneUnreadableElementRefusesTheArgument) {
    // Uses the same value reader as the stored entries, so its message appears unchanged behind
    // the name of the argument and of the command.
    const auto reader = core::arg::record_list("entries", read_history_entry_value);
    json bad = test::history_entry_json();
    bad["created_at_ms"] = 1.5;
    // In the first case a good element stands before the bad one, and the argument is still
    // refused as a whole. The other two are a map in place of the list and a request without the
    // key.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"entries", json::array({test::history_entry_json(), bad})}},
         "invalid args `entries` for command `import_brevant_benchmark_history`: invalid type: floating point "
         "`1.5`, expected u64"},
        {json{{"entries", json::object()}},
         "invalid args `entries` for command `import_brevant_benchmark_history`: invalid type: map, expected a "
         "sequence"},
        {json::object(),
         "invalid args `entries` for command `import_brevant_benchmark_history`: command "
         "import_brevant_benchmark_history missing required key entries"},
    };
    for (const auto& [args, message] : cases) {
        const auto read = reader.read(args, "import_brevant_benchmark_history");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), message);
    }
    // A key repeated in the request text keeps its last value.
    const auto repeated =
        core::parse_json_value(R"({"entries":[)" + test::history_entry_json().dump().insert(1, R"("model":1,)") + "]}");
    // The number is inserted right after the opening brace, so it comes before the real model. Had
    // the first value been kept, the reader would have refused it as no string. The text road for
    // stored lines refuses such a repeated key instead.
    ASSERT_TRUE(repeated);
    EXPECT_TRUE(reader.read(*repeated, "import_brevant_benchmark_history"));
}

}  // namespace
}  // namespace korvanta::proofs
