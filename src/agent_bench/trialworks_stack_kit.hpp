#pragma once
// The stack arena's starter kit: the folder written for the outside tools of
// an arrangement (brief, whole plan, starter files, one card per stage) and
// its sealed export record; the folder rules the kit and the guided runs
// share; the native dialogs of the arena; and the bodies of the plan compile
// and kit export commands.
//
// Kit files are created once (O_CREAT|O_EXCL|O_NOFOLLOW: any entry already
// there, a dangling link included, is refused), folders by one mkdir, and a
// half-written kit is removed without following a link.
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_stack_arena.hpp"
#include "core/app_handle.hpp"
#include "core/json_value.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kStackStarterExportRequestSchema =
    "korvanta.trialworks_stack_starter_export_request.v1";
inline constexpr std::string_view kStackStarterExportResultSchema =
    "korvanta.trialworks_stack_starter_export_result.v1";
inline constexpr std::string_view kStackKitFolderPrefix = "Korvanta-TrialWorks-";
inline constexpr std::string_view kGuidedStackRunsFolder = "trialworks-guided-stack-runs-v1";
inline constexpr std::string_view kStackKitPickerTitle = "Choisir le dossier parent du kit TrialWorks";

// ---- Messages ----
inline constexpr std::string_view kStackExportContractInvalid = "Contrat d'export TrialWorks invalide.";
inline constexpr std::string_view kStackExportCancelled = "Export TrialWorks annulé.";
inline constexpr std::string_view kStackKitTaskMissing = "Identite de tache absente.";
inline constexpr std::string_view kStackKitPlanIdMissing = "Identifiant de plan absent.";
inline constexpr std::string_view kStackKitAlreadyThere = "Ce kit TrialWorks existe deja dans le dossier choisi.";
inline constexpr std::string_view kStackKitFolderFailed = "Creation du dossier prive TrialWorks impossible.";
inline constexpr std::string_view kStackKitFileExists = "Le kit TrialWorks existe deja; choisis un autre dossier.";
inline constexpr std::string_view kStackKitWriteFailed = "Ecriture du kit TrialWorks impossible.";
inline constexpr std::string_view kStackKitBriefMissing = "Brief TrialWorks absent.";
inline constexpr std::string_view kStackKitPlanNotSerializable = "Plan TrialWorks non serialisable.";
inline constexpr std::string_view kStackLocalFolderUnavailable = "Dossier local Korvanta indisponible.";
inline constexpr std::string_view kStackNativeWindowUnavailable = core::kNativeWindowUnavailable;
inline constexpr std::string_view kStackPickerInterrupted = "Dialogue de selection interrompu.";
inline constexpr std::string_view kStackPickedFolderUnreadable = "Dossier selectionne illisible.";

// ---- The export request ----

struct ExportTrialWorksStackStarterRequest {
    std::string schema;
    core::JsonValue stack_plan;
};

// By member name (other members ignored) or as the array [schema,
// stack_plan]; the JSON reader's message otherwise.
std::expected<ExportTrialWorksStackStarterRequest, std::string> read_stack_starter_export_request(
    const nlohmann::json& value);

// ---- Folders and files ----

// One mkdir of exactly that folder (its parent must exist, nothing may be
// there); "Creation du dossier prive TrialWorks impossible.".
std::expected<void, std::string> create_private_kit_folder(const std::filesystem::path& path);

// Creates the file, which must not exist in any form (a link, even a
// dangling one, counts), and writes the bytes: "Le kit TrialWorks existe
// deja; choisis un autre dossier." when something is there, "Ecriture du kit
// TrialWorks impossible." for any other failure (a half-written file goes).
std::expected<void, std::string> write_new_kit_file(const std::filesystem::path& path, std::string_view bytes);

// DATA_DIR/trialworks-guided-stack-runs-v1, made (one level) when nothing is
// there. A link or anything but a plain folder at that path, or a data folder
// that is not an absolute path, gives "Dossier local Korvanta indisponible.".
std::expected<std::filesystem::path, std::string> private_runs_folder(const std::filesystem::path& data_dir);
// The same under the application's data folder.
std::expected<std::filesystem::path, std::string> private_runs_folder();

// ---- Kit texts ----

// "<ordinal, two digits at least>-<role>.md", ordinal 0 and role "etape"
// when missing or of another type; "Ecriture du kit TrialWorks impossible."
// when the role holds "/", "\", ":" or a NUL byte.
std::expected<std::string, std::string> stack_card_file_name(const nlohmann::json& card);
// The card's eleven lines, each ended by a line feed.
std::string stack_card_text(const nlohmann::json& card);
// The plan as indented JSON (two spaces, sorted members, UTF-8, no final
// line feed); "Plan TrialWorks non serialisable.".
std::expected<std::string, std::string> stack_plan_indented_text(const nlohmann::json& plan);

// ---- The export ----

// Lets a test act on the file system while the kit is half written, as a
// racing process would: called once the kit, workspace and handoffs folders
// exist, before the first file.
struct StackKitSeam {
    std::function<void(const std::filesystem::path& kit_folder)> before_files;
};

// Writes the kit of a plan into PARENT and answers the sealed export record
// "korvanta.trialworks_stack_starter_export_result.v1", or one message.
// Nothing is written before the kit folder is made; a failure while its
// contents are written removes the kit folder again.
std::expected<nlohmann::json, std::string> export_stack_starter_kit(const nlohmann::json& plan,
                                                                    const std::filesystem::path& parent,
                                                                    const StackKitSeam& seam = {});

// ---- Native dialogs ----

// The folder chooser over the main window, awaited from the blocking pool
// (or shown directly on the dialog thread): the chosen folder, nothing when
// the person cancels, or "Fenêtre native Korvanta indisponible.", "Dialogue
// de selection interrompu.", "Dossier selectionne illisible." (a path that
// is empty or not absolute).
std::expected<std::optional<std::filesystem::path>, std::string> pick_stack_folder(core::AppHandle& app,
                                                                                   std::string_view title);

// The confirmation before an artifact is evaluated offline, shown over the
// main window; it blocks its thread (callers run it on the blocking pool).
// true only for "Évaluer hors ligne"; the dialog service's own failure
// otherwise, which the caller answers with its own message.
std::expected<bool, core::DialogFault> confirm_artifact_evaluation_dialog(core::AppHandle& app, std::string_view label);

// ---- Commands ----

// The receipt of the sealed Hidden Suite (its read failure ends the command),
// then compile_stack_plan.
std::expected<nlohmann::json, std::string> compile_trialworks_stack_plan(
    const CompileTrialWorksStackPlanRequest& request);

// The schema, the plan's check, the folder chooser ("Export TrialWorks
// annulé." when cancelled), then export_stack_starter_kit.
std::expected<nlohmann::json, std::string> export_trialworks_stack_starter(
    core::AppHandle& app, const ExportTrialWorksStackStarterRequest& request);

}  // namespace korvanta::agent_bench
