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

namespace korvanta::model_runtime {

inline constexpr std::string_view kOllamaApiBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::uint64_t kOllamaApiMaxBodyBytes = 1024 * 1024;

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
    std::vector<std::string> llama_programs = {"llama-cli", "llama"};
    std::chrono::milliseconds tool_time_limit{12'000};
};

// What one Ollama probe found.
struct OllamaRuntimeProbe {
    std::vector<InstalledModel> models;
    std::string source;
    std::optional<std::string> version;
    bool installed = false;
    bool reachable = false;

    bool operator==(const OllamaRuntimeProbe&) const = default;
};

// "curl -fsS --max-time 10 http://127.0.0.1:11434" + path, the script run
// by `sh -lc` inside WSL.
std::string wsl_curl_script(std::string_view path, const Endpoints& endpoints = {});

// GET of the path inside the default WSL distribution (wsl.exe sh -lc
// "curl ..."): the trimmed body, or nothing when anything fails or the body
// is blank. Blocks; output is capped at 1 MiB by the process runner.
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

// The models of a /api/tags answer, each labelled with `runtime`; empty for
// an answer that is not JSON or has no "models" array.
std::vector<InstalledModel> parse_ollama_tags(std::string_view json_text, std::string_view runtime);

// /api/version then /api/tags: {models, label, "Ollama V (API 11434)",
// true, true}; nothing when either does not answer or there is no version.
std::optional<OllamaRuntimeProbe> probe_ollama_api(bool in_wsl, std::string_view label,
                                                   const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
