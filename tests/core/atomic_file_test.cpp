/*
 * Checks that files are replaced whole, kept with a backup, read under a size cap and opened for
 * appending without following links. Writes go through a temporary file beside the target that is
 * renamed over it, so many tests end by listing the folder to show that no temporary is left. The
 * backup written by one call is what read_file_with_backup_in later falls back on and restores
 * from. The fixture gives each test an empty folder of its own and small helpers that bypass the
 * code under test.
 */
#include "core/atomic_file.hpp"
#include "core/folder.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

// Owns a folder that is emptied before each test and removed after it. Names in it are compared as
// complete lists, so a test must account for every file it creates.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and different tests out of each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("kvh-atomic-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, so an empty result alone does not
    // prove that the file exists.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    // Lists the top level only, hidden names included, and sorts it because directory order is not
    // fixed.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST_F(AtomicFileTest, WritesAndReplacesWithoutLeftovers) {
    auto path = dir_ / "state.json";
    ASSERT_TRUE(write_file_atomic(path, "first"));
    EXPECT_EQ(slurp(path), "first");
    // The length is given because the constructor would otherwise stop at the NUL byte and keep
    // only "a".
    std::string binary("a\0b\n", 4);
    ASSERT_TRUE(write_file_atomic(path, binary));
    EXPECT_EQ(slurp(path), binary);
    // Empty content is a valid write. The listing below proves the file is still there, which
    // slurp cannot tell.
    ASSERT_TRUE(write_file_atomic(path, ""));
    EXPECT_EQ(slurp(path), "");
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, KeepsBackupOfThePreviousContent) {
    auto path = dir_ / "auth.json";
    ASSERT_TRUE(write_file_atomic(path, "v1", {.keep_backup = true}));
    EXPECT_FALSE(fs::exists(dir_ / "auth.json.bak"));  // nothing to back up yet
    ASSERT_TRUE(write_file_atomic(path, "v2", {.keep_backup = true}));
    EXPECT_EQ(slurp(dir_ / "auth.json.bak"), "v1");
    EXPECT_EQ(slurp(path), "v2");
    // One generation is kept: after v1, v2 and v3 the backup holds v2, and v1 is gone.
    ASSERT_TRUE(write_file_atomic(path, "v3", {.keep_backup = true}));
    EXPECT_EQ(slurp(dir_ / "auth.json.bak"), "v2");
    EXPECT_EQ(names(), (std::vector<std::string>{"auth.json", "auth.json.bak"}));
}

TEST_F(AtomicFileTest, OwnerOnlyFilesAreNotReadableByOthers) {
    auto path = dir_ / "token";
    ASSERT_TRUE(write_file_atomic(path, "secret", {.keep_backup = true, .owner_only = true}));
    // The first write has nothing to back up; the second one creates token.bak, whose mode must be
    // as tight as that of the file.
    ASSERT_TRUE(write_file_atomic(path, "secret2", {.keep_backup = true, .owner_only = true}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0077 covers the bits for group and others; the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    ASSERT_EQ(::stat((dir_ / "token.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(AtomicFileTest, FailureIntoAnImpossibleFolderLeavesNothing) {
    put(dir_ / "plain", "x");
    auto under_file = write_file_atomic(dir_ / "plain" / "state.json", "data");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "« state.json » est hors d'atteinte : un élément de son chemin n'est pas un dossier");
    // A missing parent folder is not created by the write; it is reported as the target not being
    // found.
    auto missing = write_file_atomic(dir_ / "nope" / "state.json", "data");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "« state.json » est introuvable");
    EXPECT_EQ(names(), std::vector<std::string>{"plain"});
    // The target is a folder: the rename fails after the temp file was made.
    fs::create_directories(dir_ / "occupied" / "inner");
    auto onto_dir = write_file_atomic(dir_ / "occupied", "data");
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(names(), (std::vector<std::string>{"occupied", "plain"}));
}

TEST_F(AtomicFileTest, RemovesOnlyStaleTemporaryFilesOfTheTarget) {
    auto path = dir_ / "state.json";
    // Everything made through this helper is five minutes old, so whatever survives among these
    // files is kept for a reason other than its age.
    auto stale = [&](const std::string& name) {
        put(dir_ / name, std::string(4096, 'x'));
        fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    };
    // The pattern that counts: a dot, the target's name, ".tmp-" and exactly sixteen lowercase hex
    // digits.
    stale(".state.json.tmp-0123456789abcdef");
    stale(".state.json.tmp-fedcba9876543210");
    // Kept: other names, other files' temporaries, and what a writer may be using.
    stale(".state.json.tmp-0123456789abcde");
    // Seventeen digits here, fifteen just above; then uppercase digits, no leading dot, and the
    // temporary of another target.
    stale(".state.json.tmp-0123456789abcdef0");
    stale(".state.json.tmp-0123456789ABCDEF");
    stale("state.json.tmp-0123456789abcdef");
    stale(".other.json.tmp-0123456789abcdef");
    stale("notes.txt");
    // Matches the pattern but was written just now, so a writer may still be filling it.
    put(dir_ / ".state.json.tmp-1111111111111111", "fresh");
    stale(".state.json.tmp-2222222222222222");
    // Old and matching, but locked. flock locks belong to the open file, so even within one
    // process this lock blocks one taken through another open. It must stay open until the removal
    // has run.
    const int held = ::open((dir_ / ".state.json.tmp-2222222222222222").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // A folder and a link may carry a matching name; they are neither counted nor removed, and the
    // link's target stays as well.
    fs::create_directory(dir_ / ".state.json.tmp-3333333333333333");
    fs::create_symlink(dir_ / "notes.txt", dir_ / ".state.json.tmp-4444444444444444");

    EXPECT_EQ(remove_stale_temp_files(path), 2u);
    ::close(held);
    EXPECT_EQ(names(), (std::vector<std::string>{".other.json.tmp-0123456789abcdef", ".state.json.tmp-0123456789ABCDEF",
                                                 ".state.json.tmp-0123456789abcde", ".state.json.tmp-0123456789abcdef0",
                                                 ".state.json.tmp-1111111111111111", ".state.json.tmp-2222222222222222",
                                                 ".state.json.tmp-3333333333333333", ".state.json.tmp-4444444444444444",
                                                 "notes.txt", "state.json.tmp-0123456789abcdef"}));
    // A folder that does not exist gives a count of zero, not an error.
    EXPECT_EQ(remove_stale_temp_files(dir_ / "missing-folder" / "state.json"), 0u);
}

TEST_F(AtomicFileTest, InPlaceWriteOnlyWhenAskedAndTheTargetExists) {
    auto path = dir_ / "recipe.json";
    put(path, "old content");
    // A temporary file is a new name in the folder, so such a folder stops an atomic write even
    // when the target itself could be written.
    korvanta::test::FolderRefusingNewFiles refusing(dir_);
    if (!refusing.ok()) GTEST_SKIP() << "cannot make a folder refuse new files here";
    const std::string refusal = "« recipe.json » n'est pas accessible : permission refusée";

    auto atomic_only = write_file_atomic(path, "new");
    ASSERT_FALSE(atomic_only);
    EXPECT_EQ(atomic_only.error(), refusal);
    EXPECT_EQ(slurp(path), "old content");

    // The new text is shorter than the old, so a write in place that did not cut the file would
    // leave the tail of "old content" behind.
    ASSERT_TRUE(write_file_atomic(path, "new", {.in_place_when_folder_refuses = true}));
    EXPECT_EQ(slurp(path), "new");
    // Writing in place needs a file to write into; creating one would again need a new name in the
    // folder.
    auto absent = write_file_atomic(dir_ / "absent.json", "new", {.in_place_when_folder_refuses = true});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "« absent.json » n'est pas accessible : permission refusée");
    EXPECT_EQ(names(), std::vector<std::string>{"recipe.json"});
}

TEST_F(AtomicFileTest, CappedRead) {
    auto path = dir_ / "f";
    put(path, "12345");
    // The cap is inclusive: five bytes pass a cap of 5, while a cap of 4 gives an error rather
    // than the first four bytes.
    EXPECT_EQ(read_file_capped(path, 5).value(), "12345");
    auto over = read_file_capped(path, 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, FileReadError::Kind::too_large);
    auto missing = read_file_capped(dir_ / "none", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileReadError::Kind::missing);
    EXPECT_EQ(missing.error().message, "« none » est introuvable");
    auto folder = read_file_capped(dir_, 10);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, FileReadError::Kind::not_regular);
}

TEST_F(AtomicFileTest, ReadFallsBackToBackupAndRestoresIt) {
    auto path = dir_ / "registry.json";
    // Looks only at the first and last characters, which is enough to reject the truncated text
    // below, as it ends with a colon.
    const FileValidator must_be_json_object = [](std::string_view b) -> std::expected<void, std::string> {
        if (b.starts_with("{") && b.ends_with("}")) {
            return {};
        }
        return std::unexpected(std::string("corrupt"));
    };
    ASSERT_TRUE(write_file_atomic(path, "{\"v\":1}", {.keep_backup = true}));
    // The second write leaves version 2 in the main file and version 1 in the backup, so the bytes
    // returned tell which one was read.
    ASSERT_TRUE(write_file_atomic(path, "{\"v\":2}", {.keep_backup = true}));

    auto folder = open_folder(dir_, FolderMode::existing);
    ASSERT_TRUE(folder) << folder.error();
    const auto read_with_backup = [&](std::string_view name) {
        return read_file_with_backup_in(*folder, name, 1024, must_be_json_object);
    };
    const std::string name = path.filename().string();
    const fs::path backup = path.string() + ".bak";
    auto good = read_with_backup(name);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->source, FileSource::main);
    EXPECT_EQ(good->bytes, "{\"v\":2}");

    struct Corruption {
        const char* label;
        std::function<void()> apply;
    };
    // The second entry would satisfy the validator: it has both braces but is 2002 bytes long, so
    // only the cap of 1024 rejects it.
    const Corruption corruptions[] = {
        {"truncated", [&] { put(path, "{\"v\":"); }},
        {"over the cap", [&] { put(path, "{" + std::string(2000, ' ') + "}"); }},
        {"missing", [&] { fs::remove(path); }},
    };
    // The cases share the same files. Each read must put version 1 back in the main file, and the
    // backup must survive that, or the next case would have nothing to fall back on.
    for (const auto& c : corruptions) {
        c.apply();
        auto read = read_with_backup(name);
        ASSERT_TRUE(read) << c.label;
        EXPECT_EQ(read->source, FileSource::backup) << c.label;
        EXPECT_EQ(read->bytes, "{\"v\":1}") << c.label;
        EXPECT_EQ(slurp(path), "{\"v\":1}") << c.label << ": main file restored";
        EXPECT_EQ(slurp(backup), "{\"v\":1}") << c.label;
    }

    // Both bad: the main file's error.
    put(path, "x");
    // The backup fails the same validator, so there is nothing to restore from.
    put(backup, "y");
    auto both = read_with_backup(name);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind, FileReadError::Kind::invalid);
    EXPECT_EQ(both.error().message, "corrupt");

    // Neither exists.
    auto none = read_with_backup("absent.json");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, FileReadError::Kind::missing);
}

TEST_F(AtomicFileTest, AppendOpensOnlyARegularFileAtThePathItself) {
    const fs::path target = dir_ / "target";
    put(target, "kept");
    const fs::path link = dir_ / "link";
    fs::create_symlink(target, link);
    const fs::path dangling = dir_ / "dangling";
    // Opening this with creation allowed would make the missing target through the link; the check
    // after the loop shows that it does not.
    fs::create_symlink(dir_ / "made-through-a-link", dangling);
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* label;
        fs::path path;
    };
    const Case refused[] = {
        {"a link to a file", link},
        {"a dangling link", dangling},
        {"a FIFO, which opens at once for reading and writing", fifo},
        {"a folder", dir_},
    };
    for (const Case& c : refused) {
        auto file = open_file_for_append(c.path, 1024);
        ASSERT_FALSE(file) << c.label;
        EXPECT_EQ(file.error().kind, FileReadError::Kind::not_regular) << c.label;
        // The expected text comes from file_not_regular, so this checks that both use the same
        // message, not its wording.
        EXPECT_EQ(file.error().message, file_not_regular(c.path).message) << c.label;
    }
    EXPECT_EQ(slurp(target), "kept");
    EXPECT_FALSE(fs::exists(dir_ / "made-through-a-link"));

    // The file itself: opened as it is, each write at its end.
    auto file = open_file_for_append(target, 1024);
    ASSERT_TRUE(file);
    // No seek comes first: the byte lands after "kept" because the descriptor appends.
    ASSERT_EQ(::write(file->fd(), "+", 1), 1);
    EXPECT_EQ(slurp(target), "kept+");
}

}  // namespace
}  // namespace korvanta::core
