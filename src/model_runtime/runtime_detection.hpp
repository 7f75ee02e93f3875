#pragma once
// Which local model runtimes this PC has: native Ollama, Ollama inside WSL,
// Ollama in a Docker container, Docker itself and llama.cpp. Detection only
// reads (version and list commands, GET on the Ollama API) and never fails:
// whatever does not answer is not found. Every call blocks while its child
// processes run.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_runtime/ollama_api.hpp"
#include "model_runtime/records.hpp"
#include "platform/process.hpp"

namespace korvanta::model_runtime {

struct DetectedRuntime {
    std::string label;
    std::string version;
    std::string id;
    std::string kind;

    bool operator==(const DetectedRuntime&) const = default;
};

struct OllamaDockerContainer {
    std::string id;
    std::string name;
    bool port_published = false;

    bool operator==(const OllamaDockerContainer&) const = default;
};

// The runtimes that answered, in order: "ollama_native", "ollama_wsl" (not
// when WSL is the host: that Ollama is the native one), "llama_cpp". The
// native one is labelled native_ollama_label(). Version texts are bounded
// (bounded_version_text).
std::vector<DetectedRuntime> detect_local_runtimes(const Endpoints& endpoints = {});

// The Ollama command line, not started: "wsl.exe ollama" in WSL; natively
// the first installed ollama.exe under LOCALAPPDATA / ProgramFiles, else
// the program name.
platform::ProcessCommand ollama_command(bool in_wsl, const Endpoints& endpoints = {});

// The command line with one argument: its trimmed standard output, or
// nothing (not started, time-out, non-zero exit, blank output).
std::optional<std::string> run_ollama_cli(bool in_wsl, std::string_view argument, const Endpoints& endpoints = {});

// "PROGRAM --version": standard output then standard error, cleaned.
std::optional<std::string> program_version(std::string_view program, const Endpoints& endpoints = {});

// The line of a version output that carries the version ("version:" first,
// else the first line that is not "built with ...").
std::optional<std::string> version_line(std::string_view text);

// One line of "ollama list"; the runtime label goes into the record.
std::optional<InstalledModel> parse_ollama_list_line(std::string_view runtime, std::string_view line);
// The whole "ollama list" output, header skipped.
std::vector<InstalledModel> ollama_list_lines(std::string_view runtime, std::string_view output);

// The first container from "docker ps" whose image or names mention ollama.
std::optional<OllamaDockerContainer> parse_docker_ps(std::string_view output);
std::optional<OllamaDockerContainer> detect_ollama_docker_containers(const Endpoints& endpoints = {});

// The native Ollama as the consent dialogs name it on the system this build
// runs on: "Ollama Windows", "Ollama Linux", else "Ollama (ce PC)".
std::string_view native_ollama_label();

// True for "ollama-wsl", "wsl-ubuntu", "ubuntu" and "wsl" (trimmed, any case).
bool is_wsl_runtime(std::optional<std::string_view> runtime);

// A request's runtime, resolved once: the Ollama inside WSL or the native one.
class RuntimeTarget {
public:
    static RuntimeTarget of(const std::optional<std::string>& runtime) {
        return RuntimeTarget(runtime && is_wsl_runtime(std::string_view(*runtime)));
    }
    bool in_wsl() const { return in_wsl_; }

private:
    explicit RuntimeTarget(bool in_wsl) : in_wsl_(in_wsl) {}
    bool in_wsl_;
};

// A requested name with ":" must equal name:tag; without, the name alone.
bool installed_model_matches(const InstalledModel& model, std::string_view requested);

// Runtime probes of the machine scan.
struct ScanRuntimes {
    OllamaRuntimeProbe ollama;
    OllamaRuntimeProbe ollama_wsl;
    std::optional<std::string> docker_version;
    std::optional<std::string> llama_cpp_version;

    bool operator==(const ScanRuntimes&) const = default;
};

// Native Ollama: command line, then the API, then a Docker container.
OllamaRuntimeProbe probe_native_ollama(const Endpoints& endpoints = {});
// Ollama inside WSL: command line, then the API through curl.
OllamaRuntimeProbe probe_wsl_ollama(const Endpoints& endpoints = {});
// The four probes, in the scan's order. When WSL is the host the WSL
// Ollama is not probed again: it is the native result without its models,
// which the native entry already lists. Version texts are bounded.
ScanRuntimes probe_scan_runtimes(const Endpoints& endpoints = {});

// The machine record's "ollama", "ollama_wsl", "docker" and "llama_cpp"
// entries (members sorted by name); "models_note" beside an Ollama entry
// whose model list could not be read.
nlohmann::json scan_runtimes_json(const ScanRuntimes& runtimes);
// The native models followed by the WSL models.
std::vector<InstalledModel> scan_installed_models(const ScanRuntimes& runtimes);

}  // namespace korvanta::model_runtime
