#pragma once
// The arena run result ("korvanta.workstack_arena_run_result.v1"): the
// receipt of one bounded Codex Solo run, built from the run's facts, sealed,
// and the one check the pilot, the human review and the evidence ledger run
// on every copy before they rely on it.
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace korvanta::workstacks {

inline constexpr std::string_view kArenaRunResultSchema = "korvanta.workstack_arena_run_result.v1";
inline constexpr std::string_view kArenaContractVersion = "2026-07-14";
inline constexpr std::string_view kArenaRunIdPrefix = "wsa-";
inline constexpr std::size_t kArenaRunIdMaxBytes = 80;
inline constexpr std::string_view kArenaBenchmarkId = "dezize-dara-v1";
inline constexpr std::string_view kArenaBenchmarkTrack = "codex_cli_visible_browser_pilot";
inline constexpr std::string_view kArenaStackKey = "codex-solo";
inline constexpr std::string_view kArenaAdapterKind = "codex_cli_dezize_dara_v1";
inline constexpr std::string_view kArenaSandboxMode = "workspace-write";
inline constexpr std::string_view kArenaDefaultLabel = "Codex CLI";
inline constexpr std::size_t kArenaLabelMaxScalars = 120;
inline constexpr std::size_t kArenaVersionMaxScalars = 64;
inline constexpr std::uint64_t kArenaStaticChecks = 7;
inline constexpr std::uint64_t kArenaSubmissionFiles = 4;
// What the run cannot claim, in the order the receipt lists it.
inline constexpr std::array<std::string_view, 4> kArenaBlockers = {
    "hidden_suite_not_evaluated", "peer_candidates_not_run", "vendor_cost_not_measured",
    "human_winner_decision_required"};

namespace arena_msg {
inline constexpr std::string_view kResultInvalid = "Resultat Vodavarur Arena invalide.";
inline constexpr std::string_view kResultNonCompliant = "Resultat Vodavarur Arena non conforme.";
inline constexpr std::string_view kStaticIncoherent = "Evaluation statique Vodavarur Arena incoherente.";
inline constexpr std::string_view kDigestMissing = "Empreinte Vodavarur Arena absente.";
inline constexpr std::string_view kBlockersMisleading = "Limites Vodavarur Arena trompeuses.";
inline constexpr std::string_view kDigestMismatch = "Empreinte Vodavarur Arena incoherente.";
}  // namespace arena_msg

// The Codex candidate of one pilot, as the routing result names it.
struct ArenaCandidate {
    std::string id;
    std::string label;                   // cut to 120 characters in the receipt
    std::string environment;             // "windows_native", "wsl_default" or "linux_native"
    std::optional<std::string> version;  // cut to 64 characters in the receipt
};

// The checked documents of the run request the receipt points at; members
// are copied from them as JSON values (null when absent).
struct ArenaRunSources {
    const nlohmann::json& workstack;
    const nlohmann::json& capability_routing;
    const nlohmann::json& reference_pilot_result;
    const nlohmann::json& consent;
    const nlohmann::json& budget;
};

// What one successful run measured.
struct ArenaRunFacts {
    std::string run_id;
    std::string selected_backend;  // the verified isolation backend
    // The prepared workspace.
    std::string batch_id;
    std::string experiment_digest;
    std::string protocol_digest;
    std::string stack_key;
    std::uint64_t public_seed = 0;
    ArenaCandidate candidate;
    // The Codex run.
    core::u128 codex_duration_ms = 0;
    std::string prompt_sha256;
    std::string stdout_sha256;
    std::uint64_t stdout_bytes = 0;
    std::string stderr_sha256;
    std::uint64_t stderr_bytes = 0;
    // The submission and its two evaluations.
    std::uint64_t submission_bytes = 0;
    std::string submission_digest;
    core::u128 static_gate_duration_ms = 0;
    nlohmann::json browser_proof;
};

// The unsealed receipt of a run that passed every step; `host_environment`
// names the host this build runs on ("windows" or "linux").
nlohmann::json build_arena_run_result(const ArenaRunSources& sources, const ArenaRunFacts& facts);

// The document with its integrity block (an old one replaced), whole floats
// written as integers first so the digest survives the page's JSON round
// trip; kResultInvalid when it is not an object.
std::expected<nlohmann::json, std::string> seal_arena_run_result(nlohmann::json document);

// Nothing when the receipt is a sealed, successful, bounded run; else the
// message of the first check that fails. Reads only.
std::expected<void, std::string> validate_workstack_arena_run_result(const nlohmann::json& document);

}  // namespace korvanta::workstacks
