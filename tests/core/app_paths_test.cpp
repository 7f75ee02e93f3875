#include "support/test_support.hpp"
#include "core/app_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

using SavedEnv = korvanta::test::SavedEnv;

TEST(AppPaths, FoldersAndOverrides) {
    SavedEnv home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    auto base = fs::temp_directory_path() / ("kvh-paths-" + std::to_string(::getpid()));
    fs::remove_all(base);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("HOME", (base / "home").c_str(), 1);

    EXPECT_EQ(app_data_dir(), base / "data" / "example.korvanta.vovazhelmora");
    EXPECT_EQ(downloads_export_dir(), base / "home" / "Downloads" / "Korvanta Vovaz Helmora");
    EXPECT_FALSE(fs::exists(base)) << "reading a path created a folder";

    set_app_data_dir_override(base / "override");
    set_downloads_export_dir_override(base / "exports");
    EXPECT_EQ(app_data_dir(), base / "override");
    EXPECT_EQ(downloads_export_dir(), base / "exports");
    set_app_data_dir_override(std::nullopt);
    set_downloads_export_dir_override(std::nullopt);
    EXPECT_EQ(app_data_dir(), base / "data" / "example.korvanta.vovazhelmora");

    ASSERT_TRUE(ensure_dir(base / "a" / "b"));
    ASSERT_TRUE(ensure_dir(base / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(base / "a" / "b"));
    std::ofstream(base / "file") << "x";
    auto under_file = ensure_dir(base / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Not a directory");
    EXPECT_FALSE(ensure_dir(base / "file"));
    fs::remove_all(base);
}

}  // namespace
}  // namespace korvanta::core
