#pragma once
// Read-only access to the Ollama API from the host: one GET on the loopback
// API or, for the Ollama inside WSL, through curl in the default
// distribution; and the probe that combines /api/version and /api/tags.
// Every failure reads as no answer.
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_runtime/records.hpp"
#include "platform/system.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kOllamaApiBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::uint64_t kOllamaApiMaxBodyBytes = 1024 * 1024;
// The longest runtime version text kept (the version rules' bound).
inline constexpr std::size_t kRuntimeVersionMaxBytes = 120;
// Written beside an instance that answered its version but whose model list
// could not be read (too large, cut, not JSON, or no "models" array).
inline constexpr std::string_view kModelListUnreadableNote =
    "Liste des modèles illisible : Ollama répond mais sa liste n'a pas pu être lue.";

// Where the local runtimes are reached. The defaults are the product's; only
// tests pass other values.
struct Endpoints {
    // Native API, and the same API as curl sees it inside WSL.
    std::string api_base_url = std::string(kOllamaApiBaseUrl);
    std::string wsl_api_base_url = std::string(kOllamaApiBaseUrl);
    std::chrono::milliseconds api_timeout{10'000};
    std::uint64_t api_max_body_bytes = kOllamaApiMaxBodyBytes;
    // curl's --max-time inside WSL, and the limit on the wsl.exe child.
    int wsl_curl_max_time_seconds = 10;
    std::chrono::milliseconds wsl_time_limit{12'000};

    // Programs started by name (found through PATH).
    std::string wsl_program = "wsl.exe";
    std::string ollama_program = "ollama";
    std::string docker_program = "docker";
    // The Windows package manager that installs the runtime.
    std::string winget_program = "winget";
    std::vector<std::string> llama_programs = {"llama-cli", "llama"};
    std::chrono::milliseconds tool_time_limit{12'000};

    // "Inside WSL" is this host (the platform's fact): the WSL Ollama is the
    // native one and is not probed or listed a second time.
    bool wsl_is_host = platform::wsl_is_host();
};

// What one Ollama probe found.
struct OllamaRuntimeProbe {
    std::vector<InstalledModel> models;
    std::string source;
    std::optional<std::string> version;
    bool installed = false;
    bool reachable = false;
    // Set when the instance answered but its model list could not be read.
    std::optional<std::string> models_note;

    bool operator==(const OllamaRuntimeProbe&) const = default;
};

// `curl -fsS --max-time 10 "http://127.0.0.1:11434$1"`, the script run by
// `sh -lc` inside WSL with the path as its first argument.
std::string wsl_curl_script(const Endpoints& endpoints = {});

// GET of the path inside the default WSL distribution (wsl.exe --exec sh
// -lc "curl ..." sh PATH, the path appended unchanged): the trimmed body, or
// nothing when anything fails or the body is blank. Blocks; output is capped
// at 1 MiB by the process runner.
std::optional<std::string> wsl_ollama_reachable(std::string_view path, const Endpoints& endpoints = {});

// The GET as a task of the blocking pool: natively over HTTP (no proxy, no
// redirect, one total time-out, body capped, status 2xx only, UTF-8 with
// replacement), in WSL through wsl_ollama_reachable. Never throws through
// the future.
std::future<std::optional<std::string>> ollama_get_async(std::string path, bool in_wsl,
                                                         const Endpoints& endpoints = {});

// The same GET, waited for; safe from any thread, the blocking pool's
// included.
std::optional<std::string> ollama_api_get(std::string_view path, bool in_wsl, const Endpoints& endpoints = {});

// The trimmed, non-empty "version" string of a JSON object.
std::optional<std::string> parse_ollama_version(std::string_view json_text);

// A version text cut to its first kRuntimeVersionMaxBytes bytes (never
// inside a UTF-8 sequence), trailing white space dropped; nothing when
// that leaves nothing.
std::optional<std::string> bounded_version_text(std::string_view text);

// The models of a /api/tags answer, each labelled with `runtime`; empty for
// an answer that is not JSON or has no "models" array.
std::vector<InstalledModel> parse_ollama_tags(std::string_view json_text, std::string_view runtime);
// Whether the answer is a JSON object with a "models" array.
bool ollama_tags_readable(std::string_view json_text);

// /api/version then /api/tags: {models, label, "Ollama V (API 11434)",
// true, true} with V bounded; nothing when the version does not answer or
// is missing. An instance that answers its version is installed whatever
// its list: a list that does not answer or does not read leaves the models
// empty and sets `models_note` (the same rule natively and in WSL).
std::optional<OllamaRuntimeProbe> probe_ollama_api(bool in_wsl, std::string_view label,
                                                   const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
