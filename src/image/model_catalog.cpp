/*
 * Holds the fixed list of image models and starter workflows, and writes it as JSON for display.
 * The two tables are built once, on first use, and handed out by reference; a workflow pack points
 * to its model by id. A request passes through read_image_model_request, then find_catalog_model
 * turns its id into a full entry, so a caller picks from the list and never supplies a file or
 * address itself.
 */
#include "image/model_catalog.hpp"

#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

using ordered_json = nlohmann::ordered_json;

// The category is the same for each model, so an entry of another kind needs a field of its own
// first. The download address is left out; only the source page is written.
ordered_json model_json(const CatalogModel& m) {
    ordered_json out;
    out["id"] = m.id;
    out["label"] = m.label;
    out["family"] = m.family;
    out["category"] = "checkpoints";
    out["filename"] = m.filename;
    out["size_bytes"] = m.size_bytes;
    out["sha256"] = m.sha256;
    out["license_id"] = m.license_id;
    out["publisher"] = m.publisher;
    out["repository"] = m.repository;
    out["revision"] = m.revision;
    out["source_page"] = m.source_page();
    out["minimum_vram_gb"] = m.minimum_vram_gb;
    out["comfortable_vram_gb"] = m.comfortable_vram_gb;
    out["vram_guidance_is_estimate"] = true;
    return out;
}

// The last two flags are constants and not read from the pack, so a pack that needs custom nodes
// or a remote service cannot be added without changing them.
ordered_json pack_json(const WorkflowPack& p) {
    ordered_json out;
    out["id"] = p.id;
    out["label"] = p.label;
    out["summary"] = p.summary;
    out["required_model_id"] = p.required_model_id;
    out["width"] = p.width;
    out["height"] = p.height;
    out["steps"] = p.steps;
    out["cfg"] = p.cfg;
    out["seed"] = p.seed;
    out["core_nodes_only"] = true;
    out["cloud_required"] = false;
    return out;
}

}  // namespace

// Naming the revision in the path ties the address to one state of the repository, which the
// entry's size and digest depend on. The parts are joined without escaping, so table values must
// already be valid in a URL.
std::string CatalogModel::download_url() const {
    return origin + "/" + repository + "/resolve/" + revision + "/" + filename + "?download=true";
}

// Revision, filename, size and digest describe one exact file and have to change together. The ids
// are referred to by required_model_id in workflow_packs, so renaming one means updating the pack
// too. The sizes exceed 32 bits, hence the ULL suffix.
const std::vector<CatalogModel>& pinned_models() {
    // Digests as the model host publishes them for these files at these revisions.
    static const std::vector<CatalogModel> models = {
        {.id = "sd15_starter",
         .label = "Stable Diffusion 1.5 · démarrage",
         .family = "stable_diffusion_1_5",
         .filename = "v1-5-pruned-emaonly.safetensors",
         .size_bytes = 4265146304ULL,
         .sha256 = "6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa",
         .license_id = "creativeml-openrail-m",
         .publisher = "Comfy Org archive",
         .repository = "Comfy-Org/stable-diffusion-v1-5-archive",
         .revision = "ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f",
         .minimum_vram_gb = 4,
         .comfortable_vram_gb = 8},
        {.id = "sdxl_base",
         .label = "Stable Diffusion XL · base 1.0",
         .family = "stable_diffusion_xl",
         .filename = "sd_xl_base_1.0.safetensors",
         .size_bytes = 6938078334ULL,
         .sha256 = "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6120b893f7e5b",
         .license_id = "openrail++",
         .publisher = "Stability AI",
         .repository = "stabilityai/stable-diffusion-xl-base-1.0",
         .revision = "462165984030d82259a11f4367a4eed129e94a7b",
         .minimum_vram_gb = 8,
         .comfortable_vram_gb = 12},
    };
    return models;
}

// Each required_model_id must match an id in pinned_models. The second pack is the heavier one:
// 1024 x 1024 x 25 steps is five times the pixel steps of 512 x 512 x 20.
const std::vector<WorkflowPack>& workflow_packs() {
    static const std::vector<WorkflowPack> packs = {
        {.id = "starter_sd15_512",
         .label = "Premier rendu SD 1.5 · 512",
         .summary = "Un graphe txt2img Core léger pour vérifier rapidement une installation locale.",
         .required_model_id = "sd15_starter",
         .width = 512,
         .height = 512,
         .steps = 20,
         .cfg = 7.0,
         .seed = 4242424242ULL},
        {.id = "quality_sdxl_1024",
         .label = "Premier rendu SDXL · 1024",
         .summary = "Un graphe txt2img Core plus exigeant pour exploiter un GPU disposant de davantage de VRAM.",
         .required_model_id = "sdxl_base",
         .width = 1024,
         .height = 1024,
         .steps = 25,
         .cfg = 7.0,
         .seed = 4242424242ULL},
    };
    return packs;
}

// The models come from the argument, but the packs are always the built-in ones, even when another
// model list is passed.
nlohmann::ordered_json model_catalog_json(const std::vector<CatalogModel>& models) {
    ordered_json out;
    out["schema_version"] = kCatalogSchema;
    out["catalog_version"] = kCatalogVersion;
    out["models"] = ordered_json::array();
    for (const CatalogModel& m : models) out["models"].push_back(model_json(m));
    out["workflow_packs"] = ordered_json::array();
    for (const WorkflowPack& p : workflow_packs()) out["workflow_packs"].push_back(pack_json(p));
    // These values are stated, not computed. They describe how downloads and installs behave, so
    // they have to change along with that behaviour.
    ordered_json boundaries;
    boundaries["user_supplied_url_allowed"] = false;
    boundaries["user_supplied_path_allowed"] = false;
    boundaries["pinned_revisions"] = true;
    boundaries["exact_size_and_sha256_required"] = true;
    boundaries["atomic_install"] = true;
    boundaries["cloud_api_used"] = false;
    out["boundaries"] = std::move(boundaries);
    return out;
}

nlohmann::ordered_json get_comfyui_model_catalog() { return model_catalog_json(); }

// Surrounding blanks are ignored but case counts: " sdxl_base " is found, "SDXL_BASE" is not. The
// first match wins, and it is returned as a copy, so the caller does not depend on the list
// staying alive.
std::expected<CatalogModel, std::string> find_catalog_model(std::string_view model_id,
                                                            const std::vector<CatalogModel>& models) {
    const std::string_view id = core::trim_unicode_white_space(model_id);
    for (const CatalogModel& m : models)
        if (m.id == id) return m;
    return std::unexpected(std::string(kModelNotInCatalog));
}

std::expected<ImageModelRequest, std::string> read_image_model_request(const nlohmann::json& value) {
    auto object = KVH_TRY(core::record_object_form(value, "ImageModelRequest", {"model_id"}, 0));
    ImageModelRequest request;
    // A missing model_id is no error at this step; the field keeps its default. Whether an id
    // exists is left to find_catalog_model.
    if (auto it = object.find("model_id"); it != object.end()) {
        auto id = KVH_TRY(core::json_as_string(*it));
        request.model_id = std::move(id);
    }
    return request;
}

}  // namespace korvanta::image
