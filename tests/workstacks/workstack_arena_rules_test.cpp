/*
 * Checks the rules an arena request must pass before a run: the form of the candidate id, the
 * consent block and the budget block. Tables of cases go through one validator per test. Apart
 * from null and an array, the refused blocks come from a valid fixture with a single mismatch, so
 * the expected message points at one rule. No tool is started and no state is shared between the
 * tests.
 */
#include "workstacks/workstack_arena_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/expect_answer.hpp"
#include "support/workstack_arena_receipt.hpp"

namespace korvanta::workstacks {
namespace {

using nlohmann::json;
namespace fixture = test::arena;

// Takes the block by value, so the change stays in the copy. A key that is absent gets added,
// which is how the budget table makes its fourth key.
json block_with(json value, const std::string& key, json replacement) {
    value[key] = std::move(replacement);
    return value;
}

json block_without(json value, const std::string& key) {
    // Erasing a key the object lacks does nothing, so a misspelt name here would leave a valid
    // block.
    value.erase(key);
    return value;
}

// The length limit covers the whole id: the prefix "codex-cli:" is 10 characters, so 150 more give
// 160, accepted, and 151 give 161, refused. The part after the colon may be empty, the prefix is
// case-sensitive, and spaces are not trimmed.
TEST(ArenaRules, CodexCandidateIds) {
    const struct {
        std::string id;
        bool accepted;
    } rows[] = {
        {"codex-cli:", true},
        {"codex-cli:wsl_default", true},
        {"codex-cli:a-b.c:d_E9", true},
        {"codex-cli:" + std::string(150, 'x'), true},
        {"codex-cli:" + std::string(151, 'x'), false},
        {"codex-cli: wsl_default", false},
        {" codex-cli:wsl_default", false},
        {"Codex-cli:wsl_default", false},
        {"codex-cli", false},
        {"codex-cli:dossier/autre", false},
        {"claude-code:linux_native", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_codex_cli_candidate_id(row.id), row.accepted) << row.id;
    }
}

TEST(ArenaRules, ConsentBlock) {
    const std::string id = fixture::kCandidateId;
    json thirteen = fixture::consent();
    thirteen["note"] = "ok";
    // Refusals come in three kinds: not an object, a wrong set of keys, then a wrong value. Values
    // must match in type too, so the text "false" is not the boolean, and the candidate must equal
    // the request's exactly.
    const struct {
        const char* name;
        json consent;
        std::string candidate;
        std::string_view message;
    } rows[] = {
        {"as a request sends it", fixture::consent(), id, ""},
        {"null", json(nullptr), id, "Objet consentement Vodavarur Arena absent."},
        {"an array", json::array(), id, "Objet consentement Vodavarur Arena absent."},
        {"a thirteenth key", thirteen, id, "Champs consentement Vodavarur Arena inattendus."},
        {"a key missing", block_without(fixture::consent(), "hidden_suite_allowed"), id,
         "Champs consentement Vodavarur Arena inattendus."},
        {"not confirmed", block_with(fixture::consent(), "confirmed", false), id, arena_msg::kConsentDenied},
        {"another scope", block_with(fixture::consent(), "scope", "codex_cli_any"), id, arena_msg::kConsentDenied},
        {"merge_allowed as text", block_with(fixture::consent(), "merge_allowed", "false"), id,
         arena_msg::kConsentDenied},
        {"publish allowed", block_with(fixture::consent(), "publish_allowed", true), id, arena_msg::kConsentDenied},
        {"network not allowed", block_with(fixture::consent(), "vendor_cli_network_allowed", false), id,
         arena_msg::kConsentDenied},
        {"candidate with a trailing space", fixture::consent(id + " "), id, arena_msg::kConsentDenied},
        {"another candidate", fixture::consent(), "codex-cli:other", arena_msg::kConsentDenied},
    };
    for (const auto& row : rows) {
        // Names the row in a failure reported from inside the helper.
        SCOPED_TRACE(row.name);
        test::expect_answer(validate_arena_consent(row.consent, row.candidate), row.message);
    }
}

// An accepted block yields its duration in seconds, and 240 is refused though it lies between two
// accepted values. The number must be a JSON integer, so 300.0 fails where 300 passes. 500000
// output bytes are refused just as 1048576 are: a smaller figure does not make the block
// acceptable.
TEST(ArenaRules, BudgetBlockGivesTheTimeBudget) {
    for (std::uint64_t seconds : {180u, 300u, 600u}) {
        EXPECT_EQ(validate_arena_budget(fixture::budget(seconds)), seconds);
    }
    const struct {
        const char* name;
        json budget;
        std::string_view message;
    } rows[] = {
        {"null", json(nullptr), "Objet budget Vodavarur Arena absent."},
        {"max_attempts missing", block_without(fixture::budget(), "max_attempts"),
         "Champs budget Vodavarur Arena inattendus."},
        {"a fourth key", block_with(fixture::budget(), "max_api_cost_eur", 0),
         "Champs budget Vodavarur Arena inattendus."},
        {"240 s", fixture::budget(240), arena_msg::kDuration},
        {"300.0", fixture::budget(300.0), arena_msg::kDuration},
        {"\"300\"", fixture::budget("300"), arena_msg::kDuration},
        {"-300", fixture::budget(-300), arena_msg::kDuration},
        {"1 MiB of output", block_with(fixture::budget(), "max_output_bytes", 1048576), arena_msg::kBudgetTooLarge},
        {"500000 bytes of output", block_with(fixture::budget(), "max_output_bytes", 500000),
         arena_msg::kBudgetTooLarge},
        {"two attempts", block_with(fixture::budget(), "max_attempts", 2), arena_msg::kBudgetTooLarge},
        {"attempts 1.0", block_with(fixture::budget(), "max_attempts", 1.0), arena_msg::kBudgetTooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::expect_answer(validate_arena_budget(row.budget), row.message);
    }
}

}  // namespace
}  // namespace korvanta::workstacks
