// A proof card exported by the page (its canonical JSON digested in the
// browser) checks with the core's canonical digest, and stops checking
// once one figure changes.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/canonical_json.hpp"

namespace korvanta::core {
namespace {

using nlohmann::json;

json page_card() {
    std::ifstream in(KVH_SOURCE_DIR "/tests/fixtures/core/page-proof-card.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

std::string digest_without_integrity(json card) {
    card.erase("integrity");
    return canonical_json_digest(card);
}

TEST(PageDocumentDigest, PageCardDigestChecksInTheCore) {
    const json card = page_card();
    ASSERT_TRUE(card.contains("integrity"));
    EXPECT_EQ(card.at("integrity").at("scope"), "canonical_document_without_integrity");
    EXPECT_EQ(digest_without_integrity(card), card.at("integrity").at("digest").get<std::string>());
}

TEST(PageDocumentDigest, OneChangedFigureNoLongerChecks) {
    json card = page_card();
    const std::string stated = card.at("integrity").at("digest");
    card["measurement"]["tokens_per_second"] = 41.3;
    EXPECT_NE(digest_without_integrity(card), stated);
}

}  // namespace
}  // namespace korvanta::core
