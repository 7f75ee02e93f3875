/*
 * Exercises the adapter policy catalogue from construction to refusal: a document is built, sealed
 * with a digest, read into typed records and written back as JSON text. Two readers are compared:
 * read_adapter_policy_catalog looks at shape and types, while checked_adapter_policy_catalog also
 * holds the content to fixed values and verifies the digest. Refusal tests take a newly built
 * document, alter it and compare the exact error text. The moment of the change matters: made
 * before sealing, it is covered by the digest and reaches the content rules; made after sealing,
 * it leaves the digest stale.
 */
#include "agent_policy/agent_adapter_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/canonical_json.hpp"
#include "core/json_records.hpp"

namespace korvanta::agent_policy {
namespace {

using nlohmann::json;
using Pointer = json::json_pointer;

// Builds and seals anew on each call, so a caller can mutate the result freely without affecting
// other tests. A mutation made on this result is not covered by its digest, which suits
// read_adapter_policy_catalog but would make the self-check answer a digest mismatch once its
// content rules are met.
json sealed_catalog() { return seal_adapter_policy_catalog(build_agent_adapter_policies()); }

// Replaces the value at the pointer. The non-const operator[] creates a missing object member
// instead of failing, so a misspelt pointer adds an unknown member and leaves the intended field
// untouched.
void set(json& doc, const std::string& pointer, json value) { doc[Pointer(pointer)] = std::move(value); }

// Splits the pointer into its parent and last token, because removal has to be done on the
// container. For "/policies/3" the parent is the policies array and the token is "3"; for
// "/integrity" the parent pointer is empty and resolves to the document itself.
void erase(json& doc, const std::string& pointer) {
    const Pointer path(pointer);
    json& parent = doc[path.parent_pointer()];
    if (parent.is_array()) {
        // The token must become a number here to select removal by index; the elements behind it
        // move down by one.
        parent.erase(std::stoul(path.back()));
    } else {
        // Erasing an absent key does nothing, so a wrong name shows up later as a document that is
        // accepted when a refusal was expected.
        parent.erase(path.back());
    }
}

// Takes ordered_json because it keeps keys in the order they were parsed. Plain json stores them
// sorted, which would hide the very order being tested.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(AdapterPolicyCatalog, BuiltCatalogPassesItsCheckAndReadsBack) {
    const json sealed = sealed_catalog();
    auto catalog = checked_adapter_policy_catalog(sealed);
    // An ASSERT, since the lines below dereference the result and must not run on an error.
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    EXPECT_EQ(catalog->schema, "korvanta.agent_adapter_policy_catalog.v1");
    EXPECT_EQ(catalog->contract_version, "2026-07-24");
    EXPECT_EQ(catalog->catalog_kind, "static_local_policy");
    ASSERT_EQ(catalog->policies.size(), 4u);
    std::vector<std::string> ids;
    for (const AgentAdapterPolicy& policy : catalog->policies) ids.push_back(policy.adapter_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"codex-cli", "claude-code", "hermes-agent", "kimi-code"}));
    // Compares parsed values, not text: equality shows that no member was lost, added or altered
    // between sealing and writing, but says nothing about key order, which has its own test.
    EXPECT_EQ(json::parse(write_adapter_policy_catalog(*catalog)), sealed);
    json without = sealed;
    // The digest cannot cover itself, so the integrity block is taken out before the digest is
    // recomputed for comparison.
    without.erase("integrity");
    EXPECT_EQ(catalog->integrity, (json{{"algorithm", "SHA-256"},
                                        {"canonicalization", "recursive-key-sort-json-v1"},
                                        {"digest", core::canonical_json_digest(without)},
                                        {"scope", "canonical_document_without_integrity"}}));
    // Counts the guarantees that are true. With 11 entries, a sum of 1 and the approval flag true,
    // the other ten must be false. get<bool>() throws on a value that is not a boolean, so the
    // loop checks the types as well.
    int approvals = 0;
    for (const auto& [flag, value] : catalog->guarantees.items()) approvals += value.get<bool>();
    EXPECT_EQ(catalog->guarantees.size(), 11u);
    EXPECT_EQ(approvals, 1);
    EXPECT_TRUE(catalog->guarantees["human_approval_required_before_every_run"].get<bool>());
}

// Two calls may fall in different milliseconds, and since the digest covers the timestamp, both
// fields can differ. Everything else has to be equal.
TEST(AdapterPolicyCatalog, CommandAnswersDocumentsThatDifferOnlyInTimeAndDigest) {
    auto first = get_agent_adapter_policy_catalog();
    auto second = get_agent_adapter_policy_catalog();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    json a = json::parse(write_adapter_policy_catalog(*first));
    json b = json::parse(write_adapter_policy_catalog(*second));
    // Both digests are verified before the next step overwrites the one in b; afterwards b would
    // carry a's digest and its own would go unchecked.
    EXPECT_TRUE(core::integrity_matches(a, false));
    EXPECT_TRUE(core::integrity_matches(b, false));
    // Copies the two variable fields from a into b, so the comparison below is left with the
    // constant content.
    for (const char* pointer : {"/generated_at_ms", "/integrity/digest"}) b[Pointer(pointer)] = a[Pointer(pointer)];
    EXPECT_EQ(a, b);
}

TEST(AdapterPolicyCatalog, BuiltPoliciesCarryTheirFixedValues) {
    // Read before sealing, so these values are the builder's own output.
    const json policies = build_agent_adapter_policies()["policies"];
    ASSERT_EQ(policies.size(), 4u);
    const json& codex = policies[0];
    EXPECT_EQ(codex["budget"]["duration_options_seconds"], json::array({180, 300, 600}));
    EXPECT_EQ(codex["budget"]["max_output_bytes"], 524288);
    EXPECT_EQ(codex["execution"]["environments"], json::array({"windows_native", "linux_native", "wsl_default"}));
    EXPECT_EQ(codex["limitations"].size(), 5u);
    const std::vector<json> executables = {json::array({"codex"}), json::array({"claude"}),
                                           json::array({"hermes", "hermes-agent"}), json::array({"kimi"})};
    const std::vector<std::string> providers = {"openai", "anthropic", "nous-research", "moonshot-ai"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const json& policy = policies[i];
        EXPECT_EQ(policy["provider"], providers[i]);
        EXPECT_EQ(policy["detection"]["executables"], executables[i]);
        EXPECT_EQ(policy["budget"]["vendor_cost_mode"], "unknown");
        EXPECT_EQ(policy["budget"]["unknown_cost_converted_to_zero"], false);
        // The boundaries are shared by the four policies: each must equal the same block, with its
        // 11 flags.
        EXPECT_EQ(policy["boundaries"], boundaries_block());
        EXPECT_EQ(policy["boundaries"].size(), 11u);
        // The first policy is the one with an execution budget, checked above; what follows holds
        // for the three detect-only policies.
        if (i == 0) continue;
        EXPECT_EQ(policy["current_state"], "detect_only");
        // Presence is tested before the value for two reasons: the field must be there as an
        // explicit null, not left out, and operator[] on a const json has no defined result for a
        // missing key. The && keeps the lookup from running in that case.
        EXPECT_TRUE(policy["execution"].contains("benchmark_id") && policy["execution"]["benchmark_id"].is_null());
        EXPECT_TRUE(policy["execution"].contains("stack_key") && policy["execution"]["stack_key"].is_null());
        for (const char* pointer : {"/execution/allowed_scopes", "/execution/environments", "/consent/requirements",
                                    "/budget/duration_options_seconds"}) {
            // Compared with an empty array, so a null or a missing list would not pass as "nothing
            // allowed".
            EXPECT_EQ(policy[Pointer(pointer)], json::array()) << pointer;
        }
        EXPECT_EQ(policy["consent"]["required"], true);
        EXPECT_EQ(policy["consent"]["scope_is_single_run"], true);
        // With zero attempts, zero output bytes and no durations, a detect-only policy has no
        // budget to run on even though its consent fields are filled in.
        EXPECT_EQ(policy["budget"]["max_attempts"], 0);
        EXPECT_EQ(policy["budget"]["max_output_bytes"], 0);
        // The position counts: this limitation comes first in the three detect-only policies,
        // while the policy-specific ones are looked up at the end of the list.
        EXPECT_EQ(policy["limitations"][0], "adapter_execution_contract_missing");
    }
    EXPECT_EQ(policies[2]["limitations"].back(), "orchestration_handoff_contract_missing");
    EXPECT_EQ(policies[3]["limitations"].back(), "subscription_or_api_cost_unverified");
}

TEST(AdapterPolicyCatalog, WrittenFormKeepsRecordOrderAndSortsBlocks) {
    auto catalog = get_agent_adapter_policy_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    const std::string text = write_adapter_policy_catalog(*catalog);
    const auto written = nlohmann::ordered_json::parse(text);
    // Dumping the parsed text must give the same bytes, which shows that the writer emits compact
    // JSON without extra spaces. It works because ordered_json preserves the order read.
    EXPECT_EQ(written.dump(), text);
    // Two orders meet in the written text. The catalogue and its policies follow the order of the
    // record's fields, so "schema" stands before "contract_version", whereas the nested blocks
    // below are sorted by key.
    EXPECT_EQ(keys_of(written), (std::vector<std::string>{"schema", "contract_version", "generated_at_ms",
                                                          "catalog_kind", "policies", "guarantees", "integrity"}));
    const auto& policy = written["policies"][1];
    EXPECT_EQ(keys_of(policy),
              (std::vector<std::string>{"adapter_id", "provider", "label", "kind", "current_state", "detection",
                                        "execution", "consent", "budget", "boundaries", "limitations"}));
    // Sorted, not in record order: "duration_options_seconds" leads and "vendor_cost_mode" closes
    // the block.
    EXPECT_EQ(keys_of(policy["budget"]),
              (std::vector<std::string>{"duration_options_seconds", "max_attempts", "max_output_bytes",
                                        "unknown_cost_converted_to_zero", "vendor_cost_mode"}));
    EXPECT_EQ(keys_of(written["policies"][0]["execution"]),
              (std::vector<std::string>{"allowed_scopes", "arbitrary_project_enabled", "benchmark_id", "enabled",
                                        "environments", "hidden_holdout_enabled", "network_mode", "stack_key",
                                        "workspace_mode"}));
    EXPECT_EQ(keys_of(written["integrity"]),
              (std::vector<std::string>{"algorithm", "canonicalization", "digest", "scope"}));

    // The written text must survive a strict parse, a typed read and a second write byte for byte,
    // so writing is stable and not merely equal in value.
    auto parsed = core::parse_json_strict(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    auto again = read_adapter_policy_catalog(*parsed);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(write_adapter_policy_catalog(*again), text);
}

// The typed read ignores members it does not know and accepts whatever JSON stands in detection:
// null, a number or an empty object. The document is changed after sealing and still accepted, so
// this reader does not verify the digest.
TEST(AdapterPolicyCatalog, ReaderTakesUnknownMembersAndFreeBlocksAsTheyCome) {
    json doc = sealed_catalog();
    doc["note"] = "extra";
    doc["policies"][0]["extra"] = 1;
    doc["policies"][1]["detection"] = nullptr;
    doc["policies"][2]["detection"] = 5;
    doc["policies"][3]["detection"] = json::object();
    auto catalog = read_adapter_policy_catalog(doc);
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    const json written = json::parse(write_adapter_policy_catalog(*catalog));
    // Unknown members are dropped on reading, hence they cannot reappear when the record is
    // written.
    EXPECT_FALSE(written.contains("note"));
    EXPECT_FALSE(written["policies"][0].contains("extra"));
    // A null block is kept as null; it is not treated as a missing field or turned into an empty
    // object.
    EXPECT_TRUE(written["policies"][1]["detection"].is_null());
    EXPECT_EQ(written["policies"][2]["detection"], 5);
    EXPECT_EQ(written["policies"][3]["detection"], json::object());

    // The typed read sets no number of policies. An empty list passes here, while the self-check
    // demands four.
    doc["policies"] = json::array();
    // Zero is the lowest time accepted; the refusal test below shows -1 being rejected by the
    // unsigned type.
    doc["generated_at_ms"] = 0;
    catalog = read_adapter_policy_catalog(doc);
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    EXPECT_TRUE(catalog->policies.empty());
    EXPECT_EQ(catalog->generated_at_ms, 0u);
}

// Pins the exact error text for wrong shapes and types. Several rows show that the reader stops at
// the first problem and which one comes first, so a reordering of its checks can break them.
TEST(AdapterPolicyCatalog, ReaderRefusesWithTheJsonReadersMessages) {
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        std::string message;
    };
    // Two rows carry two faults each. With provider and label both missing, provider is reported,
    // as it comes first in the record. With kind and label both of the wrong type, kind is
    // reported, because plain json walks its keys sorted and "kind" precedes "label". Type errors
    // thus follow the document's order, missing fields the record's.
    const std::vector<Case> cases = {
        {"no limitations", [](json& d) { erase(d, "/policies/0/limitations"); }, "missing field `limitations`"},
        {"no provider nor label",
         [](json& d) {
             erase(d, "/policies/1/provider");
             erase(d, "/policies/1/label");
         },
         "missing field `provider`"},
        {"kind before label",
         [](json& d) {
             set(d, "/policies/0/kind", 5);
             set(d, "/policies/0/label", true);
         },
         "invalid type: integer `5`, expected a string"},
        {"negative time", [](json& d) { set(d, "/generated_at_ms", -1); },
         "invalid value: integer `-1`, expected u128"},
        {"fractional time", [](json& d) { set(d, "/generated_at_ms", 1.5); },
         "invalid type: floating point `1.5`, expected u128"},
        {"policies as an object", [](json& d) { set(d, "/policies", json::object()); },
         "invalid type: map, expected a sequence"},
        {"policy as a string", [](json& d) { set(d, "/policies/2", "codex-cli"); },
         "invalid type: string \"codex-cli\", expected struct AgentAdapterPolicy"},
        {"limitation not a text", [](json& d) { set(d, "/policies/0/limitations/1", nullptr); },
         "invalid type: null, expected a string"},
        {"limitations as text", [](json& d) { set(d, "/policies/0/limitations", "x"); },
         "invalid type: string \"x\", expected a sequence"},
        {"no integrity", [](json& d) { erase(d, "/integrity"); }, "missing field `integrity`"},
        {"catalogue as a number", [](json& d) { d = 5; },
         "invalid type: integer `5`, expected struct AgentAdapterPolicyCatalog"},
        {"catalogue array too short", [](json& d) { d = json::array({"korvanta.agent_adapter_policy_catalog.v1"}); },
         "invalid length 1, expected struct AgentAdapterPolicyCatalog with 7 elements"},
        {"policy array too short",
         [](json& d) {
             set(d, "/policies/0", json::array({"a", "b"}));
         },
         "invalid length 2, expected struct AgentAdapterPolicy with 11 elements"},
        {"policy array too long",
         [](json& d) {
             // Lists the 11 fields in record order, so that the values themselves are valid and
             // the length is the sole fault.
             json fields = json::array();
             for (const char* key : {"adapter_id", "provider", "label", "kind", "current_state", "detection",
                                     "execution", "consent", "budget", "boundaries", "limitations"}) {
                 fields.push_back(d["policies"][0][key]);
             }
             // The twelfth element. The message gives the full length, 12, where the short arrays
             // report 1 of 7 and 2 of 11.
             fields.push_back(true);
             // Replaces the policy after the loop, since the loop still reads its fields from the
             // object form.
             d["policies"][0] = fields;
         },
         "invalid length 12, expected fewer elements in array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document per row keeps one row's damage out of the next.
        json doc = sealed_catalog();
        c.mutate(doc);
        auto read = read_adapter_policy_catalog(doc);
        // An accepted document has no error to compare, so the test stops here.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.message);
    }
}

// A policy may also arrive as a bare array whose elements stand for the fields by position. The
// key list below must therefore keep the record's order; swapping two text fields, such as
// provider and label, would still be read but would put the values in the wrong places.
TEST(AdapterPolicyCatalog, ArrayFormReadsFieldsByPosition) {
    const json policy = build_agent_adapter_policies()["policies"][1];
    json fields = json::array();
    for (const char* key : {"adapter_id", "provider", "label", "kind", "current_state", "detection", "execution",
                            "consent", "budget", "boundaries", "limitations"}) {
        fields.push_back(policy[key]);
    }
    auto from_array = read_adapter_policy(fields);
    auto from_object = read_adapter_policy(policy);
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    // Both forms must give the same record, and writing it must return the source policy.
    EXPECT_EQ(to_json(*from_array), to_json(*from_object));
    EXPECT_EQ(adapter_policy_to_json(*from_array), policy);
}

// Six entries yield two identifiers: the repeated one counts once, and the entry without an
// identifier, the numeric one and the bare string are skipped without an error. The result is
// sorted, so "codex-cli" comes first although it stands second in the input.
TEST(AdapterPolicyCatalog, AdapterIdsAreDistinctTextsInOrder) {
    const json policies =
        json::array({json{{"adapter_id", "hermes-agent"}}, json{{"adapter_id", "codex-cli"}}, json{{"label", "x"}},
                     json{{"adapter_id", "codex-cli"}}, json{{"adapter_id", 3}}, "kimi-code"});
    EXPECT_EQ(collect_adapter_ids(policies), (std::vector<std::string>{"codex-cli", "hermes-agent"}));
}

// One row per rule of the self-check: a mutation of the built document
// (made before sealing, or after it for the digest rows) and its answer.
TEST(AdapterPolicyCatalog, SelfCheckRefusesEveryWidenedOrMisstatedCatalogue) {
    // The texts are compared in full, accents and final punctuation included, so a change of
    // wording in the check has to be repeated here.
    const std::string header = "Catalogue de politiques agents invalide.";
    const std::string count = "Quatre politiques agents exactes sont requises.";
    // Answers for faults in identity, kind, detection, cost wording and boundaries. Having the
    // first policy twice also lands here: there are still four entries, so the count passes, but
    // the set of identifiers is wrong.
    const std::string broad = "Politique agent trop large ou trompeuse.";
    // Answers for a policy whose execution, budget, consent or limitations do not fit its state,
    // and for a wrong provider.
    const std::string state = "État d'exécution des adaptateurs incohérent.";
    const std::string guarantees = "Garanties du catalogue agents non conformes.";
    // Covers more than a missing digest: one that is a character short or not a text gets the same
    // answer.
    const std::string no_digest = "Empreinte du catalogue agents absente.";
    // Given when the digest has the right shape but does not equal the one computed from the
    // content.
    const std::string wrong_digest = "Empreinte du catalogue agents incohérente.";
    // A prefix: the typed reader's own message follows. These rows pass the content rules and the
    // digest, and fail when the document is turned into records.
    const std::string unreadable = "Catalogue de politiques agents non sérialisable: ";
    struct Case {
        std::string name;
        // Changes made here are sealed in, so the digest matches and the refusal must come from
        // the content rule the row targets.
        std::function<void(json&)> before_seal;
        // Changes made here leave the earlier digest in place. Rows that need just one of the two
        // hooks leave the other empty.
        std::function<void(json&)> after_seal;
        std::string message;
    };
    // Returns a function that runs later, in the loop at the end, so pointer and value are
    // captured by copy; references would dangle once this call returns.
    auto change = [](std::string pointer, json value) { return [pointer, value](json& d) { set(d, pointer, value); }; };
    auto drop = [](std::string pointer) { return [pointer](json& d) { erase(d, pointer); }; };
    // The values are matched exactly, not as upper limits: an output cap of 500000 is refused
    // although it is below 524288, and the durations 180, 600, 300 are refused for their order
    // alone. A 0 in place of false is refused too, because JSON numbers and booleans do not
    // compare equal.
    std::vector<Case> cases = {
        {"schema", change("/schema", "korvanta.agent_adapter_policy_catalog.v2"), {}, header},
        {"contract", drop("/contract_version"), {}, header},
        {"kind of catalogue", change("/catalog_kind", "remote_policy"), {}, header},
        {"negative time", change("/generated_at_ms", -1), {}, header},
        {"time as text", change("/generated_at_ms", "1"), {}, header},
        {"five policies", [](json& d) { d["policies"].push_back(d["policies"][3]); }, {}, count},
        {"three policies", drop("/policies/3"), {}, count},
        {"policies as object", change("/policies", json::object()), {}, count},
        {"codex twice, no kimi", [](json& d) { d["policies"][3] = d["policies"][0]; }, {}, broad},
        {"identifier not a text", change("/policies/3/adapter_id", 4), {}, broad},
        {"unknown identifier", change("/policies/1/adapter_id", "claude-cli"), {}, broad},
        {"plugin kind", change("/policies/2/kind", "plugin"), {}, broad},
        {"probe beyond version", change("/policies/1/detection/version_probe_only", false), {}, broad},
        {"cost mode", change("/policies/0/budget/vendor_cost_mode", "free"), {}, broad},
        {"cost as zero", change("/policies/3/budget/unknown_cost_converted_to_zero", true), {}, broad},
        {"zero for false", change("/policies/0/budget/unknown_cost_converted_to_zero", 0), {}, broad},
        // The codex pilot.
        {"codex provider", change("/policies/0/provider", "openai-inc"), {}, state},
        {"codex state", change("/policies/0/current_state", "detect_only"), {}, state},
        {"codex disabled", change("/policies/0/execution/enabled", false), {}, state},
        {"codex second scope",
         change("/policies/0/execution/allowed_scopes", json::array({"codex_cli_dezize_dara_pilot_v1", "any"})),
         {},
         state},
        {"codex benchmark", change("/policies/0/execution/benchmark_id", "dezize-dara-v2"), {}, state},
        {"codex stack", change("/policies/0/execution/stack_key", nullptr), {}, state},
        {"codex environments order",
         change("/policies/0/execution/environments", json::array({"linux_native", "windows_native", "wsl_default"})),
         {},
         state},
        {"codex attempts", change("/policies/0/budget/max_attempts", 2), {}, state},
        {"codex output cap", change("/policies/0/budget/max_output_bytes", 500000), {}, state},
        {"codex durations",
         change("/policies/0/budget/duration_options_seconds", json::array({180, 600, 300})),
         {},
         state},
        {"codex consent", change("/policies/0/consent/required", false), {}, state},
        {"codex consent scope", change("/policies/0/consent/scope_is_single_run", false), {}, state},
        {"codex consent reuse", change("/policies/0/consent/consent_reused_across_runs", true), {}, state},
        {"codex holdout", change("/policies/0/execution/hidden_holdout_enabled", true), {}, state},
        {"codex any project", change("/policies/0/execution/arbitrary_project_enabled", true), {}, state},
        // The detect-only policies.
        {"hermes provider", change("/policies/2/provider", "anthropic"), {}, state},
        {"claude state", change("/policies/1/current_state", "bounded_public_pilot"), {}, state},
        {"kimi enabled", change("/policies/3/execution/enabled", true), {}, state},
        {"claude scope", change("/policies/1/execution/allowed_scopes", json::array({"x"})), {}, state},
        {"hermes environments", change("/policies/2/execution/environments", json::array({"wsl_default"})), {}, state},
        {"kimi without benchmark", drop("/policies/3/execution/benchmark_id"), {}, state},
        {"claude stack", change("/policies/1/execution/stack_key", "codex-solo"), {}, state},
        {"kimi attempts", change("/policies/3/budget/max_attempts", 1), {}, state},
        {"hermes output cap", change("/policies/2/budget/max_output_bytes", 1), {}, state},
        {"claude durations", change("/policies/1/budget/duration_options_seconds", json::array({180})), {}, state},
        {"kimi no consent", change("/policies/3/consent/required", false), {}, state},
        {"hermes consent scope", change("/policies/2/consent/scope_is_single_run", false), {}, state},
        {"claude consent reuse", change("/policies/1/consent/consent_reused_across_runs", true), {}, state},
        {"kimi holdout", change("/policies/3/execution/hidden_holdout_enabled", true), {}, state},
        {"hermes any project", change("/policies/2/execution/arbitrary_project_enabled", true), {}, state},
        {"claude contract limitation",
         change("/policies/1/limitations", json::array({"budget_contract_missing"})),
         {},
         state},
        // Guarantees and digest.
        {"approval not required",
         change("/guarantees/human_approval_required_before_every_run", false),
         {},
         guarantees},
        {"guarantee missing", drop("/guarantees/network_called"), {}, guarantees},
        {"digest missing", {}, drop("/integrity/digest"), no_digest},
        {"digest too short",
         {},
         [](json& d) { d["integrity"]["digest"].get_ref<std::string&>().pop_back(); },
         no_digest},
        {"digest not a text", {}, change("/integrity/digest", 0), no_digest},
        {"digest upper case",
         {},
         [](json& d) {
             // Keeps the length and changes the case of the letters, so the digest gets past the
             // shape test and fails in the comparison, which is case-sensitive.
             auto& digest = d["integrity"]["digest"].get_ref<std::string&>();
             // The cast to unsigned char is required because toupper is undefined for negative
             // values other than EOF.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         wrong_digest},
        {"content changed after sealing", {}, change("/policies/0/label", "Codex"), wrong_digest},
        // What the check leaves to the typed read.
        {"label not a text",
         change("/policies/0/label", 5),
         {},
         unreadable + "invalid type: integer `5`, expected a string"},
        {"codex limitation not a text",
         change("/policies/0/limitations/0", false),
         {},
         unreadable + "invalid type: boolean `false`, expected a string"},
    };
    const char* detection_flags[] = {"account_status_inspected", "quota_inspected", "credentials_read_by_korvanta",
                                     "command_path_returned", "network_request_by_korvanta"};
    // Runs on through both loops below to spread the flags over the policies. The five detection
    // flags fall on policies 0, 1, 2, 3, 0, and the boundaries go on from 1. A flag is thus tried
    // on one policy, not on all four.
    int policy = 0;
    for (const char* flag : detection_flags) {
        cases.push_back({std::string("detection ") + flag,
                         change("/policies/" + std::to_string(policy++ % 4) + "/detection/" + flag, true),
                         {},
                         broad});
    }
    // Kept in a named variable because items() refers to the object it is called on; a temporary
    // could be gone before the loop body runs.
    const json boundaries = boundaries_block();
    // Takes the flag names from the block itself, so a boundary added there gets a row without a
    // change here.
    for (const auto& [flag, value] : boundaries.items()) {
        cases.push_back({"boundary " + flag,
                         change("/policies/" + std::to_string(policy++ % 4) + "/boundaries/" + flag, true),
                         {},
                         broad});
    }
    // The ten guarantees that must stay false. The eleventh, human approval, has to be true and
    // has its own row above.
    for (const char* flag :
         {"execution_started", "machine_probe_started", "credentials_read", "account_status_inspected",
          "quota_or_cost_queried", "network_called", "repository_scanned", "repository_modified", "board_modified",
          "policy_is_execution_authorization"}) {
        cases.push_back(
            {std::string("guarantee ") + flag, change(std::string("/guarantees/") + flag, true), {}, guarantees});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = build_agent_adapter_policies();
        // Calling an empty std::function throws, so both hooks are tested before use.
        if (c.before_seal) c.before_seal(doc);
        // Sealing has to come between the two hooks: earlier, and each content change would also
        // break the digest; later, and the digest rows would be repaired before the check.
        doc = seal_adapter_policy_catalog(std::move(doc));
        if (c.after_seal) c.after_seal(doc);
        auto checked = checked_adapter_policy_catalog(doc);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), c.message);
    }
}

// The counterpart of the refusals: it records what the self-check tolerates, so that tightening a
// rule shows up as a failing row.
TEST(AdapterPolicyCatalog, SelfCheckLetsThroughWhatItDoesNotBound) {
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
    };
    // Swapping the first and last policies passes, which shows that the check finds a policy by
    // its identifier and not by its position.
    const std::vector<Case> cases = {
        {"clock before 1970", [](json& d) { d["generated_at_ms"] = 0; }},
        {"durations with a text among them",
         [](json& d) {
             // The text among the numbers does not cause a refusal as long as 180, 300 and 600
             // remain in that order; the same numbers reordered are refused in the test above.
             d["policies"][0]["budget"]["duration_options_seconds"] = json::array({180, "x", 300, 600});
         }},
        {"policies in another order", [](json& d) { std::swap(d["policies"][0], d["policies"][3]); }},
        {"codex workspace mode", [](json& d) { d["policies"][0]["execution"]["workspace_mode"] = "anything"; }},
        {"extra member", [](json& d) { d["note"] = "kept out of the answer"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = build_agent_adapter_policies();
        c.mutate(doc);
        // Sealed after the mutation, so a stale digest cannot be what decides the outcome.
        auto checked = checked_adapter_policy_catalog(seal_adapter_policy_catalog(std::move(doc)));
        ASSERT_TRUE(checked.has_value()) << checked.error();
        // Matters for the row that adds "note": the member is accepted and covered by the digest,
        // yet left out of the written catalogue because the typed record has no place for it.
        EXPECT_FALSE(json::parse(write_adapter_policy_catalog(*checked)).contains("note"));
    }
}

}  // namespace
}  // namespace korvanta::agent_policy
