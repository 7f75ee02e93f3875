#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "ledger/evidence_ledger.hpp"
#include "ledger_fixtures.hpp"

namespace korvanta::ledger {
namespace {

using nlohmann::json;

// The first `cut` entries dropped; entry `tampered` (0-based) of what is
// left names `previous` as the digest before it; it and every later entry
// are numbered from their place and sealed again, each later one chained to
// the one before, then the head and the document: only the link itself is
// wrong.
json relinked(json doc, std::size_t cut, std::size_t tampered, const std::string& previous) {
    json& entries = doc["entries"];
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(cut));
    for (std::size_t i = tampered; i < entries.size(); ++i) {
        entries[i]["sequence"] = i + 1;
        entries[i]["previous_digest"] = i == tampered ? json(previous) : entries[i - 1]["integrity"]["digest"];
        core::seal_integrity(entries[i], /*normalize=*/false);
    }
    doc["head_digest"] = entries.back()["integrity"]["digest"];
    core::seal_integrity(doc, /*normalize=*/false);
    return doc;
}

TEST(LedgerChain, AnEntryResealedOverAnotherPreviousDigestBreaksTheChain) {
    const json three = fixtures::chained_ledger(3);
    ASSERT_TRUE(verify_evidence_ledger(three).has_value());
    const std::string first = three["entries"][0]["integrity"]["digest"];
    const std::string third = three["entries"][2]["integrity"]["digest"];
    struct Case {
        const char* name;
        std::size_t cut;
        std::size_t tampered;
        std::string previous;
    };
    const Case cases[] = {
        {"the last entry names a digest of no entry", 0, 2, std::string(64, 'a')},
        {"a middle entry names a digest of no entry", 0, 1, core::sha256_hex("other")},
        {"the last entry names the first, skipping the second", 0, 2, first},
        {"the second entry names the last", 0, 1, third},
        {"cut at its first entry, the rest numbered from 1", 1, 0, first},
    };
    // The untouched chain, sealed the same way, still holds.
    ASSERT_TRUE(verify_evidence_ledger(relinked(three, 0, 1, first)).has_value());
    for (const Case& c : cases) {
        const json doc = relinked(three, c.cut, c.tampered, c.previous);
        const auto verified = verify_evidence_ledger(doc);
        ASSERT_FALSE(verified.has_value()) << c.name;
        EXPECT_EQ(verified.error(), "Chaine Evidence Ledger rompue.") << c.name;
        const auto contract = validate_evidence_ledger_contract(doc);
        ASSERT_FALSE(contract.has_value()) << c.name;
        EXPECT_EQ(contract.error(), "Chaine Evidence Ledger rompue.") << c.name;
    }
}

}  // namespace
}  // namespace korvanta::ledger
