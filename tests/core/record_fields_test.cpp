/*
 * Exercises the record field tables: one constexpr list of fields drives writing a struct to JSON,
 * reading it back, the accepted key names and the positional array form. Two small structs, one
 * nested in the other, are wrapped in several option sets over the same list, so each test shows
 * what an option changes. The tests pin the exact refusal texts and which refusal wins when a
 * document has several faults. Reads return an expected value, so the tests look at either the
 * record or the error string.
 */
#include "core/record_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/expect_answer.hpp"

namespace korvanta::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Inner {
    std::uint32_t n = 0;
    bool operator==(const Inner&) const = default;
};

// The member initialisers matter: a key absent under Presence::defaulted leaves them in place, so
// a minimal document reads back with ratio 0.0 and note "none".
struct Sample {
    std::string id;
    std::uint32_t count = 0;
    u128 at_ms = 0;
    double ratio = 0.0;
    std::string note = "none";
    std::optional<std::string> label;
    std::optional<double> share;
    std::optional<std::uint32_t> slots;
    std::optional<Inner> inner;
    bool operator==(const Sample&) const = default;
};

constexpr std::array kInnerFields = {field<&Inner::n>("n")};
// Strict here holds wherever the record is nested, even inside an outer record that tolerates
// unknown keys.
constexpr RecordFields<Inner> kInner{"Inner", kInnerFields, {.strict = true}};

ordered_json to_json(const Inner& inner) { return write_fields(inner, kInner); }
// Passed to nested_field as the reader of the inner value. Its error reaches the outer caller
// unchanged, with no path prefix: an empty inner object gives just "missing field `n`".
std::expected<Inner, std::string> read_inner(const json& value) { return read_fields(value, kInner); }

// The order of this list is behaviour: it sets the order of written keys, the positions in the
// array form, the names listed in the unknown-field message and, without key_order, which refusal
// is reported first.
constexpr std::array kSampleFields = {
    field<&Sample::id>("id"),
    field<&Sample::count>("count"),
    field<&Sample::at_ms>("at_ms"),
    field<&Sample::ratio>("ratio", Presence::defaulted),
    field<&Sample::note>("note", Presence::defaulted),
    field<&Sample::label>("label"),
    field<&Sample::share>("share"),
    field<&Sample::slots>("slots"),
    nested_field<&Sample::inner, read_inner>("inner"),
};
constexpr RecordFields<Sample> kSample{"Sample", kSampleFields};
constexpr RecordFields<Sample> kStrictSample{"Sample", kSampleFields, {.strict = true, .array_form = false}};
constexpr RecordFields<Sample> kKeyOrderSample{"Sample", kSampleFields, {.key_order = true}};

// Every member differs from its default, so a round trip that lost any one of them would not
// compare equal.
Sample full_sample() {
    return Sample{.id = "a",
                  .count = 7,
                  .at_ms = 1700000000000ULL,
                  .ratio = 0.5,
                  .note = "n",
                  .label = "l",
                  .share = 12.5,
                  .slots = 4,
                  .inner = Inner{3}};
}

TEST(RecordFields, WritesInDeclaredOrder) {
    const ordered_json out = write_fields(full_sample(), kSample);
    EXPECT_EQ(out.dump(),
              R"({"id":"a","count":7,"at_ms":1700000000000,"ratio":0.5,"note":"n","label":"l","share":12.5,)"
              R"("slots":4,"inner":{"n":3}})");
    Sample empty;
    empty.ratio = std::numeric_limits<double>::infinity();
    empty.share = std::nan("");
    // 2^70 does not fit a JSON integer of 64 bits, so the writer saturates it to 2^64 - 1, which
    // is 18446744073709551615. The infinite ratio and the NaN share come out as null.
    empty.at_ms = static_cast<u128>(1) << 70;
    EXPECT_EQ(write_fields(empty, kSample).dump(),
              R"({"id":"","count":0,"at_ms":18446744073709551615,"ratio":null,"note":"none","label":null,)"
              R"("share":null,"slots":null,"inner":null})");
    // Whole floats keep their floating form.
    empty.ratio = 2.0;
    EXPECT_NE(write_fields(empty, kSample).dump().find(R"("ratio":2.0)"), std::string::npos);
}

TEST(RecordFields, OneListForWriterReaderAndExactKeys) {
    const Sample s = full_sample();
    const ordered_json out = write_fields(s, kStrictSample);
    std::vector<std::string_view> written;
    for (const auto& item : out.items()) written.push_back(item.key());
    EXPECT_EQ(written, field_names(kStrictSample));
    // The strict reader accepts exactly what the writer wrote.
    auto back = read_fields(json(out), kStrictSample);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    json extra = json(out);
    extra["idx"] = 1;
    EXPECT_EQ(test::refusal_of(read_fields(extra, kStrictSample)),
              "unknown field `idx`, expected one of `id`, `count`, `at_ms`, `ratio`, `note`, `label`, `share`, "
              "`slots`, `inner`");
    // Every written key is read: a wrong value under any of them is refused.
    for (const auto& item : out.items()) {
        json wrong = json(out);
        // An object holding only "?" suits no field: it is neither a string nor a number, and the
        // strict inner record does not know that key.
        wrong[item.key()] = json{{"?", 1}};
        EXPECT_FALSE(read_fields(wrong, kStrictSample)) << item.key();
    }
    // The nested record is strict too.
    json nested = json(out);
    nested["inner"]["m"] = 1;
    // The outer table is the lenient one, so this refusal can only come from the inner table.
    EXPECT_EQ(test::refusal_of(read_fields(nested, kSample)), "unknown field `m`, expected `n`");
}

TEST(RecordFields, ReadsEachPresenceAndRule) {
    const json base = {{"id", "a"}, {"count", 1}, {"at_ms", 2}};
    auto minimal = read_fields(base, kSample);
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(*minimal, (Sample{.id = "a", .count = 1, .at_ms = 2}));

    struct Case {
        const char* key;
        json value;  // a discarded value erases the key
        std::string error;
    };
    // 4294967296 is 2^32, one past the largest u32. A negative count is refused as u64, before the
    // u32 range is considered. A null ratio is refused although the field is defaulted: the
    // default covers an absent key, not a null one.
    const std::vector<Case> cases = {
        {"id", json(json::value_t::discarded), "missing field `id`"},
        {"id", nullptr, "invalid type: null, expected a string"},
        {"count", 4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
        {"count", -1, "invalid value: integer `-1`, expected u64"},
        {"at_ms", 1.5, "invalid type: floating point `1.5`, expected u64"},
        {"ratio", nullptr, "invalid type: null, expected f64"},
        {"note", 3, "invalid type: integer `3`, expected a string"},
        {"slots", 4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
        {"label", true, "invalid type: boolean `true`, expected a string"},
        {"inner", json::object(), "missing field `n`"},
        {"inner", 5, "invalid type: integer `5`, expected struct Inner"},
    };
    for (const auto& c : cases) {
        json doc = base;
        // Null is itself a value under test, so removal needs a different marker.
        if (c.value.is_discarded()) {
            doc.erase(c.key);
        } else {
            doc[c.key] = c.value;
        }
        auto r = read_fields(doc, kSample);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error(), c.error) << c.key;
    }
    json nulls = base;
    for (const char* key : {"label", "share", "slots", "inner"}) nulls[key] = nullptr;
    // For an optional field, null and an absent key read the same.
    EXPECT_EQ(*read_fields(nulls, kSample), *minimal);
    // Declared order: the first field's refusal wins.
    EXPECT_EQ(test::refusal_of(read_fields(json{{"count", -1}}, kSample)), "missing field `id`");
    EXPECT_EQ(test::refusal_of(read_fields(json("x"), kSample)), "invalid type: string \"x\", expected struct Sample");
}

TEST(RecordFields, ArrayFormNeedsEveryFieldUpToTheLastNonOptionalOne) {
    // The fifth field, note, is the last that is not optional. Defaulted fields count towards the
    // prefix, so an array may leave out only the four optional ones at its end.
    EXPECT_EQ(array_prefix(kSample), 5u);
    EXPECT_EQ(array_prefix(kInner), 1u);
    auto five = read_fields(json::array({"a", 1, 2, 0.25, "n"}), kSample);
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(*five, (Sample{.id = "a", .count = 1, .at_ms = 2, .ratio = 0.25, .note = "n"}));
    auto all = read_fields(json::array({"a", 1, 2, 0.25, "n", "l", 1.5, 2, {{"n", 9}}}), kSample);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->inner, Inner{9});
    // Four elements stop before note; its default does not help in array form. The message gives
    // the full count of 9, though 5 would do.
    EXPECT_EQ(test::refusal_of(read_fields(json::array({"a", 1, 2, 0.25}), kSample)),
              "invalid length 4, expected struct Sample with 9 elements");
    EXPECT_EQ(test::refusal_of(read_fields(json::array({"a", 1, 2, 0.25, "n", "l", 1.5, 2, nullptr, 0}), kSample)),
              "invalid length 10, expected fewer elements in array");
    // Without an array form an array is refused as a wrong type.
    EXPECT_EQ(test::refusal_of(read_fields(json::array({"a", 1, 2}), kStrictSample)),
              "invalid type: sequence, expected struct Sample");
}

TEST(RecordFields, KeyOrderReportsTheFirstKeyThenMissingFields) {
    // "count" comes before "id" in byte order; missing fields come last.
    const json doc = {{"count", 4294967296ULL}, {"slots", -1}};
    // This document also lacks id, which declared order would report first. In key order the bad
    // count wins, ahead of both the bad slots and the missing id.
    EXPECT_EQ(test::refusal_of(read_fields(doc, kKeyOrderSample)), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(test::refusal_of(read_fields(json{{"slots", 2}}, kKeyOrderSample)), "missing field `id`");
    // Key order alone does not make the table strict, so the unknown key is ignored.
    auto ok = read_fields(json{{"id", "a"}, {"count", 1}, {"at_ms", 2}, {"unknown", 0}}, kKeyOrderSample);
    ASSERT_TRUE(ok) << ok.error();
    // An array is still read in declared order.
    EXPECT_EQ(test::refusal_of(read_fields(json::array({1, -1, 2, 0.0, ""}), kKeyOrderSample)),
              "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace korvanta::core
