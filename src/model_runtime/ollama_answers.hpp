#pragma once
// Ollama answers as measurements: one chat or generate answer as a measured
// pass, where a loaded model sits (from /api/ps), the chat call inside WSL
// through curl, and the unload body.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/process_runner.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/ollama_fault.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

struct OllamaPlacement {
    std::string processor;  // "cpu", "hybrid" or "gpu"
    std::string evidence_source = "ollama_api_ps";
    std::uint64_t model_size_bytes = 0;
    std::uint64_t vram_bytes = 0;
    double gpu_offload_percent = 0.0;
    bool operator==(const OllamaPlacement&) const = default;
};

// {model, prompt "", stream false, keep_alive 0}.
nlohmann::json build_ollama_unload_request(std::string_view model);

// One answer as a pass; "Ollama a refusé la génération : …" when the answer
// has an `error` member (of kind gpu_runtime when Ollama's words there are
// a crash line).
std::expected<BenchmarkResult, OllamaFailure> parse_ollama_generation(std::string model, std::string prompt,
                                                                      const nlohmann::json& answer,
                                                                      std::chrono::nanoseconds elapsed,
                                                                      std::string_view execution_mode);

// The `size` of the first listed entry that names the model, when above 0.
std::optional<std::uint64_t> find_ollama_model_size(const nlohmann::json& models_answer, std::string_view model);
// Where the model sits according to /api/ps; nothing for a remote or
// unlisted model or odd sizes.
std::optional<OllamaPlacement> read_ollama_ps_models(const nlohmann::json& ps_answer, std::string_view model,
                                                     std::optional<std::uint64_t> known_size);
void apply_ollama_placement(BenchmarkResult& pass, const OllamaPlacement& placement);

// /api/ps and /api/tags through curl inside WSL (about 24 s at most).
std::optional<OllamaPlacement> read_wsl_ollama_placement(std::string_view model, const Endpoints& endpoints = {});

// The curl command line of one chat call inside WSL.
std::string wsl_chat_curl_script(std::chrono::seconds time_limit, const Endpoints& endpoints = {});
// One chat call to the Ollama inside WSL, the body on curl's standard input.
// When curl fails, its exit status tells why, never its standard error:
// "API Ollama WSL stoppée après N secondes." for its time limit as for the
// runner's, the runner's "OLLAMA_RESPONSE_LIMIT : …" past its size cap, else
// "La génération dans WSL a échoué : " and the reason (core::curl_exit_text,
// naming the host of the WSL address), " ; vérifie le modèle et le runtime
// WSL. Aucune relance automatique." Time limits are of kind interrupted,
// curl's failures of the kind its fault gives.
std::expected<BenchmarkResult, OllamaFailure> ollama_wsl_request(std::string model, std::string prompt,
                                                                 const nlohmann::json& body,
                                                                 std::chrono::milliseconds time_limit,
                                                                 std::string_view execution_mode,
                                                                 const Endpoints& endpoints = {});

// Most body bytes of a /api/show answer read inside WSL.
inline constexpr std::size_t kWslShowMaxBodyBytes = 262144;

// /api/show inside WSL: curl posts the request (one argument, no shell) and
// appends the status; a 200 answer of at most 262144 bytes, parsed. Errors:
// "Détails du modèle indisponibles : " and why curl failed
// (core::curl_exit_text of its exit status, an HTTP error with the status it
// wrote) then " ; vérifie Ollama et le modèle dans WSL." (a body past the cap
// says so as curl's exit 63 does), "Détails du modèle indisponibles : vérifie
// Ollama et le modèle dans WSL." (no process, its time-out, other status),
// "Détails du modèle illisibles : …" (not JSON).
std::expected<nlohmann::json, OllamaFailure> wsl_curl_ollama_show(const nlohmann::json& request,
                                                                  const Endpoints& endpoints = {});

// One chat call inside WSL (ollama_wsl_request) whose measurement note
// carries the thinking note after the metrics warning.
std::expected<BenchmarkResult, OllamaFailure> wsl_ollama_api_request(
    std::string model, std::string prompt, std::string_view execution_mode, std::string_view thinking_note,
    std::chrono::milliseconds time_limit, const nlohmann::json& body, const Endpoints& endpoints = {});

// A caller's script run by a login shell inside WSL, `body` on its standard
// input; the process gets the caller's limit plus 2 seconds.
std::expected<core::PipedProcessReply, std::string> run_wsl_ollama_script(std::string script, std::string_view body,
                                                                          std::chrono::nanoseconds time_limit,
                                                                          const Endpoints& endpoints = {});

// Most body bytes of a JSON reply of the loopback API (/api/show, /api/chat).
inline constexpr std::uint64_t kOllamaJsonReplyMaxBytes = 262144;

// One POST of a JSON body to the loopback API: no proxy, no redirect, the
// body read only for a 2xx status and capped at kOllamaJsonReplyMaxBytes.
// Errors: "Ollama a refusé la requête (HTTP {status}) : …", "Réponse
// d'Ollama trop volumineuse.", "Réponse d'Ollama interrompue avant sa fin
// …", "Réponse d'Ollama illisible : …", and `unavailable` when no answer
// headers came (refused, time-out before them). A refusal whose body
// (capped alike) holds a crash line is of kind gpu_runtime; the client's
// fault gives the others their kind. `is_cancelled`, when set, is watched
// during the transfer: true aborts it and closes its connection.
std::expected<nlohmann::json, OllamaFailure> ollama_json_request(std::string url, std::string body,
                                                                 std::chrono::milliseconds connect_timeout,
                                                                 std::chrono::milliseconds total_timeout,
                                                                 std::string_view unavailable,
                                                                 std::function<bool()> is_cancelled = {});

// A reply body parsed for the decision-quality benchmark: the value, or
// "Réponse d'Ollama illisible : ce n'est pas un JSON valide.".
std::expected<nlohmann::json, std::string> ollama_json_response(std::string_view body);

// Before a chat pass: nothing when the runtime is WSL's or the native API
// answers /api/version; otherwise the measurement of an Ollama container
// (nothing when there is none).
std::optional<std::expected<BenchmarkResult, OllamaFailure>> probe_ollama_or_docker(
    std::string_view model, std::string_view prompt, std::chrono::milliseconds time_limit, bool via_wsl,
    const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
