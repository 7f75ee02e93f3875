/*
 * Checks JSON parsing with exact error positions, typed reads of object members, and lookups that
 * borrow from a parsed document. The strict parser refuses duplicate keys, trailing text and deep
 * nesting, and the readers return either a value or a message that the tables compare word for
 * word. RecordReader keeps its first fault until finish hands it out, and a nested record's fault
 * comes up through its holder. stored_file_fault then reduces such messages to what does not come
 * from the file. The pointer and member lookups return pointers and text views that hold only
 * while the document lives.
 */
#include "core/json_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/expect_answer.hpp"

namespace korvanta::core {
namespace {

using nlohmann::json;

TEST(JsonRecordsParse, AcceptsOneValueWithSurroundingWhiteSpace) {
    auto v = parse_json_strict(" \n{\"a\": [1, {\"b\": null}], \"c\": \"x\"}\t\n");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["a"][1]["b"], json(nullptr));
    EXPECT_EQ((*v)["c"], "x");
}

TEST(JsonRecordsParse, RefusesDuplicateKeysAtAnyDepth) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {"{\"x\": {\"k\": 1,\n  \"k\": 2}}", "duplicate field `k` at line 2 column 5"},
        {R"([{"a":1},{"b":[{"z":0,"z":1}]}])", "duplicate field `z` at line 1 column 25"},
        // Same key in sibling objects and after a nested one is fine only
        // when not repeated in the same object.
        {R"({"a":{"a":1},"b":[{"a":2}],"a":3})", "duplicate field `a` at line 1 column 30"},
    };
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
    }
    EXPECT_TRUE(parse_json_strict(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})"));
    // A key text that also appears as a value is not a key.
    EXPECT_TRUE(parse_json_strict(R"({"v":"a","a":"v"})"));
}

TEST(JsonRecordsParse, LenientParserKeepsTheLastDuplicate) {
    // The same text that the strict parser refuses at column 10.
    auto v = parse_json_value(R"({"a":1,"a":2})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["a"], 2);
}

TEST(JsonRecordsParse, RefusesTrailingCharacters) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}}", "trailing characters at line 1 column 3"},
        {"12x", "trailing characters at line 1 column 3"},
        {"[1, \"]\"]\n\n  true", "trailing characters at line 3 column 3"},
        {"\"a\\\"b\" 1", "trailing characters at line 1 column 8"},
        {"true false", "trailing characters at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
    }
}

TEST(JsonRecordsParse, OtherErrorsKeepTheParserMessageWithoutPrefix) {
    // nlohmann::json puts an identifier in square brackets before its messages; the strict parser
    // leaves that out and keeps the rest. The number 1 sits in column 6.
    auto v = parse_json_strict("{\"a\" 1}");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(),
              "parse error at line 1, column 6: syntax error while parsing object separator - unexpected "
              "number literal; expected ':'");
    auto empty = parse_json_strict("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("parse error at line 1, column 1: ")) << empty.error();
}

TEST(JsonRecordsParse, RefusesNestingDeeperThan128) {
    // 128 open brackets are the deepest nesting accepted. The second text is refused at column
    // 129, the first bracket past the limit, although it has 100000 of them and never closes: the
    // depth is checked while reading, before the missing ends could be reported.
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_TRUE(parse_json_strict(ok));
    std::string deep(100000, '[');
    auto v = parse_json_strict(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonRecordsReaders, DescribeValues) {
    // Signed and unsigned integers both read as integer, a whole float keeps its .0, strings are
    // shown with JSON escapes, and containers give only their kind, not their content.
    EXPECT_EQ(describe_json_value_type(json(nullptr)), "null");
    EXPECT_EQ(describe_json_value_type(json(true)), "boolean `true`");
    EXPECT_EQ(describe_json_value_type(json(5u)), "integer `5`");
    EXPECT_EQ(describe_json_value_type(json(-5)), "integer `-5`");
    EXPECT_EQ(describe_json_value_type(json(1.5)), "floating point `1.5`");
    EXPECT_EQ(describe_json_value_type(json(2.0)), "floating point `2.0`");
    EXPECT_EQ(describe_json_value_type(json("a\"b")), "string \"a\\\"b\"");
    EXPECT_EQ(describe_json_value_type(json::array()), "sequence");
    EXPECT_EQ(describe_json_value_type(json::object()), "map");
}

// What the input sent comes back in an error cut to a few hundred characters.
TEST(JsonRecordsReaders, EchoedValuesAreCut) {
    const std::string huge(100'000, 'e');
    // The cut text keeps both quotes, with the ellipsis inside them; a string of exactly
    // kEchoedScalars characters is shown whole, without one.
    const std::string shown = "\"" + std::string(kEchoedScalars, 'e') + "…\"";
    EXPECT_EQ(describe_json_value_type(json(huge)), "string " + shown);
    EXPECT_EQ(invalid_type_text(json(huge), "u64"), "invalid type: string " + shown + ", expected u64");
    EXPECT_EQ(describe_json_value_type(json(std::string(kEchoedScalars, 'e'))),
              "string \"" + std::string(kEchoedScalars, 'e') + "\"");
    // Cut at a code point, never inside one.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "é";
    // Each é takes two bytes in UTF-8, so the kept text is 2 * kEchoedScalars bytes long: the
    // limit counts code points, not bytes.
    EXPECT_EQ(echoed_text(accents), accents.substr(0, 2 * kEchoedScalars) + "…");
    EXPECT_EQ(unknown_field_text(huge, {"a"}), "unknown field `" + std::string(kEchoedScalars, 'e') + "…`, expected `a`");
    auto twice = parse_json_strict("{\"" + huge + "\":1,\"" + huge + "\":2}");
    ASSERT_FALSE(twice.has_value());
    EXPECT_LT(twice.error().size(), 1000u);
    // An unclosed string, a huge string followed by a bad token, and a bare word: each could bring
    // the whole input back through the parser's own message, so that has to be cut too.
    for (const std::string& text : {"\"" + huge, "[\"" + huge + "\" x]", huge}) {
        auto bad = parse_json_strict(text);
        ASSERT_FALSE(bad.has_value());
        EXPECT_LT(bad.error().size(), 1000u) << bad.error().substr(0, 300);
    }
    EXPECT_TRUE(twice.error().starts_with("duplicate field `" + std::string(kEchoedScalars, 'e') + "…`")) << twice.error().substr(0, 300);
}

TEST(JsonRecordsReaders, FieldMessages) {
    const json obj = json::parse(R"({"s":"x","n":null,"i":5,"neg":-1,"f":1.5,"b":true,"big":18446744073709551615,
                                     "o":{},"a":[],"t":"12"})");
    struct Case {
        std::string got;
        const char* want;
    };
    auto err = [](const auto& r) { return r ? std::string("ok") : r.error(); };
    // A negative number asked for as u64 has the right type but a wrong value, while 1.5 and "12"
    // have the wrong type: nothing is rounded or converted from text. 18446744073709551615 is the
    // largest u64, so read_u64 takes it and read_i64 refuses it. The optional readers take null or
    // a missing member as no value, but a boolean in place of a string is still refused. read_f64
    // accepts an integer.
    const Case cases[] = {
        {err(read_string(obj, "s")), "ok"},
        {err(read_string(obj, "missing")), "missing field `missing`"},
        {err(read_string(obj, "n")), "invalid type: null, expected a string"},
        {err(read_string(obj, "i")), "invalid type: integer `5`, expected a string"},
        {err(read_optional_string(obj, "n")), "ok"},
        {err(read_optional_string(obj, "missing")), "ok"},
        {err(read_optional_string(obj, "b")), "invalid type: boolean `true`, expected a string"},
        {err(read_bool(obj, "s")), "invalid type: string \"x\", expected a boolean"},
        {err(read_u64(obj, "i")), "ok"},
        {err(read_u64(obj, "neg")), "invalid value: integer `-1`, expected u64"},
        {err(read_u64(obj, "f")), "invalid type: floating point `1.5`, expected u64"},
        {err(read_u64(obj, "t")), "invalid type: string \"12\", expected u64"},
        {err(read_u64(obj, "big")), "ok"},
        {err(read_i64(obj, "neg")), "ok"},
        {err(read_i64(obj, "big")), "invalid value: integer `18446744073709551615`, expected i64"},
        {err(read_f64(obj, "i")), "ok"},
        {err(read_f64(obj, "t")), "invalid type: string \"12\", expected f64"},
        {err(read_object(obj, "a")), "invalid type: sequence, expected a map"},
        {err(read_array(obj, "o")), "invalid type: map, expected a sequence"},
        {err(read_optional_object(obj, "n")), "ok"},
        {err(read_string(json::array(), "s")), "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(read_optional_u64(obj, "n").value(), std::nullopt);
    EXPECT_EQ(read_optional_u64(obj, "i").value(), 5u);
    EXPECT_DOUBLE_EQ(read_f64(obj, "i").value(), 5.0);
    EXPECT_EQ(read_u64(obj, "big").value(), 18446744073709551615ull);
}

TEST(JsonRecordsReaders, UnknownFieldWording) {
    // The wording follows the number of allowed names: none, one, two joined by "or", and three as
    // a list.
    EXPECT_EQ(unknown_field_text("k", {}), "unknown field `k`, there are no fields");
    EXPECT_EQ(unknown_field_text("k", {"a"}), "unknown field `k`, expected `a`");
    EXPECT_EQ(unknown_field_text("k", {"a", "b"}), "unknown field `k`, expected `a` or `b`");
    EXPECT_EQ(unknown_field_text("k", {"a", "b", "c"}), "unknown field `k`, expected one of `a`, `b`, `c`");
}

// Only note may be absent or null; the schema text is checked while reading but not kept.
struct Entry {
    std::string id;
    std::optional<std::string> note;
    std::uint64_t count = 0;
};

// A fault does not stop the reads: each one still yields some value, the reader remembers the
// first fault, and finish returns either the record or that fault. Braced initialisers run in
// order, so id is read before note and count, and that order decides which fault is reported when
// several fields are bad.
std::expected<Entry, std::string> read_entry(const json& v) {
    RecordReader r(v, "Entry");
    // The optional note has to be listed as well, or a record that carries it would be refused for
    // an unknown field.
    r.exact_keys({"schema", "id", "note", "count"});
    r.schema("schema", "korvanta.entry.v1");
    Entry e{.id = r.string("id"), .note = r.optional_string("note"), .count = r.u64("count")};
    return r.finish(std::move(e));
}

struct Holder {
    Entry main;
    std::optional<Entry> extra;
    std::vector<Entry> list;
};

// Nested records go through read_entry, and a fault inside one becomes the holder's own with no
// path added: a list item without an id gives just "missing field `id`".
std::expected<Holder, std::string> read_holder(const json& v) {
    RecordReader r(v);
    Holder h{.main = r.record("main", read_entry),
             .extra = r.optional_record("extra", read_entry),
             .list = r.records("list", read_entry)};
    return r.finish(std::move(h));
}

TEST(JsonRecordsReaders, RecordReaderStrictShape) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"schema":"korvanta.entry.v1","id":"a","count":1})", nullptr},
        {R"({"schema":"korvanta.entry.v1","id":"a","note":null,"count":1})", nullptr},
        {R"({"schema":"korvanta.entry.v1","id":"a","count":1,"zz":0})",
         "unknown field `zz`, expected one of `schema`, `id`, `note`, `count`"},
        {R"({"schema":"korvanta.entry.v2","id":"a","count":1})",
         "invalid value: string \"korvanta.entry.v2\", expected `korvanta.entry.v1`"},
        {R"({"id":"a","count":1})", "missing field `schema`"},
        {R"({"schema":"korvanta.entry.v1","count":1})", "missing field `id`"},
        // The first error wins.
        {R"({"schema":"korvanta.entry.v1","id":7,"count":-1})", "invalid type: integer `7`, expected a string"},
        {R"("entry")", "invalid type: string \"entry\", expected struct Entry"},
        {"null", "invalid type: null, expected struct Entry"},
    };
    for (const auto& c : cases) {
        auto e = read_entry(json::parse(c.text));
        if (c.error == nullptr) {
            // The streamed error() is evaluated only when the check fails; calling it on a
            // std::expected that holds a value would be undefined.
            EXPECT_TRUE(e) << c.text << ": " << e.error();
        } else {
            ASSERT_FALSE(e) << c.text;
            EXPECT_EQ(e.error(), c.error) << c.text;
        }
    }
    auto ok = read_entry(json::parse(R"({"schema":"korvanta.entry.v1","id":"a","note":"n","count":3})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->note, "n");
    EXPECT_EQ(ok->count, 3u);
}

// Each stored text holds a recognisable secret; the real reader's error,
// made fit for a message, keeps the fault and its place, never the secret.
TEST(JsonRecordsReaders, StoredFileFaultsQuoteNoneOfTheFile) {
    constexpr std::string_view kSecret = "SECRET-7f3a";
    auto entry_error = [](std::string_view text) { return test::refusal_of(read_entry(json::parse(text))); };
    struct Case {
        const char* name;
        std::string error;
        const char* fault;
    };
    // Positions survive, quoted input does not. The cut-off text has 21 characters, so its fault
    // is at column 22, one past the end; the repeated key's closing quote is in column 30. The
    // schema value itself contains ", expected x", so keeping everything after the first such
    // words would let part of the file through. Expected types, the expected schema and a missing
    // field's name come from the reader and may stay, while an unknown field's name comes from the
    // file and goes. Text of no known form becomes "invalid content".
    const Case cases[] = {
        {"truncated string", test::refusal_of(parse_json_strict(R"({"token":"SECRET-7f3a)")),
         "invalid JSON at line 1 column 22"},
        {"bare word", test::refusal_of(parse_json_strict("{\n\"token\": SECRET-7f3a}")),
         "invalid JSON at line 2 column 10"},
        {"member twice", test::refusal_of(parse_json_strict(R"({"SECRET-7f3a":1,"SECRET-7f3a":2})")),
         "duplicate field at line 1 column 30"},
        {"text after the value", test::refusal_of(parse_json_strict("{} SECRET-7f3a")),
         "trailing characters at line 1 column 4"},
        {"value of another type", entry_error(R"({"schema":"korvanta.entry.v1","id":"a","count":"SECRET-7f3a"})"),
         "invalid type: string, expected u64"},
        {"another schema", entry_error(R"({"schema":"SECRET-7f3a, expected x","id":"a","count":1})"),
         "invalid value: string, expected `korvanta.entry.v1`"},
        {"unknown member", entry_error(R"({"schema":"korvanta.entry.v1","id":"a","count":1,"SECRET-7f3a":0})"),
         "unknown field"},
        {"missing member", entry_error(R"({"schema":"korvanta.entry.v1","id":"SECRET-7f3a"})"),
         "missing field `count`"},
        {"a reader's own text", "jeton SECRET-7f3a refusé", "invalid content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fault = stored_file_fault(c.error);
        EXPECT_EQ(fault, c.fault) << c.error;
        EXPECT_EQ(fault.find(kSecret), std::string::npos);
    }
}

TEST(JsonRecordsReaders, RecordReaderNestedRecords) {
    const char* entry = R"({"schema":"korvanta.entry.v1","id":"a","count":1})";
    // extra is spliced in right after main, so it has to bring its own leading comma; without one
    // the text would not parse.
    auto with = [&](const std::string& extra, const std::string& list) {
        return json::parse("{\"main\":" + std::string(entry) + extra + ",\"list\":" + list + "}");
    };
    auto h = read_holder(with("", "[" + std::string(entry) + "," + entry + "]"));
    ASSERT_TRUE(h) << h.error();
    EXPECT_FALSE(h->extra);
    EXPECT_EQ(h->list.size(), 2u);
    EXPECT_TRUE(read_holder(with(",\"extra\":" + std::string(entry), "[]"))->extra);
    EXPECT_EQ(test::refusal_of(read_holder(with("", R"([{"schema":"korvanta.entry.v1","count":1}])"))),
              "missing field `id`");
    EXPECT_EQ(test::refusal_of(read_holder(with("", "{}"))), "invalid type: map, expected a sequence");
    EXPECT_EQ(test::refusal_of(read_holder(json::parse(R"({"list":[]})"))), "missing field `main`");
}

TEST(JsonRecordsReaders, PointerReadersTable) {
    const json doc = json::parse(R"({
        "text": "abc", "empty": "", "yes": true, "no": false, "null": null,
        "zero": 0, "big": 18446744073709551615, "negative": -3, "whole_float": 8.0,
        "object": {"inner": {"deep": "d"}, "list": ["first", {"id": 7}]},
        "a/b": "slash", "m~n": "tilde", "": "blank"
    })");
    struct Case {
        std::string_view pointer;
        const char* kind;  // the value's kind at the pointer, "" for none
        std::optional<std::string_view> text;
        std::optional<std::uint64_t> uint;
        std::optional<std::int64_t> integer;
        std::optional<bool> boolean;
    };
    constexpr auto none = std::nullopt;
    // An array index must be plain digits without a sign or a leading zero, and one past the end
    // or too large finds nothing instead of failing. In a key, ~1 stands for a slash and ~0 for a
    // tilde; ~2 or a lone ~ at the end finds nothing. So /a/b looks for b inside a, and /a~1b
    // reaches the key a/b. The largest u64 has no signed reading, -3 has no unsigned one, and 8.0
    // has neither.
    const Case cases[] = {
        {"", "object", none, none, none, none},
        {"/text", "string", "abc", none, none, none},
        {"/empty", "string", "", none, none, none},
        {"/yes", "boolean", none, none, none, true},
        {"/no", "boolean", none, none, none, false},
        {"/null", "null", none, none, none, none},
        {"/zero", "number", none, 0u, 0, none},
        {"/big", "number", none, UINT64_MAX, none, none},
        {"/negative", "number", none, none, -3, none},
        {"/whole_float", "number", none, none, none, none},
        {"/object/inner/deep", "string", "d", none, none, none},
        {"/object/list/0", "string", "first", none, none, none},
        {"/object/list/1/id", "number", none, 7u, 7, none},
        {"/object/list/2", "", none, none, none, none},
        {"/object/list/01", "", none, none, none, none},
        {"/object/list/-", "", none, none, none, none},
        {"/object/list/+1", "", none, none, none, none},
        {"/object/list/", "", none, none, none, none},
        {"/object/list/99999999999999999999999", "", none, none, none, none},
        {"/a~1b", "string", "slash", none, none, none},
        {"/m~0n", "string", "tilde", none, none, none},
        {"/m~2n", "", none, none, none, none},
        {"/m~", "", none, none, none, none},
        {"/a/b", "", none, none, none, none},
        {"/", "string", "blank", none, none, none},
        {"text", "", none, none, none, none},
        {"/missing", "", none, none, none, none},
        {"/text/0", "", none, none, none, none},
        {"/yes/deep", "", none, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer));
        // Borrowed from doc, or null when the pointer leads nowhere.
        const json* found = json_at(doc, c.pointer);
        ASSERT_EQ(found != nullptr, std::string_view(c.kind) != "");
        // type_name says "number" for integers and floats alike; the integer readers below tell
        // them apart.
        if (found != nullptr) EXPECT_EQ(std::string_view(found->type_name()), c.kind);
        EXPECT_EQ(text_at(doc, c.pointer), c.text);
        EXPECT_EQ(uint_at(doc, c.pointer), c.uint);
        EXPECT_EQ(int_at(doc, c.pointer), c.integer);
        EXPECT_EQ(bool_at(doc, c.pointer), c.boolean);
    }
    // Results point into the document.
    EXPECT_EQ(text_at(doc, "/text")->data(), doc["text"].get_ref<const std::string&>().data());
    EXPECT_EQ(json_at(doc, "/object/inner"), &doc["object"]["inner"]);
    // Any root kind; a scalar root has no members.
    EXPECT_EQ(text_at(json::parse(R"(["x"])"), "/0"), "x");
    EXPECT_EQ(json_at(json("abc"), "/0"), nullptr);
    EXPECT_EQ(text_at(json("abc"), ""), "abc");
    // 9223372036854775808 is 2^63, one past the largest int64, so the result is empty and does not
    // wrap to a negative number.
    EXPECT_EQ(int_at(json::parse("9223372036854775808"), ""), std::nullopt);
}

TEST(JsonRecordsReaders, MemberByNameTakesTheKeyAsItIs) {
    // The slash and the tilde are plain characters here, unlike in json_at: the key m~0n is found
    // by that very spelling, and x/y does not step into x.
    const json doc = json::parse(R"({"a/b": 1, "m~0n": 2, "x": {"y": 3}})");
    EXPECT_EQ(json_member(doc, "a/b"), &doc["a/b"]);
    EXPECT_EQ(json_member(doc, "m~0n"), &doc["m~0n"]);
    EXPECT_EQ(json_member(doc, "x/y"), nullptr);
    EXPECT_EQ(json_member(doc, "missing"), nullptr);
    EXPECT_EQ(json_member(json::parse("[1]"), "0"), nullptr);
    EXPECT_EQ(json_member(json(nullptr), "x"), nullptr);
}

TEST(JsonRecordsReaders, ReadersOfAValueThatMayBeAbsent) {
    const json doc = json::parse(R"({
        "text": "abc", "yes": true, "no": false, "null": null, "zero": 0, "negative": -3,
        "whole_float": 8.0, "number_text": "8", "object": {"inner": "i"}, "list": ["first"]
    })");
    // present and null are not opposites: a JSON null has present false and null true, while a
    // missing member has both false. Likewise yes and no are both false for a value that is not a
    // boolean. integer takes unsigned whole numbers only, so -3, 8.0 and the text "8" all read as
    // none.
    struct Case {
        const char* key;  // a member of doc; "missing" reads nullptr
        std::optional<std::string_view> text;
        std::optional<std::uint64_t> integer;
        bool yes;
        bool no;
        bool present;
        bool null;
    };
    constexpr auto none = std::nullopt;
    const Case cases[] = {
        {"text", "abc", none, false, false, true, false},       {"yes", none, none, true, false, true, false},
        {"no", none, none, false, true, true, false},           {"null", none, none, false, false, false, true},
        {"zero", none, 0u, false, false, true, false},          {"negative", none, none, false, false, true, false},
        {"whole_float", none, none, false, false, true, false}, {"number_text", "8", none, false, false, true, false},
        {"object", none, none, false, false, true, false},      {"missing", none, none, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The key "missing" makes this null, and each reader below has to accept that.
        const json* value = json_member_of(&doc, c.key);
        EXPECT_EQ(value, json_member(doc, c.key));
        EXPECT_EQ(json_text(value), c.text);
        EXPECT_EQ(json_unsigned(value), c.integer);
        EXPECT_EQ(json_is_true(value), c.yes);
        EXPECT_EQ(json_is_false(value), c.no);
        EXPECT_EQ(json_is_present(value), c.present);
        EXPECT_EQ(json_is_null(value), c.null);
        // A copy keeps null apart from absent only through the fallback.
        EXPECT_EQ(json_copy_or_null(value), value != nullptr ? *value : json(nullptr));
        // The fallback stands in for a missing member only; a JSON null is copied as null.
        EXPECT_EQ(json_copy_or(value, json("fallback")), value != nullptr ? *value : json("fallback"));
    }
    // The exact text: byte for byte, a string only.
    EXPECT_TRUE(json_is_text(json_member(doc, "text"), "abc"));
    EXPECT_FALSE(json_is_text(json_member(doc, "text"), "ABC"));
    EXPECT_FALSE(json_is_text(json_member(doc, "text"), "abc "));
    EXPECT_FALSE(json_is_text(json_member(doc, "number_text"), "9"));
    // A number does not match its own spelling: the member holds 0, not the text "0".
    EXPECT_FALSE(json_is_text(json_member(doc, "zero"), "0"));
    EXPECT_FALSE(json_is_text(json_member(doc, "missing"), ""));
    EXPECT_FALSE(json_is_text(nullptr, ""));
    // One of several texts, by the same rule.
    EXPECT_TRUE(json_is_one_of(json_member(doc, "text"), {"x", "abc"}));
    EXPECT_FALSE(json_is_one_of(json_member(doc, "text"), {"ABC", "abc "}));
    EXPECT_FALSE(json_is_one_of(json_member(doc, "number_text"), {"9"}));
    EXPECT_FALSE(json_is_one_of(json_member(doc, "zero"), {"0"}));
    EXPECT_FALSE(json_is_one_of(json_member(doc, "text"), {}));
    EXPECT_FALSE(json_is_one_of(nullptr, {""}));
    // The text views the document.
    EXPECT_EQ(json_text(json_member(doc, "text"))->data(), doc["text"].get_ref<const std::string&>().data());
    // A member of nothing, of a non-object, or by pointer syntax is none.
    EXPECT_EQ(json_member_of(nullptr, "text"), nullptr);
    EXPECT_EQ(json_member_of(json_member(doc, "list"), "0"), nullptr);
    EXPECT_EQ(json_member_of(json_member(doc, "text"), "text"), nullptr);
    EXPECT_EQ(json_member_of(&doc, "object/inner"), nullptr);
    EXPECT_EQ(json_member_of(json_member(doc, "object"), "inner"), &doc["object"]["inner"]);
}

TEST(JsonRecordsReaders, WriteU128Saturates) {
    EXPECT_EQ(write_u128(42), 42u);
    // 2^70 does not fit in 64 bits, and its low 64 bits are all zero; a plain cast would give 0
    // instead of the largest value.
    EXPECT_EQ(write_u128(static_cast<u128>(1) << 70), UINT64_MAX);
}

}  // namespace
}  // namespace korvanta::core
