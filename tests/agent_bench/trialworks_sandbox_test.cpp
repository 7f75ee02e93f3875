/*
 * Checks that the starter files compiled into the program match the asset files on disk, and that
 * verification accepts or refuses a bundle as it should. The table from starter_bundle() is the
 * common reference: one test compares it with the disk and recomputes its digests, another
 * searches its texts. The last two build changed copies of it and pass them to
 * verify_starter_bundle, expecting success when only line ends differ and a French refusal text
 * when content or digest does.
 */
#include "agent_bench/trialworks_sandbox.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "core/document_checks.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::agent_bench {
namespace {

// Binary mode keeps the bytes as stored, since sizes and digests are compared. A file that cannot
// be opened yields an empty string, which then fails the content comparison.
std::string read_asset(const std::string& name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/src/agent_bench/assets/starter/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The compiled digests are those of the files under assets/starter, by the
// bundle rule: the three lines "starter/NAME:DIGEST" in byte order, each
// with its line feed.
TEST(StarterBundle, CompiledDigestsAreThoseOfTheAssetFiles) {
    const StarterBundle& bundle = starter_bundle();
    // Stops the test here on a wrong count, because the loop indexes three entries.
    ASSERT_EQ(bundle.files.size(), 3u);
    std::string lines;
    const std::array<std::pair<std::string_view, std::size_t>, 3> expected = {
        {{"game.js", 135}, {"index.html", 634}, {"styles.css", 212}}};
    for (std::size_t i = 0; i < 3; ++i) {
        const StarterFile& file = bundle.files[i];
        SCOPED_TRACE(std::string(file.name));
        EXPECT_EQ(file.name, expected[i].first);
        EXPECT_EQ(file.content.size(), expected[i].second);
        EXPECT_EQ(file.content, read_asset(std::string(file.name)));
        EXPECT_EQ(core::sha256_hex(file.content), file.expected_sha256);
        // Built from the recomputed digest, so the bundle digest is tied to the actual contents
        // and not just to the table.
        lines += "starter/" + std::string(file.name) + ":" + core::sha256_hex(file.content) + "\n";
    }
    EXPECT_EQ(core::sha256_hex(lines), bundle.bundle_sha256);
    // The literal pins the bundle: changing an asset and its table entries together would satisfy
    // the checks above but still fail here.
    EXPECT_EQ(bundle.bundle_sha256, "89751dfeed3072e02d6fd83e7217740223aa7928d0fc6bb9d8895d81b84f14c5");
    auto verified = verify_starter_bundle();
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(*verified, bundle.bundle_sha256);
}

// The starter never passes a gameplay evaluation and names no outside
// resource.
TEST(StarterBundle, TextsCarryTheStarterMarkersAndNoUrl) {
    const StarterBundle& bundle = starter_bundle();
    EXPECT_NE(bundle.files[1].content.find(R"(data-trialworks="dezize-dara-v1" data-status="starter")"),
              std::string_view::npos);
    EXPECT_NE(bundle.files[0].content.find("implementation_started: false"), std::string_view::npos);
    for (const StarterFile& file : bundle.files) {
        for (std::string_view banned : {"://", "@import", "url("}) {
            EXPECT_EQ(file.content.find(banned), std::string_view::npos) << file.name << " holds " << banned;
        }
    }
}

// Expects text with bare line feeds. With "\r\n" as ending, "a\nb" becomes "a\r\nb"; a carriage
// return already present would stay and count as an extra line end.
std::string with_line_ends(std::string_view text, std::string_view ending) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += ending;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST(StarterBundle, CarriageReturnsDoNotChangeTheDigests) {
    // After c come "\n", "\r" and "\r\n", three line ends, hence three line feeds.
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
    const StarterBundle& bundle = starter_bundle();
    for (std::string_view ending : {"\r\n", "\r"}) {
        std::array<std::string, 3> texts;
        std::array<StarterFile, 3> files;
        for (std::size_t i = 0; i < 3; ++i) {
            texts[i] = with_line_ends(bundle.files[i].content, ending);
            files[i] = {bundle.files[i].name, texts[i], bundle.files[i].expected_sha256};
        }
        auto verified = verify_starter_bundle(StarterBundle{files, bundle.bundle_sha256});
        ASSERT_TRUE(verified.has_value()) << verified.error();
        EXPECT_EQ(*verified, bundle.bundle_sha256);
    }
}

// The first altered file in table order is named; right files under
// another bundle digest fail the bundle rule.
TEST(StarterBundle, AlteredTextsAndDigestsAreReported) {
    const StarterBundle& bundle = starter_bundle();
    std::array<std::string, 3> texts;
    std::array<StarterFile, 3> files;
    for (std::size_t i = 0; i < 3; ++i) {
        texts[i] = std::string(bundle.files[i].content);
        files[i] = {bundle.files[i].name, texts[i], bundle.files[i].expected_sha256};
    }
    // Overwriting one byte keeps the length at 212, so a size check alone would not notice.
    texts[2][0] = ';';
    files[2].content = texts[2];
    EXPECT_EQ(test::refusal_of(verify_starter_bundle(StarterBundle{files, bundle.bundle_sha256})),
              "Starter TrialWorks embarque altere: styles.css.");
    // styles.css is still altered, so naming game.js shows that table order decides.
    texts[0] += " ";
    files[0].content = texts[0];
    EXPECT_EQ(test::refusal_of(verify_starter_bundle(StarterBundle{files, bundle.bundle_sha256})),
              "Starter TrialWorks embarque altere: game.js.");
    // The files are intact and the digest is well formed but belongs to game.js, so only the final
    // bundle comparison can refuse.
    EXPECT_EQ(test::refusal_of(verify_starter_bundle(
                  StarterBundle{bundle.files, std::string_view(bundle.files[0].expected_sha256)})),
              "Empreinte du bundle TrialWorks embarque incoherente.");
}

}  // namespace
}  // namespace korvanta::agent_bench
