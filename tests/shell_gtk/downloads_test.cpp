/*
 * Checks how a file offered by the page reaches the download folder: the suggested name is cut to
 * a bare file name, a free path is chosen for it, and the bytes are written there. The first tests
 * take the naming steps and the blob origin check alone, without touching the disk. The last one
 * runs save_page_file on a real temporary folder, where each save sees the files left by those
 * before it, so the order of its table matters.
 */
#include "shell/gtk/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/test_support.hpp"

namespace korvanta::shell {
namespace {

TEST(DownloadName, KeepsTheBareNameThePageGave) {
    struct Case {
        const char* suggested;
        const char* name;
    };
    // Both slash and backslash end a folder part, so a name cannot lead out of the folder. Outer
    // spaces and the line break are dropped. When nothing usable is left, as with dossier/ or two
    // dots, the name falls back to telechargement.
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
    // The number goes before the last dot only, hence archive.tar (1).gz. A leading dot does not
    // start an extension, so .bashrc gets its suffix at the end.
    const Case cases[] = {
        {"releve.json", {}, "releve.json"},
        {"releve.json", {"releve.json"}, "releve (1).json"},
        {"releve.json", {"releve.json", "releve (1).json"}, "releve (2).json"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {".bashrc", {".bashrc"}, ".bashrc (1)"},
        {"LISEZMOI", {"LISEZMOI"}, "LISEZMOI (1)"},
    };
    for (const Case& c : cases) {
        // Stands in for the disk: the path counts as taken when its last part is in the case's
        // set.
        const auto taken = [&](const std::filesystem::path& path) {
            return c.taken.contains(path.filename().string());
        };
        const auto path = free_download_path("/dl", c.name, taken);
        ASSERT_TRUE(path.has_value()) << c.name;
        EXPECT_EQ(*path, std::filesystem::path("/dl") / c.chosen) << c.name;
    }
    // With every candidate taken, the search must give up and return no path instead of running
    // forever.
    EXPECT_FALSE(free_download_path("/dl", "x.md", [](const std::filesystem::path&) { return true; }).has_value());
}

TEST(DownloadName, TakesOnlyBlobsOfTheAppOrigin) {
    struct Case {
        const char* uri;
        bool blob;
    };
    // The origin inside the blob address decides, not the blob scheme alone. The scheme may be in
    // capitals; an address of the app that is not a blob is refused.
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

// Binary mode keeps the bytes as they are. A file that cannot be opened also reads as empty, so
// for the empty save it is the folder listing below that proves the file exists.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Files saved one after another land whole, byte for byte, each under its own
// name; nothing already there is replaced, not even a dangling link; no
// temporary file stays.
TEST(PageFile, LandsWholeWithoutReplacingAnything) {
    test::TempDir dir("kvh-page-file");
    const std::filesystem::path folder = dir.path() / "Téléchargements";
    const std::string record = "{\n  \"temperature\": 0.0\n}\n";
    // The explicit length carries the string past its zero byte; built from the pointer alone, it
    // would end after three bytes.
    const std::string odd("\xef\xbb\xbf\0\xff# fin", 9);
    struct Save {
        const char* suggested;
        std::string bytes;
        const char* landed;
    };
    const Save saves[] = {
        {"releve.json", record, "releve.json"},
        {"releve.md", "# Relevé\n", "releve.md"},
        {"releve.json", "deuxième", "releve (1).json"},
        {"../../évasion.md", odd, "évasion.md"},
        {"lien.txt", "", "lien (1).txt"},
    };
    std::filesystem::create_directories(folder);
    // The link's target does not exist, so a check that follows links would call the name free.
    // The save must still move on to lien (1).txt.
    std::filesystem::create_symlink(dir.path() / "absent", folder / "lien.txt");
    for (const Save& save : saves) {
        auto landed = save_page_file(folder, save.suggested, save.bytes);
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // when there is no value.
        ASSERT_TRUE(landed.has_value()) << save.suggested << ": " << landed.error();
        EXPECT_EQ(*landed, folder / save.landed);
        EXPECT_EQ(file_bytes(*landed), save.bytes) << save.landed;
    }
    EXPECT_EQ(file_bytes(folder / "releve.json"), record);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "lien.txt"));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    // Comparing the whole set also catches any extra file left behind by a save.
    EXPECT_EQ(names, (std::set<std::string>{"releve.json", "releve.md", "releve (1).json", "évasion.md", "lien.txt",
                                            "lien (1).txt"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "évasion.md"));

    // A folder that cannot be made: the system's text, nothing written.
    std::ofstream(dir.path() / "fichier") << "x";
    // The parent is a regular file, so no folder can be created under it.
    auto refused = save_page_file(dir.path() / "fichier" / "Downloads", "a.md", "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace korvanta::shell
