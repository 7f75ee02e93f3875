/*
 * Checks where the application's folders are looked for and how they are made on disk. The
 * environment gives the default paths, an override replaces them, and ensure_dir,
 * ensure_dir_within and make_app_data_dir then create the folders. Each test builds a throwaway
 * tree, makes the calls, and compares both the returned error text and the file system with what
 * is expected. Variables, overrides and the umask belong to the whole process, so a test that
 * changes an override or the umask puts it back itself.
 */
#include "support/test_support.hpp"
#include "core/app_paths.hpp"
#include "core/small_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

using SavedEnv = korvanta::test::SavedEnv;

TEST(AppPaths, FoldersAndOverrides) {
    SavedEnv home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    // The process id keeps runs side by side apart, and the removal clears what an earlier run
    // with the same id may have left.
    auto base = fs::temp_directory_path() / ("kvh-paths-" + std::to_string(::getpid()));
    fs::remove_all(base);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("HOME", (base / "home").c_str(), 1);

    EXPECT_EQ(app_data_dir(), base / "data" / "example.korvanta.vovazhelmora");
    EXPECT_EQ(downloads_export_dir(), base / "home" / "Downloads" / "Korvanta Vovaz Helmora");
    // The tree was removed above and setenv creates nothing, so a folder found here could only
    // come from the two getters.
    EXPECT_FALSE(fs::exists(base)) << "reading a path created a folder";

    // An override is returned as it is: neither the identifier nor the display name is added to
    // it.
    set_app_data_dir_override(base / "override");
    set_downloads_export_dir_override(base / "exports");
    EXPECT_EQ(app_data_dir(), base / "override");
    EXPECT_EQ(downloads_export_dir(), base / "exports");
    // nullopt brings back the path derived from the environment. It also keeps the override from
    // reaching tests that run later in the same process.
    set_app_data_dir_override(std::nullopt);
    set_downloads_export_dir_override(std::nullopt);
    EXPECT_EQ(app_data_dir(), base / "data" / "example.korvanta.vovazhelmora");

    ASSERT_TRUE(ensure_dir(base / "a" / "b"));
    // Asking again for a folder that exists is a success, not an error.
    ASSERT_TRUE(ensure_dir(base / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(base / "a" / "b"));
    std::ofstream(base / "file") << "x";
    // Below a file, the error names the requested folder, "sub", and blames its path. When the
    // file itself is requested, the error names the file.
    auto under_file = ensure_dir(base / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "« sub » est hors d'atteinte : un élément de son chemin n'est pas un dossier");
    auto on_file = ensure_dir(base / "file");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error(), "« file » n'est pas un dossier ordinaire (lien, fichier ou périphérique)");
    // Outside the data folder a link to a folder is a folder.
    fs::create_directories(base / "elsewhere");
    fs::create_symlink(base / "elsewhere", base / "downloads");
    EXPECT_TRUE(ensure_dir(base / "downloads" / "Korvanta"));
    EXPECT_TRUE(fs::is_directory(base / "elsewhere" / "Korvanta"));
    fs::remove_all(base);
}

// Inside the data folder a link, a file or a device at any level is refused
// by name and nothing is made through it; the data folder itself may be a
// link.
TEST(AppPaths, FoldersOfTheDataFolderAreMadeWithoutFollowingALink) {
    korvanta::test::TempDir root("kvh-data-folders");
    const fs::path outside = root.path() / "outside";
    const fs::path data = root.path() / "data";
    fs::create_directories(outside / "inner");
    fs::create_directories(root.path() / "real-data");
    fs::create_symlink(root.path() / "real-data", data);
    // Directory iteration has no fixed order, so the names are sorted to let two listings be
    // compared.
    const auto outside_names = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) names.push_back(entry.path().string());
        std::ranges::sort(names);
        return names;
    };
    const auto before = outside_names();
    const fs::path fifo = data / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(outside, data / "link");
    // The target is never created, so its presence at the end would show that a folder was made
    // through the link.
    fs::create_symlink(root.path() / "missing", data / "dangling");
    std::ofstream(data / "file") << "x";
    fs::create_directories(data / "plain");
    fs::create_symlink(outside / "inner", data / "plain" / "deep");

    struct Case {
        const char* name;
        fs::path dir;
        std::string error;  // empty: made
    };
    const std::string not_plain = " n'est pas un dossier ordinaire (lien, fichier ou périphérique)";
    // The element named is the first one that is not a plain folder, not the last one asked for:
    // data/plain/deep/x passes "plain", stops at the link "deep" and never reaches "x". The
    // trailing separator matters because the system resolves "link/" to the folder behind the
    // link, which would hide the link itself.
    for (const Case& c : std::vector<Case>{
             {"the data folder, a link", data, ""},
             {"new levels", data / "a" / "b" / "c", ""},
             {"an existing folder", data / "plain", ""},
             {"a link to a folder", data / "link", "« link »" + not_plain},
             {"a folder under a link", data / "link" / "exports", "« link »" + not_plain},
             {"a link deeper down", data / "plain" / "deep" / "x", "« deep »" + not_plain},
             {"a dangling link", data / "dangling" / "x", "« dangling »" + not_plain},
             {"a file", data / "file", "« file »" + not_plain},
             {"a FIFO", data / "fifo", "« fifo »" + not_plain},
             {"a trailing separator", data / "link" / "", "« link »" + not_plain},
         }) {
        SCOPED_TRACE(c.name);
        // Both ways in must agree: the first pass hands the data folder to ensure_dir_within, the
        // second lets ensure_dir learn it from the override.
        for (bool through_override : {false, true}) {
            if (through_override) set_app_data_dir_override(data);
            const auto made = through_override ? ensure_dir(c.dir) : ensure_dir_within(data, c.dir);
            // Cleared before the checks, because a failing ASSERT leaves the test at once and
            // would leave the override set.
            set_app_data_dir_override(std::nullopt);
            if (c.error.empty()) {
                EXPECT_TRUE(made) << made.error();
                // symlink_status does not follow links, so a link at the end of the path would
                // fail here. The data folder is exempt since it is a link in this test.
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.dir)) || c.dir == data);
            } else {
                ASSERT_FALSE(made);
                EXPECT_EQ(made.error(), c.error);
            }
        }
    }
    // One listing after all the cases is enough: an "exports" or "x" made through a link would
    // stay there and show up.
    EXPECT_EQ(outside_names(), before);
    EXPECT_FALSE(korvanta::test::exists_no_follow(root.path() / "missing"));

    // The data folder itself is never named.
    const fs::path plain = root.path() / "plain-file";
    std::ofstream(plain) << "x";
    auto refused = ensure_dir_within(plain, plain / "parlavel");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "le dossier de données" + not_plain);
    // with_reason joins the two sentences, raises the first letter of the reason ("le" becomes
    // "Le") and adds the final full stop.
    EXPECT_EQ(with_reason("Creation du dossier Parlavel impossible.", refused.error()),
              "Creation du dossier Parlavel impossible. Le dossier de données" + not_plain + ".");
}

// The data folder holds tokens and keys: made 0700, as are the missing
// folders above it, whatever the umask lets through. What is already there
// (a folder the person made, a link to one) keeps its mode.
TEST(AppPaths, TheDataFolderIsMadePrivate) {
    SavedEnv home("HOME"), data_home("XDG_DATA_HOME");
    // With 022 a folder asked for as 0777 ends up 0755 and a file asked for as 0666 ends up 0644.
    // The modes in the table rest on this, whatever umask the test run started with.
    const mode_t umask_before = ::umask(022);
    // stat follows links, so for a linked data folder this is the mode of the folder behind it. A
    // path that cannot be read gives 0, which matches no expected mode.
    const auto mode_of = [](const fs::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    struct Case {
        const char* name;
        // Sets up what is already on disk; it runs after the paths are chosen and before the first
        // make_app_data_dir.
        std::function<void(const fs::path& share, const fs::path& data)> before;
        mode_t share_mode;  // XDG_DATA_HOME's, after
        mode_t data_mode;   // the data folder's, after
        std::string error;  // empty: made or kept
    };
    const std::string not_plain =
        "le dossier de données n'est pas un dossier ordinaire (lien, fichier ou périphérique)";
    const Case cases[] = {
        {"nothing there", [](const fs::path&, const fs::path&) {}, 0700, 0700, ""},
        {"XDG_DATA_HOME there", [](const fs::path& share, const fs::path&) { fs::create_directories(share); }, 0755,
         0700, ""},
        {"a data folder the person made",
         [](const fs::path&, const fs::path& data) {
             fs::create_directories(data);
             fs::permissions(data, fs::perms(0755));
         },
         0755, 0755, ""},
        {"a data folder that is a link",
         [](const fs::path& share, const fs::path& data) {
             fs::create_directories(share.parent_path() / "elsewhere");
             fs::create_directories(share);
             fs::create_directory_symlink(share.parent_path() / "elsewhere", data);
         },
         0755, 0755, ""},
        {"a file where the data folder goes",
         [](const fs::path& share, const fs::path& data) {
             fs::create_directories(share);
             std::ofstream(data) << "x";
         },
         0755, 0644, not_plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvanta::test::TempDir root("kvh-data-private");
        const fs::path share = root.path() / "home" / ".local" / "share";
        const fs::path data = share / std::string(kAppIdentifier);
        ::setenv("HOME", (root.path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", share.c_str(), 1);
        c.before(share, data);
        const auto made = make_app_data_dir();
        // Success is turned into an empty string so that one comparison covers both outcomes.
        EXPECT_EQ(made ? std::string() : made.error(), c.error);
        EXPECT_EQ(mode_of(share), c.share_mode);
        EXPECT_EQ(mode_of(data), c.data_mode);
        // Only the case that starts with nothing expects 0700 here, and there the parent was
        // missing too and must be just as private.
        if (c.share_mode == 0700) {
            EXPECT_EQ(mode_of(share.parent_path()), 0700u) << "the missing ~/.local";
        }
        // A second call keeps what the first made.
        EXPECT_EQ(make_app_data_dir().has_value(), c.error.empty());
        EXPECT_EQ(mode_of(data), c.data_mode);
    }
    ::umask(umask_before);
}

}  // namespace
}  // namespace korvanta::core
