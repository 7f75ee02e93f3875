/*
 * Builds a ComfyUI text-to-image workflow for a chosen pack and writes it as a new JSON file below
 * the Downloads folder. export_comfyui_workflow_pack settles the base folder and runs
 * export_workflow_pack as a task. That function finds the pack and its model, serializes the graph
 * from build_comfyui_workflow_graph, and only then touches the disk. The receipt is computed from
 * the same bytes that are written, so its size and hash describe the exported file.
 */
#include "image/workflow_pack.hpp"

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/folder.hpp"
#include "core/folder_write.hpp"
#include "core/json_records.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::image {

namespace {

using json = nlohmann::json;

constexpr std::string_view kPositivePrompt =
    "studio photograph of a small red robot beside a green plant, neutral background, soft light";
constexpr std::string_view kNegativePrompt = "text, watermark, logo, low quality, blurry";

// An input takes a single link, named by its id in the links table.
json workflow_input(std::string_view name, std::string_view type, int link) {
    return {{"name", name}, {"type", type}, {"link", link}};
}

// An output may feed several inputs, so it holds a list of link ids. Its displayed name is the
// type itself, and slot must equal its position in the node's outputs.
json workflow_output(std::string_view type, std::vector<int> links, int slot) {
    return {{"name", type}, {"type", type}, {"links", std::move(links)}, {"slot_index", slot}};
}

struct Layout {
    int x, y, width, height;
};

// Widget values carry no names: ComfyUI assigns them by position, so their order must follow the
// widgets of the node type.
json workflow_node(int id, std::string_view type, Layout layout, json inputs, json outputs, json widgets) {
    json node;
    node["id"] = id;
    node["type"] = type;
    node["pos"] = {layout.x, layout.y};
    node["size"] = {layout.width, layout.height};
    node["flags"] = json::object();
    // Execution order counted from 0. Deriving it from the id works because the ids are numbered
    // so that a node comes after those it depends on; a new node has to respect that.
    node["order"] = id - 1;
    node["mode"] = 0;
    node["inputs"] = std::move(inputs);
    node["outputs"] = std::move(outputs);
    node["properties"] = {{"Node name for S&R", type}};
    node["widgets_values"] = std::move(widgets);
    return node;
}

}  // namespace

// Each link is stated three times: in the source's output, in the target's input and in the table
// below. Link 5 leaves node 3 at slot 0, enters node 5 as its third input, slot 2, and has the row
// {5, 3, 0, 5, 2}. Changing one place means changing the other two.
nlohmann::json build_comfyui_workflow_graph(const WorkflowPack& pack, const CatalogModel& model) {
    const json none = json::array();
    json nodes = json::array();
    nodes.push_back(workflow_node(
        1, "CheckpointLoaderSimple", {20, 250, 315, 98}, none,
        {workflow_output("MODEL", {1}, 0), workflow_output("CLIP", {2, 3}, 1), workflow_output("VAE", {8}, 2)},
        {model.filename}));
    // One-element lists of json values are spelled with json::array, because a braced list holding
    // a single json value may be taken as that value instead of an array around it.
    nodes.push_back(workflow_node(2, "CLIPTextEncode", {380, 110, 410, 164}, json::array({workflow_input("clip", "CLIP", 2)}),
                                  json::array({workflow_output("CONDITIONING", {4}, 0)}), {kPositivePrompt}));
    nodes.push_back(workflow_node(3, "CLIPTextEncode", {380, 330, 410, 164}, json::array({workflow_input("clip", "CLIP", 3)}),
                                  json::array({workflow_output("CONDITIONING", {5}, 0)}), {kNegativePrompt}));
    // Width and height come from the pack; the final 1 is the batch size, so a run makes one
    // image.
    nodes.push_back(workflow_node(4, "EmptyLatentImage", {420, 560, 315, 106}, none,
                                  json::array({workflow_output("LATENT", {6}, 0)}), {pack.width, pack.height, 1}));
    // The inputs are in slot order 0 to 3, which the links table refers to. In the widget values,
    // "fixed" follows the seed and keeps it unchanged between runs, and the last value, 1.0, is
    // full denoising.
    nodes.push_back(workflow_node(
        5, "KSampler", {860, 240, 315, 262},
        {workflow_input("model", "MODEL", 1), workflow_input("positive", "CONDITIONING", 4),
         workflow_input("negative", "CONDITIONING", 5), workflow_input("latent_image", "LATENT", 6)},
        json::array({workflow_output("LATENT", {7}, 0)}), {pack.seed, "fixed", pack.steps, pack.cfg, "euler", "normal", 1.0}));
    nodes.push_back(workflow_node(6, "VAEDecode", {1230, 250, 210, 46},
                                  {workflow_input("samples", "LATENT", 7), workflow_input("vae", "VAE", 8)},
                                  json::array({workflow_output("IMAGE", {9}, 0)}), none));
    nodes.push_back(workflow_node(7, "PreviewImage", {1490, 220, 350, 300}, json::array({workflow_input("images", "IMAGE", 9)}),
                                  none, none));
    json links = json::array();
    // The columns are link id, source node, source slot, target node, target slot and type. Node 1
    // feeds both prompt encoders from slot 1, hence links 2 and 3.
    const std::tuple<int, int, int, int, int, const char*> table[] = {
        {1, 1, 0, 5, 0, "MODEL"},        {2, 1, 1, 2, 0, "CLIP"},         {3, 1, 1, 3, 0, "CLIP"},
        {4, 2, 0, 5, 1, "CONDITIONING"}, {5, 3, 0, 5, 2, "CONDITIONING"}, {6, 4, 0, 5, 3, "LATENT"},
        {7, 5, 0, 6, 0, "LATENT"},       {8, 1, 2, 6, 1, "VAE"},          {9, 6, 0, 7, 0, "IMAGE"},
    };
    for (const auto& [id, from, from_slot, to, to_slot, type] : table)
        links.push_back(json::array({id, from, from_slot, to, to_slot, type}));
    json doc;
    // The highest ids in use, from which the editor numbers what the user adds. They must grow
    // along with the nodes and links above.
    doc["last_node_id"] = 7;
    doc["last_link_id"] = 9;
    doc["nodes"] = std::move(nodes);
    doc["links"] = std::move(links);
    doc["groups"] = json::array();
    doc["config"] = json::object();
    doc["extra"]["ds"] = {{"scale", 0.8}, {"offset", {40, 40}}};
    // The loader node names the checkpoint by filename alone; this block adds its id and hash, so
    // the exact model can be identified from the file.
    doc["extra"]["korvanta"] = {{"schema", "korvanta.comfyui_workflow_pack.v1"},
                                {"pack_id", pack.id},
                                {"catalog_version", kCatalogVersion},
                                {"required_model_id", model.id},
                                {"required_model_filename", model.filename},
                                {"required_model_sha256", model.sha256},
                                {"core_nodes_only", true},
                                {"personal_data_included", false},
                                {"cloud_required", false}};
    doc["version"] = 0.4;
    return doc;
}

std::expected<ImageWorkflowExportRequest, std::string> read_image_workflow_export_request(const nlohmann::json& value) {
    auto object = KVH_TRY(core::record_object_form(value, "ImageWorkflowExportRequest", {"pack_id"}, 0));
    ImageWorkflowExportRequest request;
    // If the key is absent, pack_id keeps its default, and the lookup during export decides
    // whether that names a pack.
    if (auto it = object.find("pack_id"); it != object.end()) {
        auto id = KVH_TRY(core::json_as_string(*it));
        request.pack_id = std::move(id);
    }
    return request;
}

nlohmann::ordered_json to_json(const WorkflowExportReceipt& r) {
    nlohmann::ordered_json out;
    out["schema_version"] = kWorkflowExportSchema;
    out["pack_id"] = r.pack.id;
    out["label"] = r.pack.label;
    out["filename"] = r.filename;
    // A fixed label, not the folder actually used, so the receipt doesn't reveal where the user's
    // Downloads folder lies.
    out["destination"] = kWorkflowExportDestination;
    out["bytes_written"] = r.bytes_written;
    out["content_sha256"] = r.content_sha256;
    out["required_model_id"] = r.model.id;
    out["required_model_filename"] = r.model.filename;
    out["core_nodes_only"] = true;
    out["model_download_started"] = false;
    out["workflow_executed"] = false;
    out["personal_data_included"] = false;
    out["absolute_path_exposed"] = false;
    return out;
}

std::expected<WorkflowExportReceipt, std::string> export_workflow_pack(const std::filesystem::path& downloads,
                                                                      const ImageWorkflowExportRequest& request,
                                                                      const ModelLibrarySettings& settings) {
    // A view into request.pack_id, which stays valid for the whole call. Surrounding white space
    // is ignored, but case must match.
    const std::string_view pack_id = core::trim_unicode_white_space(request.pack_id);
    // Points into the collection returned by workflow_packs(), which therefore has to outlive the
    // loop.
    const WorkflowPack* pack = nullptr;
    for (const WorkflowPack& p : workflow_packs())
        if (p.id == pack_id) pack = &p;
    if (pack == nullptr) return std::unexpected(std::string("Pack de workflow IA Image inconnu."));
    // Resolved before any folder is opened, so an unknown pack or model leaves nothing behind on
    // disk.
    auto model = KVH_TRY(find_catalog_model(pack->required_model_id, settings.models));

    std::string bytes;
    // dump throws on text that isn't valid UTF-8; the catch turns this into the function's usual
    // error result.
    try {
        bytes = build_comfyui_workflow_graph(*pack, model).dump(2);
    } catch (const std::exception&) {
        return std::unexpected(std::string("Impossible de sérialiser le workflow ComfyUI."));
    }
    // The filename is still empty here and is set once the folder is open.
    WorkflowExportReceipt receipt{
        .pack = *pack, .model = model, .bytes_written = bytes.size(), .content_sha256 = core::sha256_hex(bytes)};

    // Opened once; the file is written through this folder, never by its
    // path again.
    auto folder = core::open_folder(downloads / "Korvanta" / "ComfyUI-Workflows");
    if (!folder)
        return std::unexpected(core::with_reason("Impossible de créer le dossier d'export Korvanta.", folder.error()));
    // What exports killed while writing left: their names never come again.
    core::remove_every_stale_temp_file_in(*folder);
    // Pack "demo" at 5000 ms gives "korvanta-demo-5000.json". Two exports of one pack within the
    // same millisecond get the same name, and the second is refused below.
    receipt.filename = "korvanta-" + pack->id + "-" + std::to_string(core::to_json_u64(core::now_ms())) + ".json";
    // Never over anything at that name, even one that appeared meanwhile.
    if (auto placed = core::place_new_file_in(*folder, receipt.filename, bytes); !placed) {
        // A name already taken is told apart from other write failures, because trying again later
        // produces a new name.
        if (placed.error().exists) return std::unexpected(std::string("Un workflow portant ce nom existe déjà."));
        return std::unexpected("Impossible de finaliser le workflow : " + placed.error().message);
    }
    return receipt;
}

std::expected<WorkflowExportReceipt, std::string> export_comfyui_workflow_pack(const ImageWorkflowExportRequest& request,
                                                                              const ModelLibrarySettings& settings) {
    const std::filesystem::path downloads = settings.downloads_folder.value_or(platform::downloads_root());
    // A relative path would depend on the process's current directory, so it is refused along with
    // an empty one.
    if (downloads.empty() || !downloads.is_absolute()) return std::unexpected(std::string("Dossier Téléchargements indisponible."));
    // The prefix marks a failure of the task; errors from export_workflow_pack itself reach the
    // caller unchanged.
    return KVH_TRY_PREFIXED("Export workflow IA Image interrompu : ", core::TaskRuntime::instance().block_on([&] {
        return export_workflow_pack(downloads, request, settings);
    }));
}

}  // namespace korvanta::image
