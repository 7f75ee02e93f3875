#pragma once
// The machine's half of the install safety check: whether the runtime
// answers, whether the model is there already, and the free space of the
// model store's volume (its path is never reported).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_runtime/checked_request.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

// The store script run by `sh -lc` inside WSL: prints "scope=" and
// "free_kib=" lines.
std::string wsl_model_store_script();

// What the WSL store script printed: scope and free space in GiB (one
// decimal), the scope "unknown_model_store" when no scope line came.
struct WslStoreReading {
    std::string scope;
    std::optional<double> free_gb;
    bool operator==(const WslStoreReading&) const = default;
};
WslStoreReading read_wsl_store_output(std::string_view output);

// A mounted volume: its mount point and available bytes.
struct StoreVolume {
    std::filesystem::path mount_point;
    std::uint64_t available_bytes = 0;
};
// The volume whose mount point leads the path with the most components (the
// later one on a tie).
std::optional<StoreVolume> volume_of_path(const std::filesystem::path& path, const std::vector<StoreVolume>& volumes);
// The mounted volumes of this machine.
std::vector<StoreVolume> mounted_volumes();

// Never fails; blocks while its probes run.
InstallPreflightResult build_install_preflight(std::string_view model, bool in_wsl, const Endpoints& endpoints = {});

// The install preflight command: validates the name, then runs the
// preflight on the blocking pool ("Préflight Ollama interrompu : ..." when
// that task fails).
std::expected<InstallPreflightResult, std::string> preflight_ollama_install(const PreflightCall& call,
                                                                            const Endpoints& endpoints = {});

// Whether the runtime lists the model (command line, else the API).
bool is_ollama_model_installed(std::string_view model, std::optional<std::string_view> runtime,
                               const Endpoints& endpoints = {});
bool is_ollama_model_installed(const ModelName& model, RuntimeTarget runtime, const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
