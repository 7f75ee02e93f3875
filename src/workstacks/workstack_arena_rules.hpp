#pragma once
// The three rules that bound every arena pilot: which ids name a Codex CLI
// candidate, which consent block authorises one run, and which budget block
// a run may ask for. The run request and the run result both pass them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::workstacks {

inline constexpr std::string_view kCodexCandidatePrefix = "codex-cli:";
inline constexpr std::size_t kCodexCandidateMaxBytes = 160;
inline constexpr std::string_view kArenaConsentScope = "codex_cli_dezize_dara_pilot_v1";

// The budget a run may ask for.
inline constexpr std::array<std::uint64_t, 3> kArenaDurationsSeconds = {180, 300, 600};
inline constexpr std::uint64_t kArenaMaxAttempts = 1;
inline constexpr std::uint64_t kArenaMaxOutputBytes = 524288;

// The consent block's keys, in the order their values are tested.
inline constexpr std::array<std::string_view, 12> kArenaConsentKeys = {
    "confirmed",
    "scope",
    "candidate_id",
    "vendor_cli_network_allowed",
    "vendor_cli_quota_or_cost_unknown_accepted",
    "disposable_workspace_write_allowed",
    "generated_code_execution_allowed",
    "original_repository_write_allowed",
    "board_write_allowed",
    "merge_allowed",
    "publish_allowed",
    "hidden_suite_allowed",
};
inline constexpr std::array<std::string_view, 3> kArenaBudgetKeys = {"max_duration_seconds", "max_attempts",
                                                                     "max_output_bytes"};

namespace arena_msg {
inline constexpr std::string_view kConsentDenied = "Consentement Vodavarur Arena absent ou trop large.";
inline constexpr std::string_view kDuration = "Duree Vodavarur Arena invalide.";
inline constexpr std::string_view kBudgetTooLarge = "Budget Vodavarur Arena trop large.";
}  // namespace arena_msg

// True when `text` begins with `prefix`, is at most `max_bytes` long and
// every byte of it (the prefix's too) is an ASCII letter, digit, "-", ".",
// ":" or "_".
bool is_prefixed_ref_id(std::string_view text, std::string_view prefix, std::size_t max_bytes);

// "codex-cli:" then the characters above, 10 to 160 bytes. Trims nothing.
bool is_codex_cli_candidate_id(std::string_view id);

// Nothing when `consent` (null when absent) has exactly the twelve keys,
// each with its one accepted value, `candidate_id` equal to `candidate_id`
// byte for byte; else "Objet consentement Vodavarur Arena absent.",
// "Champs consentement Vodavarur Arena inattendus." or kConsentDenied.
std::expected<void, std::string> validate_arena_consent(const nlohmann::json& consent, std::string_view candidate_id);

// The run's time budget in whole seconds when `budget` (null when absent)
// has exactly the three keys with accepted JSON integers; else "Objet budget
// Vodavarur Arena absent.", "Champs budget Vodavarur Arena inattendus.",
// kDuration or kBudgetTooLarge.
std::expected<std::uint64_t, std::string> validate_arena_budget(const nlohmann::json& budget);

}  // namespace korvanta::workstacks
