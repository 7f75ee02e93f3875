/*
 * Checks the readers that turn parsed JSON into request, candidate and router result values, and
 * the writers that turn such values back into JSON. A few builders supply one well-formed
 * candidate and result, and the tests alter copies of them or spell out JSON of their own. Most
 * cases are table rows pairing an input with the exact refusal text, so the wording of those
 * messages is part of what is held fixed. Records are tried both as objects, matched by key, and
 * as arrays, matched by position.
 */
#include "workstacks/capability_records.hpp"

#include <gtest/gtest.h>

#include "core/json_records.hpp"
#include "support/expect_answer.hpp"
#include "workstacks/workstack_requests.hpp"

namespace korvanta::workstacks {
namespace {

using nlohmann::json;

// Unwraps the parse result at once, so it suits only texts that parse. Inputs a reader should
// refuse must still be well-formed JSON.
json parsed(std::string_view text) { return core::parse_json_strict(text).value(); }

// A candidate as the probes write it, in declared order.
const char* const kCandidate =
    R"({"id":"codex-cli:wsl_default","provider":"openai","label":"Codex CLI · WSL","kind":"official_cli",)"
    R"("environment":"wsl_default","available":true,"version":"0.46.0","executable":"codex",)"
    R"("capabilities":["analysis","code"],"access_mode":"vendor_cli",)"
    R"("cost_mode":"subscription_or_vendor_quota_unknown","auth":{"status":"not_inspected"},)"
    R"("evidence":{"timeout_ms":4000}})";

// Parses afresh on each call, so a test can erase or overwrite keys without touching another
// test's candidate.
json candidate_object() { return parsed(kCandidate); }

// Builds the positional form of the same candidate. The keys are listed by hand because a
// nlohmann::json object iterates in sorted key order, which would put access_mode first instead of
// id.
json candidate_array() {
    json array = json::array();
    for (const char* key : {"id", "provider", "label", "kind", "environment", "available", "version", "executable",
                            "capabilities", "access_mode", "cost_mode", "auth", "evidence"}) {
        // at() throws on an absent key, so renaming a key in kCandidate without changing this list
        // fails here instead of producing a shorter array.
        array.push_back(candidate_object().at(key));
    }
    return array;
}

// Wraps the given candidates in an otherwise complete result of 17 keys. The parameter takes any
// JSON value, which lets a test pass an object where a list belongs.
json result_object(json candidates = json::array({candidate_object()})) {
    // Each inner pair starts with a string, which is why nlohmann::json builds an object from
    // these braces and not an array of arrays.
    return json{{"schema", "korvanta.capability_router_result.v1"},
                {"contract_version", "2026-07-12"},
                {"router", "korvanta-capability-router-v0"},
                {"generated_at_ms", 1783000000000},
                {"dry_run", true},
                {"execution_started", false},
                {"credentials_read", false},
                {"repository_scanned", false},
                {"repository_modified", false},
                {"network_called", false},
                {"workstack_ref", nullptr},
                {"objective_kind", "code"},
                {"candidates", std::move(candidates)},
                {"routing", json::object()},
                {"policy", json::object()},
                {"privacy", json::object()},
                {"integrity", json::object()}};
}

const std::string kRequestLength6 = "expected struct RouteWorkstackCapabilitiesRequest with 6 elements";

// Covers three rules: unknown keys are dropped, a missing schema is reported before a missing
// workstack, and a null workstack counts as present while an absent one does not.
TEST(RouterRequestReader, ObjectAndArrayForms) {
    struct Case {
        const char* name;
        const char* text;
        std::string message;  // empty: read
    };
    // In array form the optional places must still be filled, with null if need be: five elements
    // are refused and six are read. Too few elements names the struct, while too many gives a
    // different text. Numbers are strict for u64, so 4.0 is refused although it has no fraction.
    const Case cases[] = {
        {"schema and workstack only, an extra key dropped", R"({"schema":"s","workstack":{},"note":[1]})", ""},
        {"a null workstack is present", R"({"schema":"s","workstack":null})", ""},
        {"no workstack", R"({"schema":"s"})", "missing field `workstack`"},
        {"neither: schema reported first", R"({})", "missing field `schema`"},
        {"a capitalised schema is unknown", R"({"Schema":"s","workstack":{}})", "missing field `schema`"},
        {"six elements", R"(["s",{},null,null,null,null])", ""},
        {"five elements", R"(["s",{},null,null,null])", "invalid length 5, " + kRequestLength6},
        {"seven elements", R"(["s",{},null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {"a number", "4", "invalid type: integer `4`, expected struct RouteWorkstackCapabilitiesRequest"},
        {"timeout 4.5", R"({"schema":"s","workstack":{},"timeout_seconds":4.5})",
         "invalid type: floating point `4.5`, expected u64"},
        {"timeout 4.0", R"({"schema":"s","workstack":{},"timeout_seconds":4.0})",
         "invalid type: floating point `4.0`, expected u64"},
        {"timeout as text", R"({"schema":"s","workstack":{},"timeout_seconds":"4"})",
         "invalid type: string \"4\", expected u64"},
        {"timeout -1", R"({"schema":"s","workstack":{},"timeout_seconds":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"include_wsl as text", R"({"schema":"s","workstack":{},"include_wsl":"false"})",
         "invalid type: string \"false\", expected a boolean"},
        {"a model given as a number", R"({"schema":"s","workstack":{},"installed_models":[7]})",
         "invalid type: integer `7`, expected struct LocalModelCapabilityInput"},
        {"a model as an array of three", R"({"schema":"s","workstack":{},"installed_models":[["m",null,null]]})", ""},
        {"a model as an array of one", R"({"schema":"s","workstack":{},"installed_models":[["m"]]})",
         "invalid length 1, expected struct LocalModelCapabilityInput with 3 elements"},
        {"a model as an array of four", R"({"schema":"s","workstack":{},"installed_models":[["m",null,null,1]]})",
         "invalid length 4, expected fewer elements in array"},
        {"a size as text", R"({"schema":"s","workstack":{},"installed_models":[{"model_ref":"m","size_gb":"8"}]})",
         "invalid type: string \"8\", expected f64"},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure raised during this pass of the loop, since the check
        // itself is shared by all rows.
        SCOPED_TRACE(c.name);
        test::expect_answer(read_route_request(parsed(c.text)), c.message);
    }
}

// Looks at the values stored after a successful read, which the table of messages above cannot
// show.
TEST(RouterRequestReader, ValuesAsRead) {
    auto camel = read_route_request(parsed(R"({"schema":"s","workstack":null,"timeoutSeconds":9})"));
    ASSERT_TRUE(camel.has_value());
    // timeoutSeconds is not a known key, so the 9 is dropped like any extra key and the field
    // stays empty.
    EXPECT_FALSE(camel->timeout_seconds.has_value());
    EXPECT_TRUE(camel->workstack.is_null());
    EXPECT_FALSE(camel->installed_models.has_value());

    // The array form maps by position: schema, workstack, objective_kind, installed_models,
    // include_wsl, timeout_seconds. The two models use different forms, showing that one list may
    // mix them.
    auto full =
        read_route_request(parsed(R"(["s",{"a":1}," Code ",[["m",null,null],{"model_ref":"n","size_gb":7}],null,5])"));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->workstack, json({{"a", 1}}));
    // The reader keeps the surrounding spaces and the capital letter; it does not normalise the
    // text.
    EXPECT_EQ(full->objective_kind, " Code ");
    ASSERT_EQ(full->installed_models->size(), 2u);
    EXPECT_EQ((*full->installed_models)[0].model_ref, "m");
    EXPECT_FALSE((*full->installed_models)[0].size_gb.has_value());
    // The integer 7 is accepted for a floating point field, whereas a floating point number is
    // refused for an integer field.
    EXPECT_EQ((*full->installed_models)[1].size_gb, 7.0);
    EXPECT_FALSE(full->include_wsl.has_value());
    EXPECT_EQ(full->timeout_seconds, 5u);
}

TEST(CandidateAndResultReaders, BothFormsAndTheirRefusals) {
    json no_version = candidate_object();
    no_version.erase("version");
    json available_one = candidate_object();
    available_one["available"] = 1;
    json no_executable = candidate_object();
    no_executable.erase("executable");
    json short_array = candidate_array();
    // Drops evidence, the last place, leaving 12 of 13 elements.
    short_array.erase(short_array.size() - 1);
    json result_array = json::array();
    // items() refers to the object it walks, so the result needs a name that outlives the loop
    // below.
    const json result = result_object();
    for (const auto& [key, value] : result.items()) result_array.push_back(value);  // byte order
    json declared_array = json::array();
    for (const char* key :
         {"schema", "contract_version", "router", "generated_at_ms", "dry_run", "execution_started", "credentials_read",
          "repository_scanned", "repository_modified", "network_called", "workstack_ref", "objective_kind",
          "candidates", "routing", "policy", "privacy", "integrity"}) {
        declared_array.push_back(result_object().at(key));
    }
    json short_result = declared_array;
    // Removing schema shifts every later element one place forward, so index 2 now holds the time
    // where the router name was. The expected answer is still the length, not a type mismatch.
    short_result.erase(0);
    struct Case {
        const char* name;
        json value;
        std::string message;
    };
    const Case candidates[] = {
        {"object", candidate_object(), ""},
        {"array of 13", candidate_array(), ""},
        {"no version", no_version, ""},
        {"available 1", available_one, "invalid type: integer `1`, expected a boolean"},
        {"array of 12", short_array, "invalid length 12, expected struct CapabilityCandidate with 13 elements"},
        {"a text", "x", "invalid type: string \"x\", expected struct CapabilityCandidate"},
    };
    for (const Case& c : candidates) {
        SCOPED_TRACE(c.name);
        test::expect_answer(read_candidate(c.value), c.message);
    }
    // Faults inside a nested candidate come back with the candidate's own message, without its
    // index: here the second of two lacks executable.
    const Case results[] = {
        {"object", result_object(), ""},
        {"candidates in array form", result_object(json::array({candidate_array()})), ""},
        {"array of 17", declared_array, ""},
        {"array of 16", short_result, "invalid length 16, expected struct CapabilityRouterResult with 17 elements"},
        {"one candidate without executable", result_object(json::array({candidate_object(), no_executable})),
         "missing field `executable`"},
        {"candidates not an array", result_object(json::object()), "invalid type: map, expected a sequence"},
        {"a negative time",
         [] {
             // Changes one field of a good result, so the refusal can only come from the negative
             // time.
             json r = result_object();
             r["generated_at_ms"] = -1;
             return r;
         }(),
         "invalid value: integer `-1`, expected u64"},
    };
    for (const Case& c : results) {
        SCOPED_TRACE(c.name);
        test::expect_answer(read_router_result(c.value), c.message);
    }
    // This array has the right length of 17, but its first element is the candidates list where
    // schema belongs.
    EXPECT_FALSE(read_router_result(result_array).has_value()) << "byte order is not the declared order";
    // An absent version is read as an empty optional, not as an error or an empty text.
    auto back = read_candidate(no_version);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->version.has_value());
}

TEST(CandidateWriters, DeclaredOrderAndValueForm) {
    CapabilityCandidate candidate = read_candidate(candidate_object()).value();
    // Cleared to show that the writers put out null for an empty version and keep the key.
    candidate.version.reset();
    const std::string text = to_json(candidate).dump();
    EXPECT_NE(text.find(R"("available":true,"version":null,"executable":"codex")"), std::string::npos) << text;
    // rfind with position 0 matches only at the start, so this asserts that id is written first.
    EXPECT_EQ(text.rfind(R"({"id":)", 0), 0u);
    // The value form is a plain json object with sorted keys, so access_mode leads here although
    // id leads in the text above.
    const json value = candidate_value(candidate);
    EXPECT_EQ(value.begin().key(), "access_mode");
    EXPECT_EQ(value.size(), 13u);
    EXPECT_TRUE(value.at("version").is_null());
    // Read back, written again: the same text.
    EXPECT_EQ(to_json(read_candidate(parsed(text)).value()).dump(), text);

    const CapabilityRouterResult result = read_router_result(result_object()).value();
    const nlohmann::ordered_json written = to_json(result);
    EXPECT_EQ(written.begin().key(), "schema");
    // end() points past the last entry, so it is stepped back once to reach the final key.
    EXPECT_EQ((--written.end()).key(), "integrity");
    EXPECT_EQ(read_router_result(parsed(written.dump())).value().candidates.size(), 1u);

    const json assignment = role_assignment_value({.role = "worker",
                                                   .candidate_id = "c",
                                                   .candidate_label = "C",
                                                   .score = 65,
                                                   .confidence = "declared_capability_match",
                                                   .reasons = {"capability:code"},
                                                   .task_execution_started = false});
    EXPECT_EQ(assignment.size(), 7u);
    EXPECT_EQ(assignment.at("score"), 65);
    // Each name gets the prefix and keeps its place: code stays ahead of audit, so nothing is
    // sorted.
    EXPECT_EQ(capability_reason_texts({"code", "audit"}),
              (std::vector<std::string>{"capability:code", "capability:audit"}));
    EXPECT_TRUE(capability_reason_texts({}).empty());
}

// The two readers differ on extra keys. Adding a key to what a sender writes is harmless for the
// arena request but makes the review request fail.
TEST(WorkstackRequestReaders, ArenaSkipsUnknownKeysTheReviewRefusesThem) {
    const json arena = parsed(
        R"({"schema":"s","workstack":{},"capability_routing":{},"trialworks_result":{},"reference_pilot_result":{},)"
        R"("isolation_result":{},"candidate_id":"codex-cli:wsl_default","consent":{},"budget":{},"extra":1})");
    test::expect_answer(read_arena_run_request(arena), "");
    json arena_missing = arena;
    arena_missing.erase("budget");
    test::expect_answer(read_arena_run_request(arena_missing), "missing field `budget`");
    // Eight elements fall one short of nine. The numbers stand where the object form has nested
    // records, and the nine-element call below shows they are accepted there unchecked.
    test::expect_answer(read_arena_run_request(json::array({"s", 1, 2, 3, 4, 5, "c", 7})),
                        "invalid length 8, expected struct RunWorkstackArenaCodexPilotRequest with 9 elements");
    test::expect_answer(read_arena_run_request(json::array({"s", 1, 2, 3, 4, 5, "c", 7, 8})), "");
    test::expect_answer(read_arena_run_request(json(3)),
                        "invalid type: integer `3`, expected struct RunWorkstackArenaCodexPilotRequest");

    const json review =
        parsed(R"({"schema":"s","arena_result":{},"decision":"d","reason_code":"r","acknowledgements":[]})");
    test::expect_answer(read_human_review_request(review), "");
    // The refusal quotes the unknown key and then lists the accepted ones in declared order, so
    // adding or reordering a field changes this text.
    json extra = review;
    extra["note"] = "x";
    test::expect_answer(read_human_review_request(extra),
                        "unknown field `note`, expected one of `schema`, `arena_result`, `decision`, "
                        "`reason_code`, `acknowledgements`");
    test::expect_answer(read_human_review_request(json::array({"s", nullptr, "d", "r"})),
                        "invalid length 4, expected struct RecordWorkstackHumanReviewRequest with 5 elements");
    // With all five places filled, null is accepted for both arena_result and acknowledgements.
    test::expect_answer(read_human_review_request(json::array({"s", nullptr, "d", "r", nullptr})), "");
}

}  // namespace
}  // namespace korvanta::workstacks
