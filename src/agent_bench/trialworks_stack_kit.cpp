/*
 * Compiles stack plans and turns a plan into a starter kit on disk with a sealed record of the
 * export. The export command checks the schema and the plan, lets the person choose a parent
 * folder, then hands both to the export proper. That step makes the kit folder, fills it with the
 * starter files, brief, plan and stage cards, and builds the record last. Errors travel up as one
 * message through KVH_TRY, and a scope guard removes the kit folder if filling it fails. The
 * guided runs folder uses the same folder creation helper but tolerates a folder that is already
 * there.
 */
#include "agent_bench/trialworks_stack_kit.hpp"

#include <sys/stat.h>

#include <array>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/app_paths.hpp"
#include "core/file_write.hpp"
#include "core/record_fields.hpp"
#include "core/sandbox.hpp"
#include "core/scope_exit.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using KitExportRQ = ExportTrialWorksStackStarterRequest;
// Listed in the order of the request's array form: schema, then stack_plan. The plan stays raw
// JSON here; its content is checked later by validate_stack_plan.
constexpr std::array kKitExportRequestFields = {
    core::field<&KitExportRQ::schema>("schema"),
    core::json_field<&KitExportRQ::stack_plan>("stack_plan"),
};
constexpr core::RecordFields<KitExportRQ> kKitExportRequest{"ExportTrialWorksStackStarterRequest",
                                                            kKitExportRequestFields};

constexpr std::string_view kKitCardClosingLine =
    "Ne pas lire la suite cachee, les credentials ou un autre projet. Ne pas modifier les regles du challenge.";

// A card member as text, or the default when missing or not a string.
std::string kit_card_member(const json& card, std::string_view key, std::string_view fallback) {
    return std::string(json_text(json_member(card, key)).value_or(fallback));
}

// Without a usable ordinal the card counts as 0. Two such cards with the same role get the same
// file name, so the second exclusive creation refuses and the whole export ends.
std::uint64_t kit_card_ordinal(const json& card) { return json_unsigned(json_member(card, "ordinal")).value_or(0); }

// Steps 7 to 11 of the export: the folders inside the kit, then its files.
std::expected<void, std::string> write_kit_contents(const json& plan, const StackTask& task, const fs::path& kit,
                                                    const StackKitSeam& seam) {
    const fs::path workspace = kit / "workspace";
    const fs::path handoffs = kit / "handoffs";
    // Each folder is one mkdir, so the kit folder must exist before this call and both subfolders
    // must exist before any file is written into them.
    KVH_TRY(create_private_kit_folder(workspace));
    KVH_TRY(create_private_kit_folder(handoffs));
    if (seam.before_files) seam.before_files(kit);
    for (const StackStarterFile& file : task.files) KVH_TRY(write_new_kit_file(workspace / file.name, file.content));
    // A missing brief is noticed only after the starter files are written. Returning early is
    // enough, because the caller's guard removes the whole kit.
    const std::optional<std::string_view> brief = json_text(json_at(plan, "/handoff/brief_markdown"));
    if (!brief) return refusal(kStackKitBriefMissing);
    KVH_TRY(write_new_kit_file(kit / "BRIEF.md", *brief));
    const std::string arrangement = KVH_TRY(stack_plan_indented_text(plan));
    KVH_TRY(write_new_kit_file(kit / "ARRANGEMENT.json", arrangement));
    const json* cards = json_at(plan, "/handoff/stage_cards");
    // A plan without a card array is not an error: handoffs stays empty and the export record
    // counts 0 handoffs.
    if (cards == nullptr || !cards->is_array()) return {};
    for (const json& card : *cards) {
        const std::string name = KVH_TRY(stack_card_file_name(card));
        KVH_TRY(write_new_kit_file(handoffs / name, stack_card_text(card)));
    }
    return {};
}

}  // namespace

// ---- The export request ----

std::expected<ExportTrialWorksStackStarterRequest, std::string> read_stack_starter_export_request(const json& value) {
    return core::read_fields_whole(value, kKitExportRequest);
}

// ---- Folders and files ----

std::expected<void, std::string> create_private_kit_folder(const fs::path& path) {
    if (!core::make_new_folder(path)) return refusal(kStackKitFolderFailed);
    return {};
}

std::expected<void, std::string> write_new_kit_file(const fs::path& path, std::string_view bytes) {
    auto written = core::write_new_file(path, bytes);
    if (written) return {};
    // The exclusive creation refused: tell an entry already there (a link
    // included) from any other failure.
    if (written.error().step == core::NewFileFault::Step::create) {
        // examine_folder is used only to choose the message. If it fails, or finds nothing at the
        // path any more, the general write failure is reported instead.
        auto state = core::examine_folder(path);
        if (state && *state != core::FolderState::absent) return refusal(kStackKitFileExists);
    }
    return refusal(kStackKitWriteFailed);
}

std::expected<fs::path, std::string> private_runs_folder(const fs::path& data_dir) {
    // A relative path would depend on the process's current directory, so it is refused before the
    // disk is touched.
    if (data_dir.empty() || !data_dir.is_absolute()) return refusal(kStackLocalFolderUnavailable);
    const fs::path folder = data_dir / kGuidedStackRunsFolder;
    auto state = core::examine_folder(folder);
    if (!state) return refusal(kStackLocalFolderUnavailable);
    if (*state == core::FolderState::absent) {
        // Another run can make the folder between the examination and this mkdir, which then
        // fails. The second look accepts a plain folder; a link, another kind of entry or a failed
        // examination keeps the mkdir's message.
        auto made = create_private_kit_folder(folder);
        // Made meanwhile by another run: a plain folder is as good.
        if (!made &&
            core::examine_folder(folder).value_or(core::FolderState::absent) != core::FolderState::plain_folder) {
            return std::unexpected(std::move(made).error());
        }
        return folder;
    }
    if (*state != core::FolderState::plain_folder) return refusal(kStackLocalFolderUnavailable);
    return folder;
}

std::expected<fs::path, std::string> private_runs_folder() { return private_runs_folder(core::app_data_dir()); }

// ---- Kit texts ----

std::expected<std::string, std::string> stack_card_file_name(const json& card) {
    // In the search below the explicit length 4 keeps the NUL in the set of refused characters; a
    // view built from the literal alone would stop before it.
    const std::string role = kit_card_member(card, "role", "etape");
    // Such a role does not name a plain file inside "handoffs" (a NUL would
    // cut the name the system sees).
    if (role.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return refusal(kStackKitWriteFailed);
    // Padding keeps names in stage order up to 99: ordinal 3 with role "build" gives
    // "03-build.md", 12 gives "12-build.md", and 123 is left as it is.
    std::string ordinal = std::to_string(kit_card_ordinal(card));
    if (ordinal.size() < 2) ordinal.insert(0, "0");
    return ordinal + "-" + role + ".md";
}

// Members are inserted as they stand, with a French fallback for the worker's identity, version
// and provider and empty text for the instruction and scopes. A missing member therefore leaves
// its line in place.
std::string stack_card_text(const json& card) {
    const std::string role = kit_card_member(card, "role", "etape");
    std::string out;
    out += "# Etape " + std::to_string(kit_card_ordinal(card)) + " - " + role + "\n";
    out += "\n";
    out += "Worker: " + kit_card_member(card, "identity", "inconnu") + " " +
           kit_card_member(card, "version", "version inconnue") + "\n";
    out += "Provider: " + kit_card_member(card, "provider", "inconnu") + "\n";
    out += "\n";
    out += kit_card_member(card, "instruction", "") + "\n";
    out += "\n";
    out += "Entree: " + kit_card_member(card, "input_scope", "") + "\n";
    out += "Sortie: " + kit_card_member(card, "output_scope", "") + "\n";
    out += "\n";
    out += std::string(kKitCardClosingLine) + "\n";
    return out;
}

std::expected<std::string, std::string> stack_plan_indented_text(const json& plan) {
    try {
        // The strict handler makes dump throw on text that is not valid UTF-8 instead of replacing
        // or dropping bytes, and the catch turns that into a message. Accented letters stay as
        // UTF-8 because ASCII escaping is off.
        return plan.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return refusal(kStackKitPlanNotSerializable);
    }
}

// ---- The export ----

std::expected<json, std::string> export_stack_starter_kit(const json& plan, const fs::path& parent,
                                                          const StackKitSeam& seam) {
    // Checked here as well as in the command, since this function can be called directly with a
    // plan.
    KVH_TRY(validate_stack_plan(plan));
    const std::optional<std::string_view> task_id = json_text(json_at(plan, "/task/id"));
    if (!task_id) return refusal(kStackKitTaskMissing);
    const StackTask task = KVH_TRY(stack_task_catalog(std::string(*task_id)));
    const std::optional<std::string_view> plan_id = json_text(json_member(plan, "plan_id"));
    if (!plan_id) return refusal(kStackKitPlanIdMissing);
    const std::string folder_name = std::string(kStackKitFolderPrefix) + std::string(*plan_id);
    const fs::path kit = parent / folder_name;
    // Anything there, a link's target included, is a kit already exported;
    // a dangling link is refused by the mkdir that follows.
    struct stat seen {};
    // This test only gives a clearer message. When stat fails for any reason, such as a missing
    // parent, the mkdir below decides.
    if (::stat(kit.c_str(), &seen) == 0) return refusal(kStackKitAlreadyThere);
    KVH_TRY(create_private_kit_folder(kit));
    // Armed only after the mkdir succeeded, so the folder it removes is one this call created, not
    // a kit that was there before.
    core::ScopeExit drop_kit([&] { (void)core::remove_tree(kit); });
    KVH_TRY(write_kit_contents(plan, task, kit, seam));
    // The kit is complete from here on and stays on disk; the steps below only build the record.
    drop_kit.keep();

    const json* cards = json_at(plan, "/handoff/stage_cards");
    json record = json::object();
    record["schema"] = kStackStarterExportResultSchema;
    record["contract_version"] = kStackContractVersion;
    record["exported_at_ms"] = core::to_json_u64(core::now_ms());
    record["plan_ref"] = json{{"plan_id", *plan_id}, {"plan_digest", *json_at(plan, "/integrity/digest")}};
    // operator[] on a const JSON object needs the member to exist; reading /task/id above has
    // already shown that "task" does.
    record["task_ref"] = plan["task"];
    record["folder_name"] = folder_name;
    // Counts the starter files in workspace only, not BRIEF.md, ARRANGEMENT.json or the cards.
    record["workspace_files_total"] = task.files.size();
    record["starter_bundle_sha256"] = KVH_TRY(starter_bundle_digest(task));
    // Same test as in write_kit_contents, so the total equals the number of card files written.
    record["handoffs_total"] = cards != nullptr && cards->is_array() ? cards->size() : 0;
    record["paths_returned"] = false;
    record["credentials_included"] = false;
    record["hidden_suite_included"] = false;
    record["execution_started"] = false;
    // Sealed once every other member is set; a new member belongs above this call.
    KVH_TRY(seal_stack_document(record));
    return record;
}

// ---- Native dialogs ----

std::expected<std::optional<fs::path>, std::string> pick_stack_folder(core::AppHandle& app, std::string_view title) {
    if (!app.has_main_window()) return refusal(kStackNativeWindowUnavailable);
    core::DialogService& dialogs = app.dialogs();
    std::expected<std::optional<fs::path>, core::DialogFault> answer;
    // The dialog thread shows the chooser itself; any other thread waits for a pool task that
    // does.
    if (dialogs.owns_calling_thread()) {
        answer = dialogs.pick_folder(title);
    } else {
        // Two results are nested here: the outer one fails when the task did not complete, the
        // inner one carries the dialog's own fault. The task holds its own copy of the title.
        auto outcome = core::TaskRuntime::instance().block_on(
            [&dialogs, title = std::string(title)] { return dialogs.pick_folder(title); });
        if (!outcome) return refusal(kStackPickerInterrupted);
        answer = std::move(*outcome);
    }
    if (!answer) {
        // The window went while the chooser was shown.
        if (answer.error().kind == core::DialogFault::Kind::no_window) return refusal(kStackNativeWindowUnavailable);
        return refusal(kStackPickerInterrupted);
    }
    // A cancelled chooser holds no path, so it skips this check and is returned as an empty
    // optional, which callers must tell apart from an error.
    if (answer->has_value() && ((*answer)->empty() || !(*answer)->is_absolute())) {
        return refusal(kStackPickedFolderUnreadable);
    }
    return std::move(*answer);
}

std::expected<bool, core::DialogFault> confirm_artifact_evaluation_dialog(core::AppHandle& app, std::string_view label) {
    core::ConfirmationRequest request;
    request.title = "Évaluer cet artefact TrialWorks ?";
    request.message = "Korvanta va copier puis exécuter hors ligne les trois fichiers finaux de « " +
                      std::string(label) +
                      " » dans un espace temporaire isolé. Aucun abonnement ne sera piloté et aucun résultat ne "
                      "sera publié.";
    request.ok_label = "Évaluer hors ligne";
    request.cancel_label = "Annuler";
    return app.dialogs().confirm(request);
}

// ---- Commands ----

std::expected<json, std::string> compile_trialworks_stack_plan(const CompileTrialWorksStackPlanRequest& request) {
    // Only a failed read ends the command. When there is no receipt, the empty optional goes on to
    // compile_stack_plan, which deals with it.
    const std::optional<json> receipt = KVH_TRY(load_hidden_suite_receipt(core::app_data_dir()));
    return compile_stack_plan(request, receipt, core::to_json_u64(core::now_ms()));
}

std::expected<json, std::string> export_trialworks_stack_starter(core::AppHandle& app,
                                                                 const ExportTrialWorksStackStarterRequest& request) {
    if (request.schema != kStackStarterExportRequestSchema) return refusal(kStackExportContractInvalid);
    const json& plan = request.stack_plan.get();
    // Checked before the chooser opens, so the person is not asked for a folder for a plan that
    // would be refused.
    KVH_TRY(validate_stack_plan(plan));
    const std::optional<fs::path> parent = KVH_TRY(pick_stack_folder(app, kStackKitPickerTitle));
    if (!parent) return refusal(kStackExportCancelled);
    return export_stack_starter_kit(plan, *parent);
}

}  // namespace korvanta::agent_bench
