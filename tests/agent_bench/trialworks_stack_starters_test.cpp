/*
 * Checks the two shipped file sets, greenfield starter and reference game, and the repair starter
 * that is derived from the reference by text replacement. Digests are worked out a second time
 * here and held against both the pinned constants and the sandbox's own bundle functions. The
 * derivation is run forwards, undone backwards and given inputs it must refuse, so that its
 * replacement table is known to be exact and reversible. The three files keep one fixed order
 * through the tests, and code that takes index 0 or 2 relies on it. The last test ties the
 * maintenance task document to the markers of that same table.
 */
#include "agent_bench/trialworks_stack_starters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_sandbox.hpp"
#include "core/document_checks.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench {
namespace {

using nlohmann::json;

// Index order of a StackStarterFiles value: 0 is the page, 1 the styles, 2 the script. It is not
// byte order, which is why bundle_of sorts for itself.
const std::array<std::string, 3> kNames = {"index.html", "styles.css", "game.js"};

// Reads from the source tree through KVH_SOURCE_DIR, so the tests compare the functions' content
// with the files on disk byte for byte.
std::string asset(const std::string& relative) {
    return test::file_text(std::string(KVH_SOURCE_DIR) + "/src/agent_bench/assets/" + relative);
}

// The search resumes one character after the last match, so overlapping matches count: "aa" is
// found twice in "aaa". A caller that expects exactly 1 therefore also rules out an overlapping
// second place.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The bundle rule written out here: "starter/<name>:<hex>" lines in byte
// order, each ending with a line feed.
std::string bundle_of(const StackStarterFiles& files) {
    std::vector<std::string> lines;
    for (const StackStarterFile& file : files)
        lines.push_back("starter/" + file.name + ":" + core::sha256_hex(file.content));
    // The name follows a common prefix, so sorting whole lines puts game.js first, then
    // index.html, then styles.css, whatever order the files came in.
    std::ranges::sort(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return core::sha256_hex(text);
}

// A failure prints the value the constant must take.
void expect_digests(const StackStarterFiles& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Checks the position as well as the name, since other tests index the files by number.
        EXPECT_EQ(files[i].name, kNames[i]);
        EXPECT_EQ(files[i].sha256, core::sha256_hex(files[i].content)) << files[i].name;
    }
}

TEST(StackStarters, ShippedFilesCarryTheirDigests) {
    const StackStarterFiles greenfield = greenfield_starter_files();
    const StackStarterFiles reference = reference_game_files();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(greenfield[i].content, asset("starter/" + kNames[i]));
        EXPECT_EQ(reference[i].content, asset("reference/" + kNames[i]));
    }
    expect_digests(greenfield);
    expect_digests(reference);
    // The constant is compared with two results, the rule written out above and the sandbox's
    // starter_bundle(); a change to one side alone shows up here.
    EXPECT_EQ(kGreenfieldStarterBundleSha256, bundle_of(greenfield));
    EXPECT_EQ(kGreenfieldStarterBundleSha256, starter_bundle().bundle_sha256);
}

TEST(StackStarters, RepairDerivation) {
    const StackStarterFiles reference = reference_game_files();
    const auto replacements = repair_replacements();
    // The order is that in which the replacements are applied, and the undo further down walks it
    // from the other end.
    const std::vector<std::string_view> markers = {"SMR-STATUS", "SMR-SEED-02", "SMR-WIN-03", "SMR-RESET-01",
                                                   "SMR-MOBILE-04"};
    // Must stop the test on a mismatch: the loop indexes markers with the positions of
    // replacements.
    ASSERT_EQ(replacements.size(), markers.size());
    for (std::size_t i = 0; i < replacements.size(); ++i) {
        const RepairReplacement& step = replacements[i];
        EXPECT_EQ(step.marker, markers[i]);
        const auto file = std::ranges::find(reference, step.file, &StackStarterFile::name);
        ASSERT_NE(file, reference.end()) << step.marker;
        // The old text must be there once so that the place to change is not in doubt, and the new
        // text must be absent so that the undo below finds just the one that was put in.
        EXPECT_EQ(occurrences(file->content, step.from), 1u) << step.marker;
        EXPECT_EQ(occurrences(file->content, step.to), 0u) << step.marker;
    }

    // Derived twice to show that the result depends on the reference and the table alone.
    auto first = derive_repair_starter_files();
    auto second = derive_repair_starter_files();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*first)[i].content, (*second)[i].content);
        // No file may come out untouched, so the replacements together must reach the page, the
        // styles and the script.
        EXPECT_NE((*first)[i].content, reference[i].content) << kNames[i];
    }
    expect_digests(*first);
    EXPECT_EQ(kRepairStarterBundleSha256, bundle_of(*first));
    std::vector<StarterFile> views;
    for (const StackStarterFile& file : *first) views.push_back({file.name, file.content, file.sha256});
    // The sandbox's digest function, fed with the derived files, must agree with the local rule
    // and the constant.
    EXPECT_EQ(kRepairStarterBundleSha256, starter_bundle_digest(views));

    // The replacements and nothing else: undone in reverse, the reference again.
    StackStarterFiles undone = *first;
    // Goes from the last replacement to the first, so that a text built upon by a later step is
    // put back before the earlier step looks for its own.
    for (auto step = replacements.rbegin(); step != replacements.rend(); ++step) {
        auto file = std::ranges::find(undone, step->file, &StackStarterFile::name);
        // Asserted before the replace, because with no match find would give npos, which replace
        // refuses by throwing.
        ASSERT_EQ(occurrences(file->content, step->to), 1u) << step->marker;
        file->content.replace(file->content.find(step->to), step->to.size(), step->from);
    }
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(undone[i].content, reference[i].content) << kNames[i];

    // Still the same globals and API.
    const std::string& game = (*first)[2].content;
    // The script keeps its global names and the frozen four-function object; exactly one place
    // each, so neither a loss nor a second definition goes unseen.
    for (const char* kept : {"__DEZIZE_DARA_CANDIDATE__", "implementation_kind: \"visible_reference\"",
                             "__DEZIZE_DARA_VISIBLE_API__", "Object.freeze({ newGame, snapshot, applyPath, reset })"}) {
        EXPECT_EQ(occurrences(game, kept), 1u) << kept;
    }
}

// A replaced text missing, or there twice, names its marker; the earlier
// replacements do not hide a later one's fault.
TEST(StackStarters, ADerivationThatCannotMatchNamesTheMarker) {
    for (const RepairReplacement& step : repair_replacements()) {
        SCOPED_TRACE(std::string(step.marker));
        const std::string message =
            "Derivation du starter de maintenance impossible pour " + std::string(step.marker) + ".";
        for (const bool twice : {false, true}) {
            // A fresh reference for each case keeps it to a single fault, so the message can name
            // no other marker than the one under test.
            StackStarterFiles files = reference_game_files();
            auto file = std::ranges::find(files, step.file, &StackStarterFile::name);
            // Appending gives two occurrences and the other branch gives none; both must end in
            // the same message.
            if (twice) file->content += std::string(step.from);
            else file->content.replace(file->content.find(step.from), step.from.size(), "");
            auto derived = apply_repair_replacements(files);
            ASSERT_FALSE(derived.has_value());
            EXPECT_EQ(derived.error(), message);
        }
    }
    auto plain = apply_repair_replacements(reference_game_files());
    ASSERT_TRUE(plain.has_value());
    // The digests are left empty by apply_repair_replacements. The files from
    // derive_repair_starter_files do carry them, as expect_digests showed above, so code that
    // needs digests must go through that one.
    for (const StackStarterFile& file : *plain) EXPECT_TRUE(file.sha256.empty());
}

// What the static gate of a submission refuses (letters lowered), and what
// it asks of a candidate's files: the repair starter passes, the reference
// differs only by its status.
TEST(StackStarters, ReferenceAndRepairPassTheStaticGateTexts) {
    const char* forbidden[] = {"http://",        "https://",  "@import",     "url(",       "fetch(",
                               "xmlhttprequest", "websocket", "eventsource", "sendbeacon", "<iframe",
                               "<object",        "<embed",    "<base",       "<form"};
    auto repair = derive_repair_starter_files();
    ASSERT_TRUE(repair.has_value());
    for (const StackStarterFiles& files : {reference_game_files(), *repair}) {
        for (const StackStarterFile& file : files) {
            std::string lowered = file.content;
            // Lowers ASCII letters and leaves other bytes alone, so multi-byte UTF-8 text is not
            // altered and the list above can be written in lower case.
            std::ranges::transform(lowered, lowered.begin(),
                                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            for (const char* construct : forbidden) EXPECT_EQ(lowered.find(construct), std::string::npos) << file.name;
            EXPECT_TRUE(core::is_strict_utf8(file.content)) << file.name;
        }
    }
    // Smallest and largest size in bytes, both allowed, in kNames order: the page must hold 400 to
    // 65536 bytes.
    const std::array<std::pair<std::size_t, std::size_t>, 3> bounds = {{{400, 65536}, {500, 131072}, {1200, 327680}}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE((*repair)[i].content.size(), bounds[i].first);
        EXPECT_LE((*repair)[i].content.size(), bounds[i].second);
    }
    for (const char* marker : {"data-trialworks=\"dezize-dara-v1\"", "data-status=\"candidate\"", "id=\"gameRoot\"",
                               "id=\"dezizeDaraBoard\"", "id=\"newGameBtn\"", "id=\"resetBtn\"", "id=\"gameStatus\"",
                               "data-state=", "styles.css", "game.js"}) {
        EXPECT_NE((*repair)[0].content.find(marker), std::string::npos) << marker;
    }
    for (const char* marker : {"__DEZIZE_DARA_CANDIDATE__", "implementation_started", "__DEZIZE_DARA_VISIBLE_API__",
                               "dezize-dara-visible-snapshot.v1", "newGame", "snapshot", "applyPath", "reset"}) {
        EXPECT_NE((*repair)[2].content.find(marker), std::string::npos) << marker;
    }
    // The reference page lacks one of the markers asked for above, so it would not pass as a
    // candidate as it stands.
    EXPECT_EQ(reference_game_files()[0].content.find("data-status=\"candidate\""), std::string::npos);
}

TEST(StackStarters, MaintenanceTaskDocument) {
    const std::string_view text = maintenance_task_document_text();
    EXPECT_EQ(text, asset("maintenance-task.json"));
    EXPECT_TRUE(text.ends_with("}\n"));
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the comparison.
    EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const json doc = json::parse(text);
    // Parsed a second time because plain json sorts its members by name; the ordered form is what
    // can show the order in the text.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> members;
    for (const auto& [key, value] : ordered.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"schema", "id", "version", "status", "task_family", "benchmark_id",
                                                 "title", "objective", "starter", "issue_tickets", "constraints",
                                                 "success_contract", "claims"}));
    EXPECT_EQ(doc["schema"], "korvanta.trialworks_maintenance_task.v1");
    EXPECT_EQ(doc["id"], "dezize-dara-repair-v1");
    EXPECT_EQ(doc["version"], "1.0.0-exploratory");
    std::vector<std::string> tickets;
    for (const json& ticket : doc["issue_tickets"]) {
        EXPECT_EQ(ticket.size(), 4u);
        tickets.push_back(ticket["id"]);
    }
    // Document order, which differs from the order of the derivation. SMR-STATUS has no ticket,
    // hence four tickets for five markers.
    EXPECT_EQ(tickets, (std::vector<std::string>{"SMR-RESET-01", "SMR-SEED-02", "SMR-WIN-03", "SMR-MOBILE-04"}));
    // Every ticket is one of the derivation's markers.
    for (const std::string& ticket : tickets) {
        // Looks a ticket up at whatever position it has, as the two orders differ.
        EXPECT_TRUE(std::ranges::any_of(repair_replacements(), [&](const auto& r) { return r.marker == ticket; }));
    }
    EXPECT_EQ(doc["starter"]["files_total"], 3);
    EXPECT_EQ(doc["success_contract"]["objective_checks_total"], 51);
    EXPECT_EQ(doc["constraints"]["allowed_files"], json::array({"index.html", "styles.css", "game.js"}));
    EXPECT_EQ(doc["claims"].size(), 6u);
    EXPECT_EQ(doc["constraints"].size(), 9u);
}

}  // namespace
}  // namespace korvanta::agent_bench
