#pragma once
// What the model library reads from outside the code: the catalogue, the
// hosts, the trust store, name resolution, the transfer clocks and the
// mount table. The defaults are the product's; only tests and the test page
// host set others.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/download_policy.hpp"
#include "image/model_catalog.hpp"

namespace korvanta::image {

struct ModelLibrarySettings {
    std::vector<CatalogModel> models = pinned_models();
    ModelHosts hosts;
    // PEM file of the authorities to trust instead of the system's roots.
    std::string ca_file;
    // libcurl's fixed resolutions, "HOST:PORT:ADDRESS".
    std::vector<std::string> resolve;
    std::chrono::milliseconds connect_timeout{15'000};
    // Longest wait for the next bytes of the answer.
    std::chrono::milliseconds read_timeout{90'000};
    std::chrono::milliseconds total_timeout{21'600'000};
    // Shortest pause between two progress reports, unless 8 MiB came in.
    std::chrono::milliseconds progress_interval{250};
    std::filesystem::path mount_table = "/proc/self/mounts";
    // The person's Downloads folder for the workflow packs; unset: the
    // platform's.
    std::optional<std::filesystem::path> downloads_folder;
};

// The settings the commands use: the override when one is set, else the
// defaults.
const ModelLibrarySettings& model_library_settings();
// For the test page host only; nullopt restores the defaults. Not safe
// while a command runs.
void set_model_library_settings_override(std::optional<ModelLibrarySettings> settings);

}  // namespace korvanta::image
