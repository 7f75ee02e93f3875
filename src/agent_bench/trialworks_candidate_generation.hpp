#pragma once
// The local-model candidate's generation: the public prompt, the one
// non-streamed chat request whose answer a JSON schema holds to the three
// Dezize Dara files, the installed-model check against /api/tags, the reply
// reduced to its answer and counters, and the two transports that carry
// them to Ollama on a loopback interface (HTTP from the core, or curl
// inside WSL). Nothing is written or logged here.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_candidate_ollama.hpp"
#include "core/http_client.hpp"

namespace korvanta::agent_bench {

inline constexpr std::size_t kCandidateAnswerMaxBytes = 524'288;
inline constexpr std::chrono::seconds kCandidateWslInventoryTime{15};

// The labels of the native calls; the WSL ones are those of wsl_curl_ollama.
inline constexpr std::string_view kCandidateNativeInventoryLabel = "inventaire";
inline constexpr std::string_view kCandidateNativeGenerationLabel = "generation candidate";

inline constexpr std::string_view kCandidateRuntimeUnavailable =
    "Le runtime Ollama candidat n'est pas disponible sur cet hote.";
inline constexpr std::string_view kCandidateWslInterruptedPrefix = "Generation Ollama WSL interrompue: ";

namespace generation_msg {
inline constexpr std::string_view kInventoryUnreachable = "Inventaire Ollama local inaccessible: ";
inline constexpr std::string_view kNotInstalledNative =
    "Le modele Ollama selectionne n'est pas installe dans ce runtime.";
inline constexpr std::string_view kNotInstalledWsl = "Le modele Ollama selectionne n'est pas installe dans WSL.";
inline constexpr std::string_view kChatNotSent = "Generation Ollama locale impossible: ";
inline constexpr std::string_view kRefused = "Ollama a refuse la generation candidate.";
inline constexpr std::string_view kIncomplete = "La generation candidate Ollama est incomplete.";
inline constexpr std::string_view kNoAnswer = "Ollama n'a retourne aucune soumission.";
inline constexpr std::string_view kOverBudget = "La soumission Ollama depasse le budget de sortie.";
}  // namespace generation_msg

// The result of a generation that answered.
struct CandidateGeneration {
    std::uint64_t duration_ms = 0;  // monotonic, from just before the chat body is built to the reply parsed
    std::string response;           // the answer as received, 1..524,288 bytes
    std::uint64_t prompt_eval_count = 0;
    std::uint64_t eval_count = 0;
    std::uint64_t eval_duration_ms = 0;
    std::uint64_t total_duration_ms = 0;
};

// ---- Pure rules ----

// The public prompt for the workspace's seed: the mission, the output
// contract, the benchmark document, the visible gameplay contract and the
// greenfield starter's three files, as embedded.
std::string build_candidate_prompt(std::uint64_t seed);

// The chat body: one user message, not streamed, no thinking, the answer
// schema as format, keep_alive "2m", integer options. Its dump() is the
// compact text with keys in byte order that is sent.
nlohmann::json build_candidate_chat_request(std::string_view model, std::string_view prompt);

// Whether one /api/tags entry names WANTED (already trimmed and lowered):
// its "name" (or "model" when there is no "name") trimmed and lowered is
// WANTED, or WANTED has no tag and is the name before its ":".
bool tags_entry_matches_model(const nlohmann::json& entry, std::string_view wanted);
// Whether any entry of the tags document's "models" array names MODEL.
bool is_candidate_model_installed(const nlohmann::json& tags, std::string_view model);

// The chat reply's answer ("/message/content", else "response") and its
// counters (non-negative integers only, durations in whole milliseconds).
std::expected<CandidateGeneration, std::string> parse_candidate_chat_response(const nlohmann::json& reply,
                                                                              std::chrono::nanoseconds elapsed);

// ---- Native transport ----

// Where the native calls go; only tests change it.
struct CandidateNativeEndpoints {
    std::string base_url = std::string(kCandidateOllamaBaseUrl);
};

// One native reply whose head arrived, judged: a declared or received body
// above 1 MiB is "Reponse LABEL trop volumineuse.", a transfer that broke
// after the head "Reponse LABEL illisible: …", a status outside 2xx (judged
// once the whole body is in) "Ollama local a refuse LABEL (CODE PHRASE).",
// and a body that is not one JSON value "Reponse LABEL non JSON.".
std::expected<nlohmann::json, std::string> read_candidate_json_response(
    const std::expected<core::HttpResponse, core::HttpError>& exchange, std::string_view label);

// GET /api/tags, the installed-model check, then POST /api/chat: loopback
// HTTP, never a proxy, each request's total time-out DEADLINE. Blocking.
std::expected<CandidateGeneration, std::string> generate_ollama_candidate_native(
    std::string_view model, std::string_view prompt, std::chrono::seconds deadline,
    const CandidateNativeEndpoints& endpoints = {});

// ---- WSL transport ----

// The same two calls through curl inside WSL: the inventory with 15 s,
// the chat with DEADLINE; their messages are returned unchanged. Blocking.
std::expected<CandidateGeneration, std::string> generate_ollama_candidate(
    std::string_view model, std::string_view prompt, std::chrono::seconds deadline,
    const CandidateOllamaEndpoints& endpoints = {});

}  // namespace korvanta::agent_bench
