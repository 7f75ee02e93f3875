/*
 * Checks the workflow graphs built from a pack and a catalog model, and their export as JSON files
 * below the downloads folder. The graph tests compare one pack with stored bytes, count how its
 * links are wired and diff it against a second pack. The export tests use temporary folders and
 * look at what is on disk after a success, a refusal, an earlier killed export or a folder swapped
 * midway. Tests of the request reader and of the command that takes its folder from the settings
 * close the file.
 */
#include "image/workflow_pack.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "image/model_library_env.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"

namespace korvanta::image {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, which the size and digest comparisons need. A file that
// cannot be opened reads as an empty string, so a missing fixture shows up as a mismatch.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns a reference into the list, so workflow_packs() must hand out storage that outlives the
// call. An unknown id throws and fails the test.
const WorkflowPack& pack(std::string_view id) {
    for (const auto& p : workflow_packs())
        if (p.id == id) return p;
    throw std::runtime_error("no pack");
}

TEST(WorkflowGraph, TheStarterPackMatchesItsGoldenBytes) {
    // The comparison is on text, so member order, the two-space indent and number formatting all
    // count. dump adds no final newline, so the fixture must not end in one.
    const std::string bytes =
        build_comfyui_workflow_graph(pack("starter_sd15_512"), *find_catalog_model("sd15_starter")).dump(2);
    EXPECT_EQ(bytes, read_text(fs::path(KVH_SOURCE_DIR) / "tests/fixtures/image/workflow-starter_sd15_512.json"));
}

TEST(WorkflowGraph, LinksAreWiredOnceEachAndThePacksDifferOnlyWhereTheyShould) {
    const nlohmann::json sd15 =
        build_comfyui_workflow_graph(pack("starter_sd15_512"), *find_catalog_model("sd15_starter"));
    const nlohmann::json sdxl = build_comfyui_workflow_graph(pack("quality_sdxl_1024"), *find_catalog_model("sdxl_base"));
    std::map<int, int> as_input, as_output;
    for (const auto& node : sd15["nodes"]) {
        for (const auto& in : node["inputs"]) ++as_input[in["link"].get<int>()];
        for (const auto& out : node["outputs"])
            for (const auto& link : out["links"]) ++as_output[link.get<int>()];
    }
    // Links 1 to 9 must each appear once among the inputs and once among the outputs. Reading an
    // absent id through operator[] gives 0, so an unwired link fails as 0 against 1.
    for (int id = 1; id <= 9; ++id) {
        EXPECT_EQ(as_input[id], 1) << id;
        EXPECT_EQ(as_output[id], 1) << id;
    }
    // The diff is a JSON Patch whose paths point at the changed places, such as
    // /nodes/3/widgets_values/1 for the second widget value of the fourth node. An added or
    // removed member would bring a path of its own, so the set below also holds the two graphs to
    // the same shape.
    const nlohmann::json diff = nlohmann::json::diff(sd15, sdxl);
    std::set<std::string> paths;
    for (const auto& op : diff) paths.insert(op["path"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{"/extra/korvanta/pack_id", "/extra/korvanta/required_model_id",
                                            "/extra/korvanta/required_model_filename",
                                            "/extra/korvanta/required_model_sha256", "/nodes/0/widgets_values/0",
                                            "/nodes/3/widgets_values/0", "/nodes/3/widgets_values/1",
                                            "/nodes/4/widgets_values/2"}));
    // 7.0 and 1.0 must be stored as floating-point numbers: integers would print as 7 and 1, and
    // the text would not be found.
    EXPECT_NE(sd15.dump().find("4242424242,\"fixed\",20,7.0,\"euler\",\"normal\",1.0"), std::string::npos);
}

TEST(WorkflowExport, WritesANewFileEachTimeAndNeverReplacesOne) {
    test::TempDir downloads;
    ImageWorkflowExportRequest request{"  starter_sd15_512 "};
    auto first = export_workflow_pack(downloads.path(), request);
    ASSERT_TRUE(first) << first.error();
    // Lets the clock move on between the exports. The names must differ while the content, and so
    // its digest, stays the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto second = export_workflow_pack(downloads.path(), request);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->filename, second->filename);
    EXPECT_EQ(first->content_sha256, second->content_sha256);
    const fs::path folder = downloads.path() / "Korvanta" / "ComfyUI-Workflows";
    const std::string bytes = read_text(folder / first->filename);
    EXPECT_EQ(bytes.size(), first->bytes_written);
    EXPECT_EQ(core::sha256_hex(bytes), first->content_sha256);
    EXPECT_EQ(bytes, read_text(folder / second->filename));
    EXPECT_TRUE(first->filename.starts_with("korvanta-starter_sd15_512-"));
    const auto doc = to_json(*first);
    EXPECT_EQ(doc["destination"], "downloads/Korvanta/ComfyUI-Workflows");
    EXPECT_EQ(doc.dump().find(downloads.path().string()), std::string::npos);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().extension() == ".json";
    EXPECT_EQ(files, 2u);

    // The id is matched exactly once outer spaces are trimmed: another case, an empty text or a
    // mere prefix is an unknown pack.
    for (const char* id : {"STARTER_SD15_512", "", "starter"})
        EXPECT_EQ(test::refusal_of(export_workflow_pack(downloads.path(), {id})), "Pack de workflow IA Image inconnu.")
            << id;
    // The folder cannot be made below a file.
    test_env::write_file(downloads.path() / "file", "x");
    EXPECT_EQ(test::refusal_of(export_workflow_pack(downloads.path() / "file", request)),
              "Impossible de créer le dossier d'export Korvanta. « ComfyUI-Workflows » est hors d'atteinte : un "
              "élément de son chemin n'est pas un dossier.");
}

// An export killed while it wrote left its temporary file, whose name no
// later export takes: the next export of the folder removes it once it has
// settled, and only it.
TEST(WorkflowExport, AnExportSweepsWhatAKilledOneLeft) {
    test::TempDir downloads;
    const fs::path folder = downloads.path() / "Korvanta" / "ComfyUI-Workflows";
    fs::create_directories(folder);
    const fs::path left = folder / ".korvanta-starter_sd15_512-1.json.tmp-0123456789abcdef";
    const fs::path fresh = folder / ".korvanta-starter_sd15_512-2.json.tmp-fedcba9876543210";
    test_env::write_file(left, "{");
    test_env::write_file(fresh, "{");
    // Age tells a leftover from the temporary file of an export that may still be running: the one
    // set back a minute goes, the one just written stays.
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    // Has the same ending but neither the leading dot nor an export's name, so the sweep must
    // leave it.
    test_env::write_file(folder / "notes.tmp-0123456789abcdef", "x");
    ASSERT_TRUE(export_workflow_pack(downloads.path(), {"starter_sd15_512"}).has_value());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(folder / "notes.tmp-0123456789abcdef"));
}

TEST(WorkflowExport, AFolderThatRefusesNewFilesLeavesNoFinalFile) {
    test::TempDir downloads;
    const fs::path folder = downloads.path() / "Korvanta" / "ComfyUI-Workflows";
    fs::create_directories(folder);
    test::FolderRefusingNewFiles refusing(folder);
    if (!refusing.ok()) GTEST_SKIP() << "the folder cannot refuse new files here";
    const std::string refused = test::refusal_of(export_workflow_pack(downloads.path(), {"quality_sdxl_1024"}));
    EXPECT_TRUE(refused.starts_with("Impossible de finaliser le workflow : « korvanta-quality_sdxl_1024-")) << refused;
    EXPECT_TRUE(refused.ends_with(".json » n'est pas accessible : permission refusée")) << refused;
    test::expect_no_english_system_text(refused);
    // is_empty also counts names that start with a dot, so a leftover temporary file would fail
    // this.
    EXPECT_TRUE(fs::is_empty(folder));
}

// The export folder swapped for a link right after its check: refused in
// French, and nothing written outside nor left behind.
TEST(WorkflowExport, AFolderSwappedForALinkAfterItsCheckGetsNothing) {
    test::TempDir root;
    const fs::path downloads = root.path() / "Downloads";
    const fs::path folder = downloads / "Korvanta" / "ComfyUI-Workflows";
    const fs::path outside = root.path() / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    // Must stand before the export starts, as the swap happens during it. swapped() is checked
    // below because without a swap the refusal would have another cause.
    test::SwapFolderAfterCheck swap(folder, outside);
    const std::string refused = test::refusal_of(export_workflow_pack(downloads, {"starter_sd15_512"}));
    EXPECT_TRUE(swap.swapped());
    EXPECT_EQ(refused, "Impossible de finaliser le workflow : « ComfyUI-Workflows » a été déplacé ou remplacé pendant "
                       "l'écriture");
    test::expect_no_english_system_text(refused);
    EXPECT_EQ(test::entries_under(outside), std::vector<std::string>{});
    EXPECT_EQ(test::entries_under(swap.swapped_path()), std::vector<std::string>{});
    EXPECT_EQ(test::temporaries_under(root.path()), std::vector<std::string>{});
}

TEST(WorkflowExport, TheRequestReaderTakesAnObjectOrAShortArray) {
    EXPECT_EQ(read_image_workflow_export_request(nlohmann::json::parse(R"({"pack_id":"x","y":1})"))->pack_id, "x");
    // A missing pack_id reads as an empty text, which the export then refuses as an unknown pack.
    // A value of the wrong type is refused by the reader itself.
    EXPECT_EQ(read_image_workflow_export_request(nlohmann::json::parse(R"({})"))->pack_id, "");
    EXPECT_EQ(read_image_workflow_export_request(nlohmann::json::parse(R"(["x"])"))->pack_id, "x");
    EXPECT_FALSE(read_image_workflow_export_request(nlohmann::json::parse(R"({"pack_id":1})")));
}

TEST(WorkflowExport, TheCommandNeedsADownloadsFolder) {
    test::TempDir downloads;
    ModelLibrarySettings settings;
    // A relative path would resolve against the working directory of the process, so it is refused
    // as no downloads folder at all.
    settings.downloads_folder = fs::path("relative");
    EXPECT_EQ(test::refusal_of(export_comfyui_workflow_pack({"starter_sd15_512"}, settings)),
              "Dossier Téléchargements indisponible.");
    settings.downloads_folder = downloads.path();
    EXPECT_TRUE(export_comfyui_workflow_pack({"starter_sd15_512"}, settings));
}

}  // namespace
}  // namespace korvanta::image
