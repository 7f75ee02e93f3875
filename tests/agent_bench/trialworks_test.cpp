/*
 * Drives the TrialWorks compile from a JSON request to a checked result and pins the answer given
 * at each stop. A request built from a workstack and a router result goes through the reader, then
 * through the compiler with an explicit clock and an explicit hidden-suite receipt, and comes back
 * as JSON for the tests to read or to break. The table tests copy a valid document, change it and
 * compare the answer with the expected message, an empty message meaning that the change is
 * accepted. Rules answer in a fixed order, so a changed document may break several of them and the
 * table records which one speaks first. Where a case has to get past a digest, the fixtures seal
 * the changed document again.
 */
#include "agent_bench/trialworks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/canonical_json.hpp"
#include "core/json_records.hpp"
#include "support/expect_answer.hpp"
#include "support/trialworks_fixtures.hpp"

namespace korvanta::agent_bench {
namespace {

namespace tw = test::trialworks;
using nlohmann::json;

// Handed to the compiler as its clock, so results can be compared exactly; it comes back unchanged
// as generated_at_ms.
constexpr core::u128 kNow = 1783000010000;
// The canonical digest of the embedded benchmark document.
constexpr std::string_view kBenchmarkDigest = "9094c0d1de495554bfae1b7ddb3dc808e6edffb4371e6038166e537d39bceb7c";

// Builds the four required members, then lays extra over them: a name already there is replaced,
// as with a wrong schema, and a new one is added. A null in extra stays in the request as a null
// member.
json request_for(const json& plan, const json& router, const json& extra = json::object()) {
    json request{{"schema", "korvanta.trialworks_compile_request.v1"},
                 {"benchmark_id", "dezize-dara-v1"},
                 {"workstack", plan},
                 {"capability_routing", router}};
    for (const auto& [key, value] : extra.items()) request[key] = value;
    return request;
}

// The router result is made from the very same plan, since the compile refuses a pair that do not
// refer to each other.
json default_request(const json& extra = json::object()) {
    const json plan = tw::workstack();
    return request_for(plan, tw::router_result(plan), extra);
}

// The compile result as the page receives it, or the refusal (a reader's
// refusal included).
std::expected<json, std::string> compile(const json& request, const json* receipt = nullptr) {
    auto read = read_compile_request(request);
    // The prefix tells a refusal by the reader, which looks at types and lengths, from one by the
    // compile's own rules. Tests compare the whole text, so they also pin which of the two
    // refused.
    if (!read) return std::unexpected("reader: " + read.error());
    // No receipt becomes an empty optional, which the compile takes as a suite that is not
    // provisioned. A failed vault read is a third state, the unexpected one, and has its own test
    // below.
    HiddenSuiteReceiptRead vault = receipt ? std::optional<core::JsonValue>(*receipt) : std::nullopt;
    auto result = compile_trialworks_experiment_with(vault, *read, kNow);
    if (!result) return std::unexpected(result.error());
    // Converting to plain json sorts the members by name, so tests through this helper cannot see
    // the written order; the field-order test calls the compiler directly for that reason.
    return json(to_json(*result));
}

json compiled(const json& request = default_request(), const json* receipt = nullptr) {
    auto result = compile(request, receipt);
    // On failure the refusal is printed and a null document returned, so the message appears first
    // and errors in the tests that go on to read members are only its consequence.
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? *result : json();
}

// Gives "accepted" on success, so a comparison with an expected message fails with readable text
// instead of reading an error that is not there.
std::string refusal(const json& request) {
    auto result = compile(request);
    return result ? std::string("accepted") : result.error();
}

// A receipt of a suite sealed from fixed bytes, through the vault's own rules.
json receipt_of_sealed_suite(std::uint64_t seeds = 5) {
    // 32 bytes plus 8 for each seed, so 72 for the default of five. The content follows from the
    // index, (i * 37 + 11) modulo 256, which gives 11, 48, 85 and so on, and makes the sealed
    // suite the same from one run to the next.
    std::vector<std::uint8_t> bytes(32 + 8 * seeds);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    auto suite = seal_hidden_suite(bytes, seeds, 1783000000000);
    EXPECT_TRUE(suite.has_value()) << suite.error();
    // If sealing failed, a null document goes on to the next step, so both failures are reported
    // without touching a missing value.
    auto receipt = build_hidden_suite_receipt(suite ? *suite : json());
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return receipt ? *receipt : json();
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, hence the cast before the call. On
    // a hex digest this changes letters and leaves the digits, giving the same number in another
    // spelling.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---- The embedded benchmark document ----

// The text parses strictly, passes its rules and names the compiled starter
// bundle; the canonical digest is pinned.
TEST(BenchmarkDocument, EmbeddedTextIsTheSealedBenchmark) {
    auto parsed = core::parse_json_strict(dezize_dara_benchmark_json());
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const json& benchmark = *parsed;
    EXPECT_TRUE(check_benchmark_document(benchmark).has_value());
    // The pinned value covers the values of the whole document. When one of them is changed on
    // purpose, the constant has to change too, and with it the pinned experiment id further down,
    // because the digest is part of the identity.
    EXPECT_EQ(core::canonical_json_digest(benchmark), kBenchmarkDigest);
    EXPECT_EQ(benchmark["starter"]["bundle_sha256"], starter_bundle().bundle_sha256);
    // Two ways to the same value: the bundle's stored digest and the result of its verification.
    // The document must agree with both.
    EXPECT_EQ(benchmark["starter"]["bundle_sha256"], *verify_starter_bundle());
    // The order counts: a compile with seed_count 2 takes the first two, 17011 and 17029.
    EXPECT_EQ(benchmark["determinism"]["default_seeds"], json::array({17011, 17029, 17047}));
    const std::string text(dezize_dara_benchmark_json());
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// Binary mode keeps line ends as they are on disk; a translated line end would change the bytes
// and so the digest.
std::string fixture_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The shipped reference game is the bundle the document names: its three
// files, and only those, hashed by the starter bundle's rule under
// "reference/".
TEST(BenchmarkDocument, ReferenceBundleIsTheShippedGame) {
    const std::filesystem::path folder = std::filesystem::path(KVH_SOURCE_DIR) / "src/agent_bench/assets/reference";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // A folder or another kind of entry fails here, and an additional file fails the list
        // comparison below.
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared.
    std::ranges::sort(names);
    ASSERT_EQ(names, (std::vector<std::string>{"game.js", "index.html", "styles.css"}));
    const std::array texts = {fixture_text(folder / "game.js"), fixture_text(folder / "index.html"),
                              fixture_text(folder / "styles.css")};
    // The folder prefix is passed to bundle_digest apart from the names, so the files carry bare
    // names here.
    const std::array files = {StarterFile{"game.js", texts[0], ""}, StarterFile{"index.html", texts[1], ""},
                              StarterFile{"styles.css", texts[2], ""}};
    const json benchmark = *core::parse_json_strict(dezize_dara_benchmark_json());
    EXPECT_EQ(benchmark["visible_gameplay_contract"]["reference_bundle_sha256"], bundle_digest("reference/", files));
    // Same files, other prefix, other digest: the prefix is part of what is hashed, so a reference
    // bundle cannot be mistaken for a starter bundle.
    EXPECT_NE(bundle_digest("reference/", files), bundle_digest("starter/", files));
}

// The embedded gameplay contract is the one the document versions, with the
// document's seeds; the controller template holds each placeholder once and
// the prelude none.
TEST(BenchmarkDocument, EmbeddedVisibleContractAndPageScripts) {
    const json benchmark = *core::parse_json_strict(dezize_dara_benchmark_json());
    auto parsed = core::parse_json_strict(visible_contract_text());
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const json& contract = *parsed;
    EXPECT_EQ(contract["schema"], benchmark["visible_gameplay_contract"]["schema"]);
    EXPECT_EQ(contract["contract_version"], benchmark["visible_gameplay_contract"]["version"]);
    EXPECT_EQ(contract["benchmark_id"], benchmark["id"]);
    // The seeds stand in two documents. Changing them in one alone makes the page and the protocol
    // disagree, and this line catches it.
    EXPECT_EQ(contract["visible_recipe"]["default_seeds"], benchmark["determinism"]["default_seeds"]);
    EXPECT_EQ(contract["base_layout"]["obstacles"].size(), 22U);
    EXPECT_EQ(contract["security"]["hidden_suite_exposed"], false);
    const std::string text(visible_contract_text());
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

    // Resumes one character after a match, so a repeat that overlaps is counted as well.
    auto count = [](std::string_view haystack, std::string_view needle) {
        std::size_t n = 0;
        for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
        return n;
    };
    const std::string_view controller = trialworks_controller_template();
    // Read with the next line: one quoted match and one match in all mean that the single
    // placeholder is the quoted one. A second, bare occurrence would raise the next count to 2.
    EXPECT_EQ(count(controller, "\"__TRIALWORKS_NONCE__\""), 1U);
    EXPECT_EQ(count(controller, "__TRIALWORKS_NONCE__"), 1U);
    EXPECT_EQ(count(controller, "__TRIALWORKS_VISIBLE_CONTRACT__"), 1U);
    EXPECT_EQ(count(trialworks_prelude_script(), "__TRIALWORKS_"), 1U);  // the holder's own name
    // With the line above, this shows that the single match of the shorter prefix is this name.
    EXPECT_EQ(count(trialworks_prelude_script(), "__TRIALWORKS_PRELUDE__"), 1U);
}

// Values, not layout: the digest holds for any indentation or member order;
// any value changes it.
TEST(BenchmarkDocument, DigestFollowsValuesOnly) {
    const json benchmark = *core::parse_json_strict(dezize_dara_benchmark_json());
    // dump() writes compact text with sorted members, quite unlike the layout of the embedded
    // text, and the digest must not notice.
    EXPECT_EQ(core::canonical_json_digest(*core::parse_json_strict(benchmark.dump())), kBenchmarkDigest);
    json changed = benchmark;
    // A single description is enough to move the digest; wording is part of the sealed benchmark,
    // not decoration.
    changed["visible_checks"][0]["description"] = "La page charge.";
    EXPECT_NE(core::canonical_json_digest(changed), kBenchmarkDigest);
}

TEST(BenchmarkDocument, RulesAnswerInOrder) {
    const json base = *core::parse_json_strict(dezize_dara_benchmark_json());
    // A row is a change and the answer it must give. The rows run from the contract through
    // starter, seeds, checks and scores to permissions. A float such as 17047.0 or 15.0 is refused
    // although its value is whole.
    const std::vector<std::pair<std::function<void(json&)>, std::string_view>> cases = {
        {[](json& d) { d["status"] = "scientific_protocol"; }, msg::kBenchmarkContract},
        {[](json& d) { d["hidden_suite"].erase("contents_embedded"); }, msg::kBenchmarkContract},
        {[](json& d) { d["starter"]["bundle_sha256"] = "abc"; }, msg::kBenchmarkStarter},
        {[](json& d) { d["determinism"].erase("default_seeds"); }, msg::kBenchmarkSeedsMissing},
        {[](json& d) {
             // Two seeds are refused here, while a compiled protocol may hold one to three: the
             // benchmark lists the full set and the request chooses how many to use.
             d["determinism"]["default_seeds"] = json::array({17011, 17029});
         },
         msg::kBenchmarkSeedsInvalid},
        {[](json& d) { d["determinism"]["default_seeds"][2] = 17047.0; }, msg::kBenchmarkSeedsInvalid},
        {[](json& d) { d["visible_checks"] = json::object(); }, msg::kBenchmarkChecksMissing},
        {[](json& d) {
             // Erasing index 0 twice drops the first two checks, as the second one moves to index
             // 0 after the first call.
             d["visible_checks"].erase(0);
             d["visible_checks"].erase(0);
         },
         msg::kBenchmarkChecksTooFew},
        {[](json& d) { d["score_policy"].erase("weights_percent"); }, msg::kScorePolicyMissing},
        {[](json& d) { d["score_policy"]["weights_percent"]["speed"] = 15.0; }, msg::kBenchmarkScorePolicy},
        {[](json& d) { d["score_policy"]["winner_before_complete_runs"] = true; }, msg::kBenchmarkScorePolicy},
        {[](json& d) { d["permissions"]["hidden_tests_read"] = true; }, msg::kBenchmarkPermissions},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // A copy for each row, so that changes do not add up.
        json document = base;
        cases[i].first(document);
        test::expect_answer(check_benchmark_document(document), cases[i].second);
    }
}

// ---- The router result ----

TEST(RouterResult, EachRuleAnswersItsMessageInOrder) {
    // The fixture pairs each altered router result with its expected message; the variant's name
    // is put in the trace because the messages alone may not tell rows apart.
    for (const tw::Variant& variant : tw::router_variants()) {
        SCOPED_TRACE(variant.name);
        test::expect_answer(validate_router_result(variant.document), variant.message);
    }
}

// ---- The suite's seal ----

TEST(SuiteSeal, SealIsIdempotentAndTheCheckCatchesEveryChange) {
    json document{{"b", {{"x", 1}, {"y", json::array({1, 2})}}}, {"a", "t"}};
    // Seals in place by adding the integrity member, which is why the document is not const.
    ASSERT_TRUE(seal_trialworks_integrity(document).has_value());
    const std::string digest = document["integrity"]["digest"];
    EXPECT_EQ(document["integrity"], (json{{"algorithm", "SHA-256"},
                                           {"canonicalization", "recursive-key-sort-json-v1"},
                                           {"scope", "canonical_document_without_integrity"},
                                           {"digest", digest}}));
    // The digest leaves the integrity member out, as its scope says, so sealing a sealed document
    // gives the same value. Were the old seal hashed as well, the digest would change with each
    // call.
    ASSERT_TRUE(seal_trialworks_integrity(document).has_value());
    EXPECT_EQ(document["integrity"]["digest"], digest);
    // On success the check hands back the digest it verified. Its second argument is the label
    // that appears in the refusals below, as in "Empreinte du test".
    EXPECT_EQ(*check_trialworks_integrity(document, "du test"), digest);

    json deep = document;
    // The change sits in an array inside an object, turning 2 into 3, to show that the digest
    // reaches nested values.
    deep["b"]["y"][1] = 3;
    EXPECT_EQ(test::refusal_of(check_trialworks_integrity(deep, "du test")), "Empreinte du test incoherente.");
    json upper_case = document;
    // Upper case passes as a well-formed digest but is not equal to the computed one: the
    // comparison is by exact text, so the answer is a mismatch and not a malformed digest.
    upper_case["integrity"]["digest"] = upper(digest);
    EXPECT_EQ(test::refusal_of(check_trialworks_integrity(upper_case, "du test")), "Empreinte du test incoherente.");
    json not_hex = document;
    // Right length with one character outside the hex digits, so the form is refused before a
    // comparison is made.
    not_hex["integrity"]["digest"] = std::string(63, 'a') + "g";
    EXPECT_EQ(test::refusal_of(check_trialworks_integrity(not_hex, "du test")),
              "Empreinte du test absente ou invalide.");

    json array = json::array({1});
    EXPECT_EQ(test::refusal_of(seal_trialworks_integrity(array)), "Document TrialWorks invalide.");
    // A refused document must come back untouched, since the seal works in place.
    EXPECT_EQ(array, json::array({1}));
}

// A whole float is sealed as the integer a page's JSON would write, so the
// digest still holds once the page has parsed and written the document.
TEST(SuiteSeal, WholeFloatsAreSealedAsIntegers) {
    json document{{"version", 8.0}, {"share", 0.5}};
    ASSERT_TRUE(seal_trialworks_integrity(document).has_value());
    // 8.0 is rewritten to 8 in the document itself before hashing, while 0.5 is not whole and has
    // no integer form. Without this, the digest would cover "8.0" and fail on the "8" that a page
    // writes.
    EXPECT_TRUE(document["version"].is_number_integer());
    auto through_page = core::parse_json_strict(document.dump());
    ASSERT_TRUE(through_page.has_value());
    EXPECT_TRUE(check_trialworks_integrity(*through_page, "du test").has_value());
}

// ---- The protocol ----

TEST(BenchmarkProtocol, RulesAnswerInOrder) {
    // The base comes from a real compile, so the rules are tested on the protocol that the
    // compiler in fact produces.
    const json base = compiled()["experiment"]["protocol"];
    // Asserted, because with an invalid base the rows below would answer for the wrong reason.
    ASSERT_TRUE(check_benchmark_protocol(base).has_value());
    // A valid block for a suite sealed on this machine. The upper-case receipt digest is
    // deliberate in effect: the rule takes 64 hex digits of either case here, as the unchanged row
    // below is accepted.
    const json local_suite{{"status", "locally_sealed"},     {"suite_id", "hs-0123abcd"},
                           {"hidden_seeds_total", 5},        {"checks_total", 5},
                           {"digest", std::string(64, 'a')}, {"receipt_digest", std::string(64, 'B')},
                           {"contents_embedded", false},     {"encrypted_at_rest", false},
                           {"worker_access_blocked", false}, {"evaluator_isolated", false}};
    auto with_suite = [&](std::function<void(json&)> change) {
        // Captures copies, not references: the returned function is stored in the table and called
        // long after with_suite has ended, when its parameter is gone.
        return [local_suite, change](json& p) {
            // Puts the valid block in first and then spoils one member of it, so the row is judged
            // by the rules for a locally sealed suite and not by those for the block that the base
            // carries.
            p["hidden_suite"] = local_suite;
            change(p["hidden_suite"]);
        };
    };
    // Rows with an empty message mark how far a rule goes: an upper-case starter digest, a single
    // seed and one check fewer are all accepted. Each stands near a refused neighbour, and
    // together they fix the limit from both sides.
    const std::vector<std::pair<std::function<void(json&)>, std::string_view>> cases = {
        {[](json&) {}, ""},
        {[](json& p) { p = json::array(); }, msg::kProtocolContract},
        {[](json& p) { p["schema"] = "korvanta.trialworks_protocol.v2"; }, msg::kProtocolContract},
        {[](json& p) { p["starter"]["status"] = "open"; }, msg::kProtocolContract},
        {[](json& p) { p["hidden_suite"].erase("contents_embedded"); }, msg::kProtocolContract},
        {[](json& p) { p["starter"]["bundle_sha256"] = std::string(63, 'a'); }, msg::kProtocolStarter},
        {[](json& p) { p["starter"]["bundle_sha256"] = upper(p["starter"]["bundle_sha256"]); }, ""},
        {[](json& p) { p.erase("seeds"); }, msg::kProtocolSeedsMissing},
        {[](json& p) {
             // The same seed twice: the count is within range, so it is the repetition that is
             // refused.
             p["seeds"] = json::array({17011, 17011});
         },
         msg::kProtocolSeeds},
        {[](json& p) { p["seeds"] = json::array(); }, msg::kProtocolSeeds},
        {[](json& p) {
             // Four distinct seeds, one above the largest number allowed.
             p["seeds"] = json::array({1, 2, 3, 4});
         },
         msg::kProtocolSeeds},
        {[](json& p) { p["seeds"] = json::array({"17011"}); }, msg::kProtocolSeeds},
        {[](json& p) { p["seeds"] = json::array({17011.0}); }, msg::kProtocolSeeds},
        {[](json& p) { p["seeds"] = json::array({-1}); }, msg::kProtocolSeeds},
        {[](json& p) { p["seeds"] = json::array({17047}); }, ""},
        {[](json& p) { p["visible_checks"] = "six"; }, msg::kProtocolChecksMissing},
        {[](json& p) {
             // Two checks fewer are too few, whereas the row after this one drops a single check
             // and is accepted; the lower limit lies just between them.
             p["visible_checks"].erase(0);
             p["visible_checks"].erase(0);
         },
         msg::kProtocolChecksTooFew},
        {[](json& p) { p["visible_checks"].erase(0); }, ""},
        {[](json& p) { p.erase("score_policy"); }, msg::kScorePolicyMissing},
        {[](json& p) { p["score_policy"] = json::array(); }, msg::kProtocolWeightsMissing},
        {[](json& p) { p["score_policy"]["weights_percent"]["quality"] = 0; }, ""},
        {[](json& p) { p["score_policy"]["weights_percent"]["result"] = 50.0; }, msg::kProtocolScorePolicy},
        {[](json& p) {
             // Both weights are integers here, so the refusal comes from their values, unlike the
             // 50.0 of the row before, whose number form is enough to refuse it.
             p["score_policy"]["weights_percent"]["result"] = 49;
             p["score_policy"]["weights_percent"]["efficiency"] = 21;
         },
         msg::kProtocolScorePolicy},
        {[](json& p) { p["score_policy"].erase("unknown_cost_is_zero"); }, msg::kProtocolScorePolicy},
        {[](json& p) { p["score_policy"]["pareto_frontier_required"] = false; }, msg::kProtocolScorePolicy},
        {[](json& p) { p["score_policy"]["schema"] = "x"; }, msg::kProtocolScorePolicy},
        {[](json& p) { p["permissions"]["publish"] = true; }, msg::kProtocolPermissions},
        {[](json& p) { p.erase("permissions"); }, msg::kProtocolPermissions},
        {[](json& p) { p["permissions"]["starter_write"] = false; }, ""},
        {[](json& p) { p["hidden_suite"]["digest"] = ""; }, msg::kHiddenSuiteIncoherent},
        {[](json& p) { p["hidden_suite"].erase("digest"); }, ""},
        {[](json& p) { p["hidden_suite"]["status"] = "sealed"; }, msg::kHiddenSuiteNotSealed},
        {[](json& p) {
             // The same status without a digest is refused in the row before; with 64 hex digits
             // it is accepted, so this status stands or falls with its digest.
             p["hidden_suite"]["status"] = "sealed";
             p["hidden_suite"]["digest"] = std::string(64, 'c');
         },
         ""},
        {[](json& p) { p["hidden_suite"]["status"] = "provisioned"; }, msg::kHiddenSuiteStatus},
        {[](json& p) { p["hidden_suite"]["status"] = 1; }, msg::kHiddenSuiteStatus},
        {with_suite([](json&) {}), ""},
        {with_suite([](json& s) { s["hidden_seeds_total"] = 3; }), ""},
        {with_suite([](json& s) { s["hidden_seeds_total"] = 16; }), ""},
        {with_suite([](json& s) { s["hidden_seeds_total"] = 17; }), msg::kLocalHiddenSuite},
        {with_suite([](json& s) { s["checks_total"] = 4; }), msg::kLocalHiddenSuite},
        {with_suite([](json& s) { s["suite_id"] = "hs"; }), msg::kLocalHiddenSuite},
        {with_suite([](json& s) { s["suite_id"] = "xs-0123abcd"; }), msg::kLocalHiddenSuite},
        {with_suite([](json& s) { s["suite_id"] = "hs-" + std::string(62, 'a'); }), msg::kLocalHiddenSuite},
        {with_suite([](json& s) { s["receipt_digest"] = nullptr; }), msg::kLocalHiddenSuite},
        {with_suite([](json& s) { s["evaluator_isolated"] = true; }), msg::kLocalHiddenSuite},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        json protocol = base;
        cases[i].first(protocol);
        test::expect_answer(check_benchmark_protocol(protocol), cases[i].second);
    }
}

// ---- The roster ----

TEST(StackRoster, RouterCandidatesAreChosenByTheirSmallestValidId) {
    // By text order "codex-cli:../up", "codex-cli:aaa" and the id with 320 letters come before
    // "codex-cli:native". They are passed over for their path form, their availability and their
    // length, and native then wins over wsl though it is listed later.
    json router{
        {"candidates", json::array({tw::tool_candidate("codex-cli:wsl"), tw::tool_candidate("codex-cli:native"),
                                    tw::tool_candidate("codex-cli:aaa", false), tw::tool_candidate("codex-cli:../up"),
                                    tw::tool_candidate("codex-cli:" + std::string(320, 'a')), json("not an object")})}};
    auto chosen = select_router_candidate(router, "codex-cli:");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ((*chosen)["candidate_id"], "codex-cli:native");
    EXPECT_EQ((*chosen)["auth_status"], "not_inspected");
    // Entry 1 is the chosen one. Without its optional parts it stays eligible, and the missing
    // values are written as nulls so that the shape of a binding does not vary.
    router["candidates"][1].erase("auth");
    router["candidates"][1].erase("version");
    chosen = select_router_candidate(router, "codex-cli:");
    EXPECT_EQ(*chosen, (json{{"candidate_id", "codex-cli:native"},
                             {"label", "codex-cli · Linux"},
                             {"environment", "linux_native"},
                             {"version", nullptr},
                             {"auth_status", nullptr},
                             {"quota_verified", nullptr}}));
    EXPECT_FALSE(select_router_candidate(router, "claude-code:").has_value());
    // A router without a candidates member gives no choice, just as a prefix that matches nothing.
    EXPECT_FALSE(select_router_candidate(json::object(), "codex-cli:").has_value());
}

TEST(StackRoster, MissingCandidatesBecomeBlockersInBindingOrder) {
    const std::string digest(64, 'd');
    const json none = json::object();
    // With no candidates the roster is still built in full: the worker has a null candidate and a
    // blocker, and the evaluator is bound all the same because it does not come from the router.
    const json codex = build_stack_roster("codex-solo", none, digest, std::nullopt);
    EXPECT_EQ(codex["label"], "Codex CLI seul");
    EXPECT_EQ(codex["bindings"][0]["candidate"], nullptr);
    EXPECT_EQ(codex["bindings"][1]["candidate"]["candidate_id"], "trialworks:deterministic-evaluator");
    EXPECT_EQ(codex["blockers"], json::array({"missing_worker"}));
    EXPECT_EQ(codex["available"], false);
    // The caller's digest is copied into the stack, which lets stacks_fair check later that the
    // stacks share one protocol.
    EXPECT_EQ(codex["protocol_digest"], digest);

    auto blockers_of = [&](std::string_view key, json candidates, std::optional<std::string> local = std::nullopt) {
        // The roster is a temporary; the lambda's plain return type copies the member out of it,
        // so nothing refers to the roster after the call.
        return build_stack_roster(key, json{{"candidates", std::move(candidates)}}, digest, local)["blockers"];
    };
    const json codex_tool = tw::tool_candidate("codex-cli:linux_native");
    const json claude_tool = tw::tool_candidate("claude-code:linux_native");
    const json hermes_tool = tw::tool_candidate("hermes-agent:linux_native");
    EXPECT_EQ(blockers_of("hermes-codex-claude", json::array({codex_tool, hermes_tool})),
              json::array({"missing_independent_verifier"}));
    EXPECT_EQ(blockers_of("hermes-codex-claude", json::array({codex_tool, claude_tool})),
              json::array({"missing_planner"}));
    // Codex fills the worker role. The two others are reported as planner, then verifier, which is
    // the order of the bindings and not that of the alphabet.
    EXPECT_EQ(blockers_of("hermes-codex-claude", json::array({codex_tool})),
              json::array({"missing_planner", "missing_independent_verifier"}));
    EXPECT_EQ(blockers_of("hermes-codex-claude", json::array({codex_tool, claude_tool, hermes_tool})), json::array());

    // Two ways to fail with the right id: the model is not available, or it belongs to another
    // provider. Neither is bound, even though the caller names the id.
    json unavailable = tw::local_model_candidate();
    unavailable["available"] = false;
    json other_provider = tw::local_model_candidate();
    other_provider["provider"] = "lmstudio";
    EXPECT_EQ(blockers_of("ollama-local", json::array({unavailable, other_provider}), tw::kOllamaCandidateId),
              json::array({"missing_worker"}));
    // No id is given here, so a usable local model is not picked by itself. Unlike the
    // command-line tools, a local model must be named by the request.
    EXPECT_EQ(blockers_of("ollama-local", json::array({tw::local_model_candidate()})), json::array({"missing_worker"}));
    const json local =
        build_stack_roster("ollama-local", json{{"candidates", json::array({tw::local_model_candidate()})}}, digest,
                           std::string(tw::kOllamaCandidateId));
    EXPECT_EQ(local["bindings"][0]["candidate"]["candidate_id"], tw::kOllamaCandidateId);
    EXPECT_EQ(local["available"], true);
}

TEST(StackRoster, LocalModelIds) {
    for (std::string_view id : {"local-model:ollama_native:qwen3:0.6b", "local-model:ollama_wsl:llama3.2:3b",
                                "local-model:ollama_native:library/mistral_7b-q4"}) {
        // Accepted names may hold a colon with a tag, a dot, a dash, an underscore and a slash
        // between parts.
        EXPECT_TRUE(is_ollama_candidate_id(id)) << id;
    }
    for (std::string id :
         {std::string("local-model:ollama_native:"), "local-model:ollama_native:" + std::string(181, 'm'),
          std::string("local-model:ollama_native:qwen 3"), std::string("local-model:ollama_wsl:/qwen3"),
          std::string("local-model:lmstudio:qwen3"), std::string("local-model:ollama_wsl:a//b"),
          std::string("local-model:ollama_wsl:a/../b")}) {
        // Refused are an empty name, a blank, a slash at the start, an empty path part, a ".."
        // part and a provider other than the two Ollama ones.
        EXPECT_FALSE(is_ollama_candidate_id(id)) << id;
    }
    // The limit is on the model name alone: 180 letters after the prefix pass and 181, in the list
    // above, do not.
    EXPECT_TRUE(is_ollama_candidate_id("local-model:ollama_native:" + std::string(180, 'm')));
}

json binding(std::string_view role, json candidate_id) {
    // A null id makes the whole candidate null, which is how a role without a candidate looks in a
    // roster.
    json candidate = candidate_id.is_null() ? json(nullptr) : json{{"candidate_id", candidate_id}};
    return json{{"role", role}, {"candidate", candidate}, {"execution_started", false}};
}

TEST(StackRoster, StackRolesAnswerInOrder) {
    const json evaluator = "trialworks:deterministic-evaluator";
    // The valid pair for a solo stack, reused by the rows below with one part changed.
    const json solo = json::array({binding("worker", "codex-cli:linux"), binding("independent_verifier", evaluator)});
    struct Case {
        std::string_view key;
        json bindings;
        // When true, a null candidate is refused; when false, the role may stay empty, as it does
        // in a stack that is reported as unavailable.
        bool required;
        std::string_view message;
    };
    // The rows follow the order of the checks: stack key, number of roles, repeated or nameless
    // roles, missing role, then the candidates. An id must have the prefix that belongs to its
    // role in that stack, and the evaluator's id must match in full, so a "-2" at its end is
    // refused.
    const std::vector<Case> cases = {
        {"codex-solo", solo, true, ""},
        {"gemini-solo", solo, true, "Stack TrialWorks inconnue."},
        {"codex-solo", json::array({solo[0], solo[1], binding("planner", "hermes-agent:x")}), true,
         "Nombre de roles TrialWorks incoherent."},
        {"codex-solo", json::array({solo[0], solo[0]}), true, "Roles TrialWorks dupliques ou absents."},
        {"codex-solo", json::array({solo[0], json{{"candidate", nullptr}}}), true,
         "Roles TrialWorks dupliques ou absents."},
        {"codex-solo", json::array({solo[0], binding("planner", evaluator)}), true,
         "Role TrialWorks absent: independent_verifier."},
        {"codex-solo", json::array({solo[0], binding("independent_verifier", "trialworks:deterministic-evaluator-2")}),
         true, "Candidat TrialWorks incoherent: independent_verifier."},
        {"claude-solo", solo, true, "Candidat TrialWorks incoherent: worker."},
        {"codex-solo", json::array({binding("worker", nullptr), solo[1]}), true, "Candidat TrialWorks absent: worker."},
        {"codex-solo", json::array({binding("worker", nullptr), solo[1]}), false, ""},
        {"ollama-local", json::array({binding("worker", "local-model:ollama_wsl:qwen3.5:4b"), solo[1]}), true, ""},
        {"ollama-local", json::array({binding("worker", "local-model:ollama_wsl:/qwen3"), solo[1]}), true,
         "Candidat TrialWorks incoherent: worker."},
        {"ollama-local", json::array({binding("worker", "local-model:lmstudio:qwen3"), solo[1]}), true,
         "Candidat TrialWorks incoherent: worker."},
        {"hermes-codex-claude",
         json::array({binding("planner", "hermes-agent:a"), binding("worker", "codex-cli:b"),
                      binding("independent_verifier", "claude-code:c")}),
         true, ""},
        {"hermes-codex-claude",
         json::array({binding("planner", "hermes-agent:a"), binding("worker", "codex-cli:b"),
                      binding("independent_verifier", "codex-cli:c")}),
         true, "Candidat TrialWorks incoherent: independent_verifier."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        test::expect_answer(check_stack_roles(cases[i].key, cases[i].bindings, cases[i].required), cases[i].message);
    }
}

TEST(StackRoster, FairnessAndCoherence) {
    const std::string digest(64, 'e');
    const json router = tw::router_result(tw::workstack());
    const json codex = build_stack_roster("codex-solo", router, digest, std::nullopt);
    const json claude = build_stack_roster("claude-solo", router, digest, std::nullopt);
    // Fair means one shared protocol digest, distinct known keys and no scores yet; the lines
    // below break these one at a time.
    EXPECT_TRUE(stacks_fair(json::array({codex, claude}), digest));
    // An empty list passes here because nothing in it breaks the rule. The compile result check
    // refuses an empty list itself, so do not rely on this function for that.
    EXPECT_TRUE(stacks_fair(json::array(), digest));
    EXPECT_FALSE(stacks_fair(json::array({codex, codex}), digest));
    // Digests are compared as text: the same hex digits in capitals do not match.
    EXPECT_FALSE(stacks_fair(json::array({codex}), upper(digest)));
    json scored = codex;
    scored["scores_computed"] = true;
    EXPECT_FALSE(stacks_fair(json::array({scored}), digest));
    json unknown = codex;
    // Keys in a built stack must be in their exact form. Capitals are forgiven in the request
    // only, where the compile turns them into the plain key.
    unknown["key"] = "Codex-Solo";
    EXPECT_FALSE(stacks_fair(json::array({unknown}), digest));

    EXPECT_TRUE(bindings_coherent(codex["bindings"], true));
    json started = codex["bindings"];
    // A missing flag is not read as false: the binding has to say that execution has not started.
    started[0].erase("execution_started");
    EXPECT_FALSE(bindings_coherent(started, false));
    json empty = codex["bindings"];
    empty[0]["candidate"] = nullptr;
    // The same empty role is refused or accepted by the second argument alone, which follows
    // whether the stack claims to be available.
    EXPECT_FALSE(bindings_coherent(empty, true));
    EXPECT_TRUE(bindings_coherent(empty, false));
    json dotted = codex["bindings"];
    // Ids are checked for path parts even when empty roles are allowed, so the looser mode loosens
    // nothing else.
    dotted[0]["candidate"]["candidate_id"] = "codex-cli:../x";
    EXPECT_FALSE(bindings_coherent(dotted, false));

    // True for an empty list, as no stack is unavailable; the two-stack minimum is a separate
    // readiness blocker.
    EXPECT_TRUE(all_stacks_available(json::array()));
    json missing = claude;
    // A stack that does not state its availability counts as unavailable.
    missing.erase("available");
    EXPECT_FALSE(all_stacks_available(json::array({codex, missing})));
}

// ---- The compile ----

// Only the four required members: exploratory, three seeds, the three
// default stacks; the id is that of the identity object, which no clock
// enters.
TEST(Compile, DefaultsAndTheExperimentIdentity) {
    const json plan = tw::workstack();
    const json router = tw::router_result(plan);
    const json result = compiled(request_for(plan, router));
    const json& experiment = result["experiment"];
    EXPECT_EQ(experiment["claim_level"], "exploratory");
    EXPECT_EQ(experiment["protocol"]["seeds"], json::array({17011, 17029, 17047}));
    json keys = json::array();
    // Collected in result order, because the identity below hashes the keys as an array and
    // another order would give another id.
    for (const json& stack : experiment["candidate_stacks"]) keys.push_back(stack["key"]);
    EXPECT_EQ(keys, json::array({"codex-solo", "claude-solo", "hermes-codex-claude"}));
    EXPECT_EQ(experiment["benchmark"]["spec_sha256"], kBenchmarkDigest);
    EXPECT_EQ(experiment["protocol"]["benchmark_sha256"], kBenchmarkDigest);
    // The digest covers the protocol as it is written in the result, so a reader can recompute it
    // from the result alone.
    EXPECT_EQ(experiment["protocol_digest"], core::canonical_json_digest(experiment["protocol"]));
    EXPECT_EQ(
        experiment["protocol"]["hidden_suite"],
        (json{{"status", "not_provisioned"}, {"contents_embedded", false}, {"checks_total", 0}, {"digest", nullptr}}));

    // The eight inputs that decide the id. Members left out of the request appear as nulls, not as
    // gaps: dropping ollama_candidate_id from this object would change the canonical text and so
    // the id.
    const json identity{{"benchmark_sha256", kBenchmarkDigest},
                        {"workstack_sha256", plan["integrity"]["digest"]},
                        {"router_sha256", router["integrity"]["digest"]},
                        {"claim_level", "exploratory"},
                        {"candidate_stack_keys", keys},
                        {"ollama_candidate_id", nullptr},
                        {"seeds", json::array({17011, 17029, 17047})},
                        {"hidden_suite_digest", nullptr}};
    const std::string id = experiment["experiment_id"];
    // "tw-" and the first 24 of the 64 hex digits, 27 characters in all.
    EXPECT_EQ(id, "tw-" + core::canonical_json_digest(identity).substr(0, 24));
    // The line above would still hold if the digest function changed, since both sides use it.
    // This fixed value also catches that, and a change in the fixtures too.
    EXPECT_EQ(id, "tw-8d2c377937e79701a57267fe");

    // Another clock, the same id; another input, another id.
    auto again = read_compile_request(request_for(plan, router));
    const auto later = compile_trialworks_experiment_with(std::nullopt, *again, kNow + 5000);
    EXPECT_EQ(later->experiment.get()["experiment_id"], id);
    // The clock does enter the result through generated_at_ms, so the seal differs while the id
    // stays.
    EXPECT_NE(later->integrity.get()["digest"], result["integrity"]["digest"]);
    // Claim, seed count, stack list and local model are each part of the identity; the last row
    // has to change two of them, as the model id is refused without its stack.
    for (const json& extra : {json{{"claim_level", "scientific"}}, json{{"seed_count", 2}},
                              json{{"candidate_stacks", json::array({"codex-solo", "claude-solo"})}},
                              json{{"candidate_stacks", json::array({"codex-solo", "ollama-local"})},
                                   {"ollama_candidate_id", tw::kOllamaCandidateId}}}) {
        const json other = compiled(request_for(plan, router, extra));
        EXPECT_NE(other["experiment"]["experiment_id"], id) << extra.dump();
        EXPECT_EQ(other["experiment"]["experiment_id"].get<std::string>().size(), 27u);
    }
}

TEST(Compile, ResultIsWrittenInFieldOrderWithSortedFreeMembers) {
    const json plan = tw::workstack();
    auto request = read_compile_request(request_for(plan, tw::router_result(plan)));
    const auto result = compile_trialworks_experiment_with(std::nullopt, *request, kNow);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Kept as ordered_json, since the conversion to plain json would sort the members and hide the
    // order being tested.
    const nlohmann::ordered_json written = to_json(*result);
    std::vector<std::string> top;
    for (const auto& item : written.items()) top.push_back(item.key());
    EXPECT_EQ(top, (std::vector<std::string>{"schema", "contract_version", "compiler", "generated_at_ms",
                                             "prepare_only", "execution_started", "agents_started", "worktrees_created",
                                             "repository_modified", "network_called", "api_spend_eur", "experiment",
                                             "policy", "privacy", "integrity"}));
    // The top level keeps its declared order, but the free JSON inside is sorted: benchmark comes
    // first and workstack_ref last.
    EXPECT_EQ(written["experiment"].begin().key(), "benchmark");
    EXPECT_EQ((--written["experiment"].end()).key(), "workstack_ref");
    EXPECT_EQ(written["generated_at_ms"], 1783000010000u);

    // Read back by name or as an array of the 15 fields; a float where an
    // integer is held is refused by the reader.
    json as_array = json::array();
    // Values are taken in written order, because the array form has no names and the position
    // decides which field a value belongs to.
    for (const auto& item : written.items()) as_array.push_back(json(item.value()));
    EXPECT_TRUE(read_compile_result(as_array).has_value());
    // Index 14 is the last of the 15 fields, the integrity block; an array without it is refused.
    as_array.erase(14);
    EXPECT_FALSE(read_compile_result(as_array).has_value());
    json spent = json(written);
    // The value is still zero, yet 0.0 is a float where an integer is held. The reader names the
    // type in its message, and the full check answers with its general contract message.
    spent["api_spend_eur"] = 0.0;
    EXPECT_EQ(test::refusal_of(read_compile_result(spent)), "invalid type: floating point `0.0`, expected u64");
    EXPECT_EQ(test::refusal_of(validate_trialworks_compile_result(spent)), msg::kResultContract);
}

TEST(Compile, RequestRefusals) {
    const json plan = tw::workstack();
    const json router = tw::router_result(plan);
    // Replaces or adds members of one valid request, so the refusal can be traced to what the line
    // names.
    auto with = [&](const json& extra) { return refusal(request_for(plan, router, extra)); };
    const std::string reader = "reader: ";
    EXPECT_EQ(with({{"schema", "korvanta.trialworks_compile_request.v2"}}), msg::kCompileContract);
    EXPECT_EQ(with({{"benchmark_id", "dezize-dara-v2"}}), msg::kCompileContract);
    // 0 and 4 lie just outside the allowed range of 1 to 3. They are valid integers, so the reader
    // lets them through and the compile's rule answers.
    EXPECT_EQ(with({{"seed_count", 0}}), msg::kSeedCount);
    EXPECT_EQ(with({{"seed_count", 4}}), msg::kSeedCount);
    // From here the value has the wrong type, or a sign the type cannot hold, and the reader
    // refuses it before the compile sees it.
    EXPECT_EQ(with({{"seed_count", 3.0}}), reader + "invalid type: floating point `3.0`, expected u64");
    EXPECT_EQ(with({{"seed_count", "3"}}), reader + "invalid type: string \"3\", expected u64");
    EXPECT_EQ(with({{"seed_count", -1}}), reader + "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(with({{"candidate_stacks", "codex-solo"}}),
              reader + "invalid type: string \"codex-solo\", expected a sequence");
    EXPECT_EQ(with({{"candidate_stacks", json::array({1})}}), reader + "invalid type: integer `1`, expected a string");
    EXPECT_EQ(with({{"candidate_stacks", json::array()}}), msg::kStackSelection);
    // Five entries are too many. The last one also repeats the first, but the count is looked at
    // before the keys, so the answer is about the selection.
    EXPECT_EQ(with({{"candidate_stacks",
                     json::array({"codex-solo", "claude-solo", "ollama-local", "hermes-codex-claude", "codex-solo"})}}),
              msg::kStackSelection);
    EXPECT_EQ(with({{"candidate_stacks", json::array({"codex-solo", "gemini-solo"})}}), msg::kStackUnknown);
    // A blank key is trimmed to nothing and then treated as unknown.
    EXPECT_EQ(with({{"candidate_stacks", json::array({"codex-solo", " \t"})}}), msg::kStackUnknown);
    // Trimming and lowering come before the comparison: " CODEX-Solo" becomes "codex-solo" and
    // repeats the first key.
    EXPECT_EQ(with({{"candidate_stacks", json::array({"codex-solo", " CODEX-Solo"})}}), msg::kStackDuplicated);
    // The first bad key decides.
    EXPECT_EQ(with({{"candidate_stacks", json::array({"codex-solo", "codex-solo", "gemini"})}}), msg::kStackDuplicated);
    EXPECT_EQ(with({{"candidate_stacks", json::array({"ollama-local"})}}), msg::kOllamaCandidateInvalid);
    // The local stack needs an id of the accepted form; a missing id and a malformed one get the
    // same answer.
    EXPECT_EQ(with({{"candidate_stacks", json::array({"ollama-local"})}, {"ollama_candidate_id", "local-model:x"}}),
              msg::kOllamaCandidateInvalid);
    // A valid model id without the local stack is refused instead of ignored, so that a choice
    // which would have no effect does not pass unnoticed.
    EXPECT_EQ(with({{"ollama_candidate_id", tw::kOllamaCandidateId}}), msg::kOllamaCandidateWithoutStack);
    // Unlike stack keys, the claim is not lowered: a capital makes it unknown, though blanks
    // around it are taken off.
    EXPECT_EQ(with({{"claim_level", "Scientific"}}), msg::kClaimUnknown);
    EXPECT_EQ(with({{"claim_level", ""}}), msg::kClaimUnknown);
    EXPECT_EQ(with({{"schema", 1}}), reader + "invalid type: integer `1`, expected a string");

    // Accepted spellings: blanks and capitals around stack keys, blanks around
    // the claim (Unicode ones too), a blank candidate id without the local
    // stack, nulls for absent members.
    const json accepted = compiled(request_for(plan, router,
                                               {{"claim_level", "\u00a0scientific "},
                                                {"candidate_stacks", json::array({" Codex-Solo", "CLAUDE-SOLO\t"})},
                                                {"ollama_candidate_id", "   "},
                                                {"seed_count", nullptr}}));
    EXPECT_EQ(accepted["experiment"]["claim_level"], "scientific");
    // The result holds the plain key and not the spelling of the request, so later exact
    // comparisons work.
    EXPECT_EQ(accepted["experiment"]["candidate_stacks"][0]["key"], "codex-solo");
    // A null seed_count is the same as none and gives the default of three.
    EXPECT_EQ(accepted["experiment"]["protocol"]["seeds"].size(), 3u);
    const json two = compiled(request_for(plan, router, {{"seed_count", 2}}));
    // Fewer seeds are taken from the front of the benchmark's list, so a smaller run is a part of
    // a larger one.
    EXPECT_EQ(two["experiment"]["protocol"]["seeds"], json::array({17011, 17029}));
    const json one = compiled(request_for(plan, router, {{"seed_count", 1}}));
    EXPECT_EQ(one["experiment"]["protocol"]["seeds"], json::array({17011}));
}

// The array form holds the eight fields; the channel's strict reader
// refuses a member given twice at any depth before any command runs.
TEST(Compile, ArrayFormAndDuplicateMembers) {
    const json plan = tw::workstack();
    const json router = tw::router_result(plan);
    // Position decides the field: the four required values come first, then a null for each of the
    // four optional ones.
    const json array = json::array(
        {"korvanta.trialworks_compile_request.v1", "dezize-dara-v1", plan, router, nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(compile(array).has_value());
    // The optional fields may be null but not left out, so the four required values alone are too
    // short.
    EXPECT_EQ(refusal(json::array({"korvanta.trialworks_compile_request.v1", "dezize-dara-v1", plan, router})),
              "reader: invalid length 4, expected struct CompileTrialWorksRequest with 8 elements");
    // Nine values, one more than the fields, are refused by another message than a short array.
    json longer = array;
    longer.push_back(nullptr);
    EXPECT_EQ(refusal(longer), "reader: invalid length 9, expected fewer elements in array");

    std::string text = request_for(plan, router).dump();
    // The duplicate is made in the text because a json object cannot hold one name twice. The
    // needle has no blanks, as dump() writes compact text, and what is found is a member inside
    // the request, not one at its top level.
    const std::string needle = "\"execution_enabled\":false";
    text.replace(text.find(needle), needle.size(), needle + "," + needle);
    auto parsed = core::parse_json_strict(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("duplicate field `execution_enabled`")) << parsed.error();
}

// Each input check answers in the compile's order; the vault's failure
// comes first of all.
TEST(Compile, InputChecksAnswerInOrder) {
    const json plan = tw::workstack();
    const json router = tw::router_result(plan);
    // The changed documents in this test go through tw::sealed again. With the old seal a digest
    // mismatch could answer, and the rule under test would not be reached.
    json executable = plan;
    executable["execution_enabled"] = true;
    EXPECT_EQ(refusal(request_for(tw::sealed(executable), router)),
              "Le Zuderorire Rerude refuse un Vodavarur executable.");
    json wet = router;
    wet["dry_run"] = false;
    EXPECT_EQ(refusal(request_for(plan, tw::sealed(wet))), msg::kRouterContract);
    json nameless = plan;
    nameless.erase("workstack_id");
    // The router result is then built from this nameless plan, so that the two agree and the
    // missing id is what gets refused.
    nameless = tw::sealed(nameless);
    EXPECT_EQ(refusal(request_for(nameless, tw::router_result(nameless))), msg::kWorkstackIdMissing);
    // A valid plan and a valid router result that were not made for each other.
    const json other_plan = tw::workstack(false);
    EXPECT_EQ(refusal(request_for(other_plan, router)), msg::kPlanMismatch);
    json other_id = router;
    // The router's reference names another workstack id while the rest of it is left alone, so the
    // id must match as well.
    other_id["workstack_ref"]["workstack_id"] = "ws-000000000000000000000000";
    EXPECT_EQ(refusal(request_for(plan, tw::sealed(other_id))), msg::kPlanMismatch);

    // The request is wrong too. Getting the vault's message back shows that the receipt is looked
    // at before the request's own contract.
    auto read = read_compile_request(request_for(plan, router, {{"schema", "wrong"}}));
    const HiddenSuiteReceiptRead broken = std::unexpected(std::string("Hidden Suite locale corrompue: x"));
    EXPECT_EQ(test::refusal_of(compile_trialworks_experiment_with(broken, *read, kNow)),
              "Hidden Suite locale corrompue: x");
}

// With neither an available Codex nor Claude, the three-role stack has no
// worker and no verifier: the result check counts two missing ids as one
// candidate, and the compile fails. With only one missing the stack
// compiles as unavailable.
TEST(Compile, ThreeRoleStackWithoutWorkerAndVerifierFails) {
    const json plan = tw::workstack();
    // Hermes can fill the planner role alone; worker and verifier are both left without a
    // candidate.
    const json hermes_only = tw::router_result(plan, json::array({tw::tool_candidate("hermes-agent:linux_native")}));
    EXPECT_EQ(refusal(request_for(plan, hermes_only, {{"candidate_stacks", json::array({"hermes-codex-claude"})}})),
              "Worker et evaluateur TrialWorks doivent etre distincts.");
    // With Codex present the worker has an id and the verifier has none, so the two differ and the
    // compile goes through.
    const json no_claude = tw::router_result(plan, json::array({tw::tool_candidate("hermes-agent:linux_native"),
                                                                tw::tool_candidate("codex-cli:linux_native")}));
    const json result = compiled(
        request_for(plan, no_claude, {{"candidate_stacks", json::array({"hermes-codex-claude", "codex-solo"})}}));
    EXPECT_EQ(result["experiment"]["candidate_stacks"][0]["blockers"], json::array({"missing_independent_verifier"}));
    // The three-role stack's own blocker stays in the stack; readiness reports one general blocker
    // for the selection, even though codex-solo is usable.
    EXPECT_EQ(result["experiment"]["readiness"]["blockers"], json::array({"selected_stack_unavailable"}));
}

// A router candidate whose version is a whole float is copied into a
// binding; the seal writes it as an integer, so the result still checks
// once a page's JSON has written it.
TEST(Compile, ResultSurvivesThePagesJson) {
    const json plan = tw::workstack();
    json candidates = tw::default_candidates();
    // The first fixture candidate is the one bound as worker of the first default stack, which is
    // where the next check looks for it.
    candidates[0]["version"] = 8.0;
    const json result = compiled(request_for(plan, tw::router_result(plan, candidates)));
    EXPECT_TRUE(result["experiment"]["candidate_stacks"][0]["bindings"][0]["candidate"]["version"].is_number_integer());
    json through_page = *core::parse_json_strict(result.dump());
    // Does to the numbers what writing them in a page would do, so the check below sees the
    // document as it would come back.
    core::normalize_json_integers(through_page);
    EXPECT_TRUE(validate_trialworks_compile_result(through_page).has_value());
}

// A router result holding a whole float (a local model of 8 GB) is sealed
// over 8.0; the page writes 8 and the compile refuses the digest.
TEST(Compile, RouterResultWithAWholeFloatDoesNotSurviveThePage) {
    const json plan = tw::workstack();
    const json router = tw::router_result_with_whole_float(plan);
    // Shows that the router result is valid at first; the refusal below then comes from the
    // changed number form and not from a bad fixture.
    EXPECT_TRUE(validate_router_result(router).has_value());
    json through_page = router;
    core::normalize_json_integers(through_page);
    EXPECT_EQ(refusal(request_for(plan, through_page)), msg::kRouterDigestMismatch);
}

// ---- The compile result check ----

TEST(CompileResult, EachRuleAnswersItsMessageInOrder) {
    // The solo stack is at index 0 with two bindings and the three-role stack at index 1; the rows
    // below count on these positions.
    const json base =
        compiled(default_request({{"candidate_stacks", json::array({"codex-solo", "hermes-codex-claude"})}}));
    ASSERT_TRUE(validate_trialworks_compile_result(base).has_value());
    const std::string experiment_mismatch = msg::integrity_mismatch(msg::kExperimentLabel);
    const std::string result_mismatch = msg::integrity_mismatch(msg::kResultLabel);
    // The json& return type is needed: without it the lambda would return a copy, and the rows
    // would change that copy and leave the document valid.
    auto stack = [](json& d, std::size_t i) -> json& { return d["experiment"]["candidate_stacks"][i]; };
    // No row seals its document again, so nearly all of them break the digests too. They still get
    // their own message because the two seals are checked last, the experiment's before the
    // result's. A change that no other rule looks at, such as another compiler name, is what
    // reaches the digest messages.
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases = {
        {[](json& d) { d["schema"] = "korvanta.trialworks_compile_result.v2"; }, std::string(msg::kResultContract)},
        {[](json& d) { d["prepare_only"] = false; }, std::string(msg::kResultContract)},
        {[](json& d) { d["agents_started"] = true; }, std::string(msg::kResultContract)},
        {[](json& d) { d.erase("network_called"); }, std::string(msg::kResultContract)},
        {[](json& d) { d["api_spend_eur"] = 0.0; }, std::string(msg::kResultContract)},
        {[](json& d) { d["api_spend_eur"] = 1; }, std::string(msg::kResultContract)},
        {[](json& d) { d.erase("experiment"); }, std::string(msg::kExperimentMissing)},
        {[](json& d) { d["experiment"] = nullptr; }, std::string(msg::kExperimentMissing)},
        {[](json& d) { d["experiment"]["schema"] = "x"; }, std::string(msg::kExperimentExecutable)},
        {[](json& d) { d["experiment"]["execution"]["started"] = true; }, std::string(msg::kExperimentExecutable)},
        {[](json& d) { d["experiment"]["execution"]["api_spend_eur"] = 0.0; }, std::string(msg::kExperimentExecutable)},
        {[](json& d) { d["experiment"]["measurements"]["winner_declared"] = true; },
         std::string(msg::kExperimentExecutable)},
        {[](json& d) { d["experiment"]["measurements"]["runs_recorded"] = 0.0; },
         std::string(msg::kExperimentExecutable)},
        {[](json& d) { d["experiment"]["privacy"].erase("credentials_included"); },
         std::string(msg::kExperimentExecutable)},
        {[](json& d) { d["experiment"]["protocol_digest"] = "abc"; }, std::string(msg::kProtocolDigestMissing)},
        {[](json& d) { d["experiment"].erase("protocol"); }, std::string(msg::kProtocolMissing)},
        {[](json& d) {
             // The protocol's digest no longer matches either, but its rules run before its digest
             // is compared, so the answer is about the seeds.
             d["experiment"]["protocol"]["seeds"] = json::array({17011, 17011});
         },
         std::string(msg::kProtocolSeeds)},
        {[](json& d) { d["experiment"]["protocol_digest"] = upper(d["experiment"]["protocol_digest"]); },
         std::string(msg::kProtocolDigestMismatch)},
        {[](json& d) { d["experiment"]["protocol"]["viewports"][0]["width"] = 1441; },
         std::string(msg::kProtocolDigestMismatch)},
        {[](json& d) { d["experiment"]["benchmark"]["id"] = "other"; }, std::string(msg::kMeasurementTruth)},
        {[](json& d) { d["experiment"]["benchmark"]["public_task_included"] = true; },
         std::string(msg::kMeasurementTruth)},
        {[](json& d) { d["experiment"]["fairness"]["human_help_must_be_logged"] = false; },
         std::string(msg::kMeasurementTruth)},
        {[](json& d) { d["experiment"]["fairness"]["rules_or_tests_modified"] = true; },
         std::string(msg::kMeasurementTruth)},
        {[](json& d) { d["experiment"]["measurements"]["cost_status"] = "zero"; }, std::string(msg::kMeasurementTruth)},
        {[](json& d) { d["experiment"]["candidate_stacks"] = json::object(); }, std::string(msg::kStacksMissing)},
        {[](json& d) { d["experiment"]["candidate_stacks"] = json::array(); }, std::string(msg::kStacksUnfair)},
        {[&](json& d) {
             json extra = stack(d, 0);
             // Three more stacks make five in all, more than may be chosen, and the last key
             // repeats the first.
             for (const char* key : {"claude-solo", "ollama-local", "codex-solo"}) {
                 extra["key"] = key;
                 d["experiment"]["candidate_stacks"].push_back(extra);
             }
         },
         std::string(msg::kStacksUnfair)},
        {[&](json& d) { stack(d, 1)["protocol_digest"] = std::string(64, '0'); }, std::string(msg::kStacksUnfair)},
        {[&](json& d) { stack(d, 1)["key"] = "codex-solo"; }, std::string(msg::kStacksUnfair)},
        {[&](json& d) { stack(d, 0)["scores_computed"] = true; }, std::string(msg::kStacksUnfair)},
        {[&](json& d) { stack(d, 0).erase("blockers"); }, std::string(msg::kStackBlockersMissing)},
        {[&](json& d) { stack(d, 0)["bindings"] = nullptr; }, std::string(msg::kStackBindingsMissing)},
        {[&](json& d) { stack(d, 0)["blockers"] = json::array({"missing_worker"}); },
         std::string(msg::kStackBindingsIncoherent)},
        {[&](json& d) { stack(d, 0)["bindings"] = json::array(); }, std::string(msg::kStackBindingsIncoherent)},
        {[&](json& d) { stack(d, 0)["bindings"][0].erase("execution_started"); },
         std::string(msg::kStackBindingsIncoherent)},
        {[&](json& d) { stack(d, 0)["bindings"][0]["candidate"] = nullptr; },
         std::string(msg::kStackBindingsIncoherent)},
        {[&](json& d) { stack(d, 0)["bindings"][0]["candidate"]["candidate_id"] = "codex-cli:a//b"; },
         std::string(msg::kStackBindingsIncoherent)},
        {[&](json& d) { stack(d, 0)["bindings"][1]["candidate"]["candidate_id"] = "trialworks:other-evaluator"; },
         "Candidat TrialWorks incoherent: independent_verifier."},
        {[&](json& d) {
             json& s = stack(d, 0);
             s["available"] = false;
             // Availability, blockers and empty candidates agree with one another, so the
             // coherence rules let the stack pass. What remains is that worker and evaluator both
             // lack an id, and two missing ids count as the same candidate.
             s["blockers"] = json::array({"missing_worker", "missing_independent_verifier"});
             s["bindings"][0]["candidate"] = nullptr;
             s["bindings"][1]["candidate"] = nullptr;
         },
         std::string(msg::kWorkerIsEvaluator)},
        {[](json& d) { d["experiment"].erase("claim_level"); }, std::string(msg::kClaimMissing)},
        {[](json& d) { d["experiment"]["claim_level"] = "Scientific"; }, std::string(msg::kClaimInvalid)},
        {[](json& d) { d["experiment"]["readiness"]["scientific_ready"] = true; },
         std::string(msg::kReadinessUnjustified)},
        {[](json& d) { d["experiment"]["readiness"]["protocol_ready"] = "true"; },
         std::string(msg::kReadinessUnjustified)},
        {[](json& d) { d["experiment"]["workstack_ref"]["ready"] = false; }, std::string(msg::kReadinessUnjustified)},
        {[](json& d) { d["experiment"]["capability_routing_ref"]["status"] = "proposal_partial"; },
         std::string(msg::kReadinessUnjustified)},
        {[&](json& d) {
             // The stack is consistent enough to pass its own rules in this state, but the
             // readiness block still claims that everything is ready; the check works the
             // readiness out again and refuses the claim.
             stack(d, 1)["available"] = false;
             stack(d, 1)["blockers"] = json::array({"missing_planner"});
         },
         std::string(msg::kReadinessUnjustified)},
        {[](json& d) { d.erase("policy"); }, std::string(msg::kResultPolicy)},
        {[](json& d) { d["policy"]["merge"] = true; }, std::string(msg::kResultPolicy)},
        {[](json& d) { d["policy"]["compile_protocol_only"] = false; }, std::string(msg::kHumanGatePrivacy)},
        {[](json& d) { d["privacy"]["credentials_read"] = true; }, std::string(msg::kHumanGatePrivacy)},
        {[](json& d) { d["privacy"]["persisted"] = true; }, result_mismatch},
        {[](json& d) { d["experiment"]["experiment_id"] = "tw-000000000000000000000000"; }, experiment_mismatch},
        {[](json& d) { d["experiment"]["integrity"].erase("digest"); }, msg::integrity_absent(msg::kExperimentLabel)},
        {[](json& d) { d["compiler"] = "other"; }, result_mismatch},
        {[](json& d) { d["integrity"]["digest"] = upper(d["integrity"]["digest"]); }, result_mismatch},
        {[](json& d) { d["integrity"]["digest"] = std::string(64, 'x'); }, msg::integrity_absent(msg::kResultLabel)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The base is copied for each row, as the changes go as deep as a single binding.
        json document = base;
        cases[i].first(document);
        test::expect_answer(validate_trialworks_compile_result(document), cases[i].second);
    }
}

// ---- Readiness ----

struct ReadinessCase {
    // One row of the readiness table: how to build the compile, then what its readiness must say.
    // The name goes into the failure trace.
    std::string_view name;
    std::string claim;
    int seeds;
    // When set, the compile gets a receipt of a locally sealed suite; otherwise it runs without a
    // suite.
    bool local_suite;
    bool one_stack;
    // Takes Claude out of the router's candidates, which leaves claude-solo without a worker.
    bool unavailable_stack;
    // Gives the router result the status "proposal_partial" in place of "proposal_complete".
    bool routing_incomplete;
    // Compared as a list, so the order is tested along with the content.
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
    // Expected of protocol_ready and exploratory_ready alike, which agree in each row.
    bool protocol_ready;
    // Whether the claim asked for can be made. It can be false while the protocol is ready, as in
    // the scientific rows without a suite.
    bool selected_claim_ready;
};

TEST(Readiness, BlockersAndWarningsFollowClaimSeedsSuiteAndStacks) {
    // One warning or the other is expected, depending on the suite: this one without a suite, the
    // next with a local one. A local suite is thus a step forward but still does not support a
    // scientific claim.
    const std::string none = "scientific_claim_unavailable_until_hidden_suite_is_sealed";
    const std::string local = "local_hidden_suite_not_worker_isolated";
    // Suite and seed count block a scientific claim only; with an exploratory claim the same
    // inputs leave a warning at most. Stack and routing faults block under both claims. The last
    // row sets each fault at once and so fixes the order in which the blockers are listed.
    const std::vector<ReadinessCase> cases = {
        {"exploratory", "exploratory", 3, false, false, false, false, {}, {none}, true, true},
        {"scientific",
         "scientific",
         3,
         false,
         false,
         false,
         false,
         {"hidden_suite_not_provisioned"},
         {none},
         true,
         false},
        {"scientific, two seeds",
         "scientific",
         2,
         false,
         false,
         false,
         false,
         {"hidden_suite_not_provisioned", "three_seeds_required_for_scientific_claim"},
         {none},
         true,
         false},
        {"exploratory, two seeds", "exploratory", 2, false, false, false, false, {}, {none}, true, true},
        {"scientific, local suite",
         "scientific",
         3,
         true,
         false,
         false,
         false,
         {"hidden_suite_not_isolated"},
         {local},
         true,
         false},
        {"exploratory, local suite", "exploratory", 3, true, false, false, false, {}, {local}, true, true},
        {"one stack",
         "exploratory",
         3,
         false,
         true,
         false,
         false,
         {"at_least_two_stacks_required"},
         {none},
         false,
         false},
        {"unavailable stack",
         "exploratory",
         3,
         false,
         false,
         true,
         false,
         {"selected_stack_unavailable"},
         {none},
         false,
         false},
        {"routing incomplete",
         "exploratory",
         3,
         false,
         false,
         false,
         true,
         {"capability_routing_incomplete"},
         {none},
         false,
         false},
        {"all at once",
         "scientific",
         1,
         true,
         true,
         true,
         true,
         {"capability_routing_incomplete", "at_least_two_stacks_required", "selected_stack_unavailable",
          "hidden_suite_not_isolated", "three_seeds_required_for_scientific_claim"},
         {local},
         false,
         false},
    };
    const json plan = tw::workstack();
    // One receipt serves the whole table, since the compile only reads it.
    const json receipt = receipt_of_sealed_suite();
    for (const ReadinessCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        json candidates = tw::default_candidates();
        if (c.unavailable_stack) candidates.erase(1);  // no Claude: "claude-solo" has no worker
        const json router =
            tw::router_result(plan, candidates, c.routing_incomplete ? "proposal_partial" : "proposal_complete");
        // The single stack is claude-solo and not codex-solo, so that the last row, which also
        // takes Claude away, has one stack and that one unavailable.
        const json stacks = c.one_stack ? json::array({"claude-solo"}) : json::array({"codex-solo", "claude-solo"});
        const json result =
            compiled(request_for(plan, router,
                                 {{"claim_level", c.claim}, {"seed_count", c.seeds}, {"candidate_stacks", stacks}}),
                     c.local_suite ? &receipt : nullptr);
        const json& readiness = result["experiment"]["readiness"];
        EXPECT_EQ(readiness["blockers"], json(c.blockers));
        EXPECT_EQ(readiness["warnings"], json(c.warnings));
        EXPECT_EQ(readiness["protocol_ready"], c.protocol_ready);
        EXPECT_EQ(readiness["exploratory_ready"], c.protocol_ready);
        // False in each row, even for a scientific claim with three seeds and a local suite,
        // because such a suite is not isolated from the worker.
        EXPECT_EQ(readiness["scientific_ready"], false);
        EXPECT_EQ(readiness["selected_claim_ready"], c.selected_claim_ready);
    }
    // A workstack that is not ready blocks too, before everything else.
    const json blocked = tw::workstack(false);
    // The router result carries a status of its own for a blocked workstack. It is not a complete
    // proposal either, hence the second blocker after the workstack's.
    const json result =
        compiled(request_for(blocked, tw::router_result(blocked, tw::default_candidates(), "workstack_blocked")));
    EXPECT_EQ(result["experiment"]["readiness"]["blockers"],
              json::array({"workstack_not_ready", "capability_routing_incomplete"}));
    EXPECT_EQ(result["experiment"]["workstack_ref"]["ready"], false);
}

// ---- The hidden-suite block ----

TEST(HiddenSuiteBlock, ReceiptOfALocallySealedSuite) {
    const json receipt = receipt_of_sealed_suite(5);
    const json benchmark = *core::parse_json_strict(dezize_dara_benchmark_json());
    // The block takes its identifiers and digests from the receipt, and the four false flags state
    // plainly what a local suite does not give. No seed value appears in it, just their number.
    auto block = hidden_suite_reference_block(benchmark, &receipt);
    ASSERT_TRUE(block.has_value()) << block.error();
    EXPECT_EQ(*block, (json{{"status", "locally_sealed"},
                            {"suite_id", receipt["suite_id"]},
                            {"hidden_seeds_total", 5},
                            {"checks_total", 5},
                            {"digest", receipt["suite_digest"]},
                            {"receipt_digest", receipt["integrity"]["digest"]},
                            {"contents_embedded", false},
                            {"encrypted_at_rest", false},
                            {"worker_access_blocked", false},
                            {"evaluator_isolated", false}}));

    // In the compile: the protocol carries it, and the identity its digest.
    const json plan = tw::workstack();
    const json router = tw::router_result(plan);
    // Compiled twice with the same receipt to show that the suite brings nothing variable into the
    // protocol digest or the id.
    const json first = compiled(request_for(plan, router), &receipt);
    const json second = compiled(request_for(plan, router), &receipt);
    EXPECT_EQ(first["experiment"]["protocol"]["hidden_suite"], *block);
    EXPECT_EQ(first["experiment"]["protocol_digest"], second["experiment"]["protocol_digest"]);
    EXPECT_EQ(first["experiment"]["experiment_id"], second["experiment"]["experiment_id"]);
    const json unsealed = compiled(request_for(plan, router));
    // The identity holds the suite's digest here and a null without a suite, so sealing a suite
    // starts a new experiment instead of changing an old one.
    EXPECT_NE(first["experiment"]["experiment_id"], unsealed["experiment"]["experiment_id"]);

    // A receipt that fails its check fails the compile with its message.
    json returned = receipt;
    // The receipt is changed without a new seal, yet the refusal names its content: the receipt's
    // rules are checked before its digest.
    returned["privacy"]["hidden_seeds_returned"] = true;
    EXPECT_EQ(test::refusal_of(compile(request_for(plan, router), &returned)), "Recu Hidden Suite non conforme.");
    json partial = receipt;
    // Cuts the list down to one blocker. A receipt has to state the full list, so that a suite
    // cannot look closer to ready than it is.
    partial["readiness"]["blockers"] = json::array({"worker_sandbox_not_implemented"});
    EXPECT_EQ(test::refusal_of(compile(request_for(plan, router), &partial)),
              "Blocages du recu Hidden Suite incomplets.");
}

}  // namespace
}  // namespace korvanta::agent_bench
