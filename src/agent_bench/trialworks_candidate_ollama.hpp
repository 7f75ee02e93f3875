#pragma once
// The local-model candidate's Ollama calls through curl inside WSL (on
// Linux, curl in a shell on the host): one curl process per call, the
// request body on its standard input, a deadline five seconds after curl's
// own, capped output and the reply read as one JSON value.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/sandbox.hpp"
#include "core/wsl.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kCandidateOllamaBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::uint64_t kCandidateOllamaMaxReplyBytes = 1'048'576;  // curl's --max-filesize and the output cap
inline constexpr std::chrono::seconds kCandidateOllamaDeadlineMargin{5};

inline constexpr std::string_view kCandidateInventoryLabel = "inventaire Ollama WSL";
inline constexpr std::string_view kCandidateGenerationLabel = "generation Ollama WSL";

// Where the calls go; only tests change it.
struct CandidateOllamaEndpoints {
    core::ShellForm form = core::kSandboxShellForm;
#if defined(_WIN32)
    std::string program = "wsl.exe";
#else
    std::string program = "sh";
#endif
    std::string base_url = std::string(kCandidateOllamaBaseUrl);
};

// The curl call of PATH: "-fsS", no proxy, the reply capped, curl's own
// time limit, the body (when there is one) read from standard input.
core::WslCurlCall candidate_ollama_curl_call(const std::string& url, bool with_body, std::chrono::seconds max_time);

// The process command of the call, not started: the curl line under
// "sh -c" from "/" (core::shell_script_command), "sh -lc" inside WSL's
// default distribution in the WSL form.
std::expected<platform::ProcessCommand, std::string> candidate_ollama_command(
    std::string_view path, bool with_body, std::chrono::seconds max_time,
    const CandidateOllamaEndpoints& endpoints = {});

// Calls PATH ("/api/tags", "/api/chat"), a POST of BODY when given, and
// answers the reply's JSON value. The process is killed with everything it
// started MAX_TIME + 5 s after the start. Messages quote LABEL: "Requete
// LABEL invalide: …", "Impossible de lancer LABEL: …", "LABEL stoppe apres N
// secondes." (N: MAX_TIME + 5 at the deadline, MAX_TIME when curl's own
// limit ends it), "Sortie LABEL trop volumineuse." (also when curl stops at
// its size cap), "LABEL a echoue: " and the French reason of curl's exit
// status (core::curl_exit_text, naming the base address's host; curl's
// standard error is never read), "Reponse LABEL non JSON.", and the process
// runner's own. Blocking.
std::expected<nlohmann::json, std::string> wsl_curl_ollama(std::string_view path,
                                                           const std::optional<nlohmann::json>& body,
                                                           std::chrono::seconds max_time, std::string_view label,
                                                           const CandidateOllamaEndpoints& endpoints = {});

}  // namespace korvanta::agent_bench
