#pragma once
// The arena pilot command: the run request's nineteen checks (in memory
// only), the process-wide slot, the run id and folder under the runs root,
// the Codex Solo pilot, the run folder's removal whatever the outcome, and
// the receipt sealed and checked again.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "workstacks/workstack_arena_result.hpp"
#include "workstacks/workstack_arena_run.hpp"
#include "workstacks/workstack_requests.hpp"

namespace korvanta::workstacks {

inline constexpr std::size_t kArenaNonceBytes = 16;

namespace arena_msg {
inline constexpr std::string_view kContract = "Contrat Vodavarur Arena invalide.";
inline constexpr std::string_view kNotAPair = "Vodavarur et routage ne forment pas une paire executable.";
inline constexpr std::string_view kProofsDisagree = "Les preuves Vodavarur, Router et TrialWorks ne correspondent pas.";
inline constexpr std::string_view kBadCandidateId = "Identifiant Codex Vodavarur Arena invalide.";
inline constexpr std::string_view kNotRouted = "Candidat Codex absent du routage signe.";
inline constexpr std::string_view kEnvironment = "Environnement Codex non pris en charge.";
inline constexpr std::string_view kNoCapabilities = "Capacites Codex absentes.";
inline constexpr std::string_view kNotCodexCli = "Le candidat choisi n'est pas un Codex CLI compatible.";
inline constexpr std::string_view kVersionUnknown =
    "Version de Codex CLI inconnue : relance la détection des outils ; un run dont l'outil n'a pas dit sa version "
    "n'est pas scellé.";
inline constexpr std::string_view kNoCodexSolo = "La stack Codex Solo est absente de TrialWorks.";
inline constexpr std::string_view kCodexSoloMismatch = "La stack Codex Solo ne correspond pas au candidat choisi.";
inline constexpr std::string_view kBackendsDiffer = "Le pilote et Vodavarur Arena utilisent des backends differents.";
inline constexpr std::string_view kBusy = "Un pilote Vodavarur Arena est deja en cours.";
inline constexpr std::string_view kNotRemoved = "Le workspace Vodavarur Arena n'a pas pu etre supprime.";
inline constexpr std::string_view kInterrupted = "Pilote Vodavarur Arena interrompu.";
}  // namespace arena_msg

// What the request's checks establish.
struct ArenaRequestChecked {
    ArenaCandidate candidate;
    std::chrono::seconds time_budget{0};
    std::string backend;  // the verified isolation backend
};

// Steps 1 to 19 on the request's values; reads no file and starts nothing.
std::expected<ArenaRequestChecked, std::string> check_arena_run_request(
    const RunWorkstackArenaCodexPilotRequest& request);

// The first stack whose `key` is "codex-solo"; none for an absent or
// non-array input.
const nlohmann::json* find_codex_solo_stack(const nlohmann::json* stacks);

// ---- The slot ----

// The process-wide flag; true while a pilot holds the slot.
std::atomic<bool>& arena_slot();

// Frees the slot when it leaves scope, however it leaves.
class ArenaSlotGuard {
public:
    ArenaSlotGuard(ArenaSlotGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    ArenaSlotGuard(const ArenaSlotGuard&) = delete;
    ArenaSlotGuard& operator=(const ArenaSlotGuard&) = delete;
    ArenaSlotGuard& operator=(ArenaSlotGuard&&) = delete;
    ~ArenaSlotGuard();

private:
    friend std::expected<ArenaSlotGuard, std::string> try_acquire_arena_slot();
    ArenaSlotGuard() = default;
    bool held_ = true;
};

// Compare-and-swap of the slot from false to true; kBusy when it is taken.
std::expected<ArenaSlotGuard, std::string> try_acquire_arena_slot();

// ---- The run ----

// "wsa-" and the first 24 characters of the canonical digest of
// {nonce_sha256, started_at_ms, candidate_id, backend}.
std::string arena_run_id(std::span<const std::uint8_t> nonce, std::uint64_t started_at_ms,
                         std::string_view candidate_id, std::string_view backend);

// Where the run's randomness and children go; only tests change them.
struct ArenaPilotEndpoints {
    // Fills the nonce; the platform's random source when empty.
    std::function<void(std::span<std::uint8_t>)> random;
    CodexSoloEndpoints pilot;
    // Called with the run folder once the pilot has returned, before removal.
    std::function<void(const std::filesystem::path&)> before_cleanup;
};

// The blocking body: checks, slot, runs root, run folder, pilot, removal,
// seal and check again.
std::expected<nlohmann::json, std::string> run_workstack_arena_pilot(const RunWorkstackArenaCodexPilotRequest& request,
                                                                     const ArenaPilotEndpoints& endpoints = {});

// The command: the body as one task on the blocking pool; a body that ends
// by an exception answers kInterrupted.
std::expected<nlohmann::json, std::string> run_workstack_arena_codex_pilot(RunWorkstackArenaCodexPilotRequest request);

}  // namespace korvanta::workstacks
