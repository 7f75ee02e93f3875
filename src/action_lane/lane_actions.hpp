#pragma once
// The three actions a spent lane capability runs: a model install after a
// fresh install preflight, the fixed short benchmark of an installed model,
// and the export of the frozen report. Each ends with an outcome (never an
// error): a fixed French message, and the action's own record or
// {"success": false}. The machine is reached through LaneActionPorts, so
// that the lane's tests can stand in for the runtime.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_handle.hpp"
#include "model_runtime/install_registry.hpp"
#include "model_runtime/model_install.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kLaneBenchmarkProtocol = "korvanta.local_action_benchmark.v1";

// The prepared action a spent capability hands over.
struct InstallModelAction {
    std::string request_id;
    std::string plan_sha256;
    std::string model;
    std::string runtime;
    std::uint64_t timeout_seconds = 1800;
    std::optional<double> required_free_gb;
};
struct BenchmarkModelAction {
    std::string request_id;
    std::string plan_sha256;
    std::string model;
    std::string runtime;
    std::uint64_t timeout_seconds = 45;
};
struct ExportReportAction {
    std::string request_id;
    std::string plan_sha256;
    std::string format;
    std::string filename;
    std::string destination;
    std::string content;
    std::string content_sha256;
};
using ApprovedLocalAction = std::variant<InstallModelAction, BenchmarkModelAction, ExportReportAction>;

const std::string& action_request_id(const ApprovedLocalAction& action);
const std::string& action_plan_sha256(const ApprovedLocalAction& action);

struct LaneActionOutcome {
    bool success = false;
    std::string message;
    nlohmann::json outcome;
};

// What the actions use of the machine.
class LaneActionPorts {
public:
    virtual ~LaneActionPorts() = default;
    virtual std::expected<nlohmann::json, std::string> install_preflight(std::string_view model,
                                                                         std::string_view runtime) = 0;
    virtual std::expected<model_runtime::InstallModelResult, std::string> pull(
        const model_runtime::InstallModelRequest& request) = 0;
    virtual bool installed(std::string_view model, std::string_view runtime) = 0;
    virtual std::expected<model_runtime::BenchmarkResult, std::string> benchmark(
        const model_runtime::BenchmarkRequest& request) = 0;
    virtual std::expected<nlohmann::json, std::string> export_report(const ExportReportAction& action) = 0;
};

// Runs the action's steps; its outcome follows the outcome table.
LaneActionOutcome run_lane_action(LaneActionPorts& ports, const ApprovedLocalAction& action);

// The final install preflight: the runtime's install safety preflight as
// JSON, after the name check ("Modèle Ollama requis." and its two siblings).
std::expected<nlohmann::json, std::string> action_lane_install_preflight(
    std::string_view model, std::optional<std::string_view> runtime, const model_runtime::Endpoints& endpoints = {});

// Where a "downloads" and an "app_data" export go: the Downloads folder's
// "Korvanta" and the data folder's "action-exports". An empty folder means
// the platform gave none.
struct ReportFolders {
    std::filesystem::path downloads;
    std::filesystem::path app_data;
};
// The product's: the Downloads known folder and the application data folder.
ReportFolders system_report_folders();
// A Downloads folder in place of the system's (the page host's); nullopt
// puts the system's back.
void set_report_downloads_folder_override(std::optional<std::filesystem::path> folder);

// Writes the frozen report as one new file (never replacing one) and
// answers its outcome document, which names no path.
std::expected<nlohmann::json, std::string> export_frozen_report(const ReportFolders& folders,
                                                                const ExportReportAction& action);

// Where the real ports reach the runtime; the defaults are the product's.
struct RuntimeRoutes {
    model_runtime::PullRoutes pull;
    model_runtime::Endpoints endpoints;
    ReportFolders folders = system_report_folders();
};
// The machine's ports: the runtime's pull (with its registry and progress
// events), installed check, benchmark and preflight, and the report export.
std::unique_ptr<LaneActionPorts> runtime_lane_action_ports(core::AppHandle& app,
                                                           model_runtime::ActiveInstalls& registry,
                                                           RuntimeRoutes routes = {});

}  // namespace korvanta::action_lane
