/*
 * Checks the small helpers that validate and order documents: hex and SHA-256 text, constant-time
 * comparison, exact JSON field sets, array membership and the sort orders used for lists. Several
 * tests walk a local table and put a SCOPED_TRACE on each row, so a failure names the input behind
 * it. The tests share no state, so they can run in any order. Helpers that take JSON are also
 * tried on ordered_json, where keys keep their input order.
 */
#include "core/document_checks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::core {
namespace {

using nlohmann::json;

TEST(DocumentChecks, HexBytesLowerCaseHighNibbleFirst) {
    // The text starts non-empty to prove that push_hex_bytes appends. Each byte adds exactly two
    // digits, so 0x0A gives "0a" with its leading zero and 0x00 gives "00".
    std::string out = "x";
    const std::array<std::uint8_t, 5> bytes{0x0A, 0x00, 0xFF, 0x5c, 0xB1};
    push_hex_bytes(bytes, out);
    EXPECT_EQ(out, "x0a00ff5cb1");
    // A default-constructed span or view has a null data pointer and length zero; both must leave
    // the text as it was.
    push_hex_bytes(std::span<const std::uint8_t>(), out);
    push_hex_bytes(std::string_view(), out);
    EXPECT_EQ(out, "x0a00ff5cb1");
    // Where char is signed, 0x80 is negative. It must still give "80" and not a sign-extended
    // value; 'z' is 0x7A and gives "7a".
    push_hex_bytes(std::string_view("\x80z", 2), out);
    EXPECT_EQ(out, "x0a00ff5cb1807a");
}

TEST(DocumentChecks, Sha256Fips180Vectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long. With the 0x80 marker and the 8-byte length it needs 65 bytes,
    // one more than a 64-byte block, so padding has to spill into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    // The byte-container and text overloads must agree on the same three bytes.
    EXPECT_EQ(sha256_hex(abc), sha256_hex("abc"));
    // Bytes past a NUL are part of the input.
    EXPECT_NE(sha256_hex(std::string_view("a\0b", 3)), sha256_hex("a"));
}

TEST(DocumentChecks, IsSha256HexTable) {
    // All three strings are exactly 64 characters (16+48, 32+32 and 22+42), so only the case of
    // the letters can decide the result.
    const std::string lower = "0123456789abcdef" + std::string(48, 'a');
    const std::string upper = std::string(32, 'F') + std::string(32, '0');
    const std::string mixed = "0123456789abcdefABCDEF" + std::string(42, 'e');
    struct Case {
        // An absent optional is a missing value, which is refused just as the empty string is.
        std::optional<std::string> text;
        bool any_case;
        bool lower_case;
    };
    const Case cases[] = {
        {lower, true, true},
        {upper, true, false},
        {mixed, true, false},
        {std::string(63, 'a') + "A", true, false},
        {std::string(63, 'a'), false, false},
        {std::string(65, 'a'), false, false},
        {std::string(63, 'a') + "g", false, false},
        {std::string(63, 'a') + "G", false, false},
        {std::string(63, 'a') + " ", false, false},
        {std::string(63, 'a') + std::string(1, '\0'), false, false},
        // 64 bytes, but not ASCII: "é" is two bytes.
        {std::string(62, 'a') + "\xC3\xA9", false, false},
        {"", false, false},
        {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        // The view has to point into c.text itself, because the pointer comparison below would
        // fail on a copy.
        const std::optional<std::string_view> in = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        const std::pair<HexCase, bool> modes[] = {{HexCase::any, c.any_case}, {HexCase::lower, c.lower_case}};
        for (const auto& [letters, accepted] : modes) {
            const auto out = hex_digest_of(in, letters);
            // ASSERT leaves the whole test at the first mismatch, so later rows are not tried
            // after a failure here.
            ASSERT_EQ(out.has_value(), accepted) << (letters == HexCase::lower ? "lower" : "any");
            if (out) {
                // Equal addresses, not just equal text: the result is a view of the caller's
                // string and is valid only as long as that string is.
                EXPECT_EQ(out->data(), c.text->data()) << "gives back the caller's text";
            }
        }
        EXPECT_EQ(hex_digest_of(in).has_value(), c.any_case) << "either case by default";
    }
}

TEST(DocumentChecks, HexDigestPredicatesKeepTheRule) {
    const std::string lower(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        json value;
        bool any_case;
        bool lower_case;
    };
    // The array row holds a valid digest and is still refused: the value itself has to be a
    // string.
    const Case cases[] = {
        {lower, true, true},
        {upper, true, false},
        {std::string(63, 'a') + "G", false, false},
        {std::string(63, 'a'), false, false},
        {"", false, false},
        {json(7), false, false},
        {json(nullptr), false, false},
        {json::array({lower}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(json_is_hex_digest(&c.value), c.any_case);
        EXPECT_EQ(json_is_hex_digest(&c.value, HexCase::any), c.any_case);
        EXPECT_EQ(json_is_hex_digest(&c.value, HexCase::lower), c.lower_case);
        // get_ref throws when the value is not a string, so the text overloads are tried on the
        // string rows only.
        if (c.value.is_string()) {
            const std::string& text = c.value.get_ref<const std::string&>();
            EXPECT_EQ(is_hex_digest(text), c.any_case);
            EXPECT_EQ(is_hex_digest(text, HexCase::lower), c.lower_case);
            EXPECT_EQ(is_hex_digest(text), hex_digest_of(text).has_value());
        }
    }
    // The argument is a pointer so that a field that was not found can be passed as null, which
    // counts as "not a digest".
    EXPECT_FALSE(json_is_hex_digest(nullptr));
}

TEST(DocumentChecks, EqualConstantTimeTable) {
    const std::string token(64, 'k');
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // The unequal rows differ in the last byte, the first byte, letter case or length, so a
    // comparison that skips either end or stops at the shorter text is caught.
    const Case cases[] = {
        {token, token, true},
        {"", "", true},
        {token, std::string_view(token).substr(0, 63), false},
        {"abc", "abd", false},
        {"xbc", "abc", false},
        {"abc", "ABC", false},
        {"", "a", false},
        // Bytes past a NUL count.
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        // Both argument orders are tried: with "" and "a", a loop bounded by the first length
        // alone would find no difference one way round.
        EXPECT_EQ(equal_constant_time(c.a, c.b), c.equal);
        EXPECT_EQ(equal_constant_time(c.b, c.a), c.equal);
    }
}

TEST(DocumentChecks, RequireExactFieldsTable) {
    struct Case {
        const char* value;
        std::vector<std::string_view> names;
        std::optional<std::string> error;
    };
    // Names act as a set: order and repetition do not matter, but every name must be present and
    // no other key may be. {"a":1,"c":2} against a, b has the right count and still fails, so
    // counting keys is not enough. A null value counts as present, and case matters.
    const Case cases[] = {
        {R"([])", {}, "Objet budget candidat absent."},
        {R"("a")", {"a"}, "Objet budget candidat absent."},
        {R"(null)", {}, "Objet budget candidat absent."},
        {R"({})", {}, std::nullopt},
        {R"({"a":1,"b":null})", {"b", "a"}, std::nullopt},
        {R"({"a":1,"b":null})", {"a", "b", "a"}, std::nullopt},  // repetition ignored
        {R"({"a":1,"b":2,"c":3})", {"a", "b"}, "Champs budget candidat inattendus."},
        {R"({"a":1})", {"a", "b"}, "Champs budget candidat inattendus."},
        {R"({"a":1,"c":2})", {"a", "b"}, "Champs budget candidat inattendus."},
        {R"({"a":1})", {"a", "a", "b"}, "Champs budget candidat inattendus."},
        {R"({"A":1})", {"a"}, "Champs budget candidat inattendus."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const json plain = json::parse(c.value);
        const auto got = require_exact_fields(plain, c.names, "budget candidat");
        // ordered_json keeps keys in input order while json sorts them; the answer and the error
        // text must be the same for both.
        const auto got_ordered =
            require_exact_fields(nlohmann::ordered_json::parse(c.value), c.names, "budget candidat");
        // These must hold before error() is read below, since error() on an expected that holds a
        // value is undefined.
        ASSERT_EQ(got.has_value(), !c.error);
        ASSERT_EQ(got_ordered.has_value(), !c.error);
        if (c.error) {
            EXPECT_EQ(got.error(), *c.error);
            EXPECT_EQ(got_ordered.error(), *c.error);
        }
    }
    // nlohmann reads a braced list of pairs that start with a string as an object, so this is
    // {"x":1}. The names come as a braced list here, not as a vector.
    const auto listed = require_exact_fields(json{{"x", 1}}, {"x", "y"}, "recu de finition");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Champs recu de finition inattendus.");
    EXPECT_TRUE(require_exact_fields(json{{"x", 1}}, {"x"}, "recu de finition"));
}

TEST(DocumentChecks, JsonArrayContainsStr) {
    const json array = json::parse(R"([5, null, {"a":"abc"}, ["abc"], "Abc", "ab\u0000c", "abc"])");
    EXPECT_TRUE(json_array_contains_str(array, "abc"));
    EXPECT_TRUE(json_array_contains_str(array, std::string_view("ab\0c", 4)));
    EXPECT_FALSE(json_array_contains_str(array, "5"));
    EXPECT_FALSE(json_array_contains_str(array, "ABC"));
    EXPECT_FALSE(json_array_contains_str(array, "ab"));
    EXPECT_FALSE(json_array_contains_str(json::array(), ""));
    // A lone string or an object holding the text is not an array, so the answer is false rather
    // than an exception.
    EXPECT_FALSE(json_array_contains_str(json("abc"), "abc"));
    EXPECT_FALSE(json_array_contains_str(json{{"k", "abc"}}, "abc"));
    EXPECT_TRUE(json_array_contains_str(nlohmann::ordered_json::array({1, "x"}), "x"));
}

TEST(DocumentChecks, SortByScoreThenId) {
    // Highest score first, then id ascending: both 7s precede the 3, and "a" precedes "c".
    std::vector<ScoredId> items{{3, "b"}, {7, "c"}, {7, "a"}};
    sort_by_score_then_id(items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].score, 7);
    EXPECT_EQ(items[0].id, "a");
    EXPECT_EQ(items[1].id, "c");
    EXPECT_EQ(items[2].id, "b");

    // Negative scores, byte order of ids (prefix first, bytes unsigned), ties
    // keep input order.
    struct Candidate {
        std::int64_t routing_score;
        std::string id;
        // Position in the input list, used below to read the resulting order.
        int input;
    };
    // INT64_MAX (7) leads, then the zeros by id bytes: "B" (4), the two "a" in input order (3, 5),
    // "ab" (2) and "é", whose first byte 0xC3 is highest (1). Then come -1 (0) and INT64_MIN (6).
    // Comparing these extremes by subtraction would overflow.
    std::vector<Candidate> cands{{-1, "z", 0}, {0, "\xC3\xA9", 1}, {0, "ab", 2},        {0, "a", 3},
                                 {0, "B", 4},  {0, "a", 5},        {INT64_MIN, "a", 6}, {INT64_MAX, "z", 7}};
    // The id lambda names its return type because a deduced one would be std::string, making a
    // copy for each call.
    sort_by_score_then_id(
        cands, [](const Candidate& c) { return c.routing_score; },
        [](const Candidate& c) -> std::string_view { return c.id; });
    std::vector<int> order;
    for (const auto& c : cands) order.push_back(c.input);
    EXPECT_EQ(order, (std::vector<int>{7, 4, 3, 5, 2, 1, 0, 6}));
}

TEST(DocumentChecks, SortByCaselessName) {
    std::vector<std::string> names{"beta", "Alpha", "alpha"};
    sort_by_caseless_name(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));

    // Only ASCII capitals fold: "É" sorts after every ASCII letter, and "_"
    // (0x5F) before every letter once the capitals are folded.
    std::vector<std::string> more{"\xC3\x89t\xC3\xA9", "zeta", "ab", "A", "a_", "AB", "Zeta", "\xC3\xA9t\xC3\xA9"};
    // Names equal once folded keep their input order: "ab" stays before "AB" although its bytes
    // are greater. Folding to capitals instead would put "AB" before "a_", as 'B' (0x42) is below
    // '_' (0x5F).
    sort_by_caseless_name(more);
    EXPECT_EQ(more, (std::vector<std::string>{"A", "a_", "ab", "AB", "zeta", "Zeta", "\xC3\x89t\xC3\xA9",
                                              "\xC3\xA9t\xC3\xA9"}));
}

TEST(DocumentChecks, SortByFolderThenCaselessName) {
    std::vector<FolderFile> files{{"loras", "b.safetensors"},    {"checkpoints", "Zeta.ckpt"},
                                  {"Checkpoints", "a.ckpt"},     {"checkpoints", "alpha.ckpt"},
                                  {"checkpoints", "Alpha.ckpt"}, {"checkpoints", "Alpha.ckpt.bak"}};
    // "alpha.ckpt" stays before "Alpha.ckpt" because they tie and came in that order;
    // "Alpha.ckpt.bak" follows because a prefix sorts first.
    sort_by_folder_then_caseless_name(files);
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f.folder + "/" + f.name);
    // Folder compares case-sensitively ("C" before "c"); names caselessly.
    EXPECT_EQ(got,
              (std::vector<std::string>{"Checkpoints/a.ckpt", "checkpoints/alpha.ckpt", "checkpoints/Alpha.ckpt",
                                        "checkpoints/Alpha.ckpt.bak", "checkpoints/Zeta.ckpt", "loras/b.safetensors"}));
}

}  // namespace
}  // namespace korvanta::core
