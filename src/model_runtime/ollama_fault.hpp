#pragma once
// The kind of an Ollama failure, decided once from what the core knows of it
// (the process runner's fault, the HTTP client's fault, Ollama's status and
// its own words, the core's own time limits), and the failure that carries
// it to the page: a record's "error_kind", a rejection's "error_kind" beside
// its "message".
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/http_client.hpp"
#include "core/process_runner.hpp"

namespace korvanta::model_runtime {

enum class OllamaFaultKind {
    gpu_runtime,      // the GPU runtime crashed (CUDA)
    unreachable,      // no local server answered (its port, its container)
    command_missing,  // the ollama command could not be started
    interrupted,      // the exchange was cut or ran out of time
    model_not_found,  // Ollama does not know the model
};

// "gpu_runtime", "unreachable", "command_missing", "interrupted",
// "model_not_found".
std::string_view ollama_fault_kind_name(OllamaFaultKind kind);

// What the core knows of one failure; every member is optional.
struct OllamaFaultFacts {
    std::optional<core::ProcessRunFault::Kind> process;
    // The HTTP client's fault of the exchange.
    std::optional<core::HttpFault> http;
    // Ollama's own words: its command line's output, its pull's error.
    std::string_view peer_text;
    // Ollama's words in an API refusal (an error status, an error member)
    // whose French text the core writes itself: that text already says what
    // to check, so only a crash line counts.
    std::string_view refusal_words;
    // The core's own time limit stopped the exchange.
    bool time_limit = false;
    // The road through the Ollama container (its port not published).
    bool docker = false;
};

// The kind, or nothing when the facts name none.
std::optional<OllamaFaultKind> ollama_fault_kind(const OllamaFaultFacts& facts);
// The same as a record's "error_kind" text.
std::optional<std::string> ollama_fault_kind_text(const OllamaFaultFacts& facts);

// A failure as a command answers it: the French message and, when known,
// its kind. A text alone is a failure of no kind.
struct OllamaFailure {
    std::string message;
    std::optional<OllamaFaultKind> kind;

    OllamaFailure() = default;
    OllamaFailure(std::string text, std::optional<OllamaFaultKind> of = std::nullopt)
        : message(std::move(text)), kind(of) {}
    OllamaFailure(const char* text) : message(text) {}
    // The runner's failure, with the kind its fault gives.
    OllamaFailure(core::ProcessRunFault fault);

    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
    friend bool operator==(const OllamaFailure& failure, std::string_view text) { return failure.message == text; }
    // Its message, as a test's diagnostics show it.
    friend std::ostream& operator<<(std::ostream& out, const OllamaFailure& failure);

    // The rejection: the message alone when no kind is known, else
    // {"message": TEXT, "error_kind": KIND}.
    nlohmann::ordered_json failure_value() const;
};

}  // namespace korvanta::model_runtime
