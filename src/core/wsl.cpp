/*
 * Builds the wsl.exe command lines that run a shell script or a curl call inside Linux, and starts
 * the WSL install. The builders only return a command or its arguments; running them is left to
 * the caller. wsl_curl_arguments chooses between two layouts and takes the shell line from
 * wsl_curl_script for the script form. install_wsl_runtime probes, launches and reports through a
 * callback, then returns the same outcome as a result.
 */
#include "core/wsl.hpp"

#include "core/process_runner.hpp"
#include "core/time.hpp"

namespace korvanta::core {
namespace {

constexpr std::string_view kWslModel = "wsl";
constexpr std::string_view kAlreadyInstalled =
    "WSL est déjà installé. Lance le scan pour vérifier la distribution Linux et Ollama côté WSL.";
constexpr std::string_view kInstallerStarted =
    "Installation WSL lancée. Windows peut demander une confirmation administrateur ou un redémarrage.";

}  // namespace

std::expected<platform::ProcessCommand, std::string> wsl_shell_command(const std::filesystem::path& folder,
                                                                       std::string_view script) {
    const std::string& folder_text = folder.native();
    if (!is_strict_utf8(folder_text)) return std::unexpected("Chemin du pilote TrialWorks non UTF-8.");
    platform::ProcessCommand command;
    command.program = "wsl.exe";
    command.args = {"--cd", folder_text, "-e", "sh", "-lc", std::string(script)};
    return command;
}

// A 5 s limit, no size limit, no body and url U give "curl --noproxy '*' -fsS --max-time 5  U". A
// shell parses this line, so the * is quoted here, while the status form passes it bare.
std::string wsl_curl_script(const WslCurlCall& call) {
    std::string script = "curl --noproxy '*' -fsS";
    if (call.max_bytes) script += " --max-filesize " + std::to_string(*call.max_bytes);
    script += " --max-time " + std::to_string(call.max_time.count()) + " ";
    // Without a body its slot stays empty, between two spaces.
    if (call.body != WslCurlCall::Body::none) script += "-H 'Content-Type: application/json' --data-binary @-";
    script += " ";
    script += call.url;
    return script;
}

std::vector<std::string> wsl_curl_arguments(const WslCurlCall& call) {
    std::vector<std::string> args = {"--cd", "/", "--exec"};
    if (call.form == WslCurlCall::Form::script) {
        // The script stays one argument because sh -c reads its command from a single string.
        args.insert(args.end(), {"sh", "-lc", wsl_curl_script(call)});
        return args;
    }
    args.insert(args.end(), {"curl", "--noproxy", "*", "--connect-timeout", "2", "--max-time",
                             std::to_string(call.max_time.count())});
    if (call.max_bytes) args.insert(args.end(), {"--max-filesize", std::to_string(*call.max_bytes)});
    args.emplace_back("--silent");
    if (call.show_error) args.emplace_back("--show-error");
    // The status follows the body with no separator: a body {} answered with 200 arrives as {}200,
    // so the reader has to split off the last three digits.
    args.insert(args.end(), {"--fail", "--write-out", "%{http_code}"});
    if (call.body != WslCurlCall::Body::none) {
        const bool on_stdin = call.body == WslCurlCall::Body::standard_input;
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary",
                                 on_stdin ? std::string("@-") : std::string(call.body_text)});
    }
    args.emplace_back(call.url);
    return args;
}

InstallModelResult install_wsl_runtime(const InstallProgress& progress, const WslEndpoints& endpoints) {
    // An empty callback is skipped, since calling an empty std::function throws. The step holds
    // views, one of them on a local message, so a callback that keeps the text must copy it.
    auto report = [&progress](std::string_view stream, std::string_view message, bool done, bool success) {
        if (progress) progress(InstallStep{kWslModel, stream, message, done, success});
    };
    const auto start = std::chrono::steady_clock::now();
    InstallModelResult result;
    result.model = std::string(kWslModel);

    // The fallback program runs only when the first probe gives no value; one answer is enough.
    const bool answers = run_program_text(endpoints.probe_program, {"--version"}).has_value() ||
                         run_program_text(endpoints.fallback_probe_program, {"--version"}).has_value();
    if (answers) {
        report("ok", kAlreadyInstalled, true, true);
        result.success = true;
        result.output_preview = std::string(kAlreadyInstalled);
    } else {
        platform::ProcessCommand installer;
        installer.program = endpoints.installer_program;
        installer.args = {"--install"};
        auto started = start_detached_program(installer);
        if (!started) {
            const std::string message = "Impossible de lancer l'installation WSL: " + started.error();
            report("erreur", message, true, false);
            result.success = false;
            result.error = message;
        } else {
            report("cmd", "wsl.exe --install", false, false);
            report("info", kInstallerStarted, true, true);
            // Success here means that the installer was started, not that WSL is ready.
            result.success = true;
            result.output_preview = std::string(kInstallerStarted);
        }
    }
    // The steady clock keeps wall clock changes out of the duration, which covers the probes and
    // the launch but not the detached install.
    result.elapsed_ms = duration_ms(std::chrono::steady_clock::now() - start);
    result.created_at_ms = now_ms();
    return result;
}

}  // namespace korvanta::core
