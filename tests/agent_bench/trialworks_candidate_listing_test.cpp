#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent_bench/trialworks_candidate_files.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench {
namespace {

namespace fs = std::filesystem;

void listing_put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool listing_link(const fs::path& path, const fs::path& target) {
    return test::make_odd_file(test::OddFile::link, path, target);
}

// The listing refuses a link as soon as it lists one, before the names are
// counted or a file is read: each link row would get another answer were the
// link taken as a file, the answer of the row after it (a regular file in its
// place). The four files hold placeholders: no row reaches their content
// rules.
TEST(CandidateSubmissionListing, ALinkIsRefusedWhenListedBeforeTheNamesAndTheReads) {
    const std::string not_utf8(8, '\xe9');
    struct Row {
        const char* name;
        std::function<bool(const fs::path& folder, const fs::path& outside)> change;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"a fifth entry, a link to a file",
         [](const fs::path& f, const fs::path& o) {
             return listing_put(o / "notes", "x"), listing_link(f / "notes", o / "notes");
         },
         std::string(candidate_msg::kEntryNotAllowed)},
        {"a fifth entry, a link to a folder",
         [](const fs::path& f, const fs::path& o) { return listing_link(f / "assets", o); },
         std::string(candidate_msg::kEntryNotAllowed)},
        {"a fifth entry, a dangling link",
         [](const fs::path& f, const fs::path& o) { return listing_link(f / "gone", o / "absent"); },
         std::string(candidate_msg::kEntryNotAllowed)},
        {"a fifth entry, a file",
         [](const fs::path& f, const fs::path&) { return listing_put(f / "notes", "x"), true; },
         std::string(candidate_msg::kTopology)},
        {"game.js a link to its own bytes, index.html read first and not UTF-8",
         [&](const fs::path& f, const fs::path& o) {
             listing_put(f / "index.html", not_utf8);
             fs::rename(f / "game.js", o / "game.js");
             return listing_link(f / "game.js", o / "game.js");
         },
         std::string(candidate_msg::kEntryNotAllowed)},
        {"index.html not UTF-8",
         [&](const fs::path& f, const fs::path&) { return listing_put(f / "index.html", not_utf8), true; },
         std::string(candidate_msg::kIndexUnreadable) + "contenu non UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir folder("kvh-listing");
        test::TempDir outside("kvh-listing-outside");
        for (std::string_view name : kCandidateSubmissionNames) listing_put(folder.path() / name, "placeholder");
        ASSERT_TRUE(row.change(folder.path(), outside.path()));
        const auto read = read_candidate_submission(folder.path());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, row.message);
        // Only what could not be read is the workspace's.
        EXPECT_EQ(read.error().kind == SubmissionFault::Kind::unreadable, row.message.contains("illisible: "));
    }
}

}  // namespace
}  // namespace korvanta::agent_bench
