/*
 * Runs rename_no_replace against four states of the target path and checks both ends of the move
 * afterwards. Each case has its own pair of names in a temp folder marked with the process id, so
 * neither another case nor a parallel run can occupy a target.
 */
#include "platform/rename.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/expect_answer.hpp"

namespace korvanta::platform {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened reads as an empty string, so a missing file fails the text
// comparisons below.
std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RenameNoReplace, MovesOnlyWhenNothingIsAtTheTarget) {
    const fs::path dir = fs::temp_directory_path() / ("kvh-rename-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* name;
        void (*make_target)(const fs::path& target);
        bool moves;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"file", [](const fs::path& t) { std::ofstream(t) << "kept"; }, false},
        {"folder", [](const fs::path& t) { fs::create_directory(t); }, false},
        {"dangling link", [](const fs::path& t) { fs::create_symlink(t.parent_path() / "nowhere", t); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path from = dir / (std::string(c.name) + ".from");
        const fs::path to = dir / (std::string(c.name) + ".to");
        std::ofstream(from) << "moved";
        c.make_target(to);
        auto done = rename_no_replace(from, to);
        EXPECT_EQ(done.has_value(), c.moves);
        if (c.moves) {
            EXPECT_EQ(file_text(to), "moved");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(test::refusal_of(done), "File exists");
            EXPECT_EQ(file_text(from), "moved");
            // The link's target must stay absent: a rename that wrote through the dangling link
            // would have created it.
            EXPECT_FALSE(fs::exists(dir / "nowhere"));
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvanta::platform
