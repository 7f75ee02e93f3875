#pragma once
// The TrialWorks Hidden Suite vault: a few private seeds sealed once on this
// machine and kept in the application data folder, never returned to the
// page. Only the receipt (counts, digests, flags) leaves the vault; the seeds
// leave it only as HiddenSuiteMaterial, inside the core, for a holdout
// evaluation.
//
// Records and pure rules first (sealing from given random bytes, the suite's
// identity, the checks of the suite and of its receipt), then the vault file
// with its ".bak" companion and its lock, then the commands.
//
// For compilers (experiment, stack plan): load_hidden_suite_receipt answers
// the vault's state (nothing sealed, the checked receipt of the sealed suite,
// or the French message of a damaged vault), and validate_hidden_suite_receipt
// checks a receipt handed back by the page.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kHiddenSuiteSchema = "korvanta.trialworks_hidden_suite.v1";
inline constexpr std::string_view kHiddenSuiteReceiptSchema = "korvanta.trialworks_hidden_suite_receipt.v1";
inline constexpr std::string_view kHiddenSuiteStatusSchema = "korvanta.trialworks_hidden_suite_status.v1";
inline constexpr std::string_view kHiddenSuiteSealRequestSchema = "korvanta.trialworks_hidden_suite_seal_request.v1";
inline constexpr std::string_view kHiddenSuiteSealResultSchema = "korvanta.trialworks_hidden_suite_seal_result.v1";
inline constexpr std::string_view kHiddenSuiteContractVersion = "2026-07-12";
inline constexpr std::string_view kHiddenSuiteBenchmarkId = "dezize-dara-v1";
inline constexpr std::string_view kHiddenSuiteBenchmarkVersion = "1.0.0-exploratory";
inline constexpr std::string_view kHiddenSuiteStorage = "local_app_data";
inline constexpr std::string_view kHiddenSuiteIdPrefix = "hs-";

inline constexpr std::string_view kHiddenSuiteFileName = "trialworks-hidden-suite-v1.json";
// Cap of the vault file, written and read.
inline constexpr std::size_t kHiddenSuiteMaxBytes = 65'536;

inline constexpr std::uint64_t kDefaultHiddenSeedCount = 5;
inline constexpr std::uint64_t kMinHiddenSeedCount = 3;
inline constexpr std::uint64_t kMaxHiddenSeedCount = 16;
// A seed is a 64-bit little-endian word modulo this, plus kHiddenSeedFloor.
inline constexpr std::uint64_t kHiddenSeedModulus = 4'000'000'000;
inline constexpr std::uint64_t kHiddenSeedFloor = 100'000;
inline constexpr std::size_t kSealNonceBytes = 32;
inline constexpr std::size_t kSeedWordBytes = 8;

// The private check families a suite names, in this order.
inline constexpr std::array<std::string_view, 5> kHiddenSuitePrivateChecks = {
    "seed-boundary-cases", "path-collision-guards", "reset-state-purity", "mobile-rotation-resilience",
    "invalid-input-rejection"};

// The receipt's fixed readiness blockers.
inline constexpr std::string_view kBlockerWorkerSandbox = "worker_sandbox_not_implemented";
inline constexpr std::string_view kBlockerIsolatedEvaluator = "isolated_evaluator_not_implemented";

inline constexpr std::string_view kHiddenSuiteLockUnavailable = "Verrou Hidden Suite indisponible.";
// Labels of the integrity messages ("Empreinte " + label + " incoherente.").
inline constexpr std::string_view kHiddenSuiteLabel = "de la Hidden Suite";
inline constexpr std::string_view kHiddenSuiteReceiptLabel = "du recu Hidden Suite";

// ---- Records ----

// The `request` of seal_trialworks_hidden_suite (an object, unknown members
// ignored, or an array of the fields in this order).
struct SealHiddenSuiteRequest {
    std::string schema;
    std::string benchmark_id;
    std::optional<std::uint64_t> hidden_seed_count;  // none: 5
    std::optional<bool> replace_existing;            // none: false
};

std::expected<SealHiddenSuiteRequest, std::string> read_seal_hidden_suite_request(const nlohmann::json& value);

// What a holdout evaluation receives of the sealed suite.
struct HiddenSuiteMaterial {
    std::string suite_id;
    std::string suite_digest;
    std::string receipt_digest;
    std::vector<std::uint64_t> hidden_seeds;  // stored order
    std::uint64_t private_checks_total = 0;
};

// ---- Pure rules ----

// Builds, seals and checks a new suite from at least 32 + 8 x seed_count
// random bytes: the nonce from the first 32, one seed from each next 8.
// Writes nothing. "Entropie Hidden Suite insuffisante." for a count outside
// 3..16 or too few bytes.
std::expected<nlohmann::json, std::string> seal_hidden_suite(std::span<const std::uint8_t> random_bytes,
                                                             std::uint64_t seed_count, std::uint64_t created_at_ms);

// "hs-" and the first 24 hex digits of the canonical digest of
// {benchmark_id, seal_nonce_hex, hidden_seeds, private_checks}.
std::string hidden_suite_identity(std::string_view seal_nonce_hex, std::span<const std::uint64_t> hidden_seeds,
                                  std::span<const std::string_view> private_checks);

// Replaces the document's `integrity` by a fresh block over the rest;
// "Document Hidden Suite invalide." when it is not an object.
std::expected<nlohmann::json, std::string> seal_hidden_suite_integrity(nlohmann::json document);

// The stored /integrity/digest when it is 64 hex digits and equals the
// canonical digest of the document without `integrity` byte for byte, else
// "Empreinte {label} absente ou invalide.", "Document {label} invalide." or
// "Empreinte {label} incoherente.".
std::expected<std::string, std::string> check_hidden_suite_integrity(const nlohmann::json& document,
                                                                     std::string_view label);

// The suite's rules in order; the first one broken answers its message.
std::expected<void, std::string> check_hidden_suite_document(const nlohmann::json& suite);

// The receipt of a suite that passes its check: counts, digests and flags,
// sealed, and checked by validate_hidden_suite_receipt.
std::expected<nlohmann::json, std::string> build_hidden_suite_receipt(const nlohmann::json& suite);

// The receipt's rules in order; the first one broken answers its message.
std::expected<void, std::string> validate_hidden_suite_receipt(const nlohmann::json& receipt);

// The status document: `exists` exactly when a receipt is given.
nlohmann::json build_hidden_suite_status(const std::optional<nlohmann::json>& receipt);

// ---- The vault file ----

// The vault's store: its folder, data_dir itself (made when missing), opened
// once; its file is "trialworks-hidden-suite-v1.json".
std::expected<core::Store, std::string> open_hidden_suite_store(const std::filesystem::path& data_dir);

// Replaces the file whole with a checked suite (readable by its owner
// only); the previous file stays as NAME.bak, so a reader always finds one
// of them. The caller holds the lock beside the file.
std::expected<void, std::string> write_hidden_suite_file(const core::Store& store, const nlohmann::json& suite);

// The suite read from the file at `file` (capped, no link followed) and
// checked.
std::expected<nlohmann::json, std::string> read_hidden_suite_file(const std::filesystem::path& file);

// The stored suite, or nothing when neither the file nor its backup exists.
// A missing main file is written again from a valid backup; a damaged main
// file is reported and the backup left alone. The caller holds the lock
// beside the file.
std::expected<std::optional<nlohmann::json>, std::string> load_hidden_suite_file(const core::Store& store);

// ---- For other features (each takes the vault lock) ----
//
// The vault lock: the process's mutex; a seal, a clear or a restore from
// the backup also holds the lock beside the vault file for its whole read,
// change and write (another process waits its turn). A reader reads the
// file as it is: it is replaced whole, never missing.

// The vault's state for a compiler, data_dir being the application data
// folder: nothing when no suite is sealed, the receipt of the sealed suite
// (passing validate_hidden_suite_receipt), or the vault's French message
// (damaged or unreadable file, "Verrou Hidden Suite indisponible.").
std::expected<std::optional<nlohmann::json>, std::string> load_hidden_suite_receipt(
    const std::filesystem::path& data_dir);

// The sealed suite's seeds for a holdout evaluation; nothing when no suite
// is sealed.
std::expected<std::optional<HiddenSuiteMaterial>, std::string> load_hidden_suite_material(
    const std::filesystem::path& data_dir);

// ---- Commands ----

// The three commands on a given data folder.
std::expected<nlohmann::json, std::string> seal_hidden_suite_vault(const std::filesystem::path& data_dir,
                                                                   const SealHiddenSuiteRequest& request);
std::expected<nlohmann::json, std::string> hidden_suite_vault_status(const std::filesystem::path& data_dir);
// The clear removes the file, its backup and what killed writes left.
std::expected<nlohmann::json, std::string> clear_hidden_suite_vault(const std::filesystem::path& data_dir);

// The commands on the application data folder; the seal draws its bytes
// from the system random source.
std::expected<nlohmann::json, std::string> seal_trialworks_hidden_suite(const SealHiddenSuiteRequest& request);
std::expected<nlohmann::json, std::string> get_trialworks_hidden_suite_status();
std::expected<nlohmann::json, std::string> clear_trialworks_hidden_suite();

}  // namespace korvanta::agent_bench
