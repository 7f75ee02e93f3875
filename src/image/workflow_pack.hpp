#pragma once
// The two workflow packs as ComfyUI saved-workflow documents, and their
// export into the Downloads folder, never over an existing file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "image/model_catalog.hpp"
#include "image/model_library_settings.hpp"

namespace korvanta::image {

inline constexpr std::string_view kWorkflowExportSchema = "korvanta.comfyui_workflow_export.v1";
inline constexpr std::string_view kWorkflowExportDestination = "downloads/Korvanta/ComfyUI-Workflows";

// The document of one pack: seven core nodes and nine links, keys in byte
// order at every depth, and the pack statement under "extra".
nlohmann::json build_comfyui_workflow_graph(const WorkflowPack& pack, const CatalogModel& model);

struct ImageWorkflowExportRequest {
    std::string pack_id;
};
// An object (other keys ignored; `pack_id` a string when present) or an
// array of no element or one string.
std::expected<ImageWorkflowExportRequest, std::string> read_image_workflow_export_request(const nlohmann::json& value);

struct WorkflowExportReceipt {
    WorkflowPack pack;
    CatalogModel model;
    std::string filename;
    std::uint64_t bytes_written = 0;
    std::string content_sha256;
};
nlohmann::ordered_json to_json(const WorkflowExportReceipt& receipt);

// Writes the pack's document under DOWNLOADS/Korvanta/ComfyUI-Workflows.
std::expected<WorkflowExportReceipt, std::string> export_workflow_pack(
    const std::filesystem::path& downloads, const ImageWorkflowExportRequest& request,
    const ModelLibrarySettings& settings = model_library_settings());

// `export_comfyui_workflow_pack`: the Downloads folder, then the export on
// the blocking pool.
std::expected<WorkflowExportReceipt, std::string> export_comfyui_workflow_pack(
    const ImageWorkflowExportRequest& request, const ModelLibrarySettings& settings = model_library_settings());

}  // namespace korvanta::image
