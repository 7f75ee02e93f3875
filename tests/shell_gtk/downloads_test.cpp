#include "shell/gtk/downloads.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvanta::shell {
namespace {

TEST(DownloadName, KeepsTheBareNameThePageGave) {
    struct Case {
        const char* suggested;
        const char* name;
    };
    const Case cases[] = {
        {"releve-mesure-20261216-011500.json", "releve-mesure-20261216-011500.json"},
        {"Historique local.md", "Historique local.md"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\note.md", "note.md"},
        {"dossier/", "telechargement"},
        {"  espace.txt  ", "espace.txt"},
        {"ligne\nsuivante.md", "lignesuivante.md"},
        {"..", "telechargement"},
        {".", "telechargement"},
        {"", "telechargement"},
    };
    for (const Case& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadName, AddsASuffixWhileTheNameIsTaken) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string chosen;
    };
    const Case cases[] = {
        {"releve.json", {}, "releve.json"},
        {"releve.json", {"releve.json"}, "releve (1).json"},
        {"releve.json", {"releve.json", "releve (1).json"}, "releve (2).json"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {".bashrc", {".bashrc"}, ".bashrc (1)"},
        {"LISEZMOI", {"LISEZMOI"}, "LISEZMOI (1)"},
    };
    for (const Case& c : cases) {
        const auto taken = [&](const std::filesystem::path& path) {
            return c.taken.contains(path.filename().string());
        };
        const auto path = free_download_path("/dl", c.name, taken);
        ASSERT_TRUE(path.has_value()) << c.name;
        EXPECT_EQ(*path, std::filesystem::path("/dl") / c.chosen) << c.name;
    }
    EXPECT_FALSE(free_download_path("/dl", "x.md", [](const std::filesystem::path&) { return true; }).has_value());
}

TEST(DownloadName, TakesOnlyBlobsOfTheAppOrigin) {
    struct Case {
        const char* uri;
        bool blob;
    };
    const Case cases[] = {
        {"blob:korvanta://app/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", true},
        {"BLOB:korvanta://app/x", true},
        {"blob:https://korvanta.example/x", false},
        {"blob:korvanta://evil/x", false},
        {"blob:", false},
        {"korvanta://app/index.html", false},
        {"data:text/plain,hi", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_app_blob_uri(c.uri), c.blob) << c.uri;
}

}  // namespace
}  // namespace korvanta::shell
