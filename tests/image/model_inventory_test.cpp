/*
 * Runs inspect_model_inventory over real files in a temporary profile and checks what it lists,
 * skips, counts and matches with the catalogue. The walk covers five category folders, goes at
 * most two folders deep, does not follow links and stops at 512 items. Each listed item feeds its
 * category's totals, while a catalogue model is recognised by exact name and compared by size. The
 * truncated flag tells a reader that the list may be incomplete.
 */
#include "image/model_inventory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/model_library_env.hpp"

namespace korvanta::image {
namespace {

namespace fs = std::filesystem;
using test_env::ModelLibraryEnv;
using test_env::write_file;

// Flattens the items to category:name in inventory order, so that one comparison checks content
// and sorting together.
std::vector<std::string> names(const ModelInventory& inv) {
    std::vector<std::string> out;
    for (const auto& item : inv.items) out.push_back(item.category + ":" + item.name);
    return out;
}

TEST(ModelInventory, WithoutConfigurationEverythingIsUnknown) {
    ModelLibraryEnv env;
    // The constructor of env has written a valid config, which has to go first.
    fs::remove(env.root() / "ComfyUI" / "config.json");
    const auto doc = to_json(inspect_model_inventory(env.settings()));
    EXPECT_EQ(doc["status"], "config_not_found");
    EXPECT_FALSE(doc["store"]["detected"].get<bool>());
    EXPECT_TRUE(doc["store"]["platform_supported"].get<bool>());
    // All five categories are present with zeros even when nothing was walked. Their order differs
    // from that of a completed walk, where loras is at index 2 and vae at 4, so look a category up
    // by id and not by position.
    EXPECT_EQ(doc["categories"].dump(),
              R"([{"id":"checkpoints","count":0,"total_size_bytes":0},{"id":"loras","count":0,"total_size_bytes":0},)"
              R"({"id":"vae","count":0,"total_size_bytes":0},{"id":"controlnet","count":0,"total_size_bytes":0},)"
              R"({"id":"upscale_models","count":0,"total_size_bytes":0}])");
    EXPECT_TRUE(doc["items"].empty());
    ASSERT_EQ(doc["catalog_models"].size(), 2u);
    EXPECT_EQ(doc["catalog_models"][1]["status"], "unknown");
    EXPECT_FALSE(doc["truncated"].get<bool>());
    EXPECT_EQ(doc["boundaries"].dump(),
              R"({"model_directories_only":true,"symlinks_followed":false,"personal_images_read":false,)"
              R"("workflows_read":false,"file_contents_read":false,"absolute_paths_exposed":false,)"
              R"("max_items":512,"max_depth":2})");
}

TEST(ModelInventory, ListsModelFilesByNameAndSizeWithoutLinksOrDeepFolders) {
    ModelLibraryEnv env;
    const fs::path models = env.base() / "models";
    fs::create_directories(env.checkpoints());
    // French uses the singular for 0 as well as 1, so both summaries say fichier. The plural is
    // checked further down with 8 files.
    EXPECT_EQ(inspect_model_inventory(env.settings()).summary,
              "0 fichier de modèle inventorié dans cinq catégories bornées.");
    write_file(env.final_file(), env.content());
    EXPECT_EQ(inspect_model_inventory(env.settings()).summary,
              "1 fichier de modèle inventorié dans cinq catégories bornées.");

    // Differs from the catalogue file only in case, so the test needs a case-sensitive file
    // system. It is listed, but must not be taken for the catalogue model.
    write_file(env.checkpoints() / "V1-5-PRUNED-EMAONLY.safetensors", "x");
    fs::create_directories(env.checkpoints() / "sub");
    // Right name and right content, but in a subfolder: the item is named sub/ plus the file name
    // and so does not match the catalogue.
    write_file(env.checkpoints() / "sub" / env.model().filename, env.content());
    write_file(env.checkpoints() / "sd_xl_base_1.0.safetensors", "short");  // the second model, wrong size
    write_file(env.partial_file(), "partial");
    // The last two names have no usable extension: a leading dot alone starts a hidden name, and a
    // final dot is followed by nothing.
    for (const char* skipped : {"notes.txt", "model.gguf", "preview.png", "noext", ".safetensors", "b."})
        write_file(env.checkpoints() / skipped, "x");
    // Folders a and b are the two permitted levels. The file in c is left out, and meeting that
    // folder is what sets the truncated flag.
    fs::create_directories(models / "loras" / "a" / "b" / "c");
    write_file(models / "loras" / "a" / "b" / "model.safetensors", "12345");
    write_file(models / "loras" / "a" / "b" / "c" / "deep.safetensors", "x");
    write_file(models / "loras" / "bmodel.PTH", "xy");
    write_file(models / "loras" / "Amodel.ckpt", "xyz");
    // Listed under its trimmed name, spaced.pt.
    write_file(models / "loras" / " spaced.pt ", "x");
    write_file(models / "loras" / "ctl\x01.pt", "x");
    // The bytes C2 85 are the UTF-8 form of the control character U+0085, so a check for codes
    // below 32 alone would let this name through.
    write_file(models / "loras" / "c1\xc2\x85.pt", "x");
    // With its extension the name has 164 characters and is dropped for its length.
    write_file(models / "loras" / (std::string(161, 'n') + ".pt"), "x");
    // Links: a linked folder and a linked file are neither listed nor entered.
    const fs::path outside = env.root() / "outside";
    fs::create_directories(outside);
    write_file(outside / "elsewhere.safetensors", "x");
    fs::create_directory_symlink(outside, models / "loras" / "junction");
    fs::create_symlink(outside / "elsewhere.safetensors", models / "loras" / "linked.safetensors");
    fs::create_directory_symlink(outside, models / "vae");

    const ModelInventory inv = inspect_model_inventory(env.settings());
    std::vector<std::string> listed = names(inv);
    // The two names equal without case keep the listing's order: either way.
    if (listed.size() > 3 && listed[2] > listed[3]) std::swap(listed[2], listed[3]);
    // Sorted by category, then by name without regard to case: Amodel comes before bmodel, and
    // a/b/model before both because a slash sorts below letters.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "checkpoints:sd_xl_base_1.0.safetensors",
                          "checkpoints:sub/v1-5-pruned-emaonly.safetensors",
                          "checkpoints:V1-5-PRUNED-EMAONLY.safetensors",
                          "checkpoints:v1-5-pruned-emaonly.safetensors",
                          "loras:a/b/model.safetensors",
                          "loras:Amodel.ckpt",
                          "loras:bmodel.PTH",
                          "loras:spaced.pt",
                      }));
    EXPECT_TRUE(inv.truncated);  // loras/a/b/c is a third level
    for (const auto& item : inv.items) {
        const bool catalogue_file = item.category == "checkpoints" && item.name == env.model().filename;
        // Compares two truth values: the item must carry this id exactly when it is the catalogue
        // file at the top of checkpoints. The copy in sub and the upper-case twin must not.
        EXPECT_EQ(item.catalog_model_id == std::optional<std::string>("sd15_starter"), catalogue_file) << item.name;
    }
    EXPECT_EQ(inv.catalog_models[0].status, "detected_size_match");
    EXPECT_EQ(inv.catalog_models[1].status, "detected_size_mismatch");
    EXPECT_EQ(inv.summary, "8 fichiers de modèle inventoriés dans cinq catégories bornées.");
    const auto doc = to_json(inv);
    EXPECT_EQ(doc["categories"][0]["id"], "checkpoints");
    EXPECT_EQ(doc["categories"][0]["count"], 4);
    EXPECT_EQ(doc["categories"][2]["id"], "loras");
    // The sizes of a/b/model, Amodel, bmodel and spaced add up to 11 bytes. Skipped files must not
    // count.
    EXPECT_EQ(doc["categories"][2]["total_size_bytes"], 5 + 3 + 2 + 1);
    EXPECT_EQ(doc["categories"][4]["id"], "vae");
    EXPECT_EQ(doc.dump().find(env.root().string()), std::string::npos);

    // A checkpoints folder that is itself a link is not entered.
    fs::rename(env.checkpoints(), env.root() / "real-checkpoints");
    fs::create_directory_symlink(env.root() / "real-checkpoints", env.checkpoints());
    // The files still exist behind the link, so a walk that followed it would put a checkpoints
    // item first.
    EXPECT_EQ(names(inspect_model_inventory(env.settings())).front(), "loras:a/b/model.safetensors");
}

TEST(ModelInventory, StopsAt512ItemsAndSkipsTheLaterCategories) {
    ModelLibraryEnv env;
    const fs::path models = env.base() / "models";
    fs::create_directories(env.checkpoints());
    fs::create_directories(models / "vae");
    write_file(models / "vae" / "v.safetensors", "x");
    for (int i = 0; i < 600; ++i) {
        char name[32];
        // Three padded digits make text order equal number order, which lets the test name the
        // last item kept, m511.
        std::snprintf(name, sizeof name, "m%03d.safetensors", i);
        write_file(env.checkpoints() / name, "");
    }
    ModelInventory inv = inspect_model_inventory(env.settings());
    EXPECT_EQ(inv.items.size(), 512u);
    EXPECT_TRUE(inv.truncated);
    EXPECT_EQ(inv.items.back().name, "m511.safetensors");
    EXPECT_EQ(inv.categories[4].count, 0u);  // vae never walked

    for (int i = 512; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%03d.safetensors", i);
        fs::remove(env.checkpoints() / name);
    }
    // Nothing is left beyond the 512 files, so the flag checked below reports that the limit was
    // reached, not that something was missed.
    fs::remove(models / "vae" / "v.safetensors");
    inv = inspect_model_inventory(env.settings());
    EXPECT_EQ(inv.items.size(), 512u);
    EXPECT_TRUE(inv.truncated);  // exactly 512 also stops the walk
}

TEST(ModelInventory, SizesPast4GiBAreKept) {
    ModelLibraryEnv env;
    fs::create_directories(env.checkpoints());
    const fs::path sdxl = env.checkpoints() / "sd_xl_base_1.0.safetensors";
    write_file(sdxl, "");
    // Sets the length without writing the data. In 32 bits the size would shrink to 6938078334 -
    // 4294967296 = 2643111038.
    ASSERT_EQ(::truncate(sdxl.c_str(), 6938078334LL), 0);
    const ModelInventory inv = inspect_model_inventory(env.settings());
    ASSERT_EQ(inv.items.size(), 1u);
    EXPECT_EQ(inv.items[0].size_bytes, 6938078334ULL);
    // Only the first catalogue entry is replaced by env; the second keeps its pinned size, which
    // this file matches.
    EXPECT_EQ(inv.catalog_models[1].status, "detected_size_match");
}

}  // namespace
}  // namespace korvanta::image
