/*
 * Holds the ledger document to its rules in memory, then holds load, save, append and clear to
 * what they leave on disk. The in-memory tests start from a document that passes, change one thing
 * and compare the exact French message, which fixes the order of the checks as well as their
 * texts. Where a change would be caught by the document's seal, `resealed` renews that seal so
 * that a later rule has to decide. The file tests place chosen bytes at the paths of a fixture
 * folder, call the ledger functions, and compare both the answer and the bytes that remain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/time.hpp"

#include "ledger/evidence_append.hpp"
#include "ledger/evidence_ledger.hpp"
#include "ledger_fixtures.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"

namespace korvanta::ledger {
namespace {

using fixtures::lane_receipt;
using fixtures::read_bytes;
using fixtures::resealed;
using fixtures::write_bytes;
using nlohmann::json;

// A ledger of `count` rejected-request entries.
json ledger_of(int count) {
    // The append extends `doc` in place; its return value is only checked for success. Entry i
    // gets the time 2000 + i, so two entries never share one, which the "last append at the first
    // entry's time" case relies on.
    json doc = new_evidence_ledger(1000);
    for (int i = 0; i < count; ++i) {
        auto out = append_evidence_source(doc, "local_action_decision_recorded", lane_receipt(false, i), 2000 + i);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning json cannot do. The error is read only when the check fails.
        EXPECT_TRUE(out.has_value()) << out.error();
    }
    return doc;
}

// The text is taken by value and rewritten in its own storage. Characters go through `unsigned
// char` because `std::toupper` is undefined for negative values.
std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Folds both outcomes into one string, so a table row needs a single expected text and a wrongly
// accepted document shows up as "valid" in the failure message.
std::string verdict(const json& doc) {
    auto out = validate_evidence_ledger_contract(doc);
    return out ? std::string("valid") : out.error();
}

// Each row breaks a valid two-entry ledger in one way and names the message that must come first.
// Changing an entry without a new seal also spoils the entry's digest and the document's, so a row
// such as "sequence 2 at position 1" shows that the sequence is judged before either digest.
TEST(LedgerVerification, FirstFailureOfEachRule) {
    const json two = ledger_of(2);
    ASSERT_EQ(verdict(two), "valid");
    ASSERT_EQ(verdict(new_evidence_ledger()), "valid");
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(json&);
        const char* message;
    };
    const Case cases[] = {
        {"sequence 2 at position 1", [](json& d) { d["entries"][0]["sequence"] = 2; },
         "Sequence Evidence Ledger invalide."},
        {"sequence as 1.0", [](json& d) { d["entries"][0]["sequence"] = 1.0; }, "Sequence Evidence Ledger invalide."},
        {"other entry schema", [](json& d) { d["entries"][1]["schema"] = "korvanta.evidence_entry.v2"; },
         "Sequence Evidence Ledger invalide."},
        {"first entry with a previous digest",
         [](json& d) { d["entries"][0]["previous_digest"] = std::string(64, 'a'); }, "Chaine Evidence Ledger rompue."},
        {"second entry without one", [](json& d) { d["entries"][1]["previous_digest"] = nullptr; },
         "Chaine Evidence Ledger rompue."},
        {"event type not a string", [](json& d) { d["entries"][0]["event_type"] = 7; },
         "Type d'entree Evidence Ledger absent."},
        {"entry digest in upper case",
         [](json& d) {
             // In upper case the digest still passes the check of its form and fails only when
             // compared with the computed one. Cut to "abc" it fails the form check, hence the
             // different message in the next row.
             json& digest = d["entries"][0]["integrity"]["digest"];
             digest = upper(digest.get<std::string>());
         },
         "Empreinte d'entree incoherente."},
        {"entry digest cut short", [](json& d) { d["entries"][0]["integrity"]["digest"] = "abc"; },
         "Empreinte d'entree absente ou invalide."},
        {"head not the last digest", [](json& d) { d["head_digest"] = d["entries"][0]["integrity"]["digest"]; },
         "Tete Evidence Ledger incoherente."},
        {"raw sources stored", [](json& d) { d["policy"]["raw_source_documents_stored"] = true; },
         "Politique de confidentialite Evidence Ledger invalide."},
        {"document digest in upper case",
         [](json& d) { d["integrity"]["digest"] = upper(d["integrity"]["digest"].get<std::string>()); },
         "Empreinte du Ledger incoherente."},
        {"document changed after its seal", [](json& d) { d["updated_at_ms"] = 1; },
         "Empreinte du Ledger incoherente."},
        {"storage version 2.0", [](json& d) { d["storage_version"] = 2.0; }, "Contrat Evidence Ledger invalide."},
        {"501 entries",
         [](json& d) {
             // The 501 entries are null and would each fail the sequence rule, so getting the size
             // message shows that the count is judged before the entries are looked at.
             d["entries"] = json::array();
             for (int i = 0; i < 501; ++i) d["entries"].push_back(nullptr);
         },
         "Evidence Ledger trop volumineux."},
        // The document's record of its entries, sealed again over the change.
        {"cut at its last entry, its head and seal moved",
         [](json& d) {
             // The one entry left is sound, the head is its digest and the seal matches. What
             // still speaks of two entries is the verified count and the time of the last append,
             // and that disagreement is what gets refused.
             d["entries"].erase(d["entries"].size() - 1);
             d["head_digest"] = d["entries"].back()["integrity"]["digest"];
             d = resealed(d);
         },
         "Chaine Evidence Ledger rompue."},
        {"one entry verified of two",
         [](json& d) {
             // The entries, head and seal all agree here; the count alone is wrong, 1 against two
             // entries.
             d["verification"]["entries_verified"] = 1;
             d = resealed(d);
         },
         "Chaine Evidence Ledger rompue."},
        {"two entries verified as 2.0",
         [](json& d) {
             // nlohmann compares 2 and 2.0 as equal, so a refusal here means the number's type is
             // checked and not just its value. The rows with sequence 1.0 and storage version 2.0
             // hold the same rule elsewhere.
             d["verification"]["entries_verified"] = 2.0;
             d = resealed(d);
         },
         "Chaine Evidence Ledger rompue."},
        {"no count of verified entries",
         [](json& d) {
             // A missing count is refused like a wrong one, so dropping the member is no way round
             // the check.
             d["verification"].erase("entries_verified");
             d = resealed(d);
         },
         "Chaine Evidence Ledger rompue."},
        {"last append at the first entry's time",
         [](json& d) {
             // Puts 2000, the first entry's time, where the last entry's 2001 belongs.
             d["updated_at_ms"] = d["entries"][0]["recorded_at_ms"];
             d = resealed(d);
         },
         "Chaine Evidence Ledger rompue."},
        {"no time of the last append",
         [](json& d) {
             // Null is refused as soon as there are entries, although an empty ledger must carry
             // no time at all.
             d["updated_at_ms"] = nullptr;
             d = resealed(d);
         },
         "Chaine Evidence Ledger rompue."},
    };
    // Every row works on its own copy of `two`, so changes never add up, and EXPECT lets the
    // remaining rows run after a failure.
    for (const Case& c : cases) {
        json doc = two;
        c.change(doc);
        EXPECT_EQ(verdict(doc), c.message) << c.name;
    }
    // With no entry there is no digest to point to, so a head that is not null is refused. The
    // document is sealed again to leave the head as its only error.
    json empty = new_evidence_ledger();
    empty["head_digest"] = std::string(64, 'a');
    EXPECT_EQ(verdict(resealed(empty)), "Tete Evidence Ledger incoherente.");
    // A ledger cut to no entry keeps no time of an append, nor a count.
    for (const char* pointer : {"/updated_at_ms", "/verification/entries_verified"}) {
        // 2001 serves as a time in one round and as a count in the other; either one alone is
        // enough for a refusal.
        json cut = new_evidence_ledger();
        cut[json::json_pointer(pointer)] = 2001;
        EXPECT_EQ(verdict(resealed(cut)), "Chaine Evidence Ledger rompue.") << pointer;
    }
}

// An entry of `type` meeting its rules, for the entry policy alone.
json policy_entry(const std::string& type) {
    // The shared base says started, cost 0 and independently verified. Each branch then sets what
    // its type demands, so a test row can spoil one member and be sure that this member decides.
    json e = {{"event_type", type},
              {"privacy", {{"raw_source_stored", false}}},
              {"execution", {{"started", true}, {"api_cost_eur", 0}}},
              {"validation", {{"independent_run_verification", true}}},
              {"evidence", {{"claims", json::object()}}},
              {"human_decision", json::object()}};
    if (type == "workstack_arena_codex_pilot_verified") {
        // This type must state its unknown cost as null. The table shows that both 0 and a missing
        // member are refused, so null is a value the rule asks for and not an absence.
        e["execution"]["api_cost_eur"] = nullptr;
        e["execution"]["cost_status"] = "vendor_cli_quota_or_cost_unknown";
        e["human_decision"]["status"] = "explicitly_confirmed_codex_cli_pilot";
    } else if (type == "trialworks_reference_pilot_verified") {
        e["execution"]["cost_status"] = "not_incurred";
        e["human_decision"]["status"] = "explicitly_confirmed_reference_pilot";
    } else if (type == "trialworks_stack_failure_recorded") {
        e["execution"]["cost_status"] = "declared_observation_with_unknowns_preserved";
        e["human_decision"]["status"] = "explicitly_selected_and_confirmed_in_native_ui";
        e["evidence"]["claims"] = {{"subscription_automation", false},
                                   {"winner_declared", false},
                                   {"raw_error_stored", false},
                                   {"comparison_eligible", false}};
    } else if (type == "parlavel_revocation_recorded") {
        e["execution"]["cost_status"] = "local_export_no_api_cost";
        e["human_decision"]["status"] = "explicitly_revoked_in_native_ui";
        e["evidence"]["claims"] = {
            {"action", "export"}, {"network_sent", false}, {"field_test_proof", false}, {"community_verified", false}};
    } else if (type == "trialworks_stack_finish_review_recorded") {
        // Replaces the whole `execution` object, unlike the branches above that add to it, because
        // this type must not say that anything was started.
        e["execution"] = {{"started", false}, {"api_cost_eur", 0}, {"cost_status", "not_incurred"}};
        e["validation"]["independent_run_verification"] = false;
        e["human_decision"]["status"] = "structured_owner_finish_recorded";
        e["evidence"]["claims"] = {
            {"objective_score_modified", false}, {"pareto_eligible", false}, {"winner_declared", false}};
    } else {
        // Types without a branch of their own, known or not, must claim neither a started
        // execution nor an independent verification.
        e["execution"]["started"] = false;
        e["validation"]["independent_run_verification"] = false;
    }
    return e;
}

// A row without a pointer shows that the entry as built follows the policy; the rows below it for
// the same type change one member and expect a refusal. Close values count as wrong too: 0.0 for
// the integer 0, a capital letter in a status, or the string "false" for the boolean.
TEST(LedgerVerification, EntryPolicyPerEventType) {
    struct Case {
        const char* type;
        const char* pointer;
        json value;  // discarded: the member is removed
        bool follows;
    };
    // A row whose value equals this string has its member erased. That differs from a row with a
    // pointer and nullptr, where the member stays and holds null.
    const json removed = "removed";
    const Case cases[] = {
        {"workstack_arena_codex_pilot_verified", nullptr, nullptr, true},
        {"workstack_arena_codex_pilot_verified", "/execution/api_cost_eur", 0, false},
        {"workstack_arena_codex_pilot_verified", "/execution/api_cost_eur", removed, false},
        {"trialworks_reference_pilot_verified", nullptr, nullptr, true},
        {"trialworks_reference_pilot_verified", "/execution/api_cost_eur", nullptr, false},
        {"trialworks_reference_pilot_verified", "/execution/api_cost_eur", 0.0, false},
        {"trialworks_reference_pilot_verified", "/human_decision/status", "Explicitly_confirmed_reference_pilot",
         false},
        {"trialworks_stack_failure_recorded", nullptr, nullptr, true},
        {"trialworks_stack_failure_recorded", "/evidence/claims/comparison_eligible", removed, false},
        {"trialworks_stack_failure_recorded", "/execution/started", false, false},
        {"parlavel_revocation_recorded", nullptr, nullptr, true},
        {"parlavel_revocation_recorded", "/evidence/claims/network_sent", true, false},
        {"trialworks_stack_finish_review_recorded", nullptr, nullptr, true},
        {"trialworks_stack_finish_review_recorded", "/evidence/claims/pareto_eligible", removed, false},
        {"trialworks_stack_finish_review_recorded", "/validation/independent_run_verification", true, false},
        {"board_observed", nullptr, nullptr, true},
        {"board_observed", "/execution/started", true, false},
        {"board_observed", "/privacy/raw_source_stored", removed, false},
        {"an unknown type", "/validation/independent_run_verification", "false", false},
    };
    for (const Case& c : cases) {
        json entry = policy_entry(c.type);
        if (c.pointer != nullptr) {
            // To erase, the pointer is split: "/execution/api_cost_eur" gives the parent
            // "/execution" and the key "api_cost_eur". `at` throws if the parent does not exist,
            // so a mistyped parent in a removal row cannot pass unnoticed.
            const json::json_pointer ptr(c.pointer);
            if (c.value == removed) entry.at(ptr.parent_pointer()).erase(ptr.back());
            else entry[ptr] = c.value;
        }
        EXPECT_EQ(entry_follows_policy(entry), c.follows) << c.type << " " << (c.pointer ? c.pointer : "as built");
    }
}

// GoogleTest builds a new fixture object for each test, so every test gets its own `folder`. The
// ledger functions take no path; the tests reach the same files through `folder.file()`,
// `folder.backup()` and `folder.temp()`.
class LedgerFile : public ::testing::Test {
protected:
    fixtures::LedgerFolder folder;
};

// A missing file is no error: the load answers with an empty ledger whose head is null, and
// reading alone must not create the file.
TEST_F(LedgerFile, NothingOnDiskGivesAFreshUnwrittenDocument) {
    auto doc = load_evidence_ledger();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_TRUE((*doc)["entries"].empty());
    EXPECT_TRUE((*doc)["head_digest"].is_null());
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
}

TEST_F(LedgerFile, SaveLeavesOnlyTheMainFileWithoutFinalLineBreak) {
    const json doc = ledger_of(1);
    ASSERT_TRUE(store_evidence_ledger(doc).has_value());
    const std::string text = read_bytes(folder.file());
    // Comparing text and not parsed documents also fixes the two-space indent and the order of the
    // keys.
    EXPECT_EQ(text, doc.dump(2));
    EXPECT_EQ(text.back(), '}');
    EXPECT_FALSE(std::filesystem::exists(folder.backup()));
    EXPECT_FALSE(std::filesystem::exists(folder.temp()));
    EXPECT_EQ(load_evidence_ledger().value(), doc);
}

// Each refused file is tried twice, by a load and by an append. The append must fail as well,
// since writing a new ledger over an unreadable one would destroy what the user still has, and the
// bytes are compared after both.
TEST_F(LedgerFile, RefusedFilesStayAsTheyWere) {
    json later = new_evidence_ledger();
    later["schema"] = "korvanta.evidence_ledger.v3";
    json broken = ledger_of(1);
    broken["entries"][0]["sequence"] = 4;
    // Three entries become two, with the head and the seal renewed, so that only the document's
    // own record of its entries can give the cut away.
    json cut = ledger_of(3);
    cut["entries"].erase(2);
    cut["head_digest"] = cut["entries"][1]["integrity"]["digest"];
    cut = resealed(cut);
    std::string big = ledger_of(0).dump(2);
    // Pads with spaces right after the opening brace until the text is exactly `kLedgerMaxBytes` +
    // 1 long. Spaces there are valid JSON, so size is the only ground for refusal.
    big.insert(1, std::string(kLedgerMaxBytes + 1 - big.size(), ' '));
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"{\"schema\": ", "Evidence Ledger local corrompu: "},
        {"{\"entries\": []}", "Version Evidence Ledger absente. Le fichier local est conserve sans modification."},
        {later.dump(2),
         "Version Evidence Ledger non prise en charge (korvanta.evidence_ledger.v3). Le fichier local "
         "est conserve sans modification."},
        {broken.dump(2), "Sequence Evidence Ledger invalide."},
        {cut.dump(2), "Chaine Evidence Ledger rompue."},
        {big, "Evidence Ledger local trop volumineux."},
    };
    for (const auto& c : cases) {
        write_bytes(folder.file(), c.bytes);
        auto loaded = load_evidence_ledger();
        ASSERT_FALSE(loaded.has_value());
        // Only the start is compared because the message for corrupt JSON goes on with a detail of
        // the parse error.
        EXPECT_TRUE(loaded.error().starts_with(c.message)) << loaded.error();
        auto appended = append_evidence_entry(
            {std::string(kAppendRequestSchema), "local_action_decision_recorded", lane_receipt(false, 99)});
        EXPECT_FALSE(appended.has_value());
        EXPECT_EQ(read_bytes(folder.file()), c.bytes);
    }
    // One byte less is within the limit.
    big.erase(1, 1);
    write_bytes(folder.file(), big);
    EXPECT_TRUE(load_evidence_ledger().has_value());
}

// A refusal says which file and where, never what the file holds.
TEST_F(LedgerFile, ARefusalQuotesNothingOfTheFile) {
    // A million characters make any quotation obvious: the message would pass the 200-byte limit
    // below, and even a short excerpt could carry the word searched for.
    const std::string marker = "MARQUEUR-" + std::string(1'000'000, 'x');
    json noted = ledger_of(0);
    noted["note"] = marker;
    const std::string text = noted.dump(2);
    json odd = ledger_of(0);
    odd["schema"] = marker;
    // The first row stops 500,000 bytes into the marker and the second inside the schema name, so
    // both end within an open string. The third is complete JSON with the marker as its schema;
    // unlike "korvanta.evidence_ledger.v3" in the test above, such a name is not repeated in the
    // message.
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {text.substr(0, text.find(marker) + 500'000), "Evidence Ledger local corrompu: invalid JSON at line "},
        {"{\"schema\": \"korvanta.", "Evidence Ledger local corrompu: invalid JSON at line 1 column "},
        {odd.dump(2), "Version Evidence Ledger non prise en charge. Le fichier local est conserve sans modification."},
    };
    for (const auto& c : cases) {
        write_bytes(folder.file(), c.bytes);
        auto loaded = load_evidence_ledger();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().starts_with(c.message)) << loaded.error().substr(0, 300);
        EXPECT_LT(loaded.error().size(), 200u) << loaded.error().substr(0, 300);
        EXPECT_EQ(loaded.error().find("MARQUEUR"), std::string::npos);
        EXPECT_EQ(loaded.error().find("korvanta."), std::string::npos);
        EXPECT_EQ(read_bytes(folder.file()), c.bytes);
    }
}

// What `read` gives once the clock has moved past the moment of the call.
template <class Read>
auto test_clock_later(Read read) {
    // Waits until the clock shows a strictly later millisecond. Two reads within the same one
    // could agree even if the document were stamped with the time of reading.
    const core::u128 at = core::now_ms();
    while (core::now_ms() <= at) std::this_thread::yield();
    return read();
}

// Reading a ledger that does not change gives the same document, and so the
// same digest, each time: with no file as with one.
TEST_F(LedgerFile, AnUnchangedLedgerReadsTheSameEachTime) {
    auto first = load_evidence_ledger();
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = test_clock_later([] { return load_evidence_ledger(); });
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*second)["integrity"]["digest"], (*first)["integrity"]["digest"]);
    EXPECT_EQ(verdict(*first), "valid");
    EXPECT_FALSE(std::filesystem::exists(folder.file()));

    // Clearing succeeds although there is no file yet, and the load after it gives the same digest
    // as the very first one.
    ASSERT_TRUE(clear_evidence_ledger().has_value());
    auto cleared = load_evidence_ledger();
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ((*cleared)["integrity"]["digest"], (*first)["integrity"]["digest"]);

    ASSERT_TRUE(store_evidence_ledger(ledger_of(2)).has_value());
    // `auto` copies the digest out of the temporary document; a reference would dangle once the
    // statement ends.
    const auto stored = load_evidence_ledger().value()["integrity"]["digest"];
    EXPECT_EQ(test_clock_later([] { return load_evidence_ledger(); }).value()["integrity"]["digest"], stored);
}

TEST_F(LedgerFile, ThePreviousSchemaIsMigratedAndRewrittenAtOnce) {
    // Builds the former form from a current ledger: older schema and version, no
    // `migration_history`, and a new document seal. The entries and their own seals are left
    // alone, so the migrated document can be required to hold them unchanged.
    json old = ledger_of(3);
    old["schema"] = "korvanta.evidence_ledger.v1";
    old["storage_version"] = 1;
    old.erase("migration_history");
    old = resealed(old);
    write_bytes(folder.file(), old.dump(2));
    auto doc = load_evidence_ledger();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ((*doc)["schema"], "korvanta.evidence_ledger.v2");
    EXPECT_EQ((*doc)["storage_version"], 2);
    EXPECT_EQ((*doc)["entries"], old["entries"]);
    // The history keeps the digest the document had before migration, which ties the newly sealed
    // document to the one it replaces.
    EXPECT_EQ((*doc)["migration_history"], (json::array({{{"from_schema", "korvanta.evidence_ledger.v1"},
                                                          {"to_schema", "korvanta.evidence_ledger.v2"},
                                                          {"method", "lossless_chain_preserving_resign"},
                                                          {"entries_preserved", 3},
                                                          {"previous_document_sha256", old["integrity"]["digest"]}}})));
    // The load itself must have written the new form: the file is read back with no save in
    // between.
    EXPECT_EQ(json::parse(read_bytes(folder.file())), *doc);
}

// With only a backup present, the load answers with its content and makes it the main file again,
// leaving no backup behind.
TEST_F(LedgerFile, ALoneBackupIsRestored) {
    const json doc = ledger_of(2);
    write_bytes(folder.backup(), doc.dump(2));
    auto loaded = load_evidence_ledger();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, doc);
    EXPECT_FALSE(std::filesystem::exists(folder.backup()));
    EXPECT_EQ(json::parse(read_bytes(folder.file())), doc);
}

// What a save of an earlier version left when stopped between its renames:
// the ledger moved to its backup, the new text in the temporary file.
TEST_F(LedgerFile, ASaveStoppedBetweenTheRenamesIsUndoneByTheNextLoad) {
    const json before = ledger_of(1);
    const json after = ledger_of(2);
    // Both files hold a valid ledger, so the test shows which one wins: the backup with one entry,
    // not the temporary file with two, because that save never completed.
    write_bytes(folder.backup(), before.dump(2));
    write_bytes(folder.temp(), after.dump(2));
    auto loaded = load_evidence_ledger();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, before);
    EXPECT_EQ(read_bytes(folder.file()), before.dump(2));
    EXPECT_FALSE(std::filesystem::exists(folder.backup()));
    // The next save leaves only the ledger, and its lock.
    ASSERT_TRUE(store_evidence_ledger(after).has_value());
    // The listing is compared whole, so a leftover backup or temporary file would fail it. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(test::entries_under(folder.file().parent_path()),
              (std::vector<std::string>{"evidence-ledger-v1.json", "evidence-ledger-v1.json.lock"}));
    EXPECT_EQ(load_evidence_ledger().value(), after);
}

// A save replaces the file whole: a reader that takes no lock finds the
// former ledger or the new one while saves go on.
TEST_F(LedgerFile, AReaderDuringSavesAlwaysFindsALedger) {
    // The two ledgers differ in length, so a file that is empty, cut short or a mixture matches
    // neither text.
    const json small = ledger_of(0);
    const json large = ledger_of(1);
    ASSERT_TRUE(store_evidence_ledger(small).has_value());
    std::atomic<bool> done{false};
    std::thread saver([&] {
        // Starts with `large`, as `small` is already on disk, so the content changes with every
        // save. EXPECT is needed here: a failed ASSERT would leave the lambda before `done` is
        // set, and the reader would keep looping.
        for (int i = 0; i < 300; ++i) EXPECT_TRUE(store_evidence_ledger(i % 2 ? small : large).has_value());
        done = true;
    });
    const std::string small_text = small.dump(2);
    const std::string large_text = large.dump(2);
    int reads = 0;
    std::string found;
    // Stops at the first text that is neither ledger. An empty read is recorded as "nothing",
    // since an empty `found` means that all went well.
    while (!done && found.empty()) {
        const std::string bytes = read_bytes(folder.file());
        if (bytes != small_text && bytes != large_text) found = bytes.empty() ? "nothing" : bytes.substr(0, 80);
        ++reads;
    }
    // The join comes before the final check because destroying a thread that can still be joined
    // ends the program.
    saver.join();
    EXPECT_EQ(found, "") << "after " << reads << " reads";
}

// The data folder swapped for a link after its check: the save is refused
// in French and nothing is written through the link.
TEST(LedgerSave, AFolderSwappedAfterItsCheckGetsNothing) {
    test::TempDir root("kvh-ledger-swap");
    const std::filesystem::path data = root.path() / "data";
    const std::filesystem::path outside = root.path() / "outside";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(outside);
    const std::filesystem::path file = data / kLedgerFileName;
    const std::string before = ledger_of(1).dump(2);
    write_bytes(file, before);
    // The destructor removes the override even when an ASSERT leaves the test early, so later
    // tests do not inherit this folder. It is declared after `root` and is therefore undone before
    // the folder goes.
    struct DataFolder {
        explicit DataFolder(const std::filesystem::path& dir) { core::set_app_data_dir_override(dir); }
        ~DataFolder() { core::set_app_data_dir_override(std::nullopt); }
    } in_data(data);
    test::SwapFolderAfterCheck swap(data, outside);
    auto saved = store_evidence_ledger(ledger_of(2));
    // Without this check, a refusal for some other reason could pass for the one under test.
    EXPECT_TRUE(swap.swapped());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(),
              "Ecriture temporaire Evidence Ledger impossible: « data » a été déplacé ou remplacé "
              "pendant l'écriture");
    test::expect_no_english_system_text(saved.error());
    EXPECT_EQ(test::entries_under(outside), std::vector<std::string>{});
    EXPECT_EQ(test::temporaries_under(root.path()), std::vector<std::string>{});
    // The former ledger went along with the folder that was moved aside, so it is looked for there
    // and must be unchanged.
    EXPECT_EQ(read_bytes(swap.swapped_path() / kLedgerFileName), before);
}

// Appends after a save or a load write the bytes a whole new writing gives,
// whatever the ledger held before and wherever it came from.
TEST_F(LedgerFile, SavesAfterAppendsWriteTheWholeDocumentsText) {
    // Crosses three starting sizes with two origins: a ledger saved through the ledger functions,
    // or bytes placed on disk without them. After each of two appends the file must equal the full
    // dump of the returned ledger, so text reused from an earlier save could not differ unnoticed.
    // Starting from 3 entries, the last load finds 5.
    for (int start : {0, 1, 3}) {
        for (bool saved_here : {true, false}) {
            const json doc = ledger_of(start);
            if (saved_here) ASSERT_TRUE(store_evidence_ledger(doc).has_value());
            else write_bytes(folder.file(), doc.dump(2));
            ASSERT_TRUE(load_evidence_ledger().has_value());
            for (int n = 0; n < 2; ++n) {
                auto out = append_evidence_entry(
                    {std::string(kAppendRequestSchema), "local_action_decision_recorded", lane_receipt(false, 50 + n)});
                ASSERT_TRUE(out.has_value()) << out.error();
                EXPECT_EQ(read_bytes(folder.file()), (*out)["ledger"].dump(2)) << start << " " << n;
            }
            EXPECT_EQ(load_evidence_ledger().value()["entries"].size(), static_cast<std::size_t>(start + 2));
        }
        ASSERT_TRUE(clear_evidence_ledger().has_value());
    }
    // A document that is not one of the ledger's has no text, nor one with a
    // string that is not UTF-8, which is said in French.
    EXPECT_FALSE(serialize_evidence_ledger_after(json::array(), 0, "").has_value());
    // The ledger holds one entry, so 2 points past its end and is refused.
    EXPECT_FALSE(serialize_evidence_ledger_after(ledger_of(1), 2, "").has_value());
    json odd = ledger_of(1);
    // The byte 0xFF never occurs in UTF-8. nlohmann's `dump` throws on it by default, while the
    // ledger functions must answer with an error value.
    odd["note"] = "\xff";
    EXPECT_EQ(test::refusal_of(serialize_evidence_ledger(odd)), "Evidence Ledger non serialisable: texte non UTF-8");
    EXPECT_EQ(test::refusal_of(serialize_evidence_ledger_after(odd, 1, "")),
              "Evidence Ledger non serialisable: texte non UTF-8");
}

// A file changed behind the ledger's back is read and checked again, even
// when it keeps its size and its modification time.
TEST_F(LedgerFile, AFileChangedInPlaceIsCheckedAgain) {
    const json doc = ledger_of(2);
    ASSERT_TRUE(store_evidence_ledger(doc).has_value());
    ASSERT_EQ(load_evidence_ledger().value(), doc);
    const std::string bytes = read_bytes(folder.file());
    const std::string digest = doc["entries"][0]["integrity"]["digest"].get<std::string>();
    std::string altered = bytes;
    // Swaps the 64 characters for as many others, so the size stays the same. Choosing 'e' when
    // the digest begins with 'f' guarantees a difference. `find` stops at the first entry's own
    // digest, which comes before the second entry's copy of it.
    altered.replace(altered.find(digest), 64, std::string(64, digest[0] == 'f' ? 'e' : 'f'));
    const auto stamp = std::filesystem::last_write_time(folder.file());
    {
        // Opening with `in` and `out` overwrites the existing file without emptying or replacing
        // it. The inner scope closes the stream first, because a later flush would move the
        // modification time restored below.
        std::ofstream out(folder.file(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(altered.data(), static_cast<std::streamsize>(altered.size()));
    }
    std::filesystem::last_write_time(folder.file(), stamp);
    auto loaded = load_evidence_ledger();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "Empreinte d'entree incoherente.");
    EXPECT_EQ(read_bytes(folder.file()), altered);

    // Another sound ledger in its place is the one read.
    const json other = ledger_of(3);
    write_bytes(folder.file(), other.dump(2));
    EXPECT_EQ(load_evidence_ledger().value(), other);
    // Putting the first bytes back must give the first document again, so neither the earlier
    // refusal nor the other ledger may linger.
    write_bytes(folder.file(), bytes);
    EXPECT_EQ(load_evidence_ledger().value(), doc);
}

}  // namespace
}  // namespace korvanta::ledger
