/*
 * Feeds documents built by several producers through append_evidence_source and
 * build_evidence_entry, and checks the resulting entry or the exact French refusal. Two
 * table-driven tests append one document after another to a single ledger, so later rows meet a
 * ledger that already holds the earlier ones, and each ends by repeating a decision the loop has
 * recorded. The other tests need little or no ledger: they build entries directly, compare
 * refusals with the producer's own validator, or call the shared check functions. Helpers in the
 * unnamed namespace build the sources that take more than one fixture call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_candidate_result.hpp"
#include "agent_bench/trialworks_finish_review.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "agent_bench/trialworks_stack_compass.hpp"
#include "agent_bench/trialworks_stack_scoreboard.hpp"
#include "agent_policy/board_mapping.hpp"
#include "agent_policy/board_observer.hpp"
#include "ledger/evidence_append.hpp"
#include "ledger/evidence_entry.hpp"
#include "core/sandbox.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_proofs.hpp"
#include "support/trialworks_fixtures.hpp"
#include "support/trialworks_stack_attempts.hpp"
#include "support/workstack_arena_receipt.hpp"
#include "workstacks/workstack_composer.hpp"
#include "workstacks/workstack_review.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::ledger {
namespace {

using nlohmann::json;
namespace tw = test::trialworks;
namespace stack = test::stack_attempts;

// Records a decision that rejects the run of `receipt`. Two calls on the same receipt differ only
// in `at`, which gives the test below a second, later review of one run. value() throws when the
// recorder refuses, so a bad fixture stops the test here and not at a later comparison.
json review_of(const json& receipt, core::u128 at) {
    const json acks = {{"receipt_metrics_reviewed", true},
                       {"limitations_reviewed", true},
                       {"no_visual_artifact_claimed", true},
                       {"no_delivery_or_winner_authorized", true}};
    // The request is filled by position, so the values must stay in the order of its members. The
    // decision and the reason are both plain strings and would still compile if swapped.
    return workstacks::record_human_review_at({std::string(workstacks::kHumanReviewRequestSchema), receipt,
                                               "reject_run", "signed_public_receipt_rejected", acks},
                                              at)
        .value();
}

// Producers' documents, from the producers' own fixtures, appended one after
// the other: each entry passes the ledger's policy for its type.
TEST(LedgerSources, ProducersDocumentsBecomeEntries) {
    // One workstack, one plan and one arena receipt feed several rows, so related documents agree
    // with each other: the router result comes from this workstack, the review from this receipt,
    // the run and both failures from this plan.
    const json workstack = tw::workstack();
    const json plan = stack::plan_of("local");
    const json arena = test::arena::sealed_receipt();
    // Each row names an event type, its source, a path inside the finished entry and the value
    // expected there. `expected` is json so that a row can hold text, a number or null. The two
    // api_cost_eur rows rely on this: null and 0 are different JSON values, so an entry that
    // turned null into 0 would fail.
    const struct {
        const char* type;
        json source;
        const char* pointer;
        json expected;
    } cases[] = {
        {"workstack_compiled", workstack, "/workstack_id", tw::kWorkstackId},
        {"capability_routing_proposed", tw::router_result(workstack), "/evidence/claims/candidates_total",
         tw::default_candidates().size()},
        {"workstack_arena_codex_pilot_verified", arena, "/execution/api_cost_eur", nullptr},
        {"workstack_human_review_recorded", review_of(arena, 1783000090000),
         "/evidence/claims/source_arena_integrity_sha256", arena["integrity"]["digest"]},
        {"trialworks_reference_pilot_verified", test::arena::reference_pilot(), "/execution/api_cost_eur", 0},
        {"trialworks_stack_run_verified", stack::run_result(plan), "/evidence/claims/lane", "local"},
        {"trialworks_stack_failure_recorded", stack::failure_receipt(plan, true), "/evidence/proof_level",
         "bounded_conclusive_artifact_failure"},
        {"trialworks_stack_failure_recorded", stack::failure_receipt(plan, false), "/evidence/proof_level",
         "bounded_inconclusive_evaluation_failure"},
    };
    // All rows share this ledger. The failure type appears twice, with a conclusive and an
    // inconclusive receipt, so the ledger must accept two entries of one type when their sources
    // differ.
    json doc = new_evidence_ledger(1);
    for (const auto& c : cases) {
        auto out = append_evidence_source(doc, c.type, c.source, 10);
        // The loop stops on a refusal because back() below is this row's entry only after a
        // successful append; on an empty array back() would be undefined.
        ASSERT_TRUE(out.has_value()) << c.type << ": " << out.error();
        // This reference points into the ledger's array, which the next append may reallocate, so
        // it must not be kept beyond its own pass of the loop.
        const json& entry = doc["entries"].back();
        EXPECT_EQ(entry["event_type"], c.type);
        // `entry` is const, so this lookup cannot create a missing key. The library guards that
        // case with an assertion, not an exception, so a row's pointer has to name a path that the
        // entry has.
        EXPECT_EQ(entry[json::json_pointer(c.pointer)], c.expected) << c.type;
    }
    // A second decision on the same arena run, made later, is refused.
    EXPECT_EQ(test::refusal_of(
                  append_evidence_source(doc, "workstack_human_review_recorded", review_of(arena, 1783000099000), 11)),
              "Une decision humaine existe deja pour ce run Vodavarur Arena.");
}

// A local-model candidate's result as the candidate runner builds and seals
// it for one generation that passed the visible and the hidden checks.
json candidate_result() {
    // The facts below take the suite by pointer, so it must outlive them; a static object does.
    // Its suite_digest of 64 'b' is the same value that is passed first to the holdout proof, and
    // the two need to change together.
    static const agent_bench::HiddenSuiteMaterial suite{.suite_id = "hs-0123456789abcdef01234567",
                                                        .suite_digest = std::string(64, 'b'),
                                                        .receipt_digest = std::string(64, 'e'),
                                                        .hidden_seeds = {918'273'645'501, 22, 33, 44},
                                                        .private_checks_total = 5};
    // 32 + 32 characters make the 64 hex digits of a SHA-256. The same string becomes the
    // submission digest and goes into the browser and holdout proofs, which ties all three to one
    // submission.
    const std::string submission = std::string(32, 'a') + std::string(32, '5');
    agent_bench::CandidateResultFacts f;
    f.run_id = "two-0123456789abcdef01234567";
    // Environment and backend come from the platform constants, so the result names the sandbox of
    // the platform the test is built for, not a fixed one.
    f.host_environment = std::string(core::kSandboxPlatform.host_environment);
    f.selected_backend = std::string(core::kSandboxPlatform.backend_id);
    // Each digest in these facts repeats its own digit, so two fields mixed up by a later edit
    // would show in the document instead of passing unnoticed.
    f.workspace = agent_bench::PreparedPilotWorkspace{.batch_id = "twsb-00112233445566778899aabb",
                                                      .experiment_digest = std::string(64, '1'),
                                                      .protocol_digest = std::string(64, '2'),
                                                      .stack_key = "ollama-local",
                                                      .public_seed = 17011};
    f.pilot_id = json("twp-aabbccddeeff001122334455");
    f.pilot_integrity_digest = std::string(64, '3');
    f.hidden_suite = &suite;
    // candidate_id is made of the other values, joined by colons: "local-model", then the
    // environment "ollama_wsl", then the model_ref "qwen3:8b", whose own colon stays. Keep it in
    // step when the model or the environment changes.
    f.worker = agent_bench::OllamaCandidateWorker{.candidate_id = "local-model:ollama_wsl:qwen3:8b",
                                                  .model_ref = "qwen3:8b",
                                                  .runtime = "wsl",
                                                  .environment = "ollama_wsl"};
    f.consent = test::trialworks_proofs::candidate_consent();
    // The facts below stay inside this budget: a generation of 41'250 ms is about 41 s of the 300
    // allowed, and the submission's 23'410 bytes are far below 524288.
    f.budget =
        json{{"max_duration_seconds", 300}, {"max_attempts", 1}, {"max_api_cost_eur", 0}, {"max_output_bytes", 524288}};
    // The durations nest: 39'800 ms of evaluation fit in 41'100 ms in total, which fit in the
    // 41'250 ms measured around the generation.
    f.generation = agent_bench::CandidateGenerationFacts{.duration_ms = 41'250,
                                                         .prompt_sha256 = std::string(64, '4'),
                                                         .response = "{\"index_html\":\"ok\"}",
                                                         .prompt_eval_count = 1830,
                                                         .eval_count = 6021,
                                                         .eval_duration_ms = 39'800,
                                                         .total_duration_ms = 41'100};
    f.submission_digest = submission;
    f.submission_bytes_total = 23'410;
    f.static_duration_ms = 870;
    f.browser_proof = test::trialworks_proofs::passing_browser_proof(submission);
    f.holdout_proof =
        test::trialworks_proofs::passing_holdout_proof(std::string(64, 'b'), std::string(64, 'd'), submission);
    json document = agent_bench::build_candidate_result(f);
    // Sealing changes the document in place, so it has to come after the last edit. EXPECT is used
    // because the ASSERT macros return without a value and cannot stand in a function that returns
    // json.
    EXPECT_TRUE(agent_bench::seal_candidate_result(document).has_value());
    return document;
}

// The producers' own compilers and recorders, fed their own fixtures: an
// experiment, a real bubblewrap isolation probe, a local-model candidate's
// result, a scoreboard of two accepted runs, its compass and an owner's
// finish review of one run become entries of their type.
TEST(LedgerSources, CompiledAndRecordedDocumentsBecomeEntries) {
    const json workstack = tw::workstack();
    // The routing result is computed from the same workstack that the request carries, so the two
    // parts of the request describe one thing.
    const json request = {{"schema", "korvanta.trialworks_compile_request.v1"},
                          {"benchmark_id", "dezize-dara-v1"},
                          {"workstack", workstack},
                          {"capability_routing", tw::router_result(workstack)}};
    const auto compile = agent_bench::compile_trialworks_experiment_with(
        std::nullopt, agent_bench::read_compile_request(request).value(), 1783000010000);
    // Each producer's answer is asserted before it is dereferenced, since reading the value of a
    // failed result is undefined. The message then shows the producer's own error.
    ASSERT_TRUE(compile.has_value()) << compile.error();
    const json experiment = json(agent_bench::to_json(*compile));

    // The probe runs on the host in a folder of its own, so its document can differ from one
    // machine to the next. Its row therefore compares against the digest of the document itself,
    // not a constant.
    test::TempDir data;
    const auto probe =
        agent_bench::probe_isolation_in(data.path(), {std::string(agent_bench::kIsolationRequestSchema), std::nullopt});
    ASSERT_TRUE(probe.has_value()) << probe.error();
    // Written as text and read back, so the source is a plain json value built from the text
    // alone.
    const json isolation = json::parse(agent_bench::to_json(*probe).dump());

    const json plan = stack::plan_of("local");
    // Both runs follow the same plan and differ by run_id, which gives the scoreboard two distinct
    // runs. The first one is used again below as the subject of the finish review.
    const std::vector<json> runs = {stack::run_result(plan, {.run_id = stack::run_id(1)}),
                                    stack::run_result(plan, {.run_id = stack::run_id(2)})};
    // Times rise with the chain: the scoreboard is compiled 1000 after the runs' reference time,
    // the compass made from it at 2000 and the review at 3000, so no document is older than its
    // input.
    const auto scoreboard = agent_bench::compile_stack_scoreboard_at(runs, stack::kRecordedAt + 1000);
    ASSERT_TRUE(scoreboard.has_value()) << scoreboard.error();
    const auto compass = agent_bench::compile_trialworks_stack_compass_at(
        {std::string(agent_bench::kStackCompassRequestSchema), *scoreboard}, stack::kRecordedAt + 2000);
    ASSERT_TRUE(compass.has_value()) << compass.error();

    json rubric = json::object();
    // Looping over the producer's axes gives each of them a score, so an axis added there needs no
    // change here.
    for (const auto& axis : agent_bench::kFinishAxes) rubric[std::string(axis)] = 4;
    const json review_request = {{"schema", agent_bench::kFinishReviewRequestSchema},
                                 {"run_result", runs[0]},
                                 {"rubric", rubric},
                                 {"acknowledgements",
                                  {{"artifact_opened_by_owner", true},
                                   {"desktop_view_checked", true},
                                   {"mobile_view_checked", true},
                                   {"subjective_non_blind_review_understood", true},
                                   {"objective_score_unchanged", true}}}};
    const auto review = agent_bench::record_finish_review(
        agent_bench::read_finish_review_request(review_request).value(), stack::kRecordedAt + 3000);
    ASSERT_TRUE(review.has_value()) << review.error();

    // Digests are read from the sources at run time because they follow from the content. The
    // finish review is the exception to watch: its row expects the digest of the reviewed run,
    // runs[0], and not the digest of the review.
    const struct {
        const char* type;
        json source;
        const char* pointer;
        json expected;
    } cases[] = {
        {"trialworks_experiment_compiled", experiment, "/workstack_id", tw::kWorkstackId},
        {"trialworks_ollama_candidate_verified", candidate_result(), "/evidence/proof_level",
         "isolated_visible_and_hidden_holdout_candidate"},
        {"trialworks_isolation_probed", isolation, "/evidence/source_integrity_sha256",
         isolation["integrity"]["digest"]},
        {"trialworks_stack_scoreboard_compiled", *scoreboard, "/evidence/source_integrity_sha256",
         (*scoreboard)["integrity"]["digest"]},
        {"trialworks_stack_compass_compiled", *compass, "/evidence/source_integrity_sha256",
         (*compass)["integrity"]["digest"]},
        {"trialworks_stack_finish_review_recorded", *review, "/evidence/claims/source_run_integrity_sha256",
         runs[0]["integrity"]["digest"]},
    };
    json doc = new_evidence_ledger(1);
    for (const auto& c : cases) {
        auto out = append_evidence_source(doc, c.type, c.source, 10);
        ASSERT_TRUE(out.has_value()) << c.type << ": " << out.error();
        const json& entry = doc["entries"].back();
        EXPECT_EQ(entry["event_type"], c.type);
        EXPECT_EQ(entry[json::json_pointer(c.pointer)], c.expected) << c.type;
        // The producer's own refusal of an altered copy comes back unchanged.
        json altered = c.source;
        // The replacement still has 64 hex digits, so a check of the form alone would let it pass.
        // build_evidence_entry is given no ledger, so the refusal cannot come from the entry
        // appended just above.
        altered["integrity"]["digest"] = std::string(64, '0');
        EXPECT_FALSE(build_evidence_entry(c.type, altered).has_value()) << c.type;
    }
    // One finish review per run.
    EXPECT_EQ(test::refusal_of(append_evidence_source(doc, "trialworks_stack_finish_review_recorded", *review, 11)),
              "Une revue de finition existe deja pour ce run TrialWorks.");
}

// The expected text is taken from the producer's validator at run time, not copied, so the test
// still holds when a producer rewords its message. The last case has a fixed text because that
// refusal is the ledger's own: an array stands where an observation object belongs.
TEST(LedgerSources, AProducersRefusalComesBackUnchanged) {
    json workstack = tw::workstack();
    workstack["status"] = "ready";
    const std::string refusal = test::refusal_of(workstacks::validate_workstack_document(workstack));
    EXPECT_EQ(test::refusal_of(build_evidence_entry("workstack_compiled", workstack)), refusal);
    json pilot = test::arena::reference_pilot();
    pilot["pilot_id"] = "changed";
    EXPECT_EQ(test::refusal_of(build_evidence_entry("trialworks_reference_pilot_verified", pilot)),
              test::refusal_of(agent_bench::validate_reference_pilot_result(pilot)));
    EXPECT_EQ(test::refusal_of(build_evidence_entry("board_observed", json::array())),
              "Preuve Board Observer non conforme.");
}

// A board observation as the observer answers it for a board of one list.
json observation(const std::string& digest) {
    // The board id "42" in the response is also the id asked for below. json::array makes the
    // one-element list an array whatever the braces inside it look like.
    const json response = {
        {"item", {{"id", "42"}, {"name", "Sprint"}}},
        {"included", {{"lists", json::array({{{"id", "l1"}, {"name", "A faire"}, {"position", 1}}})}}}};
    agent_policy::ObservePlankaBoardResult result;
    // The digest is handed in and not computed from the response. That lets the tests below pass a
    // malformed one through the observer and see it refused by the ledger.
    result.snapshot =
        agent_policy::observe_planka_board_body(response, "42", "https://planka.example", digest, 1000).value();
    return json(agent_policy::board_observer_result_json(result));
}

// Upper-case digits are accepted and kept as given: the entry holds the same 64 'A', not a
// lower-case copy.
TEST(LedgerSources, BoardObservations) {
    const std::string digest(64, 'A');
    auto projection = build_evidence_entry("board_observed", observation(digest));
    ASSERT_TRUE(projection.has_value()) << projection.error();
    EXPECT_EQ((*projection)["source_integrity_sha256"], digest);
    EXPECT_EQ((*projection)["proof_level"], "remote_response_digest");
    // An observation runs nothing, so its entry has no execution section, unlike the arena entries
    // above.
    EXPECT_FALSE(projection->contains("execution"));
    json doc = new_evidence_ledger(1);
    ASSERT_TRUE(append_evidence_source(doc, "board_observed", observation(digest), 2).has_value());
    json text_flag = observation(digest);
    // The text "true" is not taken for the boolean true.
    text_flag["read_only"] = "true";
    EXPECT_EQ(test::refusal_of(build_evidence_entry("board_observed", text_flag)),
              "Preuve Board Observer non conforme.");
    // 63 + 1 characters give the right length, but 'g' is not a hex digit, so the content is what
    // gets refused. A digest that is missing has a message of its own, checked next.
    EXPECT_EQ(test::refusal_of(build_evidence_entry("board_observed", observation(std::string(63, 'a') + "g"))),
              "Empreinte de reponse Board Observer invalide.");
    json no_digest = observation(digest);
    no_digest["snapshot"]["evidence"].erase("source_response_sha256");
    EXPECT_EQ(test::refusal_of(build_evidence_entry("board_observed", no_digest)),
              "Empreinte de reponse Board Observer absente.");
}

// Pins the edges of the helpers that the entry policies share: trimming, lengths, letter case and
// values of the wrong type.
TEST(LedgerSources, SharedChecks) {
    // Spaces around the id are trimmed from the returned value. The prefix alone is enough, as the
    // next line shows.
    EXPECT_EQ(check_evidence_workstack_id(json{{"id", "  ws-a_1  "}}, "/id").value(), "ws-a_1");
    EXPECT_TRUE(check_evidence_workstack_id(json{{"id", "ws-"}}, "/id").has_value());
    // Wrong case, no hyphen, too long and not a string all give one message. The length limit is
    // 128 with the prefix: 3 + 126 = 129 is refused here, 3 + 125 = 128 is accepted below.
    for (const json& bad : {json("WS-abc"), json("wsabc"), json("ws-" + std::string(126, 'a')), json(7)}) {
        EXPECT_EQ(test::refusal_of(check_evidence_workstack_id(json{{"id", bad}}, "/id")),
                  "Identifiant Vodavarur invalide pour Evidence Ledger.");
    }
    EXPECT_TRUE(check_evidence_workstack_id(json{{"id", "ws-" + std::string(125, 'a')}}, "/id").has_value());
    EXPECT_EQ(check_evidence_candidate_id(" ollama:qwen3/0.6b ").value(), "ollama:qwen3/0.6b");
    EXPECT_TRUE(check_evidence_candidate_id(std::string(320, 'a')).has_value());
    // A leading slash, a doubled slash, two dots in a row and an empty id are refused. 321
    // characters are one more than the longest accepted id above.
    for (const std::string& bad :
         {std::string("/x"), std::string("a//b"), std::string("a..b"), std::string(), std::string(321, 'a')}) {
        EXPECT_FALSE(check_evidence_candidate_id(bad).has_value()) << bad;
    }
    // 3 + 61 = 64 characters is the longest experiment id; 62 after the prefix is refused. Unlike
    // the workstack check, this one does not trim, so a leading space fails.
    EXPECT_TRUE(is_trialworks_experiment_id("tw-" + std::string(61, 'a')));
    EXPECT_FALSE(is_trialworks_experiment_id(" tw-a"));
    EXPECT_FALSE(is_trialworks_experiment_id("tw-" + std::string(62, 'a')));
    // Values are compared with their case, and the label passed last opens the message.
    EXPECT_EQ(test::refusal_of(check_evidence_enum(json{{"s", "Blocked"}}, "/s", {"blocked"}, "Statut Vodavarur")),
              "Statut Vodavarur invalide pour Evidence Ledger.");
    const json lenses = {
        {"lenses",
         {{"fastest_wall_clock", {{"arrangements", {{{"plan_digest", "p1"}}, 3, {{"x", 1}}, {{"plan_digest", 2}}}}}}}}};
    // Of the four arrangements, the number 3 and the object without a plan_digest are skipped. The
    // others are kept in order and with their type, so the digest 2 stays a number.
    EXPECT_EQ(collect_lens_plan_digests(lenses, "fastest_wall_clock"), (json{"p1", 2}));
    // A lens that is absent gives an empty array, not null, so callers can loop over the result.
    EXPECT_EQ(collect_lens_plan_digests(lenses, "highest_autonomy"), json::array());
}

}  // namespace
}  // namespace korvanta::ledger
