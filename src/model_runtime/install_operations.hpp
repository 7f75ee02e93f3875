#pragma once
// Model pulls and removals through the Ollama command line, the cancel of an
// install under way, and the runtime install.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "model_runtime/checked_request.hpp"
#include "model_runtime/install_registry.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/ollama_fault.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kRuntimeInstallModel = "ollama";
inline constexpr std::string_view kRuntimeInstallCancelledByUser = "ollama_runtime_install_cancelled_by_user";

// How a command-line pull is watched. Only tests change these.
struct CliPullTiming {
    std::chrono::milliseconds poll{350};
    std::chrono::milliseconds notice{5'000};
    // In place of the request's bounded limit.
    std::optional<std::chrono::milliseconds> limit;
};

// 60..7200 s from the request, 1800 s when it gives none.
std::chrono::seconds cli_pull_time_limit(std::optional<std::uint64_t> timeout_seconds);

// "ollama pull MODEL" (natively or in WSL) watched until it ends, is
// cancelled through the entry or reaches its time limit; progress lines go
// out as "ollama-install-progress" events. The caller registers the entry
// before and unregisters it after.
std::expected<InstallModelResult, std::string> pull_model_via_cli(core::AppHandle& app,
                                                                  const InstallCall& call,
                                                                  ActiveInstallEntry& entry,
                                                                  const Endpoints& endpoints = {},
                                                                  const CliPullTiming& timing = {});

// The end of a model install job: unregisters its entry and sends the one
// final event. A cancel that arrived after the install succeeded leaves the
// success (the model is there); otherwise a cancel makes the result, record
// or message alike, "Installation annulée. État du serveur à vérifier.",
// its times taken anew (elapsed from `started` when given). A job that
// failed with a message passes it on, after the same event on "erreur".
std::expected<InstallModelResult, std::string> finish_model_install(
    core::AppHandle& app, ActiveInstalls& registry, std::string_view key, std::string_view model,
    std::expected<InstallModelResult, std::string> outcome,
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt);

// "ollama rm MODEL" under the time limit; sends the final event itself.
// A command that cannot start is refused with kind command_missing.
std::expected<InstallModelResult, OllamaFailure> remove_model_via_cli(core::AppHandle& app, std::string_view model,
                                                                      bool in_wsl, std::chrono::milliseconds time_limit,
                                                                      std::chrono::steady_clock::time_point started,
                                                                      const Endpoints& endpoints = {});

// Marks the model's installs under way (both runtimes) as cancelled and
// wakes their jobs; the jobs end and unregister themselves.
std::expected<InstallCancelResult, std::string> cancel_ollama_install(core::AppHandle& app, ActiveInstalls& registry,
                                                                      const std::string& model);

// Says so when Ollama answers; otherwise asks the person, then starts winget
// without waiting, or opens the download page when winget cannot start.
InstallModelResult install_ollama_runtime(core::AppHandle& app, const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
