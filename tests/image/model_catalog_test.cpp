/*
 * Checks the pinned model catalogue from three sides: the JSON document handed out, the lookup of
 * a model by id, and the reader that turns request JSON into an id. The reader accepts a request
 * without an id and returns an empty string, and the lookup refuses that string, so a missing id
 * is caught at the second step. Expected ids, sizes and digests are spelled out here, so a change
 * to the table has to be made in both places.
 */
#include "image/model_catalog.hpp"
#include "support/expect_answer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvanta::image {
namespace {

using nlohmann::json;

TEST(ModelCatalog, DocumentListsTheModelsAndPacksInTableOrderWithoutAnyDownloadAddress) {
    const nlohmann::ordered_json doc = get_comfyui_model_catalog();
    EXPECT_EQ(doc["schema_version"], "korvanta.comfyui_model_catalog.v1");
    EXPECT_EQ(doc["catalog_version"], "2026-08-08.1");
    ASSERT_EQ(doc["models"].size(), 2u);
    EXPECT_EQ(doc["models"][0]["id"], "sd15_starter");
    EXPECT_EQ(doc["models"][0]["size_bytes"].get<std::uint64_t>(), 4265146304ULL);
    EXPECT_EQ(doc["models"][0]["sha256"], "6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa");
    EXPECT_EQ(doc["models"][1]["id"], "sdxl_base");
    EXPECT_EQ(doc["models"][1]["size_bytes"].get<std::uint64_t>(), 6938078334ULL);
    EXPECT_EQ(doc["models"][1]["sha256"], "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6120b893f7e5b");
    EXPECT_EQ(doc["models"][1]["source_page"], "https://huggingface.co/stabilityai/stable-diffusion-xl-base-1.0");
    // ordered_json keeps insertion order, where plain json would sort the keys, so this pins the
    // order in which the fields are written.
    std::vector<std::string> keys;
    for (const auto& item : doc["models"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "family", "category", "filename", "size_bytes", "sha256",
                                              "license_id", "publisher", "repository", "revision", "source_page",
                                              "minimum_vram_gb", "comfortable_vram_gb", "vram_guidance_is_estimate"}));
    ASSERT_EQ(doc["workflow_packs"].size(), 2u);
    EXPECT_EQ(doc["workflow_packs"][0]["id"], "starter_sd15_512");
    EXPECT_EQ(doc["workflow_packs"][1]["id"], "quality_sdxl_1024");
    for (const auto& pack : doc["workflow_packs"]) {
        EXPECT_EQ(pack["seed"].get<std::uint64_t>(), 4242424242ULL);
        // JSON numbers keep their kind here: an integer 7 would dump as 7, while the float dumps
        // as 7.0, the form the text search below expects.
        EXPECT_TRUE(pack["cfg"].is_number_float());
    }
    const std::string text = doc.dump();
    EXPECT_NE(text.find("\"cfg\":7.0"), std::string::npos);
    EXPECT_EQ(text.find("/resolve/"), std::string::npos);
    EXPECT_EQ(text.find("download=true"), std::string::npos);
    EXPECT_EQ(doc["boundaries"].dump(),
              R"({"user_supplied_url_allowed":false,"user_supplied_path_allowed":false,"pinned_revisions":true,)"
              R"("exact_size_and_sha256_required":true,"atomic_install":true,"cloud_api_used":false})");
    for (const auto& m : pinned_models()) {
        // SHA-256 gives 32 bytes, written as 64 hex digits.
        EXPECT_EQ(m.sha256.size(), 64u);
        EXPECT_EQ(m.download_url(), "https://huggingface.co/" + m.repository + "/resolve/" + m.revision + "/" +
                                        m.filename + "?download=true");
    }
}

TEST(ModelCatalog, LookupTrimsThenMatchesExactly) {
    EXPECT_EQ(find_catalog_model("  sd15_starter \t")->id, "sd15_starter");
    // A different case, a mere prefix and an unknown id all miss. The last id ends in U+200B, a
    // zero-width space that the trim leaves in place, so it does not match sdxl_base.
    for (const char* id : {"SD15_STARTER", "sd15", "", "sdxl_refiner", "sdxl_base\xe2\x80\x8b"}) {
        auto found = find_catalog_model(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(found.error(), "Modèle IA Image absent du catalogue épinglé.");
    }
}

TEST(ModelCatalog, RequestReaderTakesAnObjectOrAShortArray) {
    struct Case {
        const char* json;
        std::optional<std::string> id;  // nullopt: refused
    };
    // An empty id is an accepted read and nullopt a refused one: a missing key gives an empty id,
    // but a key holding null or 5 is an error, as is an array of two.
    const Case cases[] = {
        {R"({"model_id":"sdxl_base","other":1})", "sdxl_base"},
        {R"(["sd15_starter"])", "sd15_starter"},
        {R"([])", ""},
        {R"({})", ""},
        {R"(["a","b"])", std::nullopt},
        {R"({"model_id":5})", std::nullopt},
        {R"({"model_id":null})", std::nullopt},
        {R"("sdxl_base")", std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = read_image_model_request(json::parse(c.json));
        if (c.id) {
            ASSERT_TRUE(read) << c.json << ": " << read.error();
            EXPECT_EQ(read->model_id, *c.id);
        } else {
            EXPECT_FALSE(read) << c.json;
        }
    }
    EXPECT_EQ(test::refusal_of(read_image_model_request(json::parse(R"({"model_id":5})"))),
              "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace korvanta::image
