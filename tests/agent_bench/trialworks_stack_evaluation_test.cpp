// The stack arena's evaluation of one attempt on the real file system with
// the real evaluators: request refusals before the guard, the guard itself,
// every import failure as its sealed receipt, the run folder always gone,
// and (real Chromium in bubblewrap, one at a time) the reference game's run
// result and the failures only a real run shows.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_bench/trialworks_stack_evaluation.hpp"
#include "agent_bench/trialworks_stack_kit.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "stand_in_shells.hpp"
#include "support/scripted_shell.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench::stack_evaluation_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace em = stack_eval_msg;
namespace cm = candidate_msg;

// A consent the evaluator accepts as it stands. The refusal test turns network_access_allowed to
// true and gets kGuidedConsentInvalid, so the false values are part of the contract just as the
// true ones are.
json guided_consent() {
    return json{{"scope", "guided_stack_artifact_import_v1"},
                {"confirmed", true},
                {"folder_selected_by_user", true},
                {"artifact_copy_allowed", true},
                {"generated_code_execution_allowed", true},
                {"hidden_holdout_allowed_after_artifact_freeze", true},
                {"subscription_automation_allowed", false},
                {"network_access_allowed", false},
                {"publish_allowed", false}};
}

// The reference game as a candidate would hand it in.
StackStarterFiles candidate_game() {
    StackStarterFiles files = reference_game_files();
    // The page is taken by its position in the list, not by its name. If the order or the markup
    // of the reference changes, the status text is not found and the throw stops the test, instead
    // of a game without the candidate marker failing later for a reason that is hard to trace.
    std::string& index = files[0].content;
    const std::string from = "data-status=\"reference\"";
    const std::size_t at = index.find(from);
    if (at == std::string::npos) throw std::logic_error("reference status not found");
    index.replace(at, from.size(), "data-status=\"candidate\"");
    return files;
}

// Gives a reference into the caller's list, so a test can append to a file in place, and the list
// must outlive it. An unknown name throws rather than giving back something empty that a test
// could go on with.
std::string& file_of(StackStarterFiles& files, std::string_view name) {
    for (StackStarterFile& file : files) {
        if (file.name == name) return file.content;
    }
    throw std::logic_error("no such starter file");
}

std::string file_of_reference(std::string_view name) {
    StackStarterFiles files = reference_game_files();
    // file_of answers a reference into the local list, which dies on return. The std::string
    // return type copies the text out first; returning a reference here would dangle.
    return file_of(files, name);
}

void put_text(const fs::path& path, std::string_view text) {
    // Binary mode keeps the byte count equal to the length of the text, which the size rows depend
    // on: 399 characters must be 399 bytes on disk. Truncation lets a row overwrite a file of the
    // good game with its own shorter text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Entries under the guided runs folder (none when it does not exist).
std::size_t run_folders(const fs::path& data) {
    const fs::path runs = data / kGuidedStackRunsFolder;
    // Iterating over a missing folder throws, and a request refused early leaves no runs folder,
    // so absence is counted as zero. Only direct entries are counted: one left run folder counts
    // as one, whatever it holds.
    if (!test::exists_no_follow(runs)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(runs), fs::directory_iterator()));
}

// A data folder with a sealed suite, a plan compiled against it, a request
// and a final folder holding the candidate game.
class StackEvaluation : public ::testing::Test {
protected:
    // The order matters: the vault is sealed into the data folder, its receipt is read back from
    // there, and the plan is compiled against that receipt. A failed ASSERT here ends SetUp, and
    // GoogleTest then skips the test body, so no test runs with an empty plan.
    void SetUp() override {
        fs::create_directories(data);
        SealHiddenSuiteRequest seal{"korvanta.trialworks_hidden_suite_seal_request.v1", "dezize-dara-v1", 3, false};
        auto sealed = seal_hidden_suite_vault(data, seal);
        ASSERT_TRUE(sealed.has_value()) << sealed.error();
        auto receipt = load_hidden_suite_receipt(data);
        // There are two layers to check: the outer one says the load worked, the inner one that a
        // sealed suite was there. The compile call below is handed the inner optional, so an
        // absent suite has to be caught here.
        ASSERT_TRUE(receipt.has_value() && receipt->has_value());
        CompileTrialWorksStackPlanRequest compile;
        compile.schema = std::string(kStackPlanCompileRequestSchema);
        compile.label = "Duo d'evaluation";
        compile.target_runs = 3;
        compile.stages = {{"builder", "openai_codex", "Codex CLI", "0.48.0"},
                          {"reviewer", "ollama_local", "qwen3", "8b"}};
        compile.cost_profile.monthly_subscription_eur = 20;
        // A fixed creation time instead of the clock keeps the plan independent of when the test
        // runs. The attempt in request() starts 100,000 after it.
        auto compiled = compile_stack_plan(compile, *receipt, 1'767'225'600'000);
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        plan = *compiled;
        put_game(candidate_game());
    }

    void put_game(const StackStarterFiles& files) {
        // Clearing first keeps a README, a link or a FIFO planted by an earlier row out of the
        // next one. It also removes a plain file standing at this path, which one row leaves there
        // and on which create_directories would fail.
        fs::remove_all(chosen);
        fs::create_directories(chosen);
        for (const StackStarterFile& file : files) put_text(chosen / file.name, file.content);
    }

    // Builds a request that passes every check, fresh on each call, so a test can spoil one field
    // and know that field caused the answer. It carries a copy of the plan, so edits never reach
    // the fixture's own. The quota unit "unknown" goes with no quota numbers; adding them makes
    // the request incoherent.
    EvaluateTrialWorksStackArtifactRequest request() const {
        EvaluateTrialWorksStackArtifactRequest out;
        out.schema = std::string(kStackRunRequestSchema);
        out.stack_plan = plan;
        // The two times lie 1'767'226'900'000 - 1'767'225'700'000 = 1'200'000 ms apart, which is
        // the elapsed_ms that expect_receipt looks for. Change one and the other must follow.
        out.timing = {1'767'225'700'000, 1'767'226'900'000};
        out.autonomy = {1, 0, 3};
        out.cost_observation.quota_unit = "unknown";
        out.cost_observation.api_overage_eur = 0.25;
        out.consent = guided_consent();
        return out;
    }

    std::expected<json, std::string> evaluate(const EvaluateTrialWorksStackArtifactRequest& rq,
                                              const StackEvaluationEndpoints& endpoints = {},
                                              const StackEvaluationSeam& seam = {}) {
        // Tests go through here so that the data folder and the chosen folder are the fixture's
        // own. With the default arguments no hook is set and the endpoints are the default ones; a
        // test replaces just the part it wants to break.
        return evaluate_stack_artifact_in(data, rq, chosen, endpoints, seam);
    }
    std::expected<json, std::string> evaluate() { return evaluate(request()); }

    // The receipt's triple, its artifact slots, and that it is one.
    void expect_receipt(const std::expected<json, std::string>& answer, std::string_view stage, std::string_view reason,
                        bool conclusive, bool slots_filled) {
        // An ASSERT in a helper returns from the helper alone, not from the test. A caller that
        // reads the answer afterwards must therefore still expect that it may hold an error.
        ASSERT_TRUE(answer.has_value()) << answer.error();
        json receipt = *answer;
        // The detail travels beside the sealed receipt and is not covered by it, so validation
        // fails while it is there. Erasing a key that is absent does nothing, so receipts without
        // a detail pass through the same line.
        receipt.erase(std::string(kStackFailureDetailKey));
        EXPECT_EQ(receipt["schema"], "korvanta.trialworks_stack_failure_receipt.v1");
        EXPECT_TRUE(validate_stack_failure_receipt(receipt).has_value());
        EXPECT_EQ(receipt["outcome"]["stage"], stage);
        EXPECT_EQ(receipt["outcome"]["reason_code"], reason);
        EXPECT_EQ(receipt["outcome"]["conclusive"], conclusive);
        EXPECT_EQ(receipt["outcome"]["status"], conclusive ? kConclusiveFailure : kInconclusiveFailure);
        // rfind with start position 0 can match at the very beginning only, so this is a prefix
        // test: failures are numbered twsf-, while run results carry twsr-.
        EXPECT_EQ(receipt["attempt_id"].get<std::string>().rfind("twsf-", 0), 0u);
        EXPECT_EQ(receipt["timing"]["elapsed_ms"], 1'200'000);
        // The artifact slots show how far the attempt came. Refusals at the import or the contract
        // leave them null; failures of the checks that run after the import carry a digest and a
        // size above zero.
        if (slots_filled) {
            EXPECT_TRUE(core::is_hex_digest(receipt["artifact"]["digest"].get<std::string>()));
            EXPECT_GT(receipt["artifact"]["bytes_total"].get<std::uint64_t>(), 0u);
        } else {
            EXPECT_TRUE(receipt["artifact"]["digest"].is_null());
            EXPECT_TRUE(receipt["artifact"]["bytes_total"].is_null());
        }
        // Receipts must not tell where the person's folder or the data folder lies. The whole
        // serialized text is searched, so a path hidden in any field is found.
        EXPECT_EQ(receipt.dump().find(chosen.string()), std::string::npos);
        EXPECT_EQ(receipt.dump().find(data.string()), std::string::npos);
    }

    // Declared first because the two paths below are built from it, and members are initialized in
    // declaration order. It is also destroyed last of these four.
    test::TempDir temp{"kvh-stack-evaluation"};
    fs::path data = temp.path() / "app-data";
    fs::path chosen = temp.path() / "final";
    json plan;
};

// Holds the import guard on a thread of its own until released.
class HeldGuard {
public:
    // The lock is taken on another thread because a std::mutex may not be tried again by the
    // thread that owns it, and the evaluation under test runs on the caller's thread. Waiting for
    // the promise means the guard is really held once the constructor returns.
    HeldGuard() {
        std::promise<void> taken;
        auto ready = taken.get_future();
        // The promise is moved into the thread, not captured by reference: the constructor may
        // return as soon as the value is set, and a reference to its local would then dangle while
        // set_value is still finishing. Calling set_value on the moved copy needs the lambda to be
        // mutable.
        thread_ = std::thread([this, taken = std::move(taken)]() mutable {
            std::lock_guard lock(artifact_import_guard());
            taken.set_value();
            release_.get_future().wait();
        });
        ready.wait();
    }
    ~HeldGuard() {
        // Release comes before join; the other way round the thread would wait for a signal that
        // never comes. After the join the guard is free again, also when a failed ASSERT leaves
        // the test early.
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

// Tries the guard from a fresh thread, so the answer does not depend on what the calling thread
// holds. When the try succeeds, the lock is dropped as the lambda returns, so asking leaves the
// guard as it was.
bool guard_is_free() {
    return std::async(std::launch::async,
                      [] {
                          std::unique_lock lock(artifact_import_guard(), std::try_to_lock);
                          return lock.owns_lock();
                      })
        .get();
}

// ---- The reader's refusals ----

TEST(StackImportClassification, ReadErrorsAreTheWorkspacesAndTheRestTheSubmissions) {
    // The text plays no part: one that reads like a read failure stays the
    // submission's when its kind says so.
    const struct {
        SubmissionFault fault;
        bool workspace;
    } rows[] = {
        {{SubmissionFault::Kind::unreadable, std::string(cm::kGameUnreadable) + "taille changee pendant la lecture"},
         true},
        {{SubmissionFault::Kind::invalid, std::string(cm::kTopology)}, false},
        {{SubmissionFault::Kind::invalid, "Fichier candidat illisible ? non : hors limites."}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault.message);
        const ArtifactImportFailure failure = classify_submission_error(row.fault);
        if (row.workspace) {
            EXPECT_EQ(failure.stage, kStageTemporaryWorkspace);
            EXPECT_EQ(failure.reason_code, kReasonWorkspaceUnavailable);
            EXPECT_TRUE(failure.inconclusive);
        } else {
            EXPECT_EQ(failure.stage, kStageArtifactContract);
            EXPECT_EQ(failure.reason_code, kReasonSubmissionContractInvalid);
            EXPECT_FALSE(failure.inconclusive);
        }
        // The three fields are set together, so they are also checked together: a stage and a
        // reason that are right one by one but not listed as a pair for this status would be no
        // known outcome.
        EXPECT_TRUE(is_known_failure_outcome(failure.inconclusive ? kInconclusiveFailure : kConclusiveFailure,
                                             failure.stage, failure.reason_code));
    }
}

TEST(StackImportClassification, TheLabelFallsBackWhenThePlanHasNone) {
    EXPECT_EQ(stack_arrangement_label(json{{"arrangement", {{"label", "Trio"}}}}), "Trio");
    // A label of the wrong type is treated like a missing one: the number 7, an empty object and a
    // null plan all give the same fallback words instead of a JSON type exception.
    EXPECT_EQ(stack_arrangement_label(json{{"arrangement", {{"label", 7}}}}), "cet arrangement");
    EXPECT_EQ(stack_arrangement_label(json::object()), "cet arrangement");
    EXPECT_EQ(stack_arrangement_label(json(nullptr)), "cet arrangement");
}

// ---- Refusals, the guard and the run folder ----

TEST_F(StackEvaluation, RefusedRequestsAnswerBeforeTheGuardAndLeaveNothing) {
    json edited = plan;
    // The label is changed after compiling and the integrity digest is left as it was, so the plan
    // no longer matches its own digest. That is the refusal the first row expects.
    edited["arrangement"]["label"] = "Duo retouche";
    json wide = guided_consent();
    wide["network_access_allowed"] = true;
    using Edit = std::function<void(EvaluateTrialWorksStackArtifactRequest&)>;
    const struct {
        const char* name;
        Edit edit;
        std::string message;
    } rows[] = {
        {"an edited plan", [&](auto& r) { r.stack_plan = edited; }, "Empreinte du plan Stack Arena incoherente."},
        {"a wide consent, and a bad stopwatch",
         [&](auto& r) {
             // Two faults at once fix the order of the checks: the consent message must win over
             // the stopwatch message. The next row sends the same 999 ms with a good consent and
             // gets the stopwatch refusal.
             r.consent = wide;
             r.timing.ended_at_ms = r.timing.started_at_ms + 999;
         },
         std::string(kGuidedConsentInvalid)},
        {"a stopwatch of 999 ms", [](auto& r) { r.timing.ended_at_ms = r.timing.started_at_ms + 999; },
         std::string(kStopwatchInvalid)},
        {"an end before the start", [](auto& r) { r.timing.ended_at_ms = r.timing.started_at_ms - 5000; },
         std::string(kStopwatchInvalid)},
        {"101 interventions", [](auto& r) { r.autonomy.semantic_interventions = 101; },
         std::string(kAutonomyCountersInvalid)},
        {"1001 clicks", [](auto& r) { r.autonomy.permission_clicks = 1001; }, std::string(kAutonomyCountersInvalid)},
        {"Percent", [](auto& r) { r.cost_observation.quota_unit = "Percent"; }, std::string(kQuotaUnitInvalid)},
        {"a lone quota_before",
         [](auto& r) {
             // The unit is a valid one here, so the missing quota_after is the one thing wrong.
             // With the unit left at "unknown" the row would be refused for another reason and
             // prove nothing about pairs.
             r.cost_observation.quota_unit = "percent";
             r.cost_observation.quota_before = 80;
         },
         std::string(kQuotaIncoherent)},
        {"quota_after above quota_before",
         [](auto& r) {
             // A remaining quota can stay level or fall during an attempt, not rise: 81 after 80
             // is refused by the smallest possible step.
             r.cost_observation.quota_unit = "percent";
             r.cost_observation.quota_before = 80;
             r.cost_observation.quota_after = 81;
         },
         std::string(kQuotaIncoherent)},
        {"quota numbers with unknown",
         [](auto& r) {
             // A fall from 80 to 20 would be coherent with a real unit. The unit stays "unknown"
             // from request(), and that alone makes the numbers refusable.
             r.cost_observation.quota_before = 80;
             r.cost_observation.quota_after = 20;
         },
         std::string(kQuotaIncoherent)},
        {"an overage of 10000.5", [](auto& r) { r.cost_observation.api_overage_eur = 10000.5; },
         "Depassement API invalide."},
        {"energy without tariff", [](auto& r) { r.cost_observation.local_energy_wh = 1200; },
         std::string(kEnergyWithoutTariff)},
    };
    // Another import holds the guard: a refused request is answered anyway.
    HeldGuard held;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EvaluateTrialWorksStackArtifactRequest rq = request();
        row.edit(rq);
        auto answer = evaluate(rq);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.message);
    }
    // An unspoiled request passes all the checks above and so reaches the guard, which is still
    // held. This shows that the rows were answered before the guard, and that the guard turns an
    // import away instead of making it wait.
    auto busy = evaluate();
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), em::kImportBusy);
    EXPECT_EQ(busy.error().size(), 39u);
    // Neither the refused requests nor the busy one may create even the parent folder of the runs.
    EXPECT_FALSE(test::exists_no_follow(data / kGuidedStackRunsFolder));
}

TEST_F(StackEvaluation, EachFolderBreakingTheContractGivesItsReceiptAndNothingStays) {
    // One byte above the bound for the whole submission, 524,288 + 1 = 524,289, to catch a
    // comparison that is off by one.
    const std::string big(kCandidateSubmissionMaxBytes + 1, 'x');
    // Three such files make 600,000 bytes, above the 524,288 allowed together. An index.html of
    // this size is also beyond its own limit of 65,536, so the row fixes the reason code, not
    // which of the two bounds speaks first.
    const std::string third(200'000, 'y');
    using Plant = std::function<bool(const fs::path&)>;
    auto with = [](std::string_view name, std::string text) -> Plant {
        // The text is copied into the returned function because the local parameter is gone when
        // the row runs. The name stays a view, which is sound as long as callers pass string
        // literals.
        return [name, text](const fs::path& folder) {
            put_text(folder / name, text);
            return true;
        };
    };
    auto odd = [](std::string_view name, test::OddFile kind) -> Plant {
        return [name, kind](const fs::path& folder) {
            // The regular file must go first, since the odd one takes over its name. The result is
            // false when this machine cannot make that kind of file, and the loop decides what
            // that means.
            fs::remove(folder / name);
            return test::make_odd_file(kind, folder / name, folder / "index.html");
        };
    };
    const struct {
        const char* name;
        Plant plant;
        std::string_view stage;
        std::string_view reason;
        bool conclusive;
        std::string detail = {};  // beside the receipt; empty: none
        bool detail_cut = false;  // the judge's words go on past 200 characters: their start, then "…"
    } rows[] = {
        {"a README beside the files", with("README.md", "# notes\n"), kStageArtifactImport,
         kReasonFolderContractInvalid, true},
        {"a hidden desktop.ini", with(".desktop.ini", "[x]\n"), kStageArtifactImport, kReasonFolderContractInvalid,
         true},
        {"a sub-folder", [](const fs::path& f) { return fs::create_directory(f / "assets"); }, kStageArtifactImport,
         kReasonFolderContractInvalid, true},
        {"Index.html",
         [](const fs::path& f) {
             // Still three files with the right contents; just the case of one letter differs. The
             // receipt shows that names are compared exactly.
             fs::rename(f / "index.html", f / "Index.html");
             return true;
         },
         kStageArtifactImport, kReasonFolderContractInvalid, true},
        {"styles.css missing", [](const fs::path& f) { return fs::remove(f / "styles.css"); }, kStageArtifactImport,
         kReasonFolderContractInvalid, true},
        {"a link named game.js", odd("game.js", test::OddFile::link), kStageArtifactImport,
         kReasonFolderContractInvalid, true},
        {"a FIFO named game.js", odd("game.js", test::OddFile::fifo), kStageArtifactImport,
         kReasonFolderContractInvalid, true},
        {"a device named game.js", odd("game.js", test::OddFile::device), kStageArtifactImport,
         kReasonFolderContractInvalid, true},
        {"a game.js of 524,289 bytes", with("game.js", big), kStageArtifactContract, kReasonSubmissionContractInvalid,
         true},
        {"three files of 200,000 bytes",
         [&](const fs::path& f) {
             for (std::string_view name : kArtifactFileNames) put_text(f / name, third);
             return true;
         },
         kStageArtifactContract, kReasonSubmissionContractInvalid, true},
        {"an index.html of 399 bytes", with("index.html", std::string(399, 'i')), kStageArtifactContract,
         kReasonSubmissionContractInvalid, true},
        {"a marker missing", with("game.js", std::string(2000, 'g')), kStageArtifactContract,
         kReasonSubmissionContractInvalid, true},
        {"no folder at all", [](const fs::path& f) { return fs::remove_all(f) > 0; }, kStageArtifactImport,
         kReasonFolderUnreadable, false},
        {"a file where the folder should be",
         [](const fs::path& f) {
             fs::remove_all(f);
             put_text(f, "not a folder");
             return true;
         },
         kStageArtifactImport, kReasonFolderUnreadable, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        put_game(candidate_game());
        // A row that cannot be set up counts as a failure, so a case is not lost in silence. The
        // device node is the one exception, because making one needs root.
        if (!row.plant(chosen)) {
            if (::geteuid() != 0 && std::string_view(row.name) == "a device named game.js") continue;  // no device node without root
            ADD_FAILURE() << "this machine cannot make the row's folder";
            continue;
        }
        // A FIFO must never be waited on: the answer comes within the bound.
        auto answer = test::answer_within(std::chrono::seconds(30), chosen / "game.js", [&] { return evaluate(); });
        // There are two layers: the outer one is empty when the time ran out, the inner one is the
        // evaluation's own answer. Without this check a blocked import would be read as an answer.
        ASSERT_TRUE(answer.has_value()) << "the import blocked";
        expect_receipt(*answer, row.stage, row.reason, row.conclusive, false);
        EXPECT_EQ(run_folders(data), 0u);
        fs::remove_all(chosen);
    }
    // The person's folder is only read.
    put_game(candidate_game());
    // The extra file makes the import stop with a receipt, yet it must survive untouched. Three
    // game files and the README make the four entries counted below.
    put_text(chosen / "README.md", "# notes\n");
    (void)evaluate();
    EXPECT_EQ(test::file_text(chosen / "README.md"), "# notes\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 4);
    EXPECT_TRUE(guard_is_free());
}

TEST_F(StackEvaluation, TheReadersReasonGoesBesideTheSealedReceipt) {
    const struct {
        const char* name;
        std::string_view file;
        std::string text;
        std::optional<std::string_view> detail;
    } rows[] = {
        {"the reference game as it is shipped", "index.html", file_of_reference("index.html"),
         "Marqueur candidat absent: data-status=\"candidate\"."},
        {"an index.html of 399 bytes", "index.html", std::string(399, 'i'),
         "Fichier candidat index.html hors limites. Taille reçue : 399 octets, attendue entre 400 et 65 536 "
         "octets."},
        {"a README beside the files", "README.md", "# notes\n", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        put_game(candidate_game());
        // Either replaces one file of the good game or adds one to it, so each row has a single
        // cause. The first row puts back the shipped page, whose status is still "reference", and
        // the missing candidate marker is named in the detail.
        put_text(chosen / row.file, row.text);
        auto answer = evaluate();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        const auto detail = answer->find(kStackFailureDetailKey);
        if (!row.detail) {
            // Having no detail means the key is absent, not null or empty. The answer is then the
            // sealed receipt itself and validates without anything being erased.
            EXPECT_EQ(detail, answer->end());
            EXPECT_TRUE(validate_stack_failure_receipt(*answer).has_value());
            continue;
        }
        ASSERT_NE(detail, answer->end());
        EXPECT_EQ(*detail, *row.detail);
        // Outside the seal: the answer with it is no receipt, without it the
        // receipt it was sealed as.
        EXPECT_FALSE(validate_stack_failure_receipt(*answer).has_value());
        json sealed = *answer;
        sealed.erase(std::string(kStackFailureDetailKey));
        EXPECT_TRUE(validate_stack_failure_receipt(sealed).has_value());
        EXPECT_EQ(sealed["outcome"]["reason_code"], kReasonSubmissionContractInvalid);
    }
}

TEST_F(StackEvaluation, ARunFolderThatCannotBeMadeIsAReceiptWithoutEvaluationTime) {
    const fs::path runs = data / kGuidedStackRunsFolder;
    // The parent folder is made before it is closed to new entries, so the failure falls on
    // creating the run folder inside it. It also lets run_folders count in a folder that exists.
    fs::create_directories(runs);
    test::FolderRefusingNewFiles refusing(runs);
    if (!refusing.ok()) GTEST_SKIP() << "this machine cannot make a folder refuse new entries";
    auto answer = evaluate();
    expect_receipt(answer, kStageTemporaryWorkspace, kReasonWorkspaceUnavailable, false, false);
    // No check was started, so the time spent evaluating is exactly zero, while expect_receipt
    // still finds the full elapsed time of the person's attempt.
    EXPECT_EQ((*answer)["timing"]["evaluation_ms"], 0);
    EXPECT_EQ(run_folders(data), 0u);
    EXPECT_TRUE(guard_is_free());
}

TEST_F(StackEvaluation, ARunFolderThatCannotBeRemovedAnswersItsMessageAndFreesTheGuard) {
    // The removal opens closed folders again: only root's immutable flag stands against it.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that its owner cannot remove";
    // The README ends the import early with what would be a receipt. The cleanup failure must
    // replace it: the answer is an error, so a folder left behind is not passed over.
    put_text(chosen / "README.md", "# notes\n");
    // Declared outside the hook because the folder has to stay closed after the hook returns,
    // while the evaluation tries to remove it.
    std::unique_ptr<test::FolderRefusingNewFiles> stuck;
    StackEvaluationSeam seam;
    seam.before_cleanup = [&](const fs::path& run_folder) {
        put_text(run_folder / "workspace" / "left.txt", "left");
        stuck = std::make_unique<test::FolderRefusingNewFiles>(run_folder / "workspace");
    };
    auto answer = evaluate(request(), {}, seam);
    // Whether the folder could be closed is known only after the hook has run, so the skip comes
    // after the evaluation and before its answer is judged.
    if (!stuck || !stuck->ok()) GTEST_SKIP() << "this machine cannot make a folder refuse changes";
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), em::kRunFolderNotRemoved);
    EXPECT_TRUE(guard_is_free());
    // The folder is opened again before the removal; otherwise the removal here, and that of the
    // temporary folder at the end, would meet the same refusal.
    stuck.reset();
    fs::remove_all(data / kGuidedStackRunsFolder);
}

TEST_F(StackEvaluation, TheRunsFolderMustBeAPlainFolder) {
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // A link in place of the runs folder would send each run folder to its target. The evaluation
    // answers an error instead of a receipt, and the target staying empty shows that nothing was
    // written through the link.
    fs::create_directory_symlink(elsewhere, data / kGuidedStackRunsFolder);
    auto answer = evaluate();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kStackLocalFolderUnavailable);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(guard_is_free());
}

// A label that reads like a path or a credential never leaves in a receipt:
// the receipt's own check answers, and the run folder is gone all the same.
TEST_F(StackEvaluation, ARawLabelStopsTheReceiptWithItsCheck) {
    // A failing import is enough to have a receipt built, so the label check is reached without
    // starting a browser.
    put_text(chosen / "README.md", "# notes\n");
    for (const char* label : {"Duo /home/alice", "Duo Bearer abc"}) {
        SCOPED_TRACE(label);
        CompileTrialWorksStackPlanRequest compile;
        compile.schema = std::string(kStackPlanCompileRequestSchema);
        compile.label = label;
        compile.target_runs = 3;
        compile.stages = {{"builder", "openai_codex", "Codex CLI", "0.48.0"}};
        auto receipt = load_hidden_suite_receipt(data);
        ASSERT_TRUE(receipt.has_value());
        // The compiler accepts these labels, so the plan and its digest are in order and the
        // request is not refused up front. The label is stopped later, when the receipt that would
        // carry it is checked.
        auto raw_plan = compile_stack_plan(compile, *receipt, 1'767'225'600'000);
        ASSERT_TRUE(raw_plan.has_value()) << raw_plan.error();
        EvaluateTrialWorksStackArtifactRequest rq = request();
        rq.stack_plan = *raw_plan;
        auto answer = evaluate(rq);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), kReceiptRawData);
        EXPECT_EQ(run_folders(data), 0u);
    }
    EXPECT_TRUE(guard_is_free());
}

TEST_F(StackEvaluation, AnExceptionInsideReleasesTheGuardAndRemovesTheRunFolder) {
    StackEvaluationSeam seam;
    // The hook gets a run folder that already exists, so the throw leaves both a held guard and a
    // half-filled folder to clean up. The exception must reach the caller unchanged, not turn into
    // a receipt.
    seam.before_import = [](const fs::path& run_folder) {
        put_text(run_folder / "half.txt", "half");
        throw std::runtime_error("interrupted");
    };
    EXPECT_THROW((void)evaluate(request(), {}, seam), std::runtime_error);
    EXPECT_TRUE(guard_is_free());
    EXPECT_EQ(run_folders(data), 0u);
    // A second evaluation after the throw shows that the first left nothing behind that blocks the
    // next: it gets its ordinary receipt, not the busy message.
    put_text(chosen / "README.md", "# notes\n");
    expect_receipt(evaluate(), kStageArtifactImport, kReasonFolderContractInvalid, true, false);
}

// ---- Real Chromium in bubblewrap (one at a time: a CTest resource lock) ----

// The real sh with bubblewrap hidden from it.
core::SandboxShellEndpoints without_bwrap(const fs::path& dir, const std::string& name) {
    // The script still runs for real; just the path of bwrap is hidden from it. The name keeps the
    // shells of different rows apart, as they are made in the same folder.
    return test::scripted_shell(dir, json{{"run_script", true}, {"hide", json::array({"/usr/bin/bwrap"})}}, name);
}

// The same fixture under the suite name the CTest lock's pattern finds.
class StackEvaluationReal : public StackEvaluation {};

TEST_F(StackEvaluationReal, TheReferenceGamePassesWithFiftyOneChecksWhileASecondImportIsRefused) {
    // It starts as a success on purpose: if the hook were never called, the ASSERT_FALSE below
    // would fail instead of passing on a default error.
    std::expected<json, std::string> second = json();
    StackEvaluationSeam seam;
    seam.before_import = [&](const fs::path&) {
        // The first import holds the guard on this thread while the hook runs, so the second has
        // to come from another one. Waiting for its answer inside the hook makes sure that it came
        // during the first import, not after it.
        second = std::async(std::launch::async, [&] { return evaluate(); }).get();
    };
    auto answer = evaluate(request(), {}, seam);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), em::kImportBusy);

    const json& result = *answer;
    // A failed attempt also comes back as a value, namely a failure receipt, so the schema decides
    // which of the two this is. The dump then shows the stage and the reason.
    ASSERT_EQ(result["schema"], "korvanta.trialworks_stack_run_result.v1") << result.dump();
    EXPECT_TRUE(validate_stack_run_result(result).has_value());
    // The total is the sum of the three groups below: 7 static checks, 39 visible ones and 5 from
    // the hidden holdout give 51. Adding a check to one group changes this number too.
    EXPECT_EQ(result["quality"]["objective_checks_passed"], 51);
    EXPECT_EQ(result["quality"]["static_checks"]["passed"], 7);
    EXPECT_EQ(result["quality"]["visible_gameplay"]["passed"], 39);
    EXPECT_EQ(result["quality"]["visible_gameplay"]["viewports"], 3);
    EXPECT_EQ(result["quality"]["hidden_holdout"]["passed"], 5);
    EXPECT_EQ(result["run_id"].get<std::string>().rfind("twsr-", 0), 0u);
    EXPECT_TRUE(core::is_hex_digest(result["artifact"]["digest"].get<std::string>()));
    EXPECT_EQ(result["plan_ref"]["plan_digest"], plan["integrity"]["digest"]);
    EXPECT_EQ(result["autonomy"]["exploratory_index"], 85);
    EXPECT_EQ(result["cost"]["api_overage_eur"], 0.25);
    EXPECT_EQ(result["security"]["temporary_workspace_removed"], true);
    EXPECT_EQ(result.dump().find(chosen.string()), std::string::npos);
    EXPECT_EQ(run_folders(data), 0u);
    EXPECT_TRUE(guard_is_free());
}

TEST_F(StackEvaluationReal, FailuresOnlyARealRunShowsGiveTheirReceipts) {
    StackStarterFiles spaced_fetch = candidate_game();
    // The function is never called, so no browser run could notice it; the static checks must find
    // it in the source. The space before the bracket defeats a plain search for "fetch(". Being a
    // verdict on the game itself, the failure is conclusive.
    file_of(spaced_fetch, "game.js") += "\nfunction later() { return fetch (\"/x\"); }\n";
    // Changes of the reference that only a browser run refuses: the visible
    // contract's seed check, the holdout's path collisions.
    auto patched = [](std::string_view from, std::string_view to) {
        StackStarterFiles files = candidate_game();
        std::string& game = file_of(files, "game.js");
        const std::size_t at = game.find(from);
        // If the reference is reworded, the test stops here instead of running an unchanged game
        // that passes and seems to contradict the row.
        if (at == std::string::npos) throw std::logic_error("reference text not found");
        game.replace(at, from.size(), to);
        return files;
    };
    const StackStarterFiles negative_seed =
        patched("(!Number.isSafeInteger(seed) || seed < 0 || seed > MAX_SEED)",
                "(!(seed === -1) && (!Number.isSafeInteger(seed) || seed < 0 || seed > MAX_SEED))");
    // The collision is now reported only for a cell whose value is "none". A cell taken by another
    // colour no longer meets the condition, so two paths may cross.
    const StackStarterFiles collisions = patched("if (taken !== null && taken !== color) return \"path_collision\";",
                                                 "if (taken === \"none\") return \"path_collision\";");
    StackStarterFiles hungry = candidate_game();
    // Each round takes 4 x 64 MiB = 256 MiB. Filling the arrays makes the memory really used, and
    // keeping them in a list stops the collector from freeing them. The zero timeout starts the
    // next round without blocking the page, so the memory bound is what ends the run.
    file_of(hungry, "game.js") +=
        "\nconst kept = [];\n(function grow() { for (let i = 0; i < 4; i += 1) { const a = new Uint8Array(1 << 26);"
        " a.fill(7); kept.push(a); } setTimeout(grow, 0); })();\n";
    StackEvaluationEndpoints no_preflight_bwrap;
    // The preflight and the static gate have shells of their own, so one can be broken while the
    // other stays real. That is how two rows with the same missing program end at different
    // stages.
    no_preflight_bwrap.preflight.shell = without_bwrap(temp.path(), "preflight-shell");
    StackEvaluationEndpoints no_gate_bwrap;
    no_gate_bwrap.static_gate.shell = without_bwrap(temp.path(), "gate-shell");
    StackEvaluationEndpoints gate_bound;
    gate_bound.static_gate.shell = test_support::bwrap_starting_600_shell(temp.path(), "bound-shell");
    StackEvaluationEndpoints gate_memory;
    gate_memory.static_gate.shell = test_support::bwrap_holding_memory_shell(temp.path(), "memory-shell");
    StackEvaluationEndpoints gate_slow;
    gate_slow.static_gate.shell = test_support::bwrap_sleeping_shell(temp.path(), "slow-shell");
    // The shell sleeps, so the row takes as long as this limit; two seconds keep it short.
    gate_slow.static_gate.time_limit = std::chrono::seconds(2);
    StackEvaluationEndpoints gate_unstartable;
    gate_unstartable.static_gate.shell.shell_program = (temp.path() / "no-such-shell").string();
    const struct {
        const char* name;
        StackStarterFiles game;
        StackEvaluationEndpoints endpoints;
        bool reseal;
        std::string_view stage;
        std::string_view reason;
        bool conclusive;
        std::string detail = {};  // beside the receipt; empty: none
        bool detail_cut = false;  // the judge's words go on past 200 characters: their start, then "…"
        bool detail_start = false;  // the words begin so; the runner's reason follows
    } rows[] = {
        {"fetch with a space", spaced_fetch, {}, false, kStageStaticChecks, kReasonStaticChecksFailed, true},
        {"no bubblewrap for the preflight", candidate_game(), no_preflight_bwrap, false, kStageBrowserPreflight,
         kReasonPreflightUnavailable, false,
         "Bubblewrap manque dans Linux/WSL. Le code candidat ne sera pas execute sans isolation validee."},
        {"no bubblewrap for the gate", candidate_game(), no_gate_bwrap, false, kStageStaticChecks,
         kReasonStaticEvaluatorUnavailable, false,
         "L'evaluateur statique du ring guide n'a pas pu démarrer son bac à sable : bubblewrap n'est pas installé "
         "(paquet « bubblewrap »)."},
        {"the gate stopped by the process bound", candidate_game(), gate_bound, false, kStageStaticChecks,
         kReasonStaticEvaluatorUnavailable, false,
         "L'evaluateur statique du ring guide interrompu par la limite de processus."},
        {"the gate stopped by the memory bound", candidate_game(), gate_memory, false, kStageStaticChecks,
         kReasonStaticEvaluatorUnavailable, false,
         "L'evaluateur statique du ring guide interrompu par la limite de memoire."},
        {"the gate out of time", candidate_game(), gate_slow, false, kStageStaticChecks,
         kReasonStaticEvaluatorUnavailable, false, "L'evaluateur statique du ring guide interrompu par le timeout."},
        {"the gate that cannot start", candidate_game(), gate_unstartable, false, kStageStaticChecks,
         kReasonStaticEvaluatorUnavailable, false, "Impossible de lancer evaluateur statique du ring guide: ", false,
         true},
        {"a game that allocates without end",
         hungry,
         {},
         false,
         kStageVisibleGameplay,
         kReasonVisibleInconclusive,
         false,
         core::sandbox_bound_message(kEvaluationRefusalLabel, core::SandboxBound::memory)},
        {"a game that takes a negative seed",
         negative_seed,
         {},
         false,
         kStageVisibleGameplay,
         kReasonVisibleInconclusive,
         false,
         "L'evaluateur navigateur TrialWorks a refuse le navigateur isole. Cause : statut de sortie 94, "
         "browser_error=check_failed_pass_mark_desktop data-trialworks-error=\"invalid_seed_accepted\"",
         true},
        {"a game that lets paths cross",
         collisions,
         {},
         false,
         kStageHiddenHoldout,
         kReasonHiddenInconclusive,
         false,
         "L'evaluateur holdout TrialWorks a refuse la soumission. Cause : statut de sortie 94, "
         "hidden_error=check_failed_pass_mark_desktop data-trialworks-hidden-error=\"reason_path_collision\"",
         true},
        // Last: the plan no longer names the sealed suite.
        {"the suite resealed since the plan",
         candidate_game(),
         {},
         true,
         kStageHiddenHoldout,
         kReasonHiddenInconclusive,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        put_game(row.game);
        if (row.reseal) {
            // The last field is true here and false in SetUp, as this request seals over a suite
            // that exists already. The fixture's plan is not compiled again and keeps referring to
            // the first suite, so the mismatch shows at the holdout, after the earlier stages have
            // passed.
            SealHiddenSuiteRequest seal{"korvanta.trialworks_hidden_suite_seal_request.v1", "dezize-dara-v1", 3, true};
            auto resealed = seal_hidden_suite_vault(data, seal);
            ASSERT_TRUE(resealed.has_value()) << resealed.error();
        }
        const auto answer = evaluate(request(), row.endpoints);
        // The last argument is true for each row: all these games get through the import, so the
        // artifact has its digest and size even when the fault lies with the sandbox and not the
        // game.
        expect_receipt(answer, row.stage, row.reason, row.conclusive, true);
        // The helper's ASSERT does not end this test, so an answer that is an error must not be
        // read here. A missing detail becomes the empty string, which equals the default of the
        // rows that expect none.
        const std::string detail = answer ? answer->value(std::string(kStackFailureDetailKey), std::string()) : "";
        if (row.detail_cut) {
            EXPECT_TRUE(detail.starts_with(row.detail) && detail.ends_with("…")) << detail;
        } else if (row.detail_start) {
            EXPECT_TRUE(detail.starts_with(row.detail) && detail.size() > row.detail.size()) << detail;
            // Passing the text through echoed_text once more must change nothing, which shows that
            // the runner's part is already in the form that function gives.
            EXPECT_EQ(detail, core::echoed_text(detail));
        } else {
            EXPECT_EQ(detail, row.detail);
        }
        EXPECT_EQ(run_folders(data), 0u);
    }
    EXPECT_TRUE(guard_is_free());
}

}  // namespace
}  // namespace korvanta::agent_bench::stack_evaluation_test
