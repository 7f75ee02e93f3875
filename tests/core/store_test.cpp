#include "core/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
using Kind = StoreError::Kind;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each thing at the file's name reaches the store as one kind, its message
// naming the file.
TEST(Store, EachReadFaultIsOneKindThatNamesTheFile) {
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
        test::TempDir dir;
        const fs::path file = dir.path() / "state.json";
        std::ofstream(dir.path() / "elsewhere") << "x";
        if (c.odd) ASSERT_TRUE(test::make_odd_file(*c.odd, file, dir.path() / "elsewhere"));
        if (!c.bytes.empty()) std::ofstream(file) << c.bytes;
        auto store = Store::open(dir.path(), "state.json", FolderMode::existing);
        ASSERT_TRUE(store.has_value()) << store.error().message;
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
    ASSERT_TRUE(store->replace("second", {.keep_backup = true}).has_value());
    EXPECT_EQ(slurp(dir.path() / "state.json"), "second");
    EXPECT_EQ(slurp(dir.path() / "state.json.bak"), "first");
    ASSERT_TRUE(store->remove().has_value());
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

}  // namespace
}  // namespace korvanta::core
