#pragma once
// The WSL command line of the agent-benchmark scripts, the curl line run
// inside WSL and the WSL install command.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One HTTP call made by curl inside WSL. The method follows the body: none
// is a GET, a JSON body (curl's --data-binary) a POST. Why a call failed is
// read from curl's exit status (core::curl_exit_text), never from what curl
// writes on its standard error, which is English and changes with its
// version.
struct WslCurlCall {
    enum class Form {
        // sh -lc "curl --noproxy '*' -fsS …": the answer body alone.
        script,
        // curl started directly, with a 2 s connect limit and the HTTP status
        // written after the body.
        status,
    };
    enum class Body {
        none,
        // "--data-binary @-": the caller writes the body to curl's standard
        // input.
        standard_input,
        // The body text as one argument (status form only; the script form
        // takes every body on standard input, so no text enters the script).
        argument,
    };
    Form form = Form::script;
    std::string_view url;
    std::chrono::seconds max_time{0};
    std::optional<std::uint64_t> max_bytes;  // --max-filesize
    Body body = Body::none;
    std::string_view body_text;  // Body::argument
    bool show_error = false;     // status form: --show-error beside --silent
};

// The curl line of the script form: the sh -lc script.
std::string wsl_curl_script(const WslCurlCall& call);

// The wsl.exe arguments that run the call from "/".
std::vector<std::string> wsl_curl_arguments(const WslCurlCall& call);

// Answers "ok" when WSL already gives its version, else starts
// "wsl.exe --install" without waiting ("cmd" then "info"), or reports that
// it could not ("erreur"), each step through progress. Every step and the
// result carry model "wsl".
InstallModelResult install_wsl_runtime(const InstallProgress& progress, const WslEndpoints& endpoints = {});

}  // namespace korvanta::core
