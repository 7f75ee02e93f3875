/*
 * Holds canonical JSON writing, digesting, integer normalisation and the integrity block to fixed
 * texts and to one another. A fixture file drives the first test over both nlohmann object kinds,
 * and values built in code add what parsed text cannot express, such as non-finite floats. The
 * integrity tests start from a sample document: sealing stores a digest of the document without
 * its block, and matching works that digest out again. A flag on both decides whether integral
 * floats are turned into integers first.
 */
#include "core/canonical_json.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/document_checks.hpp"

namespace korvanta::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A file that cannot be opened leaves the text empty, and json::parse then throws, which fails the
// calling test.
json load_vectors() {
    std::ifstream in(KVH_SOURCE_DIR "/tests/fixtures/canonical-json-vectors.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Starts from an empty string because write_canonical_json appends; as a template it serves both
// the key-sorted json and the insertion-ordered ordered_json.
template <class J>
std::string canonical(const J& value) {
    std::string out;
    write_canonical_json(value, out);
    return out;
}

TEST(CanonicalJsonVectors, MatchTextDigestAndNormalizedForBothJsonKinds) {
    const json vectors = load_vectors();
    ASSERT_TRUE(vectors.is_array());
    // A floor on the count keeps a cut-down fixture from passing after few or no rounds of the
    // loop.
    ASSERT_GE(vectors.size(), 40u);
    for (const json& v : vectors) {
        const std::string name = v.at("name");
        const std::string input = v.at("input");
        const std::string expected = v.at("canonical");
        // A vector may leave `normalized` out when normalising does not change its canonical text.
        const std::string expected_normalized = v.value("normalized", expected);
        SCOPED_TRACE(name);
        // The fixture is checked against itself first, so that a wrong digest in it stops the test
        // before the code under test is blamed.
        ASSERT_EQ(v.at("sha256").get<std::string>(), sha256_hex(expected)) << "fixture digest";

        json plain = json::parse(input);
        ordered_json ordered = ordered_json::parse(input);
        // This copy has to be compared before normalize_json_integers runs, since that call
        // changes `plain` in place.
        const json plain_before = plain;
        EXPECT_EQ(canonical(plain), expected);
        EXPECT_EQ(canonical(ordered), expected);
        EXPECT_EQ(canonical_json_digest(plain), v.at("sha256").get<std::string>());
        EXPECT_EQ(canonical_json_digest(ordered), v.at("sha256").get<std::string>());
        EXPECT_EQ(plain, plain_before) << "writing changed the value";

        normalize_json_integers(plain);
        normalize_json_integers(ordered);
        EXPECT_EQ(canonical(plain), expected_normalized);
        EXPECT_EQ(canonical(ordered), expected_normalized);

        // The normalising check's own writer gives that same text: a digest
        // of it matches the value as read.
        const std::string sealed = sha256_hex(R"({"v":)" + expected_normalized + "}");
        // The value sits under `v` because a block needs an object around it, and the sealed
        // digest covers that object without its `integrity` member. The input is parsed afresh, as
        // `plain` and `ordered` are normalised by now.
        EXPECT_TRUE(integrity_matches(json{{"v", json::parse(input)}, {"integrity", {{"digest", sealed}}}}, true))
            << "normalising check";
        EXPECT_TRUE(integrity_matches(
            ordered_json{{"v", ordered_json::parse(input)}, {"integrity", {{"digest", sealed}}}}, true))
            << "normalising check";

        // What the page sends for this value (its JSON.stringify text) is
        // written as the page's own canonical text.
        const std::string page = v.value("page", expected_normalized);
        // `sent` is required in each vector, whereas `page` may be left out when it equals the
        // normalised text.
        const std::string sent = v.at("sent");
        EXPECT_EQ(canonical(json::parse(sent)), page) << "page text";
        EXPECT_EQ(canonical(ordered_json::parse(sent)), page) << "page text";
    }
}

TEST(CanonicalJson, AppendsToExistingOutput) {
    std::string out = "prefix:";
    write_canonical_json(json{{"b", 1}, {"a", 2}}, out);
    EXPECT_EQ(out, R"(prefix:{"a":2,"b":1})");
}

TEST(CanonicalJson, NumberKindsBuiltInCode) {
    // Built from C++ values: float 3.0 stays a float, int 3 is signed but positive.
    const json f = 3.0;
    // nlohmann's parser stores a non-negative integer as unsigned, so the parsed vectors do not
    // reach a positive signed value like this one.
    const json i = 3;
    const json u = 3u;
    ASSERT_TRUE(i.is_number_integer());
    EXPECT_EQ(canonical(f), "3.0");
    EXPECT_EQ(canonical(i), "3");
    EXPECT_EQ(canonical(u), "3");
    EXPECT_NE(canonical_json_digest(f), canonical_json_digest(i));
    EXPECT_EQ(canonical_json_digest(i), canonical_json_digest(u));
    // The lowest int64 has no positive counterpart, so a writer that negated it before printing
    // would overflow.
    EXPECT_EQ(canonical(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(canonical(json(-0.0)), "-0.0");

    // 3.0 becomes unsigned 3, -0.0 loses its sign and becomes 0, and -2.0 becomes signed -2. 1.5
    // has a fraction and stays a float; 1e16 has none but stays a float too, so being integral is
    // not enough.
    json normalized = json::array({3.0, -0.0, 1.5, -2.0, 1e16});
    normalize_json_integers(normalized);
    EXPECT_TRUE(normalized[0].is_number_unsigned());
    EXPECT_TRUE(normalized[1].is_number_unsigned());
    EXPECT_TRUE(normalized[2].is_number_float());
    EXPECT_TRUE(normalized[3].is_number_integer());
    EXPECT_TRUE(normalized[4].is_number_float());
    EXPECT_EQ(canonical(normalized), "[3,0,1.5,-2,1e+16]");
}

TEST(CanonicalJson, NonFiniteAndBinaryValuesWriteNull) {
    // JSON has no text for NaN, the infinities or raw bytes. The second check shows that
    // normalising leaves them to be written as null just the same.
    json v = json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), json::binary({1, 2})});
    EXPECT_EQ(canonical(v), "[null,null,null,null]");
    normalize_json_integers(v);
    EXPECT_EQ(canonical(v), "[null,null,null,null]");
}

TEST(CanonicalJson, OrderedJsonKeysSortedWhateverTheInsertionOrder) {
    ordered_json v;
    v["b"] = 1;
    // The key's first byte, 0xC3, follows ASCII only when bytes compare as unsigned; as signed
    // char it would be negative and come first.
    v["\xC3\xA9"] = 2;  // é after every ASCII key
    // The inner object has its keys out of order as well, so sorting the top level alone would not
    // pass.
    v["a"] = ordered_json::array({ordered_json{{"z", 1}, {"y", 2}}});
    // Order goes by byte and not by alphabet: "B" is 0x42 and comes before "a", 0x61.
    v["B"] = 3;
    EXPECT_EQ(canonical(v), R"({"B":3,"a":[{"y":2,"z":1}],"b":1,"é":2})");
}

// Runs `body` on a thread of its own with a stack of `bytes`.
template <class Body>
void on_stack_of(std::size_t bytes, Body body) {
    // A failed ASSERT returns from this function only, which must therefore be void; the calling
    // test then goes on.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and gets
    // `body` through its void argument.
    const auto run = [](void* arg) -> void* {
        (*static_cast<Body*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    // The thread works on this frame's `body` through a pointer, so the function may not return
    // before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(CanonicalJson, DeepNestingDoesNotRecurse) {
    // On a stack of 256 KiB, 20000 levels leave under 14 bytes a level: less
    // than any call frame, so a recursive walk would overflow it.
    constexpr int depth = 20000;
    std::string text(depth, '[');
    // The innermost 1.0 turns into 1 only if normalising gets through all the levels.
    text += "1.0";
    text.append(depth, ']');
    std::string expected(depth, '[');
    expected += "1";
    expected.append(depth, ']');
    // Parsing, normalising, writing and digesting all happen inside the body, and so does the
    // destruction of `v`, so each has to manage with the small stack. The texts are built outside
    // and captured by reference.
    on_stack_of(256 * 1024, [&] {
        // Parsed (nlohmann's parser is iterative) rather than built, to stay
        // clear of the recursive copy constructor.
        json v = json::parse(text);
        normalize_json_integers(v);
        EXPECT_EQ(canonical(v), expected);
        EXPECT_EQ(canonical_json_digest(v), sha256_hex(expected));
    });
}

TEST(CanonicalJson, LargeOutputDigestEqualsDigestOfWrittenText) {
    // Crosses the internal hashing chunk boundary many times: over a
    // megabyte of text, mostly in long strings, so few values to build.
    const std::string filler(600, 'x');
    ordered_json v = ordered_json::array();
    for (int i = 0; i < 2000; ++i) {
        // The filler pieces run from 500 to 599 characters, 549.5 on average, so 2000 items give
        // 1,099,000 characters from filler alone, above the 1,048,576 asked for below. The quote
        // and the line feed bring escapes into the hashed text.
        v.push_back({{"name", "item \"" + std::to_string(i) + "\"\n" + filler.substr(0, 500 + i % 100)},
                     {"value", i * 0.25},
                     {"id", i}});
    }
    const std::string text = canonical(v);
    EXPECT_GT(text.size(), 16u * 64 * 1024);
    EXPECT_EQ(canonical_json_digest(v), sha256_hex(text));
}

// ---- Integrity block ----

ordered_json sample_document() {
    // `score` is an integral float that normalising would change, the inner `integrity` is
    // ordinary content, and the outer one is an old block that sealing has to replace.
    return ordered_json::parse(R"({
        "schema": "example.v1",
        "score": 3.0,
        "items": [{"name": "b", "weight": 2.5}, {"name": "a", "integrity": {"digest": "inner"}}],
        "integrity": {"digest": "stale"}
    })");
}

TEST(IntegrityBlock, SealWritesTheBlockAndMatches) {
    ordered_json doc = sample_document();
    // The extra members land after the fixed ones, and the caller's own `digest` gives way to the
    // computed one, as the dumped text below shows.
    ASSERT_TRUE(seal_integrity(
        doc, false,
        ordered_json{
            {"kind", "integrity_digest_not_signature"}, {"provenance_authenticated", false}, {"digest", "ignored"}}));
    const ordered_json& block = doc.at("integrity");
    EXPECT_EQ(block.dump(), R"({"algorithm":"SHA-256","canonicalization":"recursive-key-sort-json-v1",)"
                            R"("scope":"canonical_document_without_integrity","digest":")" +
                                block.at("digest").get<std::string>() +
                                R"(","kind":"integrity_digest_not_signature","provenance_authenticated":false})");
    // The expected digest is worked out apart from the seal: a copy loses its block and is
    // digested as a plain document.
    ordered_json without = doc;
    without.erase("integrity");
    EXPECT_EQ(block.at("digest"), canonical_json_digest(without));
    EXPECT_TRUE(is_hex_digest(block.at("digest").get_ref<const std::string&>()));
    EXPECT_TRUE(doc.at("score").is_number_float()) << "no normalisation asked";

    EXPECT_TRUE(integrity_matches(doc, false));
    // Reading back into json sorts the members, so this match shows that the digest does not
    // depend on their order.
    EXPECT_TRUE(integrity_matches(json::parse(doc.dump()), false));
    // 3.0 vs 3: only the normalising check accepts the document read back
    // with the float turned into an integer.
    json as_int = json::parse(doc.dump());
    as_int["score"] = 3;
    EXPECT_FALSE(integrity_matches(as_int, false));
}

TEST(IntegrityBlock, SealingTwiceGivesTheSameDigest) {
    ordered_json a = sample_document();
    ASSERT_TRUE(seal_integrity(a, false));
    ordered_json b = a;  // already sealed: the old block is removed first
    ASSERT_TRUE(seal_integrity(b, false));
    EXPECT_EQ(a.at("integrity").at("digest"), b.at("integrity").at("digest"));
    EXPECT_EQ(a.at("integrity"), b.at("integrity"));
}

TEST(IntegrityBlock, NormalisingSealKeepsNormalisedNumbers) {
    ordered_json doc = sample_document();
    ASSERT_TRUE(seal_integrity(doc, true));
    // A normalising seal rewrites the document itself, so the stored numbers are the ones that
    // were hashed: `score` is now unsigned 3.
    EXPECT_TRUE(doc.at("score").is_number_unsigned());
    EXPECT_TRUE(integrity_matches(doc, true));
    EXPECT_TRUE(integrity_matches(doc, false));  // already normalised

    // A float written back where the sealed document held an integer still
    // matches when the check normalises, and fails when it does not.
    json reread = json::parse(doc.dump());
    reread["score"] = 3.0;
    EXPECT_TRUE(integrity_matches(reread, true));
    EXPECT_FALSE(integrity_matches(reread, false));
}

TEST(IntegrityBlock, AddedBlockMembersDoNotMatterOtherChangesDo) {
    ordered_json sealed = sample_document();
    ASSERT_TRUE(seal_integrity(sealed, false, ordered_json{{"identity_signature", false}}));
    ASSERT_TRUE(integrity_matches(sealed, false));

    ordered_json gained = sealed;
    // The digest is taken without the top-level block, so members gained or lost there leave it as
    // it was.
    gained["integrity"]["statement"] = "ajout";
    EXPECT_TRUE(integrity_matches(gained, false));
    ordered_json lost = sealed;
    lost["integrity"].erase("identity_signature");
    EXPECT_TRUE(integrity_matches(lost, false));

    ordered_json nested = sealed;
    // Only the outermost `integrity` is left out of the digest; this one inside `items` is hashed
    // like other content.
    nested["items"][1]["integrity"]["digest"] = "changed";
    EXPECT_FALSE(integrity_matches(nested, false));
    ordered_json deep = sealed;
    deep["items"][0]["weight"] = 2.25;
    EXPECT_FALSE(integrity_matches(deep, false));
    ordered_json added = sealed;
    // A null value still adds its key to the canonical text, so it counts as a change.
    added["extra"] = nullptr;
    EXPECT_FALSE(integrity_matches(added, false));

    ordered_json upper = sealed;
    std::string digest = upper["integrity"]["digest"];
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A digest of decimal digits alone would come through toupper unchanged and make the checks
    // below pointless, so the test would stop here.
    ASSERT_NE(digest, sealed["integrity"]["digest"].get<std::string>());
    upper["integrity"]["digest"] = digest;
    // Upper case is valid hex to is_hex_digest, but matching compares the text exactly, and
    // computed digests are lower case.
    EXPECT_TRUE(is_hex_digest(digest));
    EXPECT_FALSE(integrity_matches(upper, false));
}

TEST(IntegrityBlock, RefusesWhatIsNotASealedObject) {
    // A block can only be a member of an object, so sealing an array is refused and the array
    // keeps its content.
    ordered_json array = ordered_json::array({1, 2});
    EXPECT_FALSE(seal_integrity(array, false));
    EXPECT_EQ(array, ordered_json::array({1, 2}));

    const std::string good = canonical_json_digest(json{{"a", 1}});
    // These go from no object, through a missing block and one of the wrong type, to a missing
    // digest and a numeric one. Each has to give false and not throw.
    const char* const cases[] = {
        R"([1])",
        R"({"a":1})",
        R"({"a":1,"integrity":"x"})",
        R"({"a":1,"integrity":{}})",
        R"({"a":1,"integrity":{"digest":7}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(integrity_matches(json::parse(text), false));
    }
    EXPECT_TRUE(integrity_matches(json{{"a", 1}, {"integrity", {{"digest", good}}}}, false));
    // A SHA-256 digest has 64 hex digits; these two lines try 65 and 63, so neither a matching
    // prefix nor a matching tail is enough.
    EXPECT_FALSE(integrity_matches(json{{"a", 1}, {"integrity", {{"digest", good + "0"}}}}, false));
    EXPECT_FALSE(integrity_matches(json{{"a", 1}, {"integrity", {{"digest", good.substr(1)}}}}, false));
}

}  // namespace
}  // namespace korvanta::core
