#pragma once
// The inventory of ComfyUI's five model categories: a bounded walk of the
// folders (listings and sizes only, links never followed or entered), the
// catalogue models found by name and size, never an absolute path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/model_library_settings.hpp"

namespace korvanta::image {

inline constexpr std::string_view kInventorySchema = "korvanta.comfyui_model_inventory.v1";
inline constexpr std::size_t kInventoryMaxItems = 512;
inline constexpr int kInventoryMaxDepth = 2;

struct InventoryItem {
    std::string category;
    std::string name;  // relative to the category folder, "/"-joined
    std::uint64_t size_bytes = 0;
    std::optional<std::string> catalog_model_id;
};

struct InventoryCategory {
    std::string id;
    std::uint64_t count = 0;
    std::uint64_t total_size_bytes = 0;
};

struct InventoryCatalogModel {
    std::string model_id;
    std::string status;
    bool detected_by_filename = false;
    bool size_matches = false;
};

struct ModelInventory {
    std::string status;
    std::string headline;
    std::string summary;
    bool detected = false;
    std::vector<InventoryCategory> categories;
    std::vector<InventoryItem> items;
    std::vector<InventoryCatalogModel> catalog_models;
    bool truncated = false;
};
nlohmann::ordered_json to_json(const ModelInventory& inventory);

// The walk of one category folder at `depth` (0: the category folder).
void walk_model_category(const std::filesystem::path& folder, std::string_view category, const std::string& prefix,
                         int depth, const std::vector<CatalogModel>& models, std::vector<InventoryItem>& items,
                         bool& truncated);

// The inventory of the models folder named by ComfyUI Desktop's configuration.
ModelInventory inspect_model_inventory(const ModelLibrarySettings& settings = model_library_settings());
// `inspect_comfyui_model_library`: the inventory on the blocking pool.
std::expected<ModelInventory, std::string> inspect_comfyui_model_library(
    const ModelLibrarySettings& settings = model_library_settings());

}  // namespace korvanta::image
