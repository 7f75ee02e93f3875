// The stack arena's artifact evaluation through the command table, with
// scripted dialogs: the request read before the body, every refusal before
// the first dialog, the chooser's and the confirmation's answers, and the
// hand-over to the evaluation once both said yes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_stack_evaluation.hpp"
#include "agent_bench/trialworks_stack_kit.hpp"
#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "support/call_sync.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace ab = agent_bench;

// Walks the artifact evaluation command from its refusals to a finished receipt, with dialog
// answers queued in the fake app. A usable request needs a plan compiled after the hidden suite
// was sealed, so the fixture seals, compiles and then wraps the plan with timing, autonomy, cost
// and consent. Each dialog that opens takes one queued answer, so what is left in the queues tells
// which dialogs ran. The fixture's folder holds one file too many, which ends even the accepted
// run in a failure receipt.
constexpr std::string_view kCommand = "evaluate_trialworks_stack_artifact";

// The plan has two stages, a builder and a reviewer. The label matters later, since the
// confirmation dialog must name it.
json plan_request() {
    return json{
        {"schema", "korvanta.trialworks_stack_plan_compile_request.v1"},
        {"task_id", nullptr},
        {"label", "Duo de commande"},
        {"target_runs", 3},
        {"stages",
         json::array(
             {{{"role", "builder"}, {"provider", "openai_codex"}, {"identity", "Codex CLI"}, {"version", "0.48.0"}},
              {{"role", "reviewer"}, {"provider", "ollama_local"}, {"identity", "qwen3"}, {"version", "8b"}}})},
        {"cost_profile", {{"monthly_subscription_eur", 20}, {"local_hardware_amortization_eur_per_run", nullptr}}}};
}

// With replace set to true the same request seals whether or not a suite is already there, so a
// test can call it repeatedly.
json seal_request(bool replace) {
    return json{{"request",
                 {{"schema", "korvanta.trialworks_hidden_suite_seal_request.v1"},
                  {"benchmark_id", "dezize-dara-v1"},
                  {"hidden_seed_count", nullptr},
                  {"replace_existing", replace}}}};
}

// Builds a request that passes every check, which the tests then spoil one member at a time. The
// two times are 1'767'225'760'000 - 1'767'225'700'000 = 60'000 ms apart. In the consent the last
// three permissions are false on purpose: turning one on makes the consent too wide.
json run_request(const json& plan) {
    return json{{"schema", "korvanta.trialworks_stack_run_request.v1"},
                {"stack_plan", plan},
                {"timing", {{"started_at_ms", 1'767'225'700'000}, {"ended_at_ms", 1'767'225'760'000}}},
                {"autonomy", {{"semantic_interventions", 0}, {"manual_edits", 0}, {"permission_clicks", 2}}},
                {"cost_observation", {{"quota_unit", "unknown"}}},
                {"consent",
                 {{"scope", "guided_stack_artifact_import_v1"},
                  {"confirmed", true},
                  {"folder_selected_by_user", true},
                  {"artifact_copy_allowed", true},
                  {"generated_code_execution_allowed", true},
                  {"hidden_holdout_allowed_after_artifact_freeze", true},
                  {"subscription_automation_allowed", false},
                  {"network_access_allowed", false},
                  {"publish_allowed", false}}}};
}

class TrialWorksStackEvaluationBindings : public ::testing::Test {
protected:
    void SetUp() override {
        core::set_app_data_dir_override(data);
        fs::create_directories(chosen);
        for (const ab::StackStarterFile& file : ab::reference_game_files()) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything reads it. Binary mode keeps the content byte for byte.
            std::ofstream(chosen / file.name, std::ios::binary) << file.content;
        }
        // An extra file: the evaluation ends at the folder's contract,
        // before any browser runs.
        std::ofstream(chosen / "README.md") << "# notes\n";
    }
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    CommandOutcome call(std::string_view name, json args) { return test::call_sync(name, std::move(args), app); }

    CommandOutcome evaluate(json request) {
        // The evaluation goes through the asynchronous helper, while the sealing and plan commands
        // use the synchronous one.
        return test::call_async(kCommand, json{{"request", std::move(request)}}, app);
    }

    // Sealing comes first because the plan records the suite it was compiled against; the other
    // order gives a plan that the evaluation refuses. Each call seals anew, which makes plans from
    // earlier seals stale.
    json sealed_plan() {
        EXPECT_TRUE(call("seal_trialworks_hidden_suite", seal_request(true)).ok);
        const CommandOutcome plan = call("compile_trialworks_stack_plan", json{{"request", plan_request()}});
        EXPECT_TRUE(plan.ok) << plan.value.dump();
        return json(plan.value);
    }

    bool runs_folder_empty() const {
        const fs::path runs = data / ab::kGuidedStackRunsFolder;
        // A missing folder and an empty one both count as no run kept. The existence test comes
        // first because is_empty throws on a missing path.
        return !fs::exists(runs) || fs::is_empty(runs);
    }

    test::TempDir temp{"kvh-stack-evaluation-bindings"};
    fs::path data = temp.path() / "app-data";
    fs::path chosen = temp.path() / "final";
    test::FakeApp app;
};

TEST_F(TrialWorksStackEvaluationBindings, EveryRefusalComesBeforeTheFirstDialog) {
    // This plan has to be compiled before sealed_plan() runs below, while no suite exists yet. It
    // is valid in itself and becomes refusable once the suite is sealed.
    const json unsealed = [&] {
        const CommandOutcome plan = call("compile_trialworks_stack_plan", json{{"request", plan_request()}});
        EXPECT_TRUE(plan.ok);
        return json(plan.value);
    }();
    const json plan = sealed_plan();
    json no_consent = run_request(plan);
    no_consent.erase("consent");
    json wrong_schema = run_request(plan);
    wrong_schema["schema"] = "korvanta.trialworks_stack_run_request.v2";
    json edited = run_request(plan);
    // The label changes after the compile while the plan's digest stays, so the two no longer
    // agree.
    edited["stack_plan"]["arrangement"]["label"] = "Duo retouche";
    json wide = run_request(plan);
    wide["consent"]["network_access_allowed"] = true;
    json short_watch = run_request(plan);
    // The watch now shows 1'767'225'700'999 - 1'767'225'700'000 = 999 ms, which is refused as too
    // short.
    short_watch["timing"]["ended_at_ms"] = 1'767'225'700'999;
    json extra = run_request(plan);
    extra["note"] = "ignored";
    // The short watch is here so that this request is refused too. Getting the stopwatch message,
    // and not one about the note, shows that the unknown member was let through.
    extra["timing"]["ended_at_ms"] = 1'767'225'700'999;
    const std::string prefix = "invalid args `request` for command `evaluate_trialworks_stack_artifact`: ";
    const struct {
        const char* name;
        json request;
        std::string error;
    } rows[] = {
        {"no consent", no_consent, prefix + "missing field `consent`"},
        {"another schema", wrong_schema, "Contrat d'import TrialWorks invalide."},
        {"an edited plan", edited, "Empreinte du plan Stack Arena incoherente."},
        {"a wide consent", wide, "Consentement du ring guide absent ou trop large."},
        {"a plan compiled before the seal", run_request(unsealed),
         "La suite cachee a change depuis le scellement de la stack."},
        {"a stopwatch of 999 ms", short_watch, "Chronometre TrialWorks invalide."},
        {"an unknown member, read and ignored", extra, "Chronometre TrialWorks invalide."},
    };
    // One folder and one yes wait in the queues for all the refusals below. A request that wrongly
    // got as far as the chooser would use up the folder, and the size check after the loop would
    // find 0 instead of 1.
    app.scripted().folders.push_back(std::optional<fs::path>{chosen});
    app.scripted().confirms.push_back(true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandOutcome refused = evaluate(row.request);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
    }

    // Resealed since the plan, then cleared.
    ASSERT_TRUE(call("seal_trialworks_hidden_suite", seal_request(true)).ok);
    EXPECT_EQ(evaluate(run_request(plan)).value, "La suite cachee a change depuis le scellement de la stack.");
    ASSERT_TRUE(call("clear_trialworks_hidden_suite", json::object()).ok);
    EXPECT_EQ(evaluate(run_request(plan)).value, "Scelle d'abord la suite cachee locale.");

    EXPECT_EQ(app.scripted().folders.size(), 1u) << "a refused request opened the chooser";
    EXPECT_TRUE(app.scripted().asked.empty());
    EXPECT_TRUE(runs_folder_empty());
}

TEST_F(TrialWorksStackEvaluationBindings, TheChooserThenTheConfirmationNamingTheArrangement) {
    const json plan = sealed_plan();
    using Folder = std::expected<std::optional<fs::path>, core::DialogFault>;
    using Confirm = std::expected<bool, core::DialogFault>;
    const struct {
        const char* name;
        Folder folder;
        // Left empty in the rows where the chooser ends the command, since no confirmation should
        // open there.
        std::optional<Confirm> confirm;
        std::string error;
    } rows[] = {
        {"chooser closed", Folder(std::nullopt), std::nullopt, "Import TrialWorks annulé."},
        {"chooser failed", Folder(std::unexpect, std::string("GTK en panne")), std::nullopt,
         "Dialogue de selection interrompu."},
        {"confirmation refused", Folder(chosen), Confirm(false), "Évaluation TrialWorks annulée."},
        {"confirmation failed", Folder(chosen), Confirm(std::unexpect, std::string("GTK en panne")),
         "Dialogue natif TrialWorks interrompu."},
        {"window gone at the confirmation", Folder(chosen),
         Confirm(std::unexpect, core::DialogFault::no_window()), "Fenêtre native Korvanta indisponible."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app.scripted().folders.push_back(row.folder);
        if (row.confirm) app.scripted().confirms.push_back(*row.confirm);
        const CommandOutcome refused = evaluate(run_request(plan));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
        // Both queues must be empty after each row: the expected dialogs took their answers, and
        // nothing is left over to be served to the next row.
        EXPECT_TRUE(app.scripted().folders.empty());
        EXPECT_TRUE(app.scripted().confirms.empty());
    }
    // Five rows ran, but a closed or failed chooser stops before the question, so 5 - 2 = 3
    // confirmations were asked, including the two that failed.
    ASSERT_EQ(app.scripted().asked.size(), 3u);
    EXPECT_EQ(app.scripted().asked[0].title, "Évaluer cet artefact TrialWorks ?");
    EXPECT_NE(app.scripted().asked[0].message.find("« Duo de commande »"), std::string::npos);
    // No answer is queued now, so the command has to notice the missing window by itself. The
    // window is put back for the accepted run below.
    app.main_window = false;
    EXPECT_EQ(evaluate(run_request(plan)).value, "Fenêtre native Korvanta indisponible.");
    app.main_window = true;
    EXPECT_TRUE(runs_folder_empty());

    // Both said yes: the evaluation answers, here with the folder's receipt.
    app.scripted().folders.push_back(Folder(chosen));
    app.scripted().confirms.push_back(true);
    const CommandOutcome receipt = evaluate(run_request(plan));
    // A folder that breaks the contract is not a command error: the call succeeds and the receipt
    // carries the reason.
    ASSERT_TRUE(receipt.ok) << receipt.value.dump();
    EXPECT_EQ(receipt.value["schema"], "korvanta.trialworks_stack_failure_receipt.v1");
    EXPECT_EQ(receipt.value["outcome"]["reason_code"], "artifact_folder_contract_invalid");
    // The elapsed time comes from the request's two stamps, not from how long the evaluation took
    // here.
    EXPECT_EQ(receipt.value["timing"]["elapsed_ms"], 60'000);
    EXPECT_TRUE(runs_folder_empty());
    // The user's folder keeps its extra file; a refused artifact is not tidied up at the source.
    EXPECT_TRUE(fs::is_regular_file(chosen / "README.md"));
}

}  // namespace
}  // namespace korvanta::app
