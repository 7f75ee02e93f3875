/*
 * Exercises the evidence ledger from single entries up to competing processes. Some tests call
 * append_evidence_source on a document in memory with a chosen time; others go through
 * append_evidence_entry or record_local_action_evidence and look at the stored file. Entries are
 * chained by digest and numbered from 1, and a source already present under the same type is
 * answered as a duplicate instead of being added. The later tests cover threads, two processes, a
 * broken lock, the Parlavel commands, and the gate that lane receipts must pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contributions/parlavel_env.hpp"
#include "core/canonical_json.hpp"
#include "core/process_runner.hpp"
#include "ledger/evidence_append.hpp"
#include "ledger/evidence_entry.hpp"
#include "ledger_fixtures.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/store_busy.hpp"

namespace korvanta::ledger {
namespace {

using fixtures::lane_receipt;
using fixtures::read_bytes;
using nlohmann::json;

// Fills in the accepted schema, so a test about a wrong schema has to write the request out by
// hand.
AppendEvidenceRequest request(std::string event_type, json source) {
    return {std::string(kAppendRequestSchema), std::move(event_type), std::move(source)};
}

// GoogleTest builds a new fixture object for each test, so the tests do not share the folder
// member and can run in any order.
class LedgerAppend : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // refusal the caller gets a null json. The error is streamed into the macro, which evaluates
    // it only when the check fails.
    json append_ok(const std::string& type, const json& source) {
        auto out = append_evidence_entry(request(type, source));
        EXPECT_TRUE(out.has_value()) << out.error();
        return out ? *out : json();
    }
    // An unexpected success becomes the text "accepted", which differs from the messages expected
    // by the tests and so shows up plainly in the failure.
    std::string append_error(AppendEvidenceRequest r) {
        auto out = append_evidence_entry(r);
        return out ? std::string("accepted") : out.error();
    }
    fixtures::LedgerFolder folder;
};

TEST_F(LedgerAppend, FirstEntryTakesTheLedgerIdentityAndTheTime) {
    // Created at 5 but first appended to at 777. The checks below expect 777 for both document
    // times, so an empty ledger takes its creation time from its first entry.
    json doc = new_evidence_ledger(5);
    const json receipt = lane_receipt(true, 1);
    ASSERT_EQ(append_evidence_source(doc, "local_action_execution_recorded", receipt, 777).value(),
              AppendOutcome::appended);
    const json& e = doc["entries"][0];
    // Two digests are kept apart: this one covers the whole receipt in canonical form, while
    // source_integrity_sha256 is copied from the receipt's own seal.
    const std::string source_digest = core::canonical_json_digest(receipt);
    EXPECT_EQ(e["sequence"], 1);
    EXPECT_TRUE(e["previous_digest"].is_null());
    EXPECT_EQ(e["evidence"]["source_document_sha256"], source_digest);
    EXPECT_EQ(e["evidence"]["source_schema"], "korvanta.local_action_receipt.v0");
    EXPECT_EQ(e["evidence"]["source_integrity_sha256"], receipt["integrity"]["digest"]);
    EXPECT_EQ(e["actor"], (json{{"kind", "korvanta_component"}, {"id", "local_action_lane"}}));
    EXPECT_EQ(e["execution"], (json{{"started", true},
                                    {"latency_ms", 1234},
                                    {"api_cost_eur", 0},
                                    {"cost_status", "local_action_no_api_cost"}}));
    EXPECT_EQ(e["evidence"]["claims"]["target"], receipt["target"]);
    EXPECT_EQ(e["critique"], (json{{"status", "not_performed"}}));
    for (const char* key : {"created_at_ms", "updated_at_ms"}) EXPECT_EQ(doc[key], 777) << key;
    EXPECT_EQ(e["recorded_at_ms"], 777);
    EXPECT_EQ(doc["verification"],
              (json{{"chain_valid", true}, {"entries_verified", 1}, {"last_verified_at_ms", 777}}));
    // The head is the digest of the last entry, here also the first, whose previous_digest is
    // null.
    EXPECT_EQ(doc["head_digest"], e["integrity"]["digest"]);
    EXPECT_EQ(doc["ledger_id"].get<std::string>().size(), 31u);
}

// Ids, seals and chain recomputed outside the core, with Python's hashlib.
TEST_F(LedgerAppend, IdentifiersAgreeWithAnIndependentComputation) {
    // Three decisions followed by an execution, so the script sees both event types and links
    // between entries, not just a first entry.
    for (int i = 0; i < 3; ++i) append_ok("local_action_decision_recorded", lane_receipt(false, i));
    append_ok("local_action_execution_recorded", lane_receipt(true, 3));
    platform::ProcessCommand command;
    command.program = "python3";
    command.args = {std::string(KVH_SOURCE_DIR) + "/tests/fixtures/evidence_ledger_ids.py", folder.file().string()};
    auto run = core::run_child_process(command, std::chrono::seconds(30), "python3");
    ASSERT_TRUE(run) << run.error().message;
    // The exit code is the script's answer; its output is only shown when that is not 0.
    EXPECT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
}

TEST_F(LedgerAppend, RefusedAppendsLeaveTheFileAsItWas) {
    append_ok("local_action_decision_recorded", lane_receipt(false, 0));
    // One entry is saved first, so that "unchanged" means keeping real content and not merely the
    // absence of a file.
    const std::string before = read_bytes(folder.file());
    // Changed after sealing, so the digest no longer matches. Removing the flag below breaks the
    // seal too, but it is answered as non-conforming: the shape of the receipt is checked before
    // its digest.
    json unsealed = lane_receipt(false, 1);
    unsealed["request_id"] = "req-changed";
    json no_output_flag = lane_receipt(false, 2);
    no_output_flag["privacy"].erase("raw_model_output_stored");
    // The string alone already has the maximum size, so the JSON around it pushes the source over
    // the limit.
    json huge = {{"blob", std::string(kSourceMaxBytes, 'x')}};
    const json not_utf8 = {{"schema", "korvanta.local_action_receipt.v0"}, {"note", "\xff"}};
    // The order of the checks shows in the messages. An unknown type with a huge source is refused
    // for its size, so size comes before type.
    const struct {
        AppendEvidenceRequest request;
        std::string message;
    } cases[] = {
        {{"korvanta.evidence_append_request.v2", "local_action_decision_recorded", lane_receipt(false, 5)},
         "Contrat d'ajout Evidence Ledger invalide."},
        {request("Local_action_decision_recorded", lane_receipt(false, 5)), "Type de preuve Evidence Ledger inconnu."},
        {request("local_action_decision_recorded", huge), "Source Evidence Ledger trop volumineuse."},
        {request("no_such_type", huge), "Source Evidence Ledger trop volumineuse."},
        {request("local_action_decision_recorded", not_utf8),
         "Source Evidence Ledger non serialisable: texte non UTF-8"},
        {request("local_action_decision_recorded", unsealed), "Empreinte du recu Vovaz Action Lane incoherente."},
        {request("local_action_decision_recorded", no_output_flag), "Recu Vovaz Action Lane non conforme."},
        {request("parlavel_export_recorded", lane_receipt(false, 5)), "Schema du recu Parlavel invalide."},
        // A lane receipt under the name its started flag contradicts.
        {request("local_action_decision_recorded", lane_receipt(true, 6)),
         "Entree Evidence Ledger non conforme a la politique locale."},
        {request("local_action_execution_recorded", lane_receipt(false, 7)),
         "Entree Evidence Ledger non conforme a la politique locale."},
    };
    // The bytes are compared after each refusal and not once at the end, so a failure names the
    // case that changed the file.
    for (const auto& c : cases) {
        EXPECT_EQ(append_error(c.request), c.message);
        EXPECT_EQ(read_bytes(folder.file()), before) << c.message;
    }
    // Exactly the limit passes the size check (and reaches the builder).
    huge["blob"] = std::string(kSourceMaxBytes - json{{"blob", ""}}.dump().size(), 'x');
    // The empty wrapper {"blob":""} takes 11 bytes, so a string of the maximum minus 11 gives a
    // dump of exactly the maximum. The refusal is now about the type, which proves that the size
    // was accepted.
    EXPECT_EQ(append_error(request("no_such_type", huge)), "Type de preuve Evidence Ledger inconnu.");
    json doc = json::parse(before);
    // The trailing space is refused here because append_evidence_source takes the type as it is;
    // surrounding blanks are accepted only through append_evidence_entry.
    EXPECT_EQ(
        test::refusal_of(append_evidence_source(doc, "local_action_decision_recorded ", lane_receipt(false, 8), 1)),
        "Type de preuve Evidence Ledger inconnu.");
}

TEST_F(LedgerAppend, TrimmedTypesDuplicatesAndTheClear) {
    const json first = append_ok("  local_action_decision_recorded ", lane_receipt(false, 0));
    EXPECT_EQ(first["appended"], true);
    EXPECT_EQ(first["ledger"]["entries"][0]["event_type"], "local_action_decision_recorded");
    // Kept to show that a duplicate leaves the file byte for byte as it was, with no updated time.
    const std::string bytes = read_bytes(folder.file());
    // Members in another order: the same canonical source.
    const json again = append_ok("local_action_decision_recorded", json::parse(lane_receipt(false, 0).dump()));
    EXPECT_EQ(again["appended"], false);
    EXPECT_EQ(again["duplicate"], true);
    EXPECT_EQ(again["ledger"], first["ledger"]);
    EXPECT_EQ(read_bytes(folder.file()), bytes);

    auto cleared = clear_evidence_ledger();
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
    EXPECT_TRUE((*cleared)["entries"].empty());
    EXPECT_TRUE((*cleared)["ledger_id"].is_null());
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
    // Clearing again when the file is already gone still succeeds.
    EXPECT_TRUE(clear_evidence_ledger().has_value());
    // The receipt that was a duplicate before the clear is accepted again, at sequence 1 and under
    // a different ledger id.
    const json restarted = append_ok("local_action_decision_recorded", lane_receipt(false, 0));
    EXPECT_EQ(restarted["ledger"]["entries"][0]["sequence"], 1);
    EXPECT_NE(restarted["ledger"]["ledger_id"], first["ledger"]["ledger_id"]);
}

TEST_F(LedgerAppend, FiveHundredEntriesThenOnlyDuplicates) {
    // 499 entries leave room for exactly one more, which takes index 499 and sequence 500.
    json doc = fixtures::chained_ledger(499);
    ASSERT_TRUE(validate_evidence_ledger_contract(doc).has_value());
    ASSERT_EQ(append_evidence_source(doc, "local_action_decision_recorded", lane_receipt(false, 1), 9).value(),
              AppendOutcome::appended);
    EXPECT_EQ(doc["entries"][499]["sequence"], 500);
    json copy = doc;
    EXPECT_EQ(
        test::refusal_of(append_evidence_source(copy, "local_action_decision_recorded", lane_receipt(false, 2), 9)),
        "Evidence Ledger a atteint sa limite locale.");
    // Duplicates are looked for before the limit is applied, so a full ledger still recognises a
    // source it holds. The comparison that follows shows that neither the refusal nor the
    // duplicate altered the document.
    EXPECT_EQ(append_evidence_source(copy, "local_action_decision_recorded", lane_receipt(false, 1), 9).value(),
              AppendOutcome::duplicate);
    EXPECT_EQ(copy, doc);
    // The same count is refused when read: one entry more than allowed.
    copy["entries"].push_back(copy["entries"][0]);
    // The repeated first entry would break the chain as well, but the answer is about the size, so
    // the count is checked before the chain.
    EXPECT_EQ(test::refusal_of(verify_evidence_ledger(copy)), "Evidence Ledger trop volumineux.");
}

TEST_F(LedgerAppend, OneReviewPerRunScans) {
    // Only the members the lookups need are written; these entries would not form a valid ledger.
    const json entries = json::array(
        {{{"event_type", "trialworks_stack_finish_review_recorded"},
          {"evidence", {{"source_document_sha256", "d1"}, {"claims", {{"source_run_integrity_sha256", "run-1"}}}}}},
         {{"event_type", "workstack_human_review_recorded"},
          {"evidence",
           {{"source_document_sha256", "d2"}, {"claims", {{"source_arena_integrity_sha256", "arena-1"}}}}}}});
    // Each lookup reads its own claim from its own event type, so the run digest of one kind is
    // not found by the other. A duplicate needs both type and digest to match: d2 under the other
    // type is not one.
    EXPECT_TRUE(find_finish_review_evidence(entries, "run-1"));
    EXPECT_FALSE(find_finish_review_evidence(entries, "arena-1"));
    EXPECT_TRUE(find_human_review_evidence(entries, "arena-1"));
    EXPECT_FALSE(find_human_review_evidence(entries, "run-1"));
    EXPECT_TRUE(find_duplicate_evidence(entries, "workstack_human_review_recorded", "d2"));
    EXPECT_FALSE(find_duplicate_evidence(entries, "trialworks_stack_finish_review_recorded", "d2"));
}

TEST_F(LedgerAppend, LaneReceiptsGoInUnderTheAgreeingName) {
    // No event type is passed: it follows from the receipt's started flag, true giving an
    // execution and false a decision. The actor recorded for a decision is the local owner.
    auto executed = record_local_action_evidence(lane_receipt(true, 1));
    ASSERT_TRUE(executed.has_value()) << executed.error();
    auto rejected = record_local_action_evidence(lane_receipt(false, 1));
    ASSERT_TRUE(rejected.has_value()) << rejected.error();
    const json& entries = (*rejected)["ledger"]["entries"];
    EXPECT_EQ(entries[0]["event_type"], "local_action_execution_recorded");
    EXPECT_EQ(entries[1]["event_type"], "local_action_decision_recorded");
    EXPECT_EQ(entries[1]["actor"], (json{{"kind", "human_operator"}, {"id", "local_owner"}}));
    EXPECT_EQ(record_local_action_evidence(lane_receipt(false, 1)).value()["duplicate"], true);
    // A string "true" is not accepted as a flag. The receipt is sealed again after the change, so
    // the refusal cannot come from its digest.
    json started_text = lane_receipt(false, 2);
    started_text["execution"]["started"] = "true";
    EXPECT_EQ(test::refusal_of(record_local_action_evidence(fixtures::resealed(started_text))),
              "Etat execution Vovaz Action Lane absent.");
}

TEST_F(LedgerAppend, EightThreadsGiveEightChainedEntries) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, since the loop goes on changing i while the threads run.
        threads.emplace_back([i] {
            auto out = test::retried_while_busy(kLedgerFileName,
                                                [i] { return record_local_action_evidence(lane_receipt(false, i)); });
            EXPECT_TRUE(out.has_value()) << i << ": " << out.error();
        });
    }
    // All threads must be finished before the ledger is read. Their eight receipts differ, so none
    // is dropped as a duplicate and the count must be 8.
    for (auto& t : threads) t.join();
    auto doc = get_evidence_ledger();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ((*doc)["entries"].size(), 8u);
    EXPECT_TRUE(validate_evidence_ledger_contract(*doc).has_value());
}

// Two processes on one data folder, each appending at once: the test runs
// itself twice more as the appenders, which start together once both are
// ready. An append refused as busy is an answer: each appender writes down
// the sources it was answered saved.
constexpr const char* kWorkerFolderVariable = "KVH_LEDGER_WORKER_FOLDER";
constexpr const char* kWorkerIndexVariable = "KVH_LEDGER_WORKER_INDEX";
// Two processes add at most 80 entries, well below the ledger's limit of 500, so a refusal cannot
// come from a full ledger.
constexpr int kAppendsPerProcess = 40;

// Worker 0 uses the numbers 0 to 39 and worker 1 uses 1000 to 1039. The ranges stay apart as long
// as a process appends no more than 1000, so neither worker can meet the other's receipt as a
// duplicate.
json worker_receipt(int worker, int n) { return lane_receipt(false, worker * 1000 + n); }

// Polls every millisecond and gives up with false after 60 seconds, so a process that never
// arrives cannot hang the test. The steady clock keeps the wait independent of changes to the
// system time.
bool wait_for_file(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::filesystem::path saved_list(const std::filesystem::path& gate, int worker) {
    return gate / ("saved-" + std::to_string(worker));
}

// The data folder is set before the ready file is written, so a worker announces itself only when
// it can append at once. Busy refusals are skipped without a retry, and any other error fails the
// worker. If "go" never comes, the function returns without writing a saved list.
void append_as_worker(const std::filesystem::path& gate, int worker) {
    core::set_app_data_dir_override(gate / "data");
    fixtures::write_bytes(gate / ("ready-" + std::to_string(worker)), "");
    ASSERT_TRUE(wait_for_file(gate / "go"));
    std::string saved;
    for (int n = 0; n < kAppendsPerProcess; ++n) {
        const json receipt = worker_receipt(worker, n);
        auto out = append_evidence_entry(request("local_action_decision_recorded", receipt));
        if (!out) {
            EXPECT_TRUE(test::store_busy(out.error(), kLedgerFileName)) << "append " << n << ": " << out.error();
            continue;
        }
        EXPECT_EQ((*out)["appended"], true) << n;
        // The same digest the ledger stores as source_document_sha256, which lets the parent
        // compare the two lists directly.
        saved += core::canonical_json_digest(receipt) + "\n";
    }
    fixtures::write_bytes(saved_list(gate, worker), saved);
}

TEST(LedgerTwoProcesses, EveryAppendOfBothIsKept) {
    // The environment variable decides the role. A worker must return here, otherwise it would
    // start two more processes of its own.
    if (const char* gate = std::getenv(kWorkerFolderVariable)) {
        append_as_worker(gate, std::atoi(std::getenv(kWorkerIndexVariable)));
        return;
    }
    test::TempDir gate("kvh-ledger-gate");
    std::filesystem::create_directory(gate.path() / "data");
    // Works on Linux, where /proc/self/exe links to the running test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Sized before the threads start, so each writes its own slot without a lock and the vector
    // never moves its elements.
    std::vector<std::optional<std::expected<core::ProcessOutput, std::string>>> runs(2);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 2; ++worker) {
        // Only the index is copied. The other locals are used by reference, which holds because
        // the threads are joined before the function can return.
        workers.emplace_back([&, worker] {
            platform::ProcessCommand command;
            command.program = self;
            command.args = {"--gtest_filter=LedgerTwoProcesses.EveryAppendOfBothIsKept"};
            command.env = {{kWorkerFolderVariable, gate.path().string()},
                           {kWorkerIndexVariable, std::to_string(worker)}};
            runs[worker] = core::run_child_process(command, std::chrono::seconds(240), "ledger worker");
        });
    }
    const bool ready = wait_for_file(gate.path() / "ready-0") && wait_for_file(gate.path() / "ready-1");
    // Written even when a worker is not ready, so that the one waiting does not sit out its
    // deadline. The result is checked only after the joins: leaving early would destroy joinable
    // threads and terminate the program.
    fixtures::write_bytes(gate.path() / "go", "");
    for (auto& t : workers) t.join();
    EXPECT_TRUE(ready);
    for (const auto& run : runs) {
        ASSERT_TRUE(*run) << run->error();
        EXPECT_EQ((*run)->exit_code, 0) << (*run)->stdout_bytes << (*run)->stderr_bytes;
        // Exit code 0 is not enough, because a filter that matches no test also ends with 0. The
        // summary line shows that the worker's test really ran.
        EXPECT_NE((*run)->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << (*run)->stdout_bytes;
    }

    core::set_app_data_dir_override(gate.path() / "data");
    auto doc = get_evidence_ledger();
    // Reset right after the read and before the assertions, so a failure does not leave later
    // tests pointing at this folder.
    core::set_app_data_dir_override(std::nullopt);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_TRUE(validate_evidence_ledger_contract(*doc).has_value());
    // Exactly what was answered saved is kept: none of it lost, nothing of
    // a refused append.
    std::multiset<std::string> kept, saved;
    // Multisets keep repeated digests, so an entry stored twice would make the comparison below
    // fail.
    for (const json& entry : (*doc)["entries"]) kept.insert(entry["evidence"]["source_document_sha256"]);
    for (int worker = 0; worker < 2; ++worker) {
        std::istringstream lines(read_bytes(saved_list(gate.path(), worker)));
        for (std::string digest; std::getline(lines, digest);) saved.insert(digest);
    }
    // Two empty lists would compare equal, so at least one append has to have succeeded.
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(kept, saved);
    EXPECT_EQ(test::temporaries_under(gate.path()), std::vector<std::string>{});
}

TEST(LedgerLock, AHolderLeavingByAnExceptionBreaksIt) {
    // Runs in a child process, so the lock broken here does not affect the other tests of this
    // program. The child reports through its exit code, 0 only when both flags hold.
    EXPECT_EXIT(
        {
            bool broken = false;
            bool early = false;
            {
                // a scope of its own: the folder is removed before the exit
                fixtures::LedgerFolder folder;
                try {
                    auto guard = lock_evidence_ledger();
                    // Unwinding destroys the guard while the exception is in flight. Reading,
                    // clearing and appending must then all answer that the lock is unavailable,
                    // and the append does so even though "x" is not a known type.
                    throw std::runtime_error("boom");
                } catch (const std::runtime_error&) {
                }
                broken = test::refusal_of(get_evidence_ledger()) == kLedgerLockUnavailable &&
                         test::refusal_of(clear_evidence_ledger()) == kLedgerLockUnavailable &&
                         test::refusal_of(append_evidence_entry(request("x", 1))) == kLedgerLockUnavailable;
                // The schema is checked before the lock, the lane receipt too.
                early = test::refusal_of(append_evidence_entry({"other", "x", 1})) ==
                            "Contrat d'ajout Evidence Ledger invalide." &&
                        test::refusal_of(record_local_action_evidence(json::object())) ==
                            "Recu Vovaz Action Lane non conforme.";
            }
            std::exit(broken && early ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LedgerParlavel, ExportAndRevocationThroughTheRealCommands) {
    contributions::test_env::ParlavelEnv env;
    // Connects the Parlavel commands to the ledger. The export and the revocation below then leave
    // one entry each, without this test appending anything itself.
    env.state.recorder = make_parlavel_evidence_recorder();
    const json exported = env.exported();
    EXPECT_EQ(exported["ledger"], (json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
    // The revocation is built from the exported receipt, so the export has to come first; the
    // ledger keeps the two in that order.
    auto revoked = contributions::revoke_benchmark_contribution(env.state, env.revocation_of(exported), env.settings);
    ASSERT_TRUE(revoked.has_value()) << revoked.error();
    auto doc = get_evidence_ledger();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ((*doc)["entries"].size(), 2u);
    const json& entry = (*doc)["entries"][0];
    EXPECT_EQ(entry["event_type"], "parlavel_export_recorded");
    EXPECT_EQ(entry["evidence"]["proof_level"], "signed_local_opt_in_export_receipt");
    EXPECT_EQ(entry["evidence"]["claims"]["contribution_id"], exported["receipt"]["contribution_id"]);
    EXPECT_EQ((*doc)["entries"][1]["event_type"], "parlavel_revocation_recorded");
    auto status = contributions::get_parlavel_status(env.state, env.settings);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ((*status)["evidence_ledger"], (json{{"recording", true}, {"reason", nullptr}}));
}

}  // namespace
}  // namespace korvanta::ledger

namespace korvanta::ledger {
namespace {

TEST(LaneReceiptGate, FirstFailingStepWins) {
    using fixtures::resealed;
    // A null message means the receipt is accepted. The lambdas capture nothing, which is what
    // lets them convert to plain function pointers.
    const struct {
        const char* name;
        void (*change)(json&);
        const char* message;
    } cases[] = {
        {"no capability secret flag", [](json& r) { r["privacy"].erase("capability_secret_stored"); },
         "Recu Vovaz Action Lane non conforme."},
        {"plan digest of 63 characters", [](json& r) { r["plan_sha256"] = std::string(63, 'a'); },
         "Recu Vovaz Action Lane non conforme."},
        {"consumed at null", [](json& r) { r["capability"]["consumed_at_ms"] = nullptr; },
         "Execution Vovaz Action Lane non prouvee."},
        {"consumed at -1", [](json& r) { r["capability"]["consumed_at_ms"] = -1; },
         "Execution Vovaz Action Lane non prouvee."},
        {"consumed at 1.5", [](json& r) { r["capability"]["consumed_at_ms"] = 1.5; },
         "Execution Vovaz Action Lane non prouvee."},
        {"consumed at 1e3", [](json& r) { r["capability"]["consumed_at_ms"] = json::parse("1e3"); },
         "Execution Vovaz Action Lane non prouvee."},
        {"started and rejected", [](json& r) { r["state"] = "rejected"; }, "Execution Vovaz Action Lane non prouvee."},
        {"consumed at 0", [](json& r) { r["capability"]["consumed_at_ms"] = 0; }, nullptr},
        {"upper-case plan digest", [](json& r) { r["plan_sha256"] = std::string(64, 'A'); }, nullptr},
    };
    for (const auto& c : cases) {
        // Every case starts from an intact executed receipt and is sealed again after its change,
        // so the digest matches and the message comes from the changed member. The time must be a
        // non-negative integer: 0 passes, while -1, 1.5 and 1e3 do not, the last because it parses
        // as a floating-point number although its value is whole.
        json receipt = lane_receipt(true, 1);
        c.change(receipt);
        auto out = check_local_action_receipt_evidence(resealed(receipt));
        EXPECT_EQ(out ? std::string("accepted") : out.error(), c.message ? c.message : "accepted") << c.name;
    }
    // The opposite contradiction: not started, yet completed. The message speaks of the decision
    // and not of the execution, since the started flag selects which proof is required.
    json completed = lane_receipt(false, 1);
    completed["state"] = "completed";
    EXPECT_EQ(test::refusal_of(check_local_action_receipt_evidence(resealed(completed))),
              "Decision Vovaz Action Lane non prouvee.");
    // Left without a new seal on purpose, so this one does fail on the digest.
    json changed = lane_receipt(false, 1);
    changed["target"] = "other";
    EXPECT_EQ(test::refusal_of(check_local_action_receipt_evidence(changed)),
              "Empreinte du recu Vovaz Action Lane incoherente.");
    // Upper-case digits are accepted and also copied into the claims as they are, without being
    // lowered.
    json upper = lane_receipt(false, 1);
    upper["plan_sha256"] = std::string(64, 'A');
    EXPECT_EQ(build_evidence_entry("local_action_decision_recorded", resealed(upper)).value()["claims"]["plan_sha256"],
              std::string(64, 'A'));
}

}  // namespace
}  // namespace korvanta::ledger
