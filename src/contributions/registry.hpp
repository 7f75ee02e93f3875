#pragma once
// The local Parlavel registry: the contributor pseudonym, the exports with
// their receipts and the local revocation documents. Its checks are pure;
// its file ("registry-v1.json" in the Parlavel folder) is read whole, under
// a size cap, and replaced atomically. Callers hold the ParlavelState lock,
// then the registry's store lock, from before they open the registry until
// after they save it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/store.hpp"
#include "core/time.hpp"

namespace korvanta::contributions {

inline constexpr std::string_view kRegistrySchema = "korvanta.parlavel.local_registry.v1";
inline constexpr std::string_view kRevocationSchema = "korvanta.parlavel.revocation.v1";
inline constexpr std::string_view kRegistryFileName = "registry-v1.json";
inline constexpr std::string_view kRegistryBackupName = "registry-v1.json.bak";
inline constexpr std::string_view kRegistryLockName = "registry-v1.json.lock";
inline constexpr std::string_view kParlavelFolderName = "parlavel";
inline constexpr std::uint64_t kPseudonymLifetimeMs = 2'592'000'000;
inline constexpr std::uint64_t kRotationDays = 30;
inline constexpr std::size_t kRegistryMaxEntries = 200;
inline constexpr std::size_t kRegistryMaxBytes = 2'097'152;
inline constexpr std::string_view kContributionFilePrefix = "korvanta-benchmark-contribution-";
inline constexpr std::string_view kRevocationFilePrefix = "korvanta-benchmark-revocation-";

// "korvanta-benchmark-contribution-{id}.json" and the revocation's name.
std::string contribution_export_filename(std::string_view contribution_id);
std::string revocation_filename(std::string_view contribution_id);

nlohmann::json new_parlavel_pseudonym(core::u128 now_ms);
bool check_parlavel_pseudonym_value(std::string_view text);

std::expected<void, std::string> check_parlavel_registry(const nlohmann::json& registry);
std::expected<void, std::string> check_registry_export_entry(const nlohmann::json& entry);
std::expected<void, std::string> check_registry_revocation(const nlohmann::json& document);
std::expected<void, std::string> check_registry_receipt_binding(const nlohmann::json& receipt, std::string_view action,
                                                                std::string_view contribution_id,
                                                                std::string_view observation_sha256,
                                                                std::string_view document_sha256,
                                                                std::string_view destination,
                                                                std::string_view filename);

// The last export of the observation that is not revoked locally, or null.
const nlohmann::json* find_active_export(const nlohmann::json& registry, std::string_view observation_sha256);
// The registry's list under `key` ("exports", "revocations"), or null when
// it is absent or not an array.
nlohmann::json* registry_list(nlohmann::json& registry, std::string_view key);
// The last export entry with this contribution id and document digest, or null.
nlohmann::json* find_export_record(nlohmann::json& registry, std::string_view contribution_id,
                                   std::string_view document_sha256);

// Storage. The Parlavel folder is opened once for each use, below the data
// folder and never through a link; the registry's file is read, restored
// from its backup and replaced through that folder.
// The path of the Parlavel folder (nothing is made).
std::expected<std::filesystem::path, std::string> parlavel_registry_dir();
// The Parlavel folder, made when missing.
std::expected<core::OpenFolder, std::string> open_parlavel_folder();

struct LoadedRegistry {
    nlohmann::json registry;
    bool changed = false;  // created, restored into a new pseudonym, or renewed
};

std::expected<LoadedRegistry, std::string> load_parlavel_registry(const core::Store& store, core::u128 now_ms);
// Trims, stamps with `now_ms`, seals, checks and writes the registry; the
// given value keeps those changes also when the write then fails.
std::expected<void, std::string> save_parlavel_registry(const core::Store& store, nlohmann::json& registry,
                                                        core::u128 now_ms);

// The turn of the Parlavel commands in this process (ParlavelState's mutex),
// held for the whole command: it guards the previews and the registry.
std::expected<core::StoreGuard, std::string> take_parlavel_turn(core::StoreMutex& mutex);

// One use of the registry: the Parlavel folder, with the store lock on the
// registry ("registry-v1.json.lock") added to the command's turn and held
// across every read, change and save of the registry, so that writers of
// another process on the same data folder wait their turn.
std::expected<core::Store, std::string> hold_parlavel_registry(core::StoreGuard& turn);

// Loads the registry, saving it first when the load changed it.
std::expected<nlohmann::json, std::string> open_parlavel_registry(const core::Store& store, core::u128 now_ms);
// The registry for a reader: read under a shared lock when it needs no
// change, else opened as above under the store lock.
std::expected<nlohmann::json, std::string> read_parlavel_registry(core::StoreGuard& turn, core::u128 now_ms);

}  // namespace korvanta::contributions
