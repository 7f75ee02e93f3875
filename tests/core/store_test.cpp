/*
 * Runs a file store against real temporary folders and compares its answers with what plain
 * streams and filesystem calls find on disk. The usual path opens a store for one folder and file
 * name, then reads, places, replaces or removes the file, with a ".bak" beside it where a backup
 * is kept. Faults come back as values holding a kind and a message, so the tests check the kind
 * and, for some, the file name quoted in the text. Turns are taken on a mutex that the caller owns
 * and passes in.
 */
#include "core/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
using Kind = StoreError::Kind;

// Reads past the store, so a check doesn't rest on the code under test. A file that can't be
// opened gives an empty string, which fails the comparison with the expected text.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each thing at the file's name reaches the store as one kind, its message
// naming the file.
TEST(Store, EachReadFaultIsOneKindThatNamesTheFile) {
    // A row with neither an odd file nor bytes leaves the name empty on disk, which is the missing
    // case.
    struct Case {
        const char* name;
        std::optional<test::OddFile> odd;
        std::string bytes;
        Kind kind;
    };
    const Case cases[] = {
        {"nothing there", std::nullopt, "", Kind::missing},
        {"a FIFO", test::OddFile::fifo, "", Kind::not_regular},
        {"a folder", test::OddFile::folder, "", Kind::not_regular},
        {"a link", test::OddFile::link, "", Kind::not_regular},
        {"over the cap", std::nullopt, std::string(9, 'x'), Kind::too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row keeps one row's odd file from standing at the next row's
        // name.
        test::TempDir dir;
        const fs::path file = dir.path() / "state.json";
        // The link row points at this one-byte regular file, so its refusal comes from the link
        // itself and not from a dangling target or the size.
        std::ofstream(dir.path() / "elsewhere") << "x";
        if (c.odd) ASSERT_TRUE(test::make_odd_file(*c.odd, file, dir.path() / "elsewhere"));
        if (!c.bytes.empty()) std::ofstream(file) << c.bytes;
        // Opening succeeds in each row, even with a folder or FIFO at the name; the fault shows
        // only at the read.
        auto store = Store::open(dir.path(), "state.json", FolderMode::existing);
        ASSERT_TRUE(store.has_value()) << store.error().message;
        // The cap is 8 bytes, so the 9-byte row is one over it.
        auto read = store->read(8);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, c.kind);
        if (c.kind != Kind::missing) EXPECT_NE(read.error().message.find("« state.json »"), std::string::npos);
    }
}

TEST(Store, AFolderThatIsNotThereIsAFolderFault) {
    test::TempDir dir;
    auto store = Store::open(dir.path() / "absent", "state.json", FolderMode::existing);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, Kind::folder);
    EXPECT_FALSE(store.error().message.empty());
}

// The backup is read alone, put back only where no file stands, and dropped.
TEST(Store, TheBackupIsReadPutBackAndDropped) {
    test::TempDir dir;
    std::ofstream(dir.path() / "state.json.bak") << "kept";
    auto store = Store::open(dir.path(), "state.json");
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(store->read_backup(64).value_or(""), "kept");
    ASSERT_TRUE(store->restore_backup().has_value());
    EXPECT_EQ(store->read(64).value_or(""), "kept");
    // Putting the backup back moves it: the name it had is now empty.
    EXPECT_EQ(store->read_backup(64).error().kind, Kind::missing);
    std::ofstream(dir.path() / "state.json.bak") << "older";
    auto again = store->restore_backup();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, Kind::exists);
    EXPECT_EQ(slurp(dir.path() / "state.json"), "kept");
    store->drop_backup();
    EXPECT_FALSE(fs::exists(dir.path() / "state.json.bak"));
}

TEST(Store, ReplacePlaceAndRemove) {
    test::TempDir dir;
    auto store = Store::open(dir.path(), "state.json");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->place_new("first").has_value());
    auto placed = store->place_new("second");
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().kind, Kind::exists);
    // The backup holding "first" also shows that the refused placement above wrote nothing over
    // the file.
    ASSERT_TRUE(store->replace("second", {.keep_backup = true}).has_value());
    EXPECT_EQ(slurp(dir.path() / "state.json"), "second");
    EXPECT_EQ(slurp(dir.path() / "state.json.bak"), "first");
    ASSERT_TRUE(store->remove().has_value());
    // Removing a file that is already gone succeeds too.
    EXPECT_TRUE(store->remove().has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "state.json"));
}

// A lock file that is a folder: refused at once, with its reason apart for a
// store that says it in its own words.
TEST(Store, ARefusedLockFileKeepsItsReasonApart) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "state.json.lock");
    auto store = Store::open(dir.path(), "state.json");
    ASSERT_TRUE(store.has_value());
    StoreMutex mutex;
    auto taken = store->take_turn(mutex, LockUse::change, "Verrou du test indisponible.");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind, Kind::lock_refused);
    EXPECT_TRUE(taken.error().message.starts_with(kStoreLockRefused)) << taken.error().message;
    EXPECT_NE(taken.error().reason.find("« state.json.lock »"), std::string::npos) << taken.error().reason;
    test::expect_no_english_system_text(taken.error().message);
}

// A store on a folder its caller holds open: its file and backup go through
// that folder, which stays the caller's; a backup already gone is no fault,
// one that cannot go names itself.
TEST(Store, AStoreOnAHeldFolderWorksThroughIt) {
    test::TempDir dir;
    auto owner = Store::open(dir.path(), "state.json");
    ASSERT_TRUE(owner.has_value());
    {
        // This store borrows the owner's open folder, and the inner scope ends it before the owner
        // is used again.
        auto key = Store::at(owner->folder(), "state.key");
        EXPECT_EQ(key.path(), dir.path() / "state.key");
        ASSERT_TRUE(key.place_new("k", 0600).has_value());
        EXPECT_EQ(key.read(8).value_or(""), "k");
        // Masking with all permission bits makes this an exact match: owner read and write, with
        // nothing for group or others.
        EXPECT_EQ((fs::status(dir.path() / "state.key").permissions() & fs::perms::all),
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(key.replace("k2", {.keep_backup = true}).has_value());
        ASSERT_TRUE(key.remove_backup().has_value());
        EXPECT_FALSE(fs::exists(dir.path() / "state.key.bak"));
        EXPECT_TRUE(key.remove_backup().has_value());
        // A folder with something inside can't be removed as a single entry, which forces the
        // failure.
        fs::create_directories(dir.path() / "state.key.bak" / "inner");
        auto refused = key.remove_backup();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, Kind::write);
        EXPECT_NE(refused.error().message.find("« state.key.bak »"), std::string::npos) << refused.error().message;
    }
    // Placing a file now shows that the end of the borrowing store left the folder open.
    ASSERT_TRUE(owner->place_new("still open").has_value());
    EXPECT_EQ(slurp(dir.path() / "state.key"), "k2");
}

// The sweep of a store whose files take new names takes the stale
// temporaries of those names alone.
TEST(Store, TheSweepOfNewNamesTakesTheirTemporariesAlone) {
    test::TempDir dir;
    const char* const mine[] = {".bundle-a.json.tmp-0123456789abcdef", ".bundle-b.json.tmp-fedcba9876543210"};
    // One is a temporary of another name, the other a finished file that merely shares the prefix.
    const char* const others[] = {".notes.json.tmp-0123456789abcdef", "bundle-a.json"};
    for (const char* name : {mine[0], mine[1], others[0], others[1]}) {
        std::ofstream(dir.path() / name) << "x";
        // All four get the same age, so only their names can decide which ones go.
        fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    // The store's own name matches neither temporary, so the prefix alone selects them.
    auto store = Store::open(dir.path(), "bundle-c.json", FolderMode::existing);
    ASSERT_TRUE(store.has_value());
    store->sweep_starting("bundle-");
    for (const char* name : mine) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const char* name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

// The turn of this process alone: a holder that leaves by an exception
// breaks it, and the next taker is refused with the store's text.
TEST(Store, AProcessTurnLeftByAnExceptionIsBroken) {
    StoreMutex mutex;
    // This turn is a temporary that ends with the statement, so a normal release leaves the mutex
    // usable for the next taker.
    ASSERT_TRUE(Store::process_turn(mutex, "Verrou du test indisponible.").has_value());
    try {
        auto turn = Store::process_turn(mutex, "Verrou du test indisponible.");
        ASSERT_TRUE(turn.has_value());
        // The turn is still held here, so unwinding destroys it and marks the mutex broken.
        throw std::runtime_error("left");
    } catch (const std::runtime_error&) {
    }
    auto again = Store::process_turn(mutex, "Verrou du test indisponible.");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, Kind::broken);
    EXPECT_EQ(again.error().message, "Verrou du test indisponible.");
}

}  // namespace
}  // namespace korvanta::core
