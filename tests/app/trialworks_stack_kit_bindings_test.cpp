// The stack arena's plan compile and kit export through the command table,
// with scripted dialogs: the request read before the body, the checks before
// the folder chooser, the chooser's answers, and the arena's two dialogs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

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

// Compiles a plan, exports it as a starter kit into a folder picked through scripted dialogs, and
// asks the evaluation's confirmation directly. Compiling works with or without a sealed suite and
// changes what the plan says about its readiness. Exporting takes that plan, checks it before the
// chooser opens, and writes one folder named after the plan's id. Queued answers are used up one
// per dialog, so each test must queue exactly what it expects to be asked.
json kit_plan_request() {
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

// Returns the complete argument object, with the outer request key already in place, unlike
// kit_plan_request(), which callers wrap themselves.
json kit_export_request(json plan) {
    return json{{"request", {{"schema", "korvanta.trialworks_stack_starter_export_request.v1"}, {"stack_plan", plan}}}};
}

// Neither the data folder nor the chosen folder is created by the fixture. The first is left to
// the commands, and a test that needs the second makes it.
class TrialWorksStackKitBindings : public ::testing::Test {
protected:
    void SetUp() override { core::set_app_data_dir_override(data); }
    void TearDown() override { core::set_app_data_dir_override(std::nullopt); }

    CommandOutcome call(std::string_view name, json args) { return test::call_sync(name, std::move(args), app); }

    CommandOutcome call_async(std::string_view name, json args) { return test::call_async(name, std::move(args), app); }

    // Goes through the real command, so the plan carries a genuine id and digest that the export
    // can check. It may be called again in one test to see the effect of a seal made in between.
    json compiled_plan() {
        const CommandOutcome plan = call("compile_trialworks_stack_plan", json{{"request", kit_plan_request()}});
        EXPECT_TRUE(plan.ok) << plan.value.dump();
        return json(plan.value);
    }

    test::TempDir temp{"kvh-stack-kit-bindings"};
    fs::path data = temp.path() / "app-data";
    fs::path chosen = temp.path() / "chosen";
    test::FakeApp app;
};

TEST_F(TrialWorksStackKitBindings, CompileReadsTheRequestThenTheSealedSuite) {
    const std::string prefix = "invalid args `request` for command `compile_trialworks_stack_plan`: ";
    json negative = kit_plan_request();
    // The count is read as an unsigned number, so -3 fails in the reader and gets the prefixed
    // message, before any rule about plans applies.
    negative["target_runs"] = -3;
    json no_stages = kit_plan_request();
    no_stages.erase("stages");
    json wrong_schema = kit_plan_request();
    wrong_schema["schema"] = "korvanta.trialworks_stack_plan.v1";
    // The label is altered as well, yet the message is still the one for the schema.
    wrong_schema["label"] = " A ";
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), prefix + "command compile_trialworks_stack_plan missing required key request"},
        {json{{"request", negative}}, prefix + "invalid value: integer `-3`, expected u64"},
        {json{{"request", no_stages}}, prefix + "missing field `stages`"},
        {json{{"request", wrong_schema}}, "Contrat de stack guidee invalide."},
    };
    for (const auto& row : cases) {
        const CommandOutcome refused = call("compile_trialworks_stack_plan", row.args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
    }

    // Without a suite the compile still succeeds and the plan simply says that it is not sealed.
    const json unsealed = compiled_plan();
    EXPECT_EQ(unsealed["hidden_suite_ref"]["status"], "not_sealed");
    EXPECT_EQ(unsealed["arrangement"]["lane"], "hybrid");
    // The compile keeps nothing (the suite's reader may make the data folder).
    EXPECT_TRUE(!fs::exists(data) || fs::is_empty(data));

    const CommandOutcome sealed =
        call("seal_trialworks_hidden_suite", json{{"request",
                                                   {{"schema", "korvanta.trialworks_hidden_suite_seal_request.v1"},
                                                    {"benchmark_id", "dezize-dara-v1"},
                                                    {"hidden_seed_count", nullptr}}}});
    ASSERT_TRUE(sealed.ok) << sealed.value.dump();
    const json plan = compiled_plan();
    EXPECT_EQ(plan["hidden_suite_ref"]["status"], "locally_sealed");
    EXPECT_EQ(plan["readiness"]["artifact_evaluation_ready"], true);
    // The id does not depend on the seal: the same request gives the same id before and after,
    // while the suite reference and the readiness change.
    EXPECT_EQ(plan["plan_id"], unsealed["plan_id"]);
}

TEST_F(TrialWorksStackKitBindings, ExportChecksBeforeTheChooserAndWritesThePickedFolder) {
    const json plan = compiled_plan();
    // The folder must exist before the is_empty check below, which throws on a missing path.
    fs::create_directory(chosen);
    json edited = plan;
    // The digest is left as compiled, so the edited label makes the plan disagree with it.
    edited["arrangement"]["label"] = "Duo retouche";
    json upper = kit_export_request(plan);
    // The schema is compared with case, so capitals in the first word are enough for a refusal.
    upper["request"]["schema"] = "KORVANTA.trialworks_stack_starter_export_request.v1";
    const std::string prefix = "invalid args `request` for command `export_trialworks_stack_starter`: ";
    // The array row has both elements and fails on its v0 schema alone. Its message is the
    // contract's and not the reader's, so the positional form was read.
    const struct {
        json args;
        std::string error;
    } refused_before_chooser[] = {
        {json::object(), prefix + "command export_trialworks_stack_starter missing required key request"},
        {json{{"request", {{"schema", "korvanta.trialworks_stack_starter_export_request.v1"}}}},
         prefix + "missing field `stack_plan`"},
        {upper, "Contrat d'export TrialWorks invalide."},
        {json{{"request", json::array({"korvanta.trialworks_stack_starter_export_request.v0", plan})}},
         "Contrat d'export TrialWorks invalide."},
        {kit_export_request(edited), "Empreinte du plan Stack Arena incoherente."},
    };
    // A single answer serves as a tripwire for the whole loop: if any refused request opened the
    // chooser, the queue would drop from 1 to 0.
    app.scripted().folders.push_back(std::optional<fs::path>{chosen});
    for (const auto& row : refused_before_chooser) {
        const CommandOutcome refused = call_async("export_trialworks_stack_starter", row.args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
    }
    EXPECT_EQ(app.scripted().folders.size(), 1u) << "a refused request opened the chooser";
    // The unused answer is thrown away; otherwise the first chooser row would receive this folder
    // instead of its own answer.
    app.scripted().folders.clear();

    using Answer = std::expected<std::optional<fs::path>, core::DialogFault>;
    // A cancelled chooser, a missing window and a broken dialog each have their own message. The
    // relative path is an answer that the dialog did give, but the export takes no path that
    // depends on the working directory.
    const struct {
        const char* name;
        Answer answer;
        std::string error;
    } chooser[] = {
        {"cancelled", Answer(std::nullopt), "Export TrialWorks annulé."},
        {"window gone", Answer(std::unexpect, core::DialogFault::no_window()),
         "Fenêtre native Korvanta indisponible."},
        {"dialog failed", Answer(std::unexpect, std::string("GTK en panne")), "Dialogue de selection interrompu."},
        {"relative path", Answer(fs::path("kits")), "Dossier selectionne illisible."},
    };
    for (const auto& row : chooser) {
        SCOPED_TRACE(row.name);
        app.scripted().folders.push_back(row.answer);
        const CommandOutcome refused = call_async("export_trialworks_stack_starter", kit_export_request(plan));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, row.error);
    }
    // Nothing is queued for this call, so the window's absence must be reported without a scripted
    // fault.
    app.main_window = false;
    EXPECT_EQ(call_async("export_trialworks_stack_starter", kit_export_request(plan)).value,
              "Fenêtre native Korvanta indisponible.");
    app.main_window = true;
    // After all these refusals the folder is still empty, so no half-written kit is left behind.
    EXPECT_TRUE(fs::is_empty(chosen));

    app.scripted().folders.push_back(std::optional<fs::path>{chosen});
    const CommandOutcome exported = call_async("export_trialworks_stack_starter", kit_export_request(plan));
    ASSERT_TRUE(exported.ok) << exported.value.dump();
    const std::string folder = exported.value["folder_name"];
    // The folder name is a fixed prefix followed by the plan's id, which is why a second export of
    // the same plan collides.
    EXPECT_EQ(folder, "Korvanta-TrialWorks-" + plan["plan_id"].get<std::string>());
    EXPECT_EQ(exported.value["plan_ref"]["plan_digest"], plan["integrity"]["digest"]);
    // The handoff's name comes from the stage's place and role: the reviewer is the second of the
    // two stages, so it is 02-reviewer.
    EXPECT_TRUE(fs::is_regular_file(chosen / folder / "handoffs" / "02-reviewer.md"));
    // The answer names the kit's folder but must not contain the path of the place the user
    // picked.
    EXPECT_EQ(exported.value.dump().find(chosen.string()), std::string::npos);

    // The previous export used up its answer, so the same folder is queued again. The existing kit
    // must lead to a refusal, not to an overwrite or a second name.
    app.scripted().folders.push_back(std::optional<fs::path>{chosen});
    EXPECT_EQ(call_async("export_trialworks_stack_starter", kit_export_request(plan)).value,
              "Ce kit TrialWorks existe deja dans le dossier choisi.");
}

TEST_F(TrialWorksStackKitBindings, ArtifactEvaluationConfirmation) {
    auto& dialogs = app.scripted();
    // The answers are taken in this order by the three calls below: yes, no, then a fault.
    dialogs.confirms = {true, false, std::unexpected(std::string("GTK en panne"))};
    EXPECT_EQ(ab::confirm_artifact_evaluation_dialog(app, "Duo de commande"), true);
    // Comparing with false is stricter than testing for falsehood: a dialog fault holds no value,
    // so it would not equal false and could not pass as a refusal.
    EXPECT_EQ(ab::confirm_artifact_evaluation_dialog(app, ""), false);
    auto failed = ab::confirm_artifact_evaluation_dialog(app, "cet arrangement");
    ASSERT_FALSE(failed.has_value());
    // The helper hands the dialog's own message on; turning it into a sentence for the user is
    // left to the command.
    EXPECT_EQ(failed.error().message, "GTK en panne");
    ASSERT_EQ(dialogs.asked.size(), 3u);
    const core::ConfirmationRequest& asked = dialogs.asked[0];
    EXPECT_EQ(asked.title, "Évaluer cet artefact TrialWorks ?");
    // The whole text is pinned because it is what the user agrees to: what is copied, where it
    // runs, and what will not happen.
    EXPECT_EQ(asked.message,
              "Korvanta va copier puis exécuter hors ligne les trois fichiers finaux de « Duo de commande » dans un "
              "espace temporaire isolé. Aucun abonnement ne sera piloté et aucun résultat ne sera publié.");
    EXPECT_EQ(asked.ok_label, "Évaluer hors ligne");
    EXPECT_EQ(asked.cancel_label, "Annuler");
    // An empty label is put between the quotes as it is, leaving two spaces, with no substitute
    // wording.
    EXPECT_TRUE(dialogs.asked[1].message.find("de «  » dans") != std::string::npos);
}

}  // namespace
}  // namespace korvanta::app
