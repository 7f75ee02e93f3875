#pragma once
// Every Ollama request of the decision-quality bench: natively over HTTP on
// the loopback API through one client per run, or through curl inside WSL.
// A call answers the reply as JSON, a time-out, a French text that begins
// with an upper-case code, or the cancel seen while it ran.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/cancel_flag.hpp"

namespace korvanta::decision_quality {

inline constexpr std::string_view kBenchOllamaBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::size_t kBenchReplyMaxBytes = 262144;
inline constexpr std::chrono::milliseconds kBenchConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kBenchCancelPoll{50};

inline constexpr std::string_view kOllamaUnavailable = "OLLAMA_UNAVAILABLE : runtime local inaccessible.";
inline constexpr std::string_view kOllamaResponseLimit = "OLLAMA_RESPONSE_LIMIT : réponse trop volumineuse.";
inline constexpr std::string_view kOllamaResponseRead = "OLLAMA_RESPONSE_READ";
inline constexpr std::string_view kOllamaResponseJson = "OLLAMA_RESPONSE_JSON : réponse invalide.";
// Before the French reason of curl's exit status (core::curl_exit_text).
inline constexpr std::string_view kOllamaWslUnavailablePrefix = "OLLAMA_WSL_UNAVAILABLE : ";

// Where the calls go. The defaults are the product's; tests point them at a
// fake server and the WSL stand-in.
struct BenchEndpoints {
    // The native API, and the same address as curl sees it inside WSL.
    std::string api_base_url = std::string(kBenchOllamaBaseUrl);
    std::string wsl_program = "wsl.exe";
    std::chrono::milliseconds cancel_poll = kBenchCancelPoll;
};

// One HTTP client for all the calls of a run: no proxy, no redirect, a
// 3-second connect limit, each request with its own overall limit. Calls are
// made one at a time; the connection is kept between them.
class BenchHttpClient {
public:
    BenchHttpClient(BenchHttpClient&&) noexcept;
    BenchHttpClient& operator=(BenchHttpClient&&) noexcept;
    ~BenchHttpClient();

    // Without its trailing "/" characters.
    const std::string& base_url() const { return base_url_; }

    struct Handles;

private:
    friend std::expected<BenchHttpClient, std::string> build_bench_http_client(std::string_view base_url);
    BenchHttpClient(std::string base_url, std::unique_ptr<Handles> handles);

    std::string base_url_;
    std::unique_ptr<Handles> handles_;

public:
    Handles& handles() { return *handles_; }
};

// Fails with "Client API Ollama indisponible: " and the library's text.
std::expected<BenchHttpClient, std::string> build_bench_http_client(std::string_view base_url);

struct OllamaCallRequest {
    std::chrono::nanoseconds timeout{0};
    // The native runtime's client; none: the Ollama inside WSL.
    BenchHttpClient* client = nullptr;
    std::string_view path;
    // POST with this compact JSON body; none: GET.
    const nlohmann::json* body = nullptr;
};

enum class OllamaCallFailure { timed_out, failed, cancelled };
struct OllamaCallError {
    OllamaCallFailure kind = OllamaCallFailure::failed;
    std::string text;  // for `failed`
};

// Runs the call while watching the flag every `cancel_poll`: once it is
// raised, a native transfer is aborted and its connection closed; a WSL
// process cannot be stopped and runs to its own limit, its result dropped.
std::expected<nlohmann::json, OllamaCallError> call_ollama_cancellable(const OllamaCallRequest& request,
                                                                       const core::CancelFlag& cancel,
                                                                       const BenchEndpoints& endpoints = {});

// The shell command line of one call through curl inside WSL.
std::string wsl_bench_curl_command(std::chrono::nanoseconds timeout, std::string_view path, bool with_body,
                                   std::string_view base_url = kBenchOllamaBaseUrl);

// The outcome of the WSL process, read from curl's exit status and never
// its standard error: stopped at its limit or curl's --max-time is a
// time-out, exit 0 parses the output, curl's size cap is the runner's
// "OLLAMA_RESPONSE_LIMIT : …", anything else is "OLLAMA_WSL_UNAVAILABLE : "
// and why (core::curl_exit_text, naming `host`, "le serveur" when empty).
std::expected<nlohmann::json, OllamaCallError> wsl_call_outcome(bool process_timed_out, int exit_code,
                                                                std::string_view stdout_text,
                                                                std::string_view host = {});

}  // namespace korvanta::decision_quality
