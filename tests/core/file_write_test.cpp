/*
 * Exercises write_new_file and write_all_bytes on real files and a real pipe, checking both the
 * returned error and what is left on disk. Each file test works in its own temporary folder. The
 * file size limit is lowered only in a child process, since it would hold for every later test of
 * this one.
 */
#include "core/file_write.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

TEST(FileWrite, NewFileIsWrittenWholeWithItsMode) {
    test::TempDir dir("kvh-file-write");
    const fs::path path = dir.file("note.txt");
    const std::string text(200'000, 'n');
    ASSERT_TRUE(write_new_file(path, text, 0600).has_value());
    EXPECT_EQ(test::file_text(path), text);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileWrite, NothingIsReplacedNorWrittenThroughALink) {
    test::TempDir dir("kvh-file-write");
    const fs::path kept = dir.file("kept.txt");
    ASSERT_TRUE(write_new_file(kept, "first", 0644).has_value());
    const fs::path link = dir.file("link.txt");
    fs::create_symlink(kept, link);
    const fs::path dangling = dir.file("dangling.txt");
    fs::create_symlink(dir.file("nowhere.txt"), dangling);
    // The dangling link matters on its own: a plain creating open would follow it and make
    // nowhere.txt.
    for (const fs::path& target : {kept, link, dangling}) {
        auto written = write_new_file(target, "second", 0644);
        ASSERT_FALSE(written.has_value()) << target;
        EXPECT_EQ(written.error().step, NewFileFault::Step::create) << target;
    }
    EXPECT_EQ(test::file_text(kept), "first");
    EXPECT_FALSE(fs::exists(dir.file("nowhere.txt")));
}

// In a child past a 16-byte file size limit: the write fails after the
// creation, says so in French, and the new file is gone.
bool write_past_the_size_limit_fails_and_leaves_nothing(const fs::path& path) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are 16, so the 64 bytes cannot fit. SIGXFSZ must be ignored
    // first, or its default action would end the process before write could return EFBIG.
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    auto written = write_new_file(path, std::string(64, 'x'));
    return !written && written.error().step == NewFileFault::Step::write && written.error().error == EFBIG &&
           !new_file_fault_text(written.error()).empty() && !test::exists_no_follow(path);
}

TEST(FileWrite, AFailedNewFileTellsItsStepAndIsRemovedAfterItsCreation) {
    test::TempDir dir("kvh-file-write");
    ASSERT_TRUE(write_new_file(dir.file("input"), "seed").has_value());
    auto again = write_new_file(dir.file("input"), "other");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().step, NewFileFault::Step::create);
    EXPECT_EQ(again.error().error, EEXIST);
    EXPECT_EQ(test::file_text(dir.file("input")), "seed");
    const fs::path big = dir.file("big");
    // The child turns the helper's true into exit code 0; the parent then looks at the folder
    // itself.
    EXPECT_EXIT(std::exit(write_past_the_size_limit_fails_and_leaves_nothing(big) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(test::exists_no_follow(big));
}

TEST(FileWrite, AFailedWriteGivesItsErrno) {
    // A pipe whose reader is gone refuses the write.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored the write returns EPIPE instead of ending the process.
    auto failed = write_all_bytes(fds[1], "lost");
    ::close(fds[1]);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), EPIPE);
}

// A reader looking while a large new file is written finds nothing at its
// name or the whole file, never a part of it; no temporary file stays.
TEST(FileWrite, ANewFileIsNeverFoundHalfWritten) {
    test::TempDir dir("kvh-file-write");
    const std::string bytes(8 * 1024 * 1024, 'x');
    for (int round = 0; round < 4; ++round) {
        // A fresh name each round, because an existing one would be refused.
        const fs::path path = dir.path() / ("export-" + std::to_string(round) + ".json");
        std::atomic<bool> done{false};
        std::atomic<int> partial{0};
        std::thread reader([&] {
            while (!done) {
                std::error_code ec;
                // While the name is absent ec is set and the look is not counted; a size of
                // 4194304 instead of 8388608 would be.
                const auto size = fs::file_size(path, ec);
                if (!ec && size != bytes.size()) ++partial;
            }
        });
        // EXPECT rather than ASSERT: returning here would destroy a joinable thread, which calls
        // std::terminate.
        EXPECT_TRUE(write_new_file(path, bytes).has_value());
        done = true;
        // Joined before partial is read, so no look is still under way.
        reader.join();
        EXPECT_EQ(partial, 0);
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace korvanta::core
