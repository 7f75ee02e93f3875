#pragma once
// The Obsidian vault export: fifteen linked Markdown notes in a new folder
// "<slug>-<ms>" of a folder the person picks, and its opening in the file
// manager, allowed for the vaults folder of the application data and the
// vaults exported by this process only.
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::core {
class AppHandle;
}

namespace korvanta::measurements {

inline constexpr std::string_view kVaultsFolderName = "obsidian-vaults";
inline constexpr std::string_view kVaultExportCancelled =
    "obsidian_vault_export_cancelled_by_user: Aucun dossier choisi pour le vault Obsidian.";

struct ObsidianVaultExport {
    std::string path;
    std::vector<std::string> files;
};
nlohmann::ordered_json to_json(const ObsidianVaultExport& exported);

struct VaultInputs {
    inspection::MachineScan scan;
    std::optional<nlohmann::json> compatibility;
    std::optional<nlohmann::json> benchmark;
    std::optional<std::string> memory_markdown;
};

// The five notes of the export itself (the others come from their builders).
std::string vault_machine_note(const inspection::MachineScan& scan);
std::string vault_compatible_models_note(const inspection::MachineScan& scan, const nlohmann::json& root);
std::string vault_installed_models_note(const inspection::MachineScan& scan);
std::string vault_benchmark_note(const std::optional<nlohmann::json>& benchmark);
std::string vault_upgrades_note(const nlohmann::json& root);

// The vault's folder name part: lower case, ASCII letters and digits kept,
// at most eight pieces joined by "-"; "machine-ia-locale" when none is left.
std::string vault_slug(std::string_view machine_name);

// "obsidian-vaults" in the application-data folder, created.
std::expected<std::filesystem::path, std::string> obsidian_vaults_dir();

// Writes the vault into a hidden temporary folder of `parent` and renames it
// to "<slug>-<ms>" at the end without replacing anything there; any failure
// removes the temporary folder, so no partial vault is left. The settled,
// unlocked temporary folders that killed exports left in `parent` go first.
// `parent` is opened once (at or below the data folder without following a
// link; a folder picked elsewhere may be one) and everything is done through
// its descriptor; a parent moved or replaced meanwhile gets no vault. Files
// are created new, never through a link.
std::expected<ObsidianVaultExport, std::string> write_obsidian_vault(const std::filesystem::path& parent,
                                                                     core::u128 export_ms, const VaultInputs& inputs);

// The commands.
std::expected<ObsidianVaultExport, std::string> export_obsidian_vault(core::AppHandle& app,
                                                                      inspection::MachineScan scan,
                                                                      std::optional<nlohmann::json> compatibility,
                                                                      std::optional<nlohmann::json> benchmark,
                                                                      std::optional<std::string> memory_markdown);
std::expected<void, std::string> open_obsidian_vault(core::AppHandle& app, const std::string& path);

}  // namespace korvanta::measurements
