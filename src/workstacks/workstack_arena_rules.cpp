/*
 * Checks candidate ids, consent blocks and budget blocks against the constants in the header,
 * without changing what it is given. Both block checks demand the exact key set first, which is
 * why the later at() calls find their members, and then test JSON type together with value. No
 * state is kept between calls.
 */
#include "workstacks/workstack_arena_rules.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/try.hpp"

namespace korvanta::workstacks {

using nlohmann::json;

namespace {

bool is_arena_ref_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

// The type is tested first because get<bool>() throws on anything but a boolean. So 1, "true" and
// null fail whichever value is expected, and a permission that must be off has to be written out
// as false.
bool consent_flag(const json& value, bool expected) { return value.is_boolean() && value.get<bool>() == expected; }

// A JSON integer (never 300.0 nor "300"), at least zero.
std::optional<std::uint64_t> budget_number(const json& value) {
    // The JSON parser stores 300 as unsigned, while a value built from a signed int is stored as
    // signed. The second test accepts that form too, and its sign check keeps -1 from wrapping
    // into a huge number.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace

bool is_prefixed_ref_id(std::string_view text, std::string_view prefix, std::size_t max_bytes) {
    return text.size() >= prefix.size() && text.size() <= max_bytes && text.starts_with(prefix) &&
           std::ranges::all_of(text, is_arena_ref_byte);
}

bool is_codex_cli_candidate_id(std::string_view id) {
    return is_prefixed_ref_id(id, kCodexCandidatePrefix, kCodexCandidateMaxBytes);
}

std::expected<void, std::string> validate_arena_consent(const json& consent, std::string_view candidate_id) {
    KVH_TRY(core::require_exact_fields(consent, kArenaConsentKeys, "consentement Vodavarur Arena"));
    const bool granted =
        consent_flag(consent.at("confirmed"), true) && core::json_is_text(&consent.at("scope"), kArenaConsentScope) &&
        core::json_is_text(&consent.at("candidate_id"), candidate_id) &&
        consent_flag(consent.at("vendor_cli_network_allowed"), true) &&
        consent_flag(consent.at("vendor_cli_quota_or_cost_unknown_accepted"), true) &&
        consent_flag(consent.at("disposable_workspace_write_allowed"), true) &&
        consent_flag(consent.at("generated_code_execution_allowed"), true) &&
        consent_flag(consent.at("original_repository_write_allowed"), false) &&
        consent_flag(consent.at("board_write_allowed"), false) && consent_flag(consent.at("merge_allowed"), false) &&
        consent_flag(consent.at("publish_allowed"), false) && consent_flag(consent.at("hidden_suite_allowed"), false);
    if (!granted) return std::unexpected(std::string(arena_msg::kConsentDenied));
    return {};
}

std::expected<std::uint64_t, std::string> validate_arena_budget(const json& budget) {
    KVH_TRY(core::require_exact_fields(budget, kArenaBudgetKeys, "budget Vodavarur Arena"));
    const auto duration = budget_number(budget.at("max_duration_seconds"));
    if (!duration || std::ranges::find(kArenaDurationsSeconds, *duration) == kArenaDurationsSeconds.end()) {
        return std::unexpected(std::string(arena_msg::kDuration));
    }
    // An empty optional equals no number, so a wrong type is refused here as well. The match is
    // exact, not a ceiling: 262144 output bytes gets kBudgetTooLarge just as 1048576 does.
    if (budget_number(budget.at("max_attempts")) != kArenaMaxAttempts ||
        budget_number(budget.at("max_output_bytes")) != kArenaMaxOutputBytes) {
        return std::unexpected(std::string(arena_msg::kBudgetTooLarge));
    }
    return *duration;
}

}  // namespace korvanta::workstacks
