/*
 * Builds a candidate result from fixed facts, seals it with a digest, then changes it row by row
 * and checks the sentence the validator answers. facts() feeds build_candidate_result,
 * sealed_result() adds the integrity block, and the rows work on copies of that document. As the
 * validator stops at its first refusal, the rows also pin the order of its rules, with the digest
 * last. The last two tests call the rules for consent, budget and model reference directly.
 */
#include "agent_bench/trialworks_candidate_result.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/sandbox.hpp"
#include "support/expect_answer.hpp"
#include "support/trialworks_proofs.hpp"

namespace korvanta::agent_bench::candidate_result_test {
namespace {

using nlohmann::json;
namespace cm = candidate_result_msg;

// 64 hexadecimal characters that include letters: the rows that write a digest in capitals need a
// text that capitals change.
const std::string kSubmission = std::string(32, 'a') + std::string(32, '5');
const std::string kSuiteDigest = std::string(64, 'b');
// Long enough not to turn up in the document by chance, since a test searches the whole text for
// it; 22 or 33 would be found inside digests or counters.
constexpr std::uint64_t kPrivateSeed = 918'273'645'501;
// A model answer with one character of two, three and four bytes.
const std::string kResponse = "{\"index_html\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}";

constexpr auto upper = test::trialworks_proofs::upper_ascii;

// The id, the digest, the four seeds and the five checks must agree with what holdout_proof()
// states: the validator compares the suite reference with the proof, and rows below change one
// side only.
HiddenSuiteMaterial suite() {
    return HiddenSuiteMaterial{
        .suite_id = "hs-0123456789abcdef01234567",
        .suite_digest = kSuiteDigest,
        .receipt_digest = std::string(64, 'e'),
        .hidden_seeds = {kPrivateSeed, 22, 33, 44},
        .private_checks_total = 5,
    };
}

json consent() { return test::trialworks_proofs::candidate_consent(); }

// The values matter to the rows: 300 s allow a generation of up to 305,000 ms, the cost must be
// the integer 0 and not 0.0, and the output size is accepted at 524,288 only, 524,287 being
// refused.
json budget() {
    return json{
        {"max_duration_seconds", 300}, {"max_attempts", 1}, {"max_api_cost_eur", 0}, {"max_output_bytes", 524288}};
}

// What a passing visible evaluation answers for kSubmission.
json browser_proof() { return test::trialworks_proofs::passing_browser_proof(kSubmission); }

// What a passing holdout answers for kSubmission on suite().
json holdout_proof() {
    // The suite digest and the submission digest are those facts() puts elsewhere in the document.
    // With others the proof would contradict the rest, and the unchanged document would be
    // refused.
    return test::trialworks_proofs::passing_holdout_proof(kSuiteDigest, std::string(64, 'd'), kSubmission);
}

// facts() hands out the address of this object, so it has to outlive the call; a local of facts()
// would leave a dangling pointer. It stands after kSuiteDigest because objects of one source file
// are initialized in the order of their definitions, and suite() copies that digest.
const HiddenSuiteMaterial kSuite = suite();

// A complete and coherent set of facts: the document built from it passes once sealed, so a
// refusal in a row comes from that row's change.
CandidateResultFacts facts() {
    CandidateResultFacts f;
    // The prefixes count: `two-` for the run, `twsb-` for the batch, `twp-` for the pilot and
    // `hs-` for the suite. Rows below put one in the place of another and expect a refusal.
    f.run_id = "two-0123456789abcdef01234567";
    // Host and backend come from the platform of the build, because the validator accepts them
    // only as a matching pair.
    f.host_environment = std::string(core::kSandboxPlatform.host_environment);
    f.selected_backend = std::string(core::kSandboxPlatform.backend_id);
    f.workspace = PreparedPilotWorkspace{.batch_id = "twsb-00112233445566778899aabb",
                                         .experiment_digest = std::string(64, '1'),
                                         .protocol_digest = std::string(64, '2'),
                                         .stack_key = "ollama-local",
                                         .public_seed = 17011};
    f.pilot_id = json("twp-aabbccddeeff001122334455");
    f.pilot_integrity_digest = std::string(64, '3');
    f.hidden_suite = &kSuite;
    // The id repeats the other fields: `local-model:`, then the environment, then the model
    // reference. The runtime has to match the environment too, so a change to one of them means
    // changing the others.
    f.worker = OllamaCandidateWorker{.candidate_id = "local-model:ollama_wsl:qwen3:8b",
                                     .model_ref = "qwen3:8b",
                                     .runtime = "wsl",
                                     .environment = "ollama_wsl"};
    f.consent = consent();
    f.budget = budget();
    // In kResponse the three characters beyond ASCII take 2 + 3 + 4 = 9 bytes. The document counts
    // characters, hence the byte size less 6 in the first test.
    f.generation = CandidateGenerationFacts{.duration_ms = 41'250,
                                            .prompt_sha256 = std::string(64, '4'),
                                            .response = kResponse,
                                            .prompt_eval_count = 1830,
                                            .eval_count = 6021,
                                            .eval_duration_ms = 39'800,
                                            .total_duration_ms = 41'100};
    f.submission_digest = kSubmission;
    // The total must lie between 1 and 524,288 bytes; rows below try 0 and 524,289.
    f.submission_bytes_total = 23'410;
    f.static_duration_ms = 870;
    // Both proofs are about kSubmission, the digest set above as the submission's own.
    f.browser_proof = browser_proof();
    f.holdout_proof = holdout_proof();
    return f;
}

// Sealing writes the integrity block into the document in place, so it comes after the building.
// EXPECT_TRUE is used because the ASSERT macros return without a value and do not compile in a
// function that returns one.
json sealed_result() {
    json document = build_candidate_result(facts());
    EXPECT_TRUE(seal_candidate_result(document).has_value());
    return document;
}

// Checks the values that the builder derives, and what must stay out of the text.
TEST(CandidateResult, TheBuiltDocumentIsSealedAndAccepted) {
    const json document = sealed_result();
    auto checked = validate_candidate_result(document);
    ASSERT_TRUE(checked.has_value()) << checked.error();

    // The digest is taken over the seed's decimal digits as text, not over its binary value.
    EXPECT_EQ(document["batch_ref"]["public_seed_sha256"], core::sha256_hex("17011"));
    // Characters, not bytes; the digest covers the bytes.
    EXPECT_EQ(document["generation"]["response_chars"], kResponse.size() - 6);
    // Taken over all the bytes of the answer, which itself is not kept in the document.
    EXPECT_EQ(document["generation"]["response_sha256"], core::sha256_hex(kResponse));
    EXPECT_EQ(document["readiness"]["blockers"],
              json({"peer_candidates_not_run", "local_energy_not_measured", "hidden_check_families_public_in_source",
                    "same_user_vault_isolation_not_enforced"}));
    EXPECT_EQ(document["consent"], consent());
    EXPECT_EQ(document["budget"], budget());
    EXPECT_EQ(document["hidden_suite_ref"]["hidden_seeds_total"], 4);
    // The type is checked apart because the JSON library holds 0 and 0.0 for equal, while the
    // validator refuses a cost of 0.0.
    EXPECT_TRUE(document["cost"]["api_cost_eur"].is_number_unsigned());
    // The digest covers the document without its integrity block, since it could not cover itself.
    // The lambda works on a copy, so the sealed document stays whole for the checks that follow.
    EXPECT_EQ(document["integrity"]["digest"], core::canonical_json_digest([&] {
                  json rest = document;
                  rest.erase("integrity");
                  return rest;
              }()));
    // Neither the answer, nor a private seed, nor the public seed itself.
    const std::string text = document.dump();
    EXPECT_EQ(text.find("index_html"), std::string::npos);
    EXPECT_EQ(text.find(std::to_string(kPrivateSeed)), std::string::npos);
    EXPECT_EQ(text.find("17011"), std::string::npos);

    // Written out and read back, as a reader of the stored text would get it: number types and
    // digest must survive the trip.
    json page_copy = json::parse(document.dump());
    EXPECT_TRUE(validate_candidate_result(page_copy).has_value());
    // Something other than an object cannot be sealed; it is refused and left as it was.
    json not_an_object = json::array();
    EXPECT_EQ(test::refusal_of(seal_candidate_result(not_an_object)), cm::kSealInvalid);
    EXPECT_EQ(not_an_object, json::array());
}

// Without reseal the digest is stale after a change. A row that still gets the sentence of another
// rule thus shows that this rule runs before the digest is compared. A row that expects acceptance
// after a change needs reseal, or it would end in kDigestMismatch as the last row does.
struct ResultCase {
    const char* name;
    std::function<void(json&)> mutate;
    std::string expected;  // empty: accepted
    bool reseal = false;   // seal again after the change (to reach the rule alone)
};

// Through a JSON pointer, operator[] creates a missing last member, so the same helper replaces a
// value or adds an unexpected one. The captures are copies because the function runs long after
// set() has returned.
std::function<void(json&)> set(const char* pointer, json value) {
    return [pointer, value](json& d) { d[json::json_pointer(pointer)] = value; };
}

// The empty pointer stands for the document itself, which is how a top-level member is removed.
std::function<void(json&)> erase(const char* pointer, const char* member) {
    return [pointer, member](json& d) { d[json::json_pointer(pointer)].erase(member); };
}

// One row per message, in the order the rules run; accepted edges are
// sealed again so that only the rule under test decides.
TEST(CandidateResult, EachRuleAnswersItsMessageInStepOrder) {
    // These sentences each cover several fields, so many rows share them; the name of the row
    // tells which field is meant.
    const std::string identity(cm::kIdentity), references(cm::kReferences), candidate(cm::kCandidate),
        generation(cm::kGeneration), readiness(cm::kReadiness);
    // The host that does not go with this build's backend: on its own it breaks the pair,
    // whichever platform the tests are built for.
    const std::string other_host = core::kSandboxPlatform.host_environment == "linux" ? "windows" : "linux";
    // The limits are tried on both sides. A run id may have 80 bytes: `two-` and 76 more pass, 77
    // more do not. Digests may be in capitals where only their form is judged, but not in the
    // gate's submission digest, which is compared as text. A wrong set of members gets a sentence
    // naming its block, and a block that is not an object gets another.
    const ResultCase cases[] = {
        {"as sealed", [](json&) {}, ""},
        {"not an object", [](json& d) { d = json::array(); }, "Objet resultat candidat Ollama absent."},
        {"a 22nd member", set("/notes", "x"), "Champs resultat candidat Ollama inattendus."},
        {"no integrity", erase("", "integrity"), "Champs resultat candidat Ollama inattendus."},

        {"schema v2", set("/schema", "korvanta.trialworks_ollama_candidate_result.v2"), identity},
        {"contract version", set("/contract_version", "2026-07-12"), identity},
        {"run id of the prefix alone", set("/run_id", "two-"), "", true},
        {"run id of 80 bytes", set("/run_id", "two-" + std::string(76, 'a')), "", true},
        {"run id of 81 bytes", set("/run_id", "two-" + std::string(77, 'a')), identity},
        {"run id with a dot", set("/run_id", "two-01.23"), identity},
        {"run id of the pilot", set("/run_id", "twp-0123"), identity},
        {"another track", set("/benchmark/track", "transport_and_isolation_pilot"), identity},
        {"benchmark not an object", set("/benchmark", "dezize-dara-v1"), identity},
        {"backend windows-native-none", set("/selected_backend", "windows-native-none"), identity},

        {"benchmark with a third member", set("/benchmark/version", 1), "Champs benchmark candidat inattendus."},
        {"batch as an array", set("/batch_ref", json::array()), "Objet batch candidat absent."},
        {"batch without its seed", erase("/batch_ref", "public_seed_sha256"), "Champs batch candidat inattendus."},
        {"pilot with a third member", set("/reference_pilot_ref/started", true),
         "Champs pilote de reference candidat inattendus."},
        {"suite as null", set("/hidden_suite_ref", nullptr), "Objet suite holdout candidate absent."},

        {"another stack", set("/batch_ref/stack_key", "codex-solo"), references},
        {"batch id of a pilot", set("/batch_ref/batch_id", "twp-0011"), references},
        {"experiment digest of 63", set("/batch_ref/experiment_digest", std::string(63, '1')), references},
        {"experiment digest in capitals", set("/batch_ref/experiment_digest", std::string(64, 'A')), "", true},
        {"seed digest not hex", set("/batch_ref/public_seed_sha256", std::string(64, 'g')), references},
        {"pilot id of a batch", set("/reference_pilot_ref/pilot_id", "twsb-0011"), references},
        {"pilot id null", set("/reference_pilot_ref/pilot_id", nullptr), references},
        {"pilot digest of 65", set("/reference_pilot_ref/integrity_digest", std::string(65, '3')), references},
        {"host macos", set("/host_environment", "macos"), references},
        {"host of the other pair",
         [&](json& d) { d["host_environment"] = other_host; }, references},
        {"the windows pair",
         [](json& d) {
             // Changed together, host and backend form an accepted pair on any build; the row
             // above changes the host alone and is refused.
             d["host_environment"] = "windows";
             d["selected_backend"] = "wsl-bwrap";
         },
         "", true},
        {"suite id of a plan", set("/hidden_suite_ref/suite_id", "sp-0123"), references},
        {"receipt digest of 63", set("/hidden_suite_ref/receipt_digest", std::string(63, 'e')), references},
        {"2 hidden seeds", set("/hidden_suite_ref/hidden_seeds_total", 2), references},
        {"17 hidden seeds", set("/hidden_suite_ref/hidden_seeds_total", 17), references},
        {"4.0 hidden seeds", set("/hidden_suite_ref/hidden_seeds_total", 4.0), references},
        {"6 private checks", set("/hidden_suite_ref/private_checks_total", 6), references},
        {"contents returned", set("/hidden_suite_ref/contents_returned", true), references},

        {"candidate with an eighth member", set("/candidate/label", "Qwen"), "Champs candidat Ollama inattendus."},
        {"another adapter", set("/candidate/adapter_kind", "ollama_local_hidden_browser_v2"), candidate},
        {"wsl runtime, native environment", set("/candidate/environment", "ollama_native"), candidate},
        {"runtime docker", set("/candidate/runtime", "docker"), candidate},
        {"native runtime, environment and id",
         [](json& d) {
             // The three fields move together, as each is checked against the others; the
             // environment alone is refused in a row above.
             d["candidate"]["runtime"] = "native";
             d["candidate"]["environment"] = "ollama_native";
             d["candidate"]["candidate_id"] = "local-model:ollama_native:qwen3:8b";
         },
         "", true},
        {"id one character off", set("/candidate/candidate_id", "local-model:ollama_wsl:qwen3:7b"), candidate},
        {"model ref with ..",
         [](json& d) {
             // The id is rebuilt from the new reference, so the refusal is due to the `..` and not
             // to an id that no longer matches.
             d["candidate"]["model_ref"] = "qwen3/../8b";
             d["candidate"]["candidate_id"] = "local-model:ollama_wsl:qwen3/../8b";
         },
         candidate},
        {"model not invoked", set("/candidate/model_invoked", false), candidate},
        {"cli agent invoked", set("/candidate/cli_agent_invoked", true), candidate},

        {"consent with a ninth member", set("/consent/remember", true), "Champs consentement candidat inattendus."},
        {"consent confirmed as text", set("/consent/confirmed", "true"), std::string(cm::kConsent)},
        {"budget of 601 s", set("/budget/max_duration_seconds", 601), std::string(cm::kDuration)},
        {"budget cost 0.0", set("/budget/max_api_cost_eur", 0.0), std::string(cm::kBudgetTooWide)},

        {"generation without a counter", erase("/generation", "eval_count"), "Champs generation Ollama inattendus."},
        {"duration at the bound", set("/generation/duration_ms", 305'000), "", true},
        {"duration one over", set("/generation/duration_ms", 305'001), generation},
        {"duration 0", set("/generation/duration_ms", 0), generation},
        {"bound of a 600 s budget",
         [](json& d) {
             // The bound is the budget plus 5 s, in milliseconds: (600 + 5) x 1000 = 605,000. With
             // the usual 300 s it is 305,000, so this duration passes only because the budget is
             // raised in the same row.
             d["budget"]["max_duration_seconds"] = 600;
             d["generation"]["duration_ms"] = 605'000;
         },
         "", true},
        {"two attempts", set("/generation/attempts", 2), generation},
        {"timed out", set("/generation/timed_out", true), generation},
        {"response of 524,288 characters", set("/generation/response_chars", 524'288), "", true},
        {"response of 524,289 characters", set("/generation/response_chars", 524'289), generation},
        {"prompt digest of 63", set("/generation/prompt_sha256", std::string(63, '4')), generation},
        {"raw response returned", set("/generation/raw_response_returned", true), generation},
        {"a counter as text", set("/generation/eval_count", "7"), generation},
        {"a counter written 6021.0", set("/generation/eval_count", 6021.0), generation},

        {"submission with a fifth file", set("/submission/files_total", 5), std::string(cm::kSubmission)},
        {"submission of 3 files", set("/submission/files_total", 3), std::string(cm::kSubmission)},
        {"submission of 0 bytes", set("/submission/bytes_total", 0), std::string(cm::kSubmission)},
        {"submission of 524,289 bytes", set("/submission/bytes_total", 524'289), std::string(cm::kSubmission)},
        {"submission not materialized", set("/submission/materialized", false), std::string(cm::kSubmission)},

        {"gate without its kind", erase("/evaluator", "kind"), "Champs evaluateur candidat inattendus."},
        {"gate of another digest", set("/evaluator/submission_digest", std::string(64, 'f')),
         std::string(cm::kEvaluator)},
        {"gate digest in capitals", set("/evaluator/submission_digest", upper(kSubmission)),
         std::string(cm::kEvaluator)},
        {"gate of 6 checks", set("/evaluator/visible_checks_passed", 6), std::string(cm::kEvaluator)},
        {"gate used the hidden suite", set("/evaluator/hidden_suite_used", true), std::string(cm::kEvaluator)},
        {"gate duration as text", set("/evaluator/duration_ms", "870"), std::string(cm::kEvaluator)},

        {"browser proof of 38 checks", set("/browser_evaluator/checks_passed", 38),
         std::string(browser_msg::kProofIncoherent)},
        {"browser proof of another submission",
         [](json& d) {
             // The gate is given the new digest too, otherwise its own rule would answer first.
             // The browser proof still names kSubmission and is then the first to disagree.
             const std::string other(64, 'c');
             d["submission"]["digest"] = other;
             d["evaluator"]["submission_digest"] = other;
         },
         std::string(browser_msg::kProofIncoherent)},
        {"holdout proof returns paths", set("/hidden_evaluator/paths_returned", true),
         std::string(holdout_msg::kProofIncoherent)},
        {"holdout proof absent", set("/hidden_evaluator", nullptr), std::string(holdout_msg::kProofAbsent)},

        {"holdout of another suite", set("/hidden_suite_ref/suite_id", "hs-ffff"), std::string(cm::kHoldoutReference)},
        {"holdout of another digest", set("/hidden_suite_ref/suite_digest", std::string(64, 'B')),
         std::string(cm::kHoldoutReference)},
        {"holdout of 5 seeds", set("/hidden_suite_ref/hidden_seeds_total", 5), std::string(cm::kHoldoutReference)},

        {"security with an 18th member", set("/security/sandboxed", true), "Champs securite candidate inattendus."},
        {"paths returned", set("/security/paths_returned", true), std::string(cm::kSecurityWidened)},
        {"credentials read as null", set("/security/credentials_read_by_korvanta", nullptr),
         std::string(cm::kSecurityWidened)},
        {"workspace not removed", set("/security/temporary_workspace_removed", false),
         std::string(cm::kSecurityMissing)},
        {"both: the widening first",
         [](json& d) {
             // The first change alone would give kSecurityMissing, as the row above shows; with a
             // widened right beside it, that one is told.
             d["security"]["temporary_workspace_removed"] = false;
             d["security"]["paths_returned"] = true;
         },
         std::string(cm::kSecurityWidened)},

        {"cost with a fifth member", set("/cost/currency", "EUR"), "Champs cout candidat inattendus."},
        {"cost 0.0", set("/cost/api_cost_eur", 0.0), std::string(cm::kCost)},
        {"energy 0", set("/cost/local_energy_wh", 0), std::string(cm::kCost)},
        {"api status", set("/cost/api_status", "incurred"), std::string(cm::kCost)},

        {"readiness without blockers", erase("/readiness", "blockers"), "Champs readiness candidate inattendus."},
        {"blockers null", set("/readiness/blockers", nullptr), std::string(cm::kBlockersMissing)},
        {"blockers as text", set("/readiness/blockers", "peer_candidates_not_run"), std::string(cm::kBlockersMissing)},
        {"blockers repeated",
         [](json& d) {
             // `b` refers to the array inside the document. The copy is needed because the JSON
             // library throws when an array is given iterators into itself to insert. The eight
             // entries hold four distinct names and pass: repeats do not count, nor do order and
             // values other than text, as the next row shows.
             json& b = d["readiness"]["blockers"];
             const json twice = b;
             b.insert(b.end(), twice.begin(), twice.end());
         },
         "", true},
        {"blockers in another order with other values",
         set("/readiness/blockers", {"same_user_vault_isolation_not_enforced", 7, "peer_candidates_not_run",
                                     nullptr, "hidden_check_families_public_in_source", "local_energy_not_measured"}),
         "", true},
        {"a fifth blocker", [](json& d) { d["readiness"]["blockers"].push_back("seeds_public"); }, readiness},
        {"a blocker missing", [](json& d) { d["readiness"]["blockers"].erase(1); }, readiness},
        {"no blockers", set("/readiness/blockers", json::array()), readiness},
        {"winner declared", set("/readiness/winner_declared", true), readiness},
        {"gameplay not verified", set("/readiness/gameplay_verified", false), readiness},

        {"integrity digest of 63", set("/integrity/digest", std::string(63, 'a')), std::string(cm::kDigestMissing)},
        {"integrity as text", set("/integrity", std::string(64, 'a')), std::string(cm::kDigestMissing)},
        {"integrity with a kind", set("/integrity/kind", "integrity_digest_not_signature"),
         "Champs integrite candidate inattendus."},
        {"integrity SHA-512", set("/integrity/algorithm", "SHA-512"), std::string(cm::kIntegrityContract)},
        {"integrity of another scope", set("/integrity/scope", "canonical_document"),
         std::string(cm::kIntegrityContract)},
        {"digest in capitals",
         [](json& d) { d["integrity"]["digest"] = upper(d["integrity"]["digest"].get<std::string>()); },
         std::string(cm::kDigestMismatch)},
        {"a counter changed", set("/generation/eval_count", 6022), std::string(cm::kDigestMismatch)},
    };
    // Built and sealed once; the rows work on copies, so no change leaks from one to the next.
    const json base = sealed_result();
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        json document = base;
        c.mutate(document);
        // Comes after the change, so that the new digest covers it.
        if (c.reseal) ASSERT_TRUE(seal_candidate_result(document).has_value());
        // Taken after the change and the sealing. The comparison at the end of the pass shows that
        // the validator leaves its argument alone, for instance that it does not rewrite capitals
        // or drop repeated blockers.
        const json before = document;
        auto checked = validate_candidate_result(document);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            // Stops the test if the document is accepted, as there would be no error to read on
            // the next line.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.expected);
        }
        EXPECT_EQ(document, before);
    }
}

// Calls the two block rules without a whole document around them, so neither the digest nor the
// other blocks play a part.
TEST(CandidateRequestRules, ConsentAndBudget) {
    struct Case {
        const char* name;
        const char* member;
        json value;  // null with an empty member: the block removed whole
        std::string expected;
    };
    const std::string consent_refused(cm::kConsent);
    // A member too many is told before the values are judged; any wrong value, whichever the
    // field, then gets the one consent sentence.
    const Case consent_cases[] = {
        {"as given", "", json(), ""},
        {"a ninth member", "remember", true, "Champs consentement candidat inattendus."},
        {"confirmed as text", "confirmed", "true", consent_refused},
        {"not confirmed", "confirmed", false, consent_refused},
        {"external network", "external_network_access", true, consent_refused},
        {"paid api", "paid_api_allowed", true, consent_refused},
        {"another scope", "scope", "ollama_local_hidden_holdout_candidate_v2", consent_refused},
        {"code execution refused", "generated_code_execution_allowed", false, consent_refused},
    };
    for (const Case& c : consent_cases) {
        SCOPED_TRACE(c.name);
        json block = consent();
        // An empty member name leaves the block as consent() gives it; otherwise the member is
        // replaced, or added when the block lacks it.
        if (*c.member != '\0') block[c.member] = c.value;
        auto checked = validate_candidate_consent(block);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            EXPECT_EQ(test::refusal_of(checked), c.expected);
        }
    }
    // A value that is not an object gets the sentence for an absent block.
    EXPECT_EQ(test::refusal_of(validate_candidate_consent(json::array())), "Objet consentement candidat absent.");

    const std::string duration(cm::kDuration), too_wide(cm::kBudgetTooWide);
    // Both ends of the range, 30 and 600 s, are accepted. The duration must be an integer: 300.0
    // and "300" are refused although their value lies in the range, with the same sentence as 29
    // or 601.
    const Case budget_cases[] = {
        {"30 s", "max_duration_seconds", 30, ""},
        {"600 s", "max_duration_seconds", 600, ""},
        {"29 s", "max_duration_seconds", 29, duration},
        {"601 s", "max_duration_seconds", 601, duration},
        {"-5 s", "max_duration_seconds", -5, duration},
        {"300.0 s", "max_duration_seconds", 300.0, duration},
        {"duration as text", "max_duration_seconds", "300", duration},
        {"two attempts", "max_attempts", 2, too_wide},
        {"cost 0.0", "max_api_cost_eur", 0.0, too_wide},
        {"524,287 output bytes", "max_output_bytes", 524'287, too_wide},
        {"a fifth member", "max_tokens", 8192, "Champs budget candidat inattendus."},
    };
    for (const Case& c : budget_cases) {
        SCOPED_TRACE(c.name);
        json block = budget();
        // One member of a valid budget is replaced; max_tokens does not exist in it and becomes
        // the fifth member.
        block[c.member] = c.value;
        auto checked = validate_candidate_budget(block);
        if (c.expected.empty()) {
            ASSERT_TRUE(checked.has_value()) << checked.error();
            // The rule returns the duration it has read, so a caller need not take it from the
            // JSON again; its count is in seconds.
            EXPECT_EQ(checked->count(), block["max_duration_seconds"].get<std::int64_t>());
        } else {
            EXPECT_EQ(test::refusal_of(checked), c.expected);
        }
    }
    // The duration is judged before the rest.
    json both = budget();
    // Either change alone would be refused, each with its own sentence, so the answer shows which
    // rule runs first.
    both["max_duration_seconds"] = 29;
    both["max_attempts"] = 2;
    EXPECT_EQ(test::refusal_of(validate_candidate_budget(both)), duration);
}

// The length limit is 180 characters. Slashes may separate parts but not stand first or twice in a
// row, and `..`, spaces, `@` and bytes beyond ASCII are refused.
TEST(CandidateRequestRules, ModelReference) {
    const std::pair<std::string, bool> cases[] = {
        {"qwen3:8b", true},
        {"library/qwen3:latest", true},
        {"hf.co/org/model_v1-q4", true},
        {std::string(180, 'm'), true},
        {std::string(181, 'm'), false},
        {"", false},
        {"/qwen3", false},
        {"qwen3/../8b", false},
        {"org//qwen3", false},
        {"qwen 3", false},
        {"qwen3@sha", false},
        {"qw\xc3\xa9n", false},
    };
    for (const auto& [ref, valid] : cases) {
        // The reference itself is the trace, so the row for the empty one shows an empty trace
        // when it fails.
        SCOPED_TRACE(ref);
        EXPECT_EQ(is_valid_model_ref(ref), valid);
    }
}

}  // namespace
}  // namespace korvanta::agent_bench::candidate_result_test
