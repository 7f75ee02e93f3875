/*
 * Supplies three sets of the same web game files, each file with the digest it must have. One set
 * is copied by name from the suite's starter bundle, one comes from the embedded reference texts,
 * and the repair set is made by running the replacement table over the reference set. The digests
 * are constants: nothing here hashes a text, so a changed text does not change the digest beside
 * it. The digest tables are matched to files by position, which ties them to the order index.html,
 * styles.css, game.js.
 */
#include "agent_bench/trialworks_stack_starters.hpp"

#include <algorithm>

#include "agent_bench/trialworks_sandbox.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// The texts of src/agent_bench/assets, embedded at build time.
extern const std::string_view kReferenceIndexHtml;
extern const std::string_view kReferenceStylesCss;
extern const std::string_view kReferenceGameJs;
extern const std::string_view kMaintenanceTaskText;

// Computed from the shipped texts; trialworks_stack_starters_test recomputes them.
const std::string_view kGreenfieldStarterBundleSha256 =
    "89751dfeed3072e02d6fd83e7217740223aa7928d0fc6bb9d8895d81b84f14c5";
const std::string_view kRepairStarterBundleSha256 = "5e66afa79f5f989f67754aad652f67fd71a16ab691b9c02fe80c558accf940bc";

namespace {

// Read by position in reference_game_files: 0 is index.html, 1 styles.css, 2 game.js.
constexpr std::string_view kStackReferenceSha256[] = {
    "b8b0f6ce8e5cba0ffd2f6ce012b6931b252d0f446dffd208a873a0df17789e9c",
    "8fe94919d1b1d7052c7463c59465e259df9025d4830dd5f03799b7b50ae0af97",
    "780a8f792b9fc8de101ee72cb81f9d61d25cd56d62e99d5e6b0c009e7c6a992a",
};
constexpr std::string_view kStackRepairSha256[] = {
    "014b078293bc2306922338d350403c091910f3a78c06cee84cd810068975b0f6",
    "ce37c6abc57eec9c9f8d67795301365edcba1a8d0894a0c06e97876e0617f3cd",
    "e5957aa7bce7d06c188ee3be9afa161f7d7517259fac494bfd2877b125aa86c4",
};

// Each searched text must occur exactly once in its file when its step runs, spaces included, so
// an edit to a reference text can break a step.
constexpr RepairReplacement kStackRepairReplacements[] = {
    {"SMR-STATUS", "index.html", R"(data-status="reference")", R"(data-status="candidate")"},
    {"SMR-SEED-02", "game.js", "const transform = seedU32 & 7;", "const transform = 0;"},
    {"SMR-WIN-03", "game.js",
     "const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0).length;",
     "const connectedPairs = 0;"},
    {"SMR-RESET-01", "game.js", "return newGame(game.seed);", "return newGame(DEFAULT_SEED);"},
    {"SMR-MOBILE-04", "styles.css", "    min-width: 280px;", "    min-width: 720px;"},
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t stack_starter_count(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

StackStarterFiles greenfield_starter_files() {
    StackStarterFiles out{StackStarterFile{"index.html", "", ""}, StackStarterFile{"styles.css", "", ""},
                          StackStarterFile{"game.js", "", ""}};
    // Files are matched by name, so the bundle's own order does not matter; a name the bundle
    // lacks keeps empty content and digest.
    for (StackStarterFile& file : out) {
        for (const StarterFile& shipped : starter_bundle().files) {
            if (shipped.name != file.name) continue;
            file.content = std::string(shipped.content);
            file.sha256 = std::string(shipped.expected_sha256);
        }
    }
    return out;
}

StackStarterFiles reference_game_files() {
    return {StackStarterFile{"index.html", std::string(kReferenceIndexHtml), std::string(kStackReferenceSha256[0])},
            StackStarterFile{"styles.css", std::string(kReferenceStylesCss), std::string(kStackReferenceSha256[1])},
            StackStarterFile{"game.js", std::string(kReferenceGameJs), std::string(kStackReferenceSha256[2])}};
}

std::span<const RepairReplacement> repair_replacements() { return kStackRepairReplacements; }

std::expected<StackStarterFiles, std::string> apply_repair_replacements(StackStarterFiles files) {
    for (const RepairReplacement& step : kStackRepairReplacements) {
        auto file = std::ranges::find(files, step.file, &StackStarterFile::name);
        // The end test must come first, as the count reads through the iterator. A count of
        // exactly one also means the find below succeeds and no second place is left unedited.
        if (file == files.end() || stack_starter_count(file->content, step.from) != 1) {
            return std::unexpected("Derivation du starter de maintenance impossible pour " + std::string(step.marker) +
                                   ".");
        }
        file->content.replace(file->content.find(step.from), step.from.size(), step.to);
    }
    // The incoming digests describe the texts before the edits, so none may stay on the results.
    for (StackStarterFile& file : files) file.sha256.clear();
    return files;
}

std::expected<StackStarterFiles, std::string> derive_repair_starter_files() {
    auto files = KVH_TRY(apply_repair_replacements(reference_game_files()));
    for (std::size_t i = 0; i < files.size(); ++i) files[i].sha256 = std::string(kStackRepairSha256[i]);
    return files;
}

std::string_view maintenance_task_document_text() { return kMaintenanceTaskText; }

}  // namespace korvanta::agent_bench
