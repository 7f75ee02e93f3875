/*
 * Pins how a command's arguments are read out of a JSON object, down to the exact refusal text.
 * Two case tables run the reading functions and then the typed readers in `arg` over a common
 * argument object, flattening each result to "ok" or its error so that one string comparison
 * serves all result types. Since that drops the values, separate checks look at what successful
 * reads give back.
 */
#include "core/command_args.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::core {
namespace {

using nlohmann::json;

// A minimal record that can still be refused in two ways: its name is missing, or it is not a
// string.
struct Scan {
    std::string name;
};

// A bad field does not end the function at once; the refusal comes out of `finish`, which gives
// either the record or the error text. The name handed to RecordReader, not the C++ type's, is
// what refusals show as "expected struct MachineScan".
std::expected<Scan, std::string> read_scan(const json& v) {
    RecordReader r(v, "MachineScan");
    Scan s{.name = r.string("name")};
    return r.finish(std::move(s));
}

// "ok" on success, else the refusal text.
template <class R>
std::string outcome(const R& result) {
    return result ? std::string("ok") : result.error();
}

// The same constant goes into the calls and into the expected texts, so the two cannot drift
// apart.
const std::string kCmd = "create_share_report_with_token";

std::string refused(const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + kCmd + "`: " + reason;
}

// A missing key is wrapped like other refusals, so the command and the key are each named twice.
// For `absent` the text starts with "invalid args `absent`" and ends with "missing required key
// absent".
std::string missing(const std::string& key) { return refused(key, "command " + kCmd + " missing required key " + key); }

TEST(CommandArgs, KindsAgainstAbsentNullWrongAndGoodValues) {
    // `big` is the largest u64, so it tests the upper bound. In `bad_list` the second element is
    // the faulty one, which a reader that looked only at the first would let through. The key
    // `absent` must stay out of this object.
    const json args = json::parse(R"({
        "nul": null, "str": "12", "neg": -1, "frac": 1.5, "zero": 0, "big": 18446744073709551615,
        "obj": {"name": "pc"}, "bad_obj": {"name": 3}, "list": [{"name": "a"}, {"name": "b"}],
        "bad_list": [{"name": "a"}, {}], "int": 7
    })");
    // `got` is filled while the table is being built, so all the reads have run before the loop
    // compares its first row.
    struct Case {
        const char* label;
        std::string got;
        std::string want;
    };
    // Each lambda fixes the arguments, the command and the reader, leaving a row to name just its
    // key.
    auto text = [&](const char* key) { return outcome(arg_text(args, kCmd, key)); };
    auto opt_text = [&](const char* key) { return outcome(arg_optional_text(args, kCmd, key)); };
    auto count = [&](const char* key) { return outcome(arg_optional_count(args, kCmd, key)); };
    auto number = [&](const char* key) { return outcome(arg_machine_number(args, kCmd, key)); };
    auto opt_json = [&](const char* key) { return outcome(arg_optional_json(args, kCmd, key)); };
    auto record = [&](const char* key) { return outcome(arg_record(args, kCmd, key, read_scan)); };
    auto opt_record = [&](const char* key) { return outcome(arg_optional_record(args, kCmd, key, read_scan)); };
    auto list = [&](const char* key) { return outcome(arg_record_list(args, kCmd, key, read_scan)); };
    // Null counts as absent for the optional kinds but is a wrong type for the required ones. A
    // count refuses -1 as "invalid value", an integer out of range, and 1.5 as "invalid type".
    // Record refusals carry the record reader's own reason, with only the key and command put in
    // front.
    const Case cases[] = {
        {"text absent", text("absent"), missing("absent")},
        {"text null", text("nul"), refused("nul", "invalid type: null, expected a string")},
        {"text wrong", text("int"), refused("int", "invalid type: integer `7`, expected a string")},
        {"text ok", text("str"), "ok"},
        {"optional text absent", opt_text("absent"), "ok"},
        {"optional text null", opt_text("nul"), "ok"},
        {"optional text wrong", opt_text("obj"), refused("obj", "invalid type: map, expected a string")},
        {"count absent", count("absent"), "ok"},
        {"count null", count("nul"), "ok"},
        {"count negative", count("neg"), refused("neg", "invalid value: integer `-1`, expected u64")},
        {"count fraction", count("frac"), refused("frac", "invalid type: floating point `1.5`, expected u64")},
        {"number absent", number("absent"), missing("absent")},
        {"number null", number("nul"), refused("nul", "invalid type: null, expected u64")},
        {"number negative", number("neg"), refused("neg", "invalid value: integer `-1`, expected u64")},
        {"number fraction", number("frac"), refused("frac", "invalid type: floating point `1.5`, expected u64")},
        {"number text", number("str"), refused("str", "invalid type: string \"12\", expected u64")},
        {"number zero", number("zero"), "ok"},
        {"number max", number("big"), "ok"},
        {"json absent", opt_json("absent"), "ok"},
        {"json null", opt_json("nul"), "ok"},
        {"json any", opt_json("frac"), "ok"},
        {"record absent", record("absent"), missing("absent")},
        {"record null", record("nul"), refused("nul", "invalid type: null, expected struct MachineScan")},
        {"record text", record("str"), refused("str", "invalid type: string \"12\", expected struct MachineScan")},
        {"record bad field", record("bad_obj"), refused("bad_obj", "invalid type: integer `3`, expected a string")},
        {"record ok", record("obj"), "ok"},
        {"optional record absent", opt_record("absent"), "ok"},
        {"optional record null", opt_record("nul"), "ok"},
        {"optional record bad", opt_record("bad_obj"),
         refused("bad_obj", "invalid type: integer `3`, expected a string")},
        {"list absent", list("absent"), missing("absent")},
        {"list null", list("nul"), refused("nul", "invalid type: null, expected a sequence")},
        {"list object", list("obj"), refused("obj", "invalid type: map, expected a sequence")},
        {"list bad element", list("bad_list"), refused("bad_list", "missing field `name`")},
        {"list ok", list("list"), "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.label;
    }
}

// The typed readers carry their key and kind, and read as the functions do.
TEST(CommandArgs, TypedReadersCarryKeyAndKind) {
    const json args = json::parse(R"({"url": "https://korvanta.example", "note": 3, "count": 2, "machineId": -1,
                                      "proof": [1], "scan": {"name": "pc"}, "other": null, "scans": {}})");
    struct Case {
        std::string_view key;
        std::string_view kind;
        std::string got;
        std::string want;
    };
    // `kind` is read through the reader's type, and decltype of a reference parameter is a
    // reference, which has no members to name; remove_cvref_t gives the class itself.
    auto read = [&](const auto& reader, std::string want) {
        return Case{reader.key, std::remove_cvref_t<decltype(reader)>::kind, outcome(reader.read(args, kCmd)),
                    std::move(want)};
    };
    const Case cases[] = {
        read(arg::text("url"), "ok"),
        read(arg::optional_text("note"), refused("note", "invalid type: integer `3`, expected a string")),
        read(arg::optional_count("count"), "ok"),
        read(arg::machine_number("machineId"), refused("machineId", "invalid value: integer `-1`, expected u64")),
        read(arg::optional_json("proof"), "ok"),
        read(arg::record("scan", read_scan), "ok"),
        read(arg::optional_record("other", read_scan), "ok"),
        read(arg::record_list("scans", read_scan), refused("scans", "invalid type: map, expected a sequence")),
    };
    // Rows pair with `cases` by position, so a reader added above needs its row at the same place
    // here. The size check keeps the loop from indexing past the end of this table.
    const std::pair<std::string_view, std::string_view> declared[] = {
        {"url", "text"},
        {"note", "optional text"},
        {"count", "optional count"},
        {"machineId", "machine number"},
        {"proof", "optional JSON"},
        {"scan", "record"},
        {"other", "optional record"},
        {"scans", "list of records"},
    };
    ASSERT_EQ(std::size(cases), std::size(declared));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].key, declared[i].first);
        EXPECT_EQ(cases[i].kind, declared[i].second);
        EXPECT_EQ(cases[i].got, cases[i].want) << cases[i].key;
    }
    // The table shows only that these reads succeed; these two lines check the values that came
    // out.
    EXPECT_EQ(arg::record("scan", read_scan).read(args, kCmd).value().name, "pc");
    EXPECT_EQ(arg::optional_count("count").read(args, kCmd).value(), 2u);
}

TEST(CommandArgs, ValuesArePassedThrough) {
    const json args = json::parse(R"({"machineId": 0, "runId": null, "proof": {"k": [1, 2]},
                                      "scans": [{"name": "a"}, {"name": "b"}], "other": 1})");
    // Zero is a value like others and must not be taken for a missing number.
    EXPECT_EQ(arg_machine_number(args, kCmd, "machineId").value(), 0u);
    // There are two layers here: the outer result says that the read succeeded, and the optional
    // inside it is empty because `runId` is null.
    EXPECT_EQ(arg_optional_text(args, kCmd, "runId").value(), std::nullopt);
    EXPECT_EQ(arg_optional_json(args, kCmd, "proof").value(), json::parse(R"({"k": [1, 2]})"));
    auto scans = arg_record_list(args, kCmd, "scans", read_scan);
    ASSERT_TRUE(scans);
    ASSERT_EQ(scans->size(), 2u);
    // The list keeps the array's order, so index 1 holds "b".
    EXPECT_EQ((*scans)[1].name, "b");
    // Argument object that is not an object: every key is absent.
    EXPECT_EQ(test::refusal_of(arg_text(json(), "open_external_url", "url")),
              "invalid args `url` for command `open_external_url`: command open_external_url missing "
              "required key url");
}

}  // namespace
}  // namespace korvanta::core
