// The history records: both reading roads with their exact messages, the
// compact writer, and the entry check in its order.
#include "proofs/benchmark_history_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "benchmark_history_fixtures.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::proofs {
namespace {

using nlohmann::json;
using test::history_entry_json;
using test::history_member;

// Gives the refusal text, or the word read when the value was accepted, so a case that wrongly
// passes fails as a plain text mismatch instead of touching the error of a successful result.
std::string read_error(const json& value) {
    auto read = read_history_entry_value(value);
    return read ? std::string("read") : read.error();
}

// The object's values in declared order, as the array form gives them.
json values_of(const json& object, const std::vector<std::string>& keys) {
    // Starting from json::array() makes an empty key list give an empty array and not null. at()
    // throws on an absent key, so a key list that no longer matches the fixture stops the test
    // rather than leaving a hole that shifts the later values.
    json out = json::array();
    for (const auto& key : keys) out.push_back(object.at(key));
    return out;
}

// The order matters here, because the array form is matched by position: schema is value 0,
// environment is value 11 and provenance is value 12. It is the same order as in the expected one
// of lists of the messages below.
const std::vector<std::string> kEntryKeys = {"schema",         "id",          "created_at_ms", "model",   "runtime",
                                             "execution_mode", "success",     "timed_out",     "machine", "protocol",
                                             "metrics",        "environment", "provenance"};
// Nine keys with time_bounded last, so dropping the last value in a case below removes that flag
// and leaves eight.
const std::vector<std::string> kEnvironmentKeys = {"gpu_driver",    "cuda_driver_max", "rebar_status",
                                                   "pcie_link",     "app_version",     "build_id",
                                                   "source_commit", "frozen",          "time_bounded"};

// One edit of a valid entry and the whole text it must be refused with. The edit gets the entry by
// reference and may also replace it entirely, as the cases for an empty object and for arrays do.
struct ValueCase {
    const char* name;
    std::function<void(json&)> change;
    std::string message;
};

// Pins complete messages, including which fault is named when an entry has two. A json object
// hands out its keys in sorted order, so an unknown key and a badly typed member are reported in
// that order, while missing members are looked for in declared order once the present keys have
// been read.
TEST(HistoryRecordValueRoad, EveryFaultHasItsMessage) {
    // The number cases show that the kind counts and not the value: 1000.0 and 1e3 are whole, yet
    // both are floating point to the parser and refused where a u64 is expected. A negative
    // integer gets a different wording, invalid value instead of invalid type.
    const std::vector<ValueCase> cases = {
        {"unknown key", [](json& e) { e["note"] = "x"; },
         "unknown field `note`, expected one of `schema`, `id`, `created_at_ms`, `model`, `runtime`, "
         "`execution_mode`, `success`, `timed_out`, `machine`, `protocol`, `metrics`, `environment`, `provenance`"},
        {"empty object", [](json& e) { e = json::object(); }, "missing field `schema`"},
        {"first missing in declared order",
         [](json& e) {
             // Two members are gone but a single one is named: model stands before success in the
             // declared order.
             e.erase("model");
             e.erase("success");
         },
         "missing field `model`"},
        {"fractional u64", [](json& e) { e["created_at_ms"] = 1.5; },
         "invalid type: floating point `1.5`, expected u64"},
        {"whole float for u64", [](json& e) { e["created_at_ms"] = 1000.0; },
         "invalid type: floating point `1000.0`, expected u64"},
        {"exponent for u64", [](json& e) { e["created_at_ms"] = json::parse("1e3"); },
         "invalid type: floating point `1000.0`, expected u64"},
        {"negative u64", [](json& e) { e["created_at_ms"] = -5; }, "invalid value: integer `-5`, expected u64"},
        {"string for boolean", [](json& e) { e["success"] = "yes"; },
         "invalid type: string \"yes\", expected a boolean"},
        {"null text", [](json& e) { e["model"] = nullptr; }, "invalid type: null, expected a string"},
        {"string element", [](json& e) { e = "entry"; },
         "invalid type: string \"entry\", expected struct BrevantBenchmarkHistoryEntry"},
        {"unknown key before the bad member",
         [](json& e) {
             // aaa sorts before success, so the reader meets the unknown key first and never gets
             // to the wrong type.
             e["aaa"] = 1;
             e["success"] = "yes";
         },
         "unknown field `aaa`, expected one of `schema`, `id`, `created_at_ms`, `model`, `runtime`, "
         "`execution_mode`, `success`, `timed_out`, `machine`, `protocol`, `metrics`, `environment`, `provenance`"},
        {"unknown key after the bad member",
         [](json& e) {
             // The mirror of the case above: zzz sorts after success, so the wrong type is what
             // the reader meets first.
             e["zzz"] = 1;
             e["success"] = "yes";
         },
         "invalid type: string \"yes\", expected a boolean"},
        {"nested unknown key", [](json& e) { e["machine"]["serial"] = "S1"; },
         "unknown field `serial`, expected one of `profile_sha256`, `name`, `os`, `cpu`, `gpu`, `ram_gb`, "
         "`vram_gb`"},
        {"nested unknown before bad cpu",
         [](json& e) {
             // The same rule one level down: inside machine, aaa comes before cpu, and the list in
             // the message is that of the nested record, not of the entry.
             e["machine"]["aaa"] = 1;
             e["machine"]["cpu"] = 5;
         },
         "unknown field `aaa`, expected one of `profile_sha256`, `name`, `os`, `cpu`, `gpu`, `ram_gb`, "
         "`vram_gb`"},
        {"bad cpu before nested unknown",
         [](json& e) {
             // Here zzz comes after cpu, so the bad cpu value is reported and the unknown key is
             // not mentioned.
             e["machine"]["zzz"] = 1;
             e["machine"]["cpu"] = 5;
         },
         "invalid type: integer `5`, expected a string"},
        {"environment missing two",
         [](json& e) {
             // source_commit is declared seventh and time_bounded ninth, so the first one is
             // named.
             e["environment"].erase("source_commit");
             e["environment"].erase("time_bounded");
         },
         "missing field `source_commit`"},
        {"digit string for f64", [](json& e) { e["machine"]["ram_gb"] = "32"; },
         "invalid type: string \"32\", expected f64"},
        {"integer for boolean", [](json& e) { e["environment"]["frozen"] = 1; },
         "invalid type: integer `1`, expected a boolean"},
        {"null source commit", [](json& e) { e["environment"]["source_commit"] = nullptr; },
         "invalid type: null, expected a string"},
        {"environment of 8 values",
         [](json& e) {
             // The environment is turned into its array form and loses its last value. Too few
             // values gives a message with the record's type and the number it needs.
             json values = values_of(e["environment"], kEnvironmentKeys);
             values.erase(values.size() - 1);
             e["environment"] = values;
         },
         "invalid length 8, expected struct BrevantBenchmarkEnvironment with 9 elements"},
        {"environment of 10 values",
         [](json& e) {
             // One value too many is worded differently from one too few: the message gives the
             // length found, 10, but neither the record's type nor its own count.
             json values = values_of(e["environment"], kEnvironmentKeys);
             values.push_back(true);
             e["environment"] = values;
         },
         "invalid length 10, expected fewer elements in array"},
        {"entry of 12 values",
         [](json& e) {
             // The same pair of length rules for the outer record: the nested records stay objects
             // inside the array, and only the outer count is wrong.
             json values = values_of(e, kEntryKeys);
             values.erase(values.size() - 1);
             e = values;
         },
         "invalid length 12, expected struct BrevantBenchmarkHistoryEntry with 13 elements"},
        {"entry of 14 values",
         [](json& e) {
             // The extra value is a plain number after thirteen good ones, so the surplus itself
             // is the fault, whatever it holds.
             json values = values_of(e, kEntryKeys);
             values.push_back(1);
             e = values;
         },
         "invalid length 14, expected fewer elements in array"},
        {"nested record as a string", [](json& e) { e["metrics"] = "fast"; },
         "invalid type: string \"fast\", expected struct BrevantBenchmarkMetrics"},
        {"whole float for integer metric", [](json& e) { e["metrics"]["elapsed_ms"] = 1500.0; },
         "invalid type: floating point `1500.0`, expected u64"},
        {"metric missing", [](json& e) { e["metrics"].erase("runtime_vram_bytes"); },
         "missing field `runtime_vram_bytes`"},
        {"string flag", [](json& e) { e["provenance"]["local_only"] = "true"; },
         "invalid type: string \"true\", expected a boolean"},
        {"key differing in case", [](json& e) { e["protocol"]["Schema"] = "x"; },
         "unknown field `Schema`, expected one of `schema`, `prompt_sha256`, `ollama_version`, "
         "`settings_sha256`, `protocol_sha256`"},
        {"protocol missing two",
         [](json& e) {
             // This pair tells declared order from sorted order: prompt_sha256 sorts before
             // schema, but schema is declared first and is the one named.
             e["protocol"].erase("schema");
             e["protocol"].erase("prompt_sha256");
         },
         "missing field `schema`"},
        {"protocol of 3 values",
         [](json& e) {
             // Three strings where five members are declared: the length reported is the number of
             // values given.
             e["protocol"] = json::array({"a", "b", "c"});
         },
         "invalid length 3, expected struct BrevantBenchmarkProtocol with 5 elements"},
        {"provenance as a number", [](json& e) { e["provenance"] = 3; },
         "invalid type: integer `3`, expected struct BrevantBenchmarkProvenance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, since the change edits it in place and must not leak into
        // the next one.
        json entry = history_entry_json();
        c.change(entry);
        EXPECT_EQ(read_error(entry), c.message);
    }
}

// An entry may come as an object or as an array of its values. Comparing the two results as whole
// entries shows that each position lands in the member of the same rank.
TEST(HistoryRecordValueRoad, ArrayFormAndAnyKeyOrderReadTheSame) {
    const json object = history_entry_json();
    const auto from_object = read_history_entry_value(object);
    ASSERT_TRUE(from_object) << from_object.error();

    json positional = values_of(object, kEntryKeys);
    // Index 11 is environment in kEntryKeys. Turning it into an array too puts one positional
    // record inside another, while machine, protocol, metrics and provenance remain objects, so
    // the two forms can be mixed.
    positional[11] = values_of(object["environment"], kEnvironmentKeys);
    const auto from_array = read_history_entry_value(positional);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, *from_object);

    // Written back in declared order whatever the order it came in.
    std::string text;
    ASSERT_TRUE(write_history_entry(*from_array, text));
    // In a sorted json object created_at_ms would come first. Finding schema and then id at the
    // front shows that the writer follows the declared order and not the key order of the input.
    EXPECT_TRUE(text.starts_with(R"({"schema":"korvanta.brevant_benchmark_history_entry.v1","id":"bench-)")) << text;
    // The nested record keeps its declared order as well: sorted, app_version would lead, not
    // gpu_driver.
    EXPECT_NE(text.find(R"("environment":{"gpu_driver":"550.54","cuda_driver_max":"12.4")"), std::string::npos);
}

// A whole number is accepted where a double is declared, though the reverse is refused above. The
// writer then gives it a fractional part, so 42 comes back out as 42.0.
TEST(HistoryRecordValueRoad, NumbersKeepTheirKinds) {
    json entry = history_entry_json();
    entry["metrics"]["generation_tokens_per_second"] = 42;
    entry["machine"]["ram_gb"] = 32;
    // The offload is an optional member: leaving it out is not a missing field, unlike
    // runtime_vram_bytes in the message cases.
    entry["metrics"].erase("gpu_offload_percent");
    const auto read = read_history_entry_value(entry);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->metrics.generation_tokens_per_second, 42.0);
    EXPECT_FALSE(read->metrics.gpu_offload_percent.has_value());
    std::string text;
    ASSERT_TRUE(write_history_entry(*read, text));
    // The trailing comma in the searched text closes the number, so 42.0 cannot match as the
    // beginning of a longer one.
    EXPECT_NE(text.find(R"("generation_tokens_per_second":42.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("ram_gb":32.0,)"), std::string::npos);
    // An absent optional is written as null and not left out, so a written line has the member
    // either way.
    EXPECT_NE(text.find(R"("gpu_offload_percent":null,)"), std::string::npos);

    // An explicit null reads the same as the absent member, which is what lets a written line give
    // back an equal entry.
    entry["metrics"]["gpu_offload_percent"] = nullptr;
    EXPECT_EQ(*read_history_entry_value(entry), *read);
}

// The text road takes one line to one entry. It is stricter than the value road, because a parsed
// json object can hold a key once only, so a repeated key can be noticed only while the text
// itself is read.
TEST(HistoryRecordTextRoad, LinesReadStrictly) {
    std::string line;
    ASSERT_TRUE(write_history_entry(*read_history_entry_value(history_entry_json()), line));
    // Spaces, tabs and a carriage return are JSON whitespace, so they may surround the record. The
    // carriage return matters for a file with CR LF line ends, where it stays at the end of the
    // line.
    const auto back = read_history_entry_text(" \t" + line + " \r");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *read_history_entry_value(history_entry_json()));

    // Replaces the first occurrence only. The searched text has to be in the line: otherwise find
    // gives npos and replace throws, so a case cannot quietly test an unchanged line.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string out = line;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    // Both repeated keys are inserted in front of the real one with a string value, so the
    // repetition is the only fault. Two records on one line are refused like any other trailing
    // text.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"key repeated", replaced(R"("model":)", R"("model":"a","model":)")},
        {"nested key repeated", replaced(R"("gpu_driver":)", R"("gpu_driver":"1","gpu_driver":)")},
        {"trailing text", line + " x"},
        {"two records", line + line},
        {"cut short", line.substr(0, line.size() / 2)},
        {"not UTF-8", replaced("Debian 12", "Debian \xff")},
        {"protocol of six values",
         [] {
             // Built as a value and then dumped, so the surplus element goes through the text road
             // too and not only through the value road tested above.
             json entry = history_entry_json();
             entry["protocol"] =
                 json::array({"s", std::string(64, 'a'), "", std::string(64, 'a'), std::string(64, 'a'), "extra"});
             return entry.dump();
         }()},
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_history_entry_text(text));
    }
    // The first 24 characters are the message up to the space after the key's name. What follows
    // on the text road is left out of the comparison.
    EXPECT_EQ(
        test::refusal_of(read_history_entry_text(replaced(R"("model":)", R"("model":"a","model":)"))).substr(0, 24),
        "duplicate field `model` ");
}

TEST(HistoryRecordWriter, FloatsInShortestRoundTripForm) {
    // The pairs mark where the form changes: 9999999999999998.0 is still written out while 1e16
    // takes an exponent, and 1e-5 is written out while 2.5e-7 is not. A whole value keeps its .0
    // so that it reads back as a float, and NaN and infinity become null because JSON has no
    // number for them.
    const std::vector<std::pair<double, std::string>> cases = {
        {12.0, "12.0"},
        {0.25, "0.25"},
        {64, "64.0"},
        {15.5, "15.5"},
        {1e16, "1e16"},
        {2.5e-7, "2.5e-7"},
        {1e-5, "0.00001"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(history_float_text(value), text) << value;
        // Null holds no double to compare with, so the non-finite cases stop at the text. Since
        // -0.0 equals 0.0 as a number, its sign is checked by the text comparison alone.
        if (std::isfinite(value)) EXPECT_EQ(json::parse(text).get<double>(), value) << text;
    }
}

TEST(HistoryRecordWriter, TextEscapes) {
    auto entry = *read_history_entry_value(history_entry_json());
    // Mixes characters that have a short escape, control characters that have none, and three that
    // need no escape: the slash, the byte 7f and an accented letter.
    entry.model = std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f") + "é";
    std::string text;
    ASSERT_TRUE(write_history_entry(entry, text));
    EXPECT_NE(text.find(R"("model":"a\"b\\c/\b\t\n\f\r\u0001\u001f)"
                        "\x7f"
                        "é\""),
              std::string::npos)
        << text;

    // The byte c3 opens a two-byte UTF-8 sequence that never ends here. Control characters can be
    // escaped, but broken UTF-8 has no JSON form, so the writer refuses the entry.
    entry.model = "bad \xc3";
    text.clear();
    EXPECT_FALSE(write_history_entry(entry, text));
}

// The change is made on the JSON and not on the record, so each case must first get through the
// reader before the check sees it.
struct CheckCase {
    const char* name;
    std::function<void(json&)> change;
    std::string message;  // empty: passes
};

// Several rules share one message. This one covers the instant, the model, the digests and the
// text bounds outside environment and provenance, so a case proves which group refused and not
// which rule.
const std::string kContract = "Contrat de mesure Brevant invalide.";
const std::string kMetrics = "Metriques de mesure Brevant invalides.";
const std::string kPrivacy = "Frontiere de confidentialite de l'historique Brevant invalide.";
const std::string kMetadata = "Metadonnees de mesure Brevant invalides.";
const std::string kBadId = "Identifiant de mesure Brevant invalide.";

// An empty answer means the entry passed. The unread prefix keeps a refusal by the reader apart
// from one by the check, so a case that never reached the check cannot pass as a check result.
std::string check_of(const json& entry) {
    auto read = read_history_entry_value(entry);
    if (!read) return "unread: " + read.error();
    auto checked = check_brevant_history_entry(*read);
    return checked ? std::string() : checked.error();
}

TEST(HistoryEntryCheck, RulesInTheirOrder) {
    // The limits are tried from both sides: ids of 8 and 96 characters pass, 7 and 97 do not. An
    // offload of 0 or none passes, -0.5 and 100.5 do not. Negative zero is not below zero, so it
    // passes as a memory size. An entry that is both successful and timed out is accepted.
    const std::vector<CheckCase> cases = {
        {"valid", [](json&) {}, ""},
        {"schema", [](json& e) { e["schema"] = "korvanta.brevant_benchmark_history_entry.v2"; },
         "Schema d'historique Brevant incompatible."},
        {"schema before id",
         [](json& e) {
             // Both members are bad, and the schema's message must win over the id's.
             e["schema"] = "x";
             e["id"] = "short";
         },
         "Schema d'historique Brevant incompatible."},
        {"id of 8", [](json& e) { e["id"] = "abcd_-12"; }, ""},
        {"id of 7", [](json& e) { e["id"] = "abcd-12"; }, kBadId},
        {"id of 96", [](json& e) { e["id"] = std::string(96, 'x'); }, ""},
        {"id of 97", [](json& e) { e["id"] = std::string(97, 'x'); }, kBadId},
        {"id with a dot", [](json& e) { e["id"] = "bench.12345"; }, kBadId},
        {"id with a space", [](json& e) { e["id"] = "bench 12345"; }, kBadId},
        {"id accented", [](json& e) { e["id"] = "bench-é12345"; }, kBadId},
        {"instant 0", [](json& e) { e["created_at_ms"] = 0; }, kContract},
        {"model of spaces", [](json& e) { e["model"] = "   "; }, kContract},
        {"model with a tab", [](json& e) { e["model"] = "a\tb"; }, kContract},
        {"model with a line feed", [](json& e) { e["model"] = "a\nb"; }, kContract},
        {"model with U+0085",
         [](json& e) {
             // The literal is split because a hex escape takes in as many hex digits as follow,
             // and b is one. The bytes c2 85 encode a control character above the ASCII range,
             // which is refused like the tab and the line feed.
             e["model"] =
                 "a\xc2\x85"
                 "b";
         },
         kContract},
        {"model of 100 accents",
         [](json& e) {
             // Each accented letter takes two bytes in UTF-8, so this model is 100 characters and
             // 200 bytes long, and passes.
             std::string s;
             for (int i = 0; i < 100; ++i) s += "é";
             e["model"] = s;
         },
         ""},
        {"model of 101 accents",
         [](json& e) {
             // One letter more makes 202 bytes, which is refused.
             std::string s;
             for (int i = 0; i < 101; ++i) s += "é";
             e["model"] = s;
         },
         kContract},
        {"empty runtime", [](json& e) { e["runtime"] = ""; }, ""},
        {"upper-case digest", [](json& e) { e["machine"]["profile_sha256"] = std::string(64, 'F'); }, ""},
        {"digest of 63", [](json& e) { e["machine"]["profile_sha256"] = std::string(63, 'a'); }, kContract},
        {"digest of 65", [](json& e) { e["protocol"]["prompt_sha256"] = std::string(65, 'a'); }, kContract},
        {"digest with g", [](json& e) { e["protocol"]["protocol_sha256"] = "g" + std::string(63, 'a'); }, kContract},
        {"offload 0", [](json& e) { e["metrics"]["gpu_offload_percent"] = 0; }, ""},
        {"offload absent", [](json& e) { e["metrics"].erase("gpu_offload_percent"); }, ""},
        {"offload 100.5", [](json& e) { e["metrics"]["gpu_offload_percent"] = 100.5; }, kMetrics},
        {"offload -0.5", [](json& e) { e["metrics"]["gpu_offload_percent"] = -0.5; }, kMetrics},
        {"ram -1", [](json& e) { e["machine"]["ram_gb"] = -1; }, kMetrics},
        {"ram -0.0", [](json& e) { e["machine"]["ram_gb"] = -0.0; }, ""},
        {"negative speed", [](json& e) { e["metrics"]["prompt_tokens_per_second"] = -2.0; }, kMetrics},
        {"not local", [](json& e) { e["provenance"]["local_only"] = false; }, kPrivacy},
        {"cause proven", [](json& e) { e["provenance"]["cause_proven"] = true; }, kPrivacy},
        {"rebar of 81", [](json& e) { e["environment"]["rebar_status"] = std::string(81, 'r'); }, kMetadata},
        {"privacy before metadata",
         [](json& e) {
             // The text that is too long alone would give the metadata message, as in the case
             // above. With a privacy flag set as well, the privacy message wins.
             e["environment"]["rebar_status"] = std::string(81, 'r');
             e["provenance"]["raw_output_stored"] = true;
         },
         kPrivacy},
        {"success with a time-out", [](json& e) { e["timed_out"] = true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json entry = history_entry_json();
        c.change(entry);
        EXPECT_EQ(check_of(entry), c.message);
    }
}

// The values are set on the record itself because JSON text cannot express them. NaN compares
// false with both ends of a range, so a check made of below 0 or above 100 would let it through;
// it needs a test of its own.
TEST(HistoryEntryCheck, NonFiniteNumbersAreRefused) {
    auto entry = *read_history_entry_value(history_entry_json());
    entry.machine.vram_gb = std::numeric_limits<double>::infinity();
    EXPECT_EQ(test::refusal_of(check_brevant_history_entry(entry)), kMetrics);
    // Put back to a finite value, so that the second refusal can come only from the offload.
    entry.machine.vram_gb = 8;
    entry.metrics.gpu_offload_percent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(test::refusal_of(check_brevant_history_entry(entry)), kMetrics);
}

// Each text bound of the shared limits: at the limit it passes, one byte
// more it fails with its group's message.
TEST(HistoryEntryCheck, TextBoundsOfTheSharedLimits) {
    // The paths and sizes come from the shared limits, so a bound added there is tried here
    // without a new case.
    for (const auto& [path, max] : test::history_limits()["text_max_bytes"].items()) {
        SCOPED_TRACE(path);
        // Mirrors how the check groups its texts: bounds under environment and provenance answer
        // with the metadata message, the others with the contract one.
        const std::string group =
            path.starts_with("environment.") || path.starts_with("provenance.") ? kMetadata : kContract;
        json entry = history_entry_json();
        history_member(entry, path) = std::string(max.get<std::size_t>(), 'x');
        EXPECT_EQ(check_of(entry), "");
        // Same entry and same member, one byte longer, so nothing but the length differs between
        // the pass and the refusal.
        history_member(entry, path) = std::string(max.get<std::size_t>() + 1, 'x');
        EXPECT_EQ(check_of(entry), group);
    }
}

}  // namespace
}  // namespace korvanta::proofs
