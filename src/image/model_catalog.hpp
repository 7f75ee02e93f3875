#pragma once
// The pinned image model catalogue: the two checkpoints and the two workflow
// packs compiled into the program, the catalogue document of the page, the
// lookup by identifier and the request of the model commands.
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::image {

inline constexpr std::string_view kCatalogSchema = "korvanta.comfyui_model_catalog.v1";
inline constexpr std::string_view kCatalogVersion = "2026-08-08.1";
inline constexpr std::string_view kModelNotInCatalog = "Modèle IA Image absent du catalogue épinglé.";
// Origin of the pinned model host: the repository pages and the downloads.
inline constexpr std::string_view kPinnedModelOrigin = "https://huggingface.co";

// The five model categories, each also its folder under the models folder.
inline constexpr std::array<std::string_view, 5> kModelCategories = {"checkpoints", "loras", "vae", "controlnet",
                                                                     "upscale_models"};

// One constant entry. `download_url` never leaves the core.
struct CatalogModel {
    std::string id;
    std::string label;
    std::string family;
    std::string filename;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    std::string license_id;
    std::string publisher;
    std::string repository;
    std::string revision;
    std::uint8_t minimum_vram_gb = 0;
    std::uint8_t comfortable_vram_gb = 0;
    // Origin of the model host ("https://host[:port]").
    std::string origin = std::string(kPinnedModelOrigin);

    std::string source_page() const { return origin + "/" + repository; }
    // HTTPS on the model host: /REPOSITORY/resolve/REVISION/FILENAME?download=true
    std::string download_url() const;
};

struct WorkflowPack {
    std::string id;
    std::string label;
    std::string summary;
    std::string required_model_id;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t steps = 0;
    double cfg = 0;
    std::uint64_t seed = 0;
};

// The two pinned models and the two packs, in table order.
const std::vector<CatalogModel>& pinned_models();
const std::vector<WorkflowPack>& workflow_packs();

// The catalogue document (`get_comfyui_model_catalog`), from `models`.
nlohmann::ordered_json model_catalog_json(const std::vector<CatalogModel>& models = pinned_models());
nlohmann::ordered_json get_comfyui_model_catalog();

// The entry named by `model_id` (white space around it ignored, then an
// exact, case-sensitive match), or kModelNotInCatalog.
std::expected<CatalogModel, std::string> find_catalog_model(std::string_view model_id,
                                                            const std::vector<CatalogModel>& models = pinned_models());

// The `request` of the four model commands.
struct ImageModelRequest {
    std::string model_id;
};
// An object (other keys ignored; `model_id` a string when present) or an
// array of no element or one string; empty identifier when absent.
std::expected<ImageModelRequest, std::string> read_image_model_request(const nlohmann::json& value);

}  // namespace korvanta::image
