#pragma once
// One model pull over the loopback Ollama API: the version probe, then the
// streamed /api/pull answer read line by line, each changed status sent to
// the page as an install-progress event.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_handle.hpp"
#include "model_runtime/ollama_fault.hpp"

namespace korvanta::model_runtime {

inline constexpr std::size_t kPullProbeMaxBytes = 4096;
inline constexpr std::size_t kPullLineMaxBytes = 65536;
inline constexpr std::string_view kPullInstalledMessage = "Installation terminée via API Ollama.";
// Before the peer's own message of an error line.
inline constexpr std::string_view kPullRefusedByPeer = "Ollama a refusé le téléchargement : ";

// How one API attempt ended.
struct PullInstalled {
    std::string message;
};
struct PullFailed {
    std::string message;
    std::optional<OllamaFaultKind> kind = std::nullopt;
};
// The version probe could not connect: the next endpoint may be tried.
struct PullUnreachable {};
using PullAttemptOutcome = std::variant<PullInstalled, PullFailed, PullUnreachable>;

// One line of the pull answer.
enum class PullLineState { not_yet, installed };
using PullLineResult = std::expected<PullLineState, OllamaFailure>;

// Reads one line: emits its status (with " · N%" when counted) unless it
// equals `last_emitted`, which it then replaces. Failures: "Progression
// Ollama illisible (JSON invalide).", kPullRefusedByPeer + the peer's error
// (core::echoed_text, of the kind its words give), "Progression Ollama sans
// statut.".
PullLineResult parse_ollama_pull_line(std::string_view line, std::string& last_emitted,
                                      const std::function<void(const std::string&)>& emit);

// Why an attempt was stopped from outside, polled during the transfer.
enum class PullStop { none, cancelled, timed_out };
using PullStopCheck = std::function<PullStop()>;

// The attempt's result, or the reason it was stopped (its connection is
// closed before this returns).
using PullAttemptResult = std::variant<PullAttemptOutcome, PullStop>;

// One attempt against `base` ("http://127.0.0.1:11434" or the IPv6 one).
// Blocks; `stop` is polled while either request runs and ends it at once.
PullAttemptResult read_ollama_pull_stream(std::string_view base, std::string_view model, core::AppHandle& app,
                                          const PullStopCheck& stop);

}  // namespace korvanta::model_runtime
