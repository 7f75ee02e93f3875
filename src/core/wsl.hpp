#pragma once
// The WSL command line of the agent-benchmark scripts and the WSL install
// command.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/install_result.hpp"
#include "platform/process.hpp"

namespace korvanta::core {

// The programs the install command probes and starts; tests point them at
// missing or stand-in programs.
struct WslEndpoints {
    std::string probe_program = "wsl.exe";
    std::string fallback_probe_program = "wsl";
    std::string installer_program = "wsl.exe";
};

// One step of an install, as its caller reports it to the page.
struct InstallStep {
    std::string_view model;
    std::string_view stream;
    std::string_view message;
    bool done = false;
    bool success = false;
};
using InstallProgress = std::function<void(const InstallStep&)>;

// wsl.exe --cd FOLDER -e sh -lc SCRIPT, not started; fails with
// "Chemin du pilote TrialWorks non UTF-8." for a folder that is not UTF-8.
std::expected<platform::ProcessCommand, std::string> wsl_shell_command(const std::filesystem::path& folder,
                                                                       std::string_view script);

// Answers "ok" when WSL already gives its version, else starts
// "wsl.exe --install" without waiting ("cmd" then "info"), or reports that
// it could not ("erreur"), each step through progress. Every step and the
// result carry model "wsl".
InstallModelResult install_wsl_runtime(const InstallProgress& progress, const WslEndpoints& endpoints = {});

}  // namespace korvanta::core
