/*
 * Runs an approved action and turns whatever happens into an outcome. run_lane_action picks the
 * routine for the variant's alternative, and that routine checks the present state again before
 * acting through the ports, as things may have changed since the approval. RuntimePorts forwards
 * the calls to the model runtime and, for reports, to export_frozen_report, which compares the
 * content with its digest and writes through an opened folder. Errors travel as std::expected up
 * to the routines and end there as failed outcomes. The Downloads override is global mutable
 * state, kept under a mutex.
 */
#include "action_lane/lane_actions.hpp"

#include <chrono>
#include <mutex>

#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "core/document_checks.hpp"
#include "core/folder_write.hpp"
#include "core/json_records.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "model_runtime/benchmark_run.hpp"
#include "model_runtime/checked_request.hpp"
#include "model_runtime/install_preflight.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/folder.hpp"
#include "platform/system.hpp"

namespace korvanta::action_lane {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const json kFailed = json{{"success", false}};

constexpr const char* kInstallInterrupted = "Installation interrompue par le noyau local.";
constexpr const char* kBenchmarkInterrupted = "Benchmark interrompu par le noyau local.";
constexpr const char* kExportInterrupted = "Export refuse ou interrompu par le noyau local.";

LaneActionOutcome failed(std::string message) { return {false, std::move(message), kFailed}; }

// The record as its serialiser writes it; on a failed conversion, only its
// own success.
template <class Record>
json record_value(const Record& record) {
    // A serialiser that throws must not change the verdict: a successful pull whose record cannot
    // be converted still reports {"success": true}, rather than reaching the catch in
    // run_lane_action and being called interrupted.
    try {
        return model_runtime::to_value(record);
    } catch (const std::exception&) {
        return json{{"success", record.success}};
    }
}

// A JSON number read as a double.
std::optional<double> number_of(const json& document, std::string_view key) {
    // For a document that is no object, find answers end. is_number takes integers too, so 20
    // reads as 20.0.
    auto found = document.find(key);
    if (found == document.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<double>();
}

LaneActionOutcome run_install(LaneActionPorts& ports, const InstallModelAction& action) {
    auto preflight = ports.install_preflight(action.model, action.runtime);
    // Missing members count in different ways: without runtime_ready the install is blocked,
    // without model_already_installed it is not. The order of the tests matters, as *preflight may
    // be searched only once it is known to hold an object.
    bool blocked = !preflight || !preflight->is_object() ||
                   !core::bool_at(*preflight, "/runtime_ready").value_or(false) ||
                   core::bool_at(*preflight, "/model_already_installed").value_or(false);
    // The comparison is strict: with 12.5 required, 12.4 free blocks and 12.5 passes. When either
    // number is absent, no comparison is made.
    if (!blocked && action.required_free_gb) {
        auto free_gb = number_of(*preflight, "storage_free_gb");
        blocked = free_gb && *free_gb < *action.required_free_gb;
    }
    if (blocked) {
        return failed("Le preflight final a bloque l'installation.");
    }
    model_runtime::InstallModelRequest request;
    request.model = action.model;
    request.runtime = action.runtime;
    request.timeout_seconds = action.timeout_seconds;
    auto pulled = ports.pull(request);
    if (!pulled) {
        return failed(kInstallInterrupted);
    }
    // The pull answered but did not succeed: unlike in the branch above there is a record, and it
    // goes with the outcome.
    if (!pulled->success) {
        return {false, "Installation terminée avec une erreur.", record_value(*pulled)};
    }
    return {true, "Modèle installé par la Vovaz Action Lane.", record_value(*pulled)};
}

LaneActionOutcome run_benchmark(LaneActionPorts& ports, const BenchmarkModelAction& action) {
    if (!ports.installed(action.model, action.runtime)) {
        return failed("Le modèle n'est plus installé dans le runtime approuvé.");
    }
    model_runtime::BenchmarkRequest request;
    request.model = action.model;
    request.runtime = action.runtime;
    // Protocol and CPU setting are fixed here rather than taken from the action, so lane
    // benchmarks differ only in model, runtime and timeout.
    request.protocol = std::string(kLaneBenchmarkProtocol);
    request.force_cpu = false;
    request.timeout_seconds = action.timeout_seconds;
    auto measured = ports.benchmark(request);
    if (!measured) {
        return failed(kBenchmarkInterrupted);
    }
    if (!measured->success) {
        return {false, "Benchmark terminé sans preuve valide.", record_value(*measured)};
    }
    return {true, "Benchmark Vovaz Action Lane terminé.", record_value(*measured)};
}

LaneActionOutcome run_export(LaneActionPorts& ports, const ExportReportAction& action) {
    // export_frozen_report states "markdown" as a constant in its outcome document, so a further
    // format admitted here needs a change there too.
    if (action.format != "markdown") {
        return failed("Format export refuse.");
    }
    auto exported = ports.export_report(action);
    if (!exported) {
        // The reason goes with the failure, for the execution's view.
        return {false, kExportInterrupted, json{{"success", false}, {"detail", exported.error()}}};
    }
    return {true, "Rapport exporté par la Vovaz Action Lane.", std::move(*exported)};
}

std::mutex g_downloads_mutex;
std::optional<fs::path> g_downloads_override;

fs::path downloads_folder() {
    {
        // The override is copied out under the lock, and the inner block releases the lock before
        // the platform is asked.
        std::lock_guard lock(g_downloads_mutex);
        if (g_downloads_override) return *g_downloads_override;
    }
    return platform::downloads_root();
}

// The export's file name is one entry of its folder.
bool is_plain_file_name(std::string_view name) {
    // Refusing a slash and the two dot names keeps the file directly in its folder; a NUL would
    // end the name early in system calls that take C strings.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

class RuntimePorts final : public LaneActionPorts {
public:
    RuntimePorts(core::AppHandle& app, model_runtime::ActiveInstalls& registry, RuntimeRoutes routes)
        : app_(app), registry_(registry), routes_(std::move(routes)) {}

    std::expected<json, std::string> install_preflight(std::string_view model, std::string_view runtime) override {
        return action_lane_install_preflight(model, runtime, routes_.endpoints);
    }
    std::expected<model_runtime::InstallModelResult, std::string> pull(
        const model_runtime::InstallModelRequest& request) override {
        return model_runtime::pull_ollama_model(app_, registry_, model_runtime::InstallCall(request), routes_.pull);
    }
    bool installed(std::string_view model, std::string_view runtime) override {
        return model_runtime::is_ollama_model_installed(model, runtime, routes_.endpoints);
    }
    std::expected<model_runtime::BenchmarkResult, std::string> benchmark(
        const model_runtime::BenchmarkRequest& request) override {
        model_runtime::PassSettings settings;
        settings.endpoints = routes_.endpoints;
        return model_runtime::run_ollama_benchmark(model_runtime::BenchmarkCall(request), settings);
    }
    std::expected<json, std::string> export_report(const ExportReportAction& action) override {
        return export_frozen_report(routes_.folders, action);
    }

private:
    // The handle and the registry are held by reference and must outlive the ports; the routes are
    // owned.
    core::AppHandle& app_;
    model_runtime::ActiveInstalls& registry_;
    RuntimeRoutes routes_;
};

}  // namespace

const std::string& action_request_id(const ApprovedLocalAction& action) {
    // The spelled-out reference return type matters: with plain auto the lambda would return a
    // copy, and the caller would get a reference to a dead temporary. The result is valid as long
    // as the action is.
    return std::visit([](const auto& form) -> const std::string& { return form.request_id; }, action);
}

const std::string& action_plan_sha256(const ApprovedLocalAction& action) {
    return std::visit([](const auto& form) -> const std::string& { return form.plan_sha256; }, action);
}

LaneActionOutcome run_lane_action(LaneActionPorts& ports, const ApprovedLocalAction& action) {
    // There is one overload per alternative, so an action added to the variant does not compile
    // until it is handled here.
    struct Visit {
        LaneActionPorts& ports;
        LaneActionOutcome operator()(const InstallModelAction& form) const { return run_install(ports, form); }
        LaneActionOutcome operator()(const BenchmarkModelAction& form) const { return run_benchmark(ports, form); }
        LaneActionOutcome operator()(const ExportReportAction& form) const { return run_export(ports, form); }
    };
    // An action that throws ends as one the core interrupted, so its request
    // is closed with a receipt rather than left executing.
    try {
        return std::visit(Visit{ports}, action);
    } catch (...) {
        struct Interrupted {
            const char* operator()(const InstallModelAction&) const { return kInstallInterrupted; }
            const char* operator()(const BenchmarkModelAction&) const { return kBenchmarkInterrupted; }
            const char* operator()(const ExportReportAction&) const { return kExportInterrupted; }
        };
        return failed(std::visit(Interrupted{}, action));
    }
}

std::expected<json, std::string> action_lane_install_preflight(std::string_view model,
                                                               std::optional<std::string_view> runtime,
                                                               const model_runtime::Endpoints& endpoints) {
    // A refused name returns here with its own message, before the runtime preflight is built.
    const std::string name = KVH_TRY(model_runtime::validate_ollama_model_name(model));
    auto result = model_runtime::build_install_preflight(name, model_runtime::is_wsl_runtime(runtime), endpoints);
    try {
        // Writing the text and parsing it back yields a plain json value. dump throws on strings
        // that are not valid UTF-8, and the catch turns that into an error result.
        return json::parse(model_runtime::to_json(result).dump());
    } catch (const std::exception&) {
        return std::unexpected("Preflight Action Lane non serialisable.");
    }
}

ReportFolders system_report_folders() {
    ReportFolders folders;
    // An empty root must stay empty: joined with "Korvanta" it would become a path relative to the
    // working directory, and export_frozen_report could no longer tell that the folder is
    // unavailable.
    if (auto downloads = downloads_folder(); !downloads.empty()) {
        folders.downloads = downloads / "Korvanta";
    }
    if (auto data = core::app_data_dir(); !data.empty()) {
        folders.app_data = data / "action-exports";
    }
    return folders;
}

// Takes effect for folders resolved afterwards: by default RuntimeRoutes calls
// system_report_folders when it is built, so ports that already exist keep the folder they were
// given.
void set_report_downloads_folder_override(std::optional<fs::path> folder) {
    std::lock_guard lock(g_downloads_mutex);
    g_downloads_override = std::move(folder);
}

std::expected<json, std::string> export_frozen_report(const ReportFolders& folders, const ExportReportAction& action) {
    // The content about to be written is hashed again, so a report changed by a single byte since
    // the plan stops here. This test and those of destination and file name come before a folder
    // is opened, so a refused export leaves the disk untouched.
    const std::string digest = core::sha256_hex(action.content);
    if (digest != action.content_sha256) {
        return std::unexpected("Le rapport fige ne correspond plus au plan approuve.");
    }
    fs::path folder;
    if (action.destination == "app_data") {
        if (folders.app_data.empty()) {
            return std::unexpected("Dossier Korvanta indisponible.");
        }
        folder = folders.app_data;
    } else if (action.destination == "downloads") {
        if (folders.downloads.empty()) {
            return std::unexpected("Dossier Telechargements indisponible.");
        }
        folder = folders.downloads;
    } else {
        return std::unexpected("Destination export non autorisee.");
    }
    if (!is_plain_file_name(action.filename)) {
        return std::unexpected("Destination export non autorisee.");
    }
    // The data folder's sub-folder is opened without following a link; the
    // Downloads folder may be one. The file is written through the folder
    // opened here, never by its path again.
    auto opened = action.destination == "app_data" ? core::open_folder_within(folder.parent_path(), folder)
                                                   : core::open_folder(folder);
    if (!opened) {
        return std::unexpected(core::with_reason("Creation du dossier export impossible.", opened.error()));
    }
    // What exports killed while writing left: their names may never come
    // again. Both folders are the application's own export folders.
    core::remove_every_stale_temp_file_in(*opened);
    // A name already taken is told apart from other failures because repeating the same export
    // cannot succeed while that file exists.
    if (auto placed = core::place_new_file_in(*opened, action.filename, action.content); !placed) {
        if (placed.error().exists) return std::unexpected("Un export portant ce nom existe deja.");
        return std::unexpected("Finalisation du rapport impossible: " + placed.error().message);
    }
    // bytes_written counts bytes, not characters: the UTF-8 text "été" gives 5.
    return json{
        {"success", true},
        {"format", "markdown"},
        {"filename", action.filename},
        {"destination", action.destination},
        {"content_sha256", digest},
        {"bytes_written", action.content.size()},
    };
}

std::unique_ptr<LaneActionPorts> runtime_lane_action_ports(core::AppHandle& app,
                                                           model_runtime::ActiveInstalls& registry,
                                                           RuntimeRoutes routes) {
    return std::make_unique<RuntimePorts>(app, registry, std::move(routes));
}

}  // namespace korvanta::action_lane
