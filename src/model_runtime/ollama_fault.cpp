/*
 * Names the kind of an Ollama failure by testing its facts in a fixed order, where the first match
 * wins. Texts are lowered and searched for fixed fragments, while the runner's and the HTTP
 * client's faults are compared as values. The kind is either spelled out for a record or kept
 * beside the message in OllamaFailure, which turns both into the JSON rejection.
 */
#include "model_runtime/ollama_fault.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <ostream>

namespace korvanta::model_runtime {
namespace {

// Ollama's own words for each kind (its runner's crash lines, its client's
// connection errors), matched in lower case.
constexpr std::array<std::string_view, 5> kGpuRuntimeWords = {
    "unsupported toolchain", "cuda error", "llama-server process has terminated", "0xc0000409", "ptx was compiled"};
constexpr std::array<std::string_view, 2> kUnreachableWords = {"11434", "docker"};
constexpr std::array<std::string_view, 2> kCommandMissingWords = {"no such file", "os error 2"};
constexpr std::array<std::string_view, 2> kInterruptedWords = {"timeout", "timed out"};
constexpr std::array<std::string_view, 2> kModelNotFoundWords = {"not found", "pull model manifest"};

// Changes A to Z alone, so the bytes of a multi-byte UTF-8 character pass through untouched. The
// word lists must be written in lower case, or they would not match its result.
std::string lower_ascii_words(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

template <std::size_t N>
bool says_any(std::string_view words, const std::array<std::string_view, N>& signals) {
    return std::ranges::any_of(signals, [words](std::string_view signal) { return words.find(signal) != words.npos; });
}

}  // namespace

std::string_view ollama_fault_kind_name(OllamaFaultKind kind) {
    switch (kind) {
        case OllamaFaultKind::gpu_runtime: return "gpu_runtime";
        case OllamaFaultKind::unreachable: return "unreachable";
        case OllamaFaultKind::command_missing: return "command_missing";
        case OllamaFaultKind::interrupted: return "interrupted";
        case OllamaFaultKind::model_not_found: return "model_not_found";
    }
    // Reached only by a value outside the enumerators, since each named one returns above.
    return "interrupted";
}

// The order of the tests decides when several match: "timed out on port 11434" gives unreachable,
// because the port is looked for before the time-out words.
std::optional<OllamaFaultKind> ollama_fault_kind(const OllamaFaultFacts& facts) {
    const std::string words = lower_ascii_words(facts.peer_text);
    using core::HttpFault;
    if (says_any(lower_ascii_words(facts.refusal_words), kGpuRuntimeWords)) return OllamaFaultKind::gpu_runtime;
    const auto http_is = [&facts](std::initializer_list<HttpFault> faults) {
        return facts.http && std::ranges::find(faults, *facts.http) != faults.end();
    };
    // A crash line outweighs whatever else the failure shows.
    if (says_any(words, kGpuRuntimeWords)) return OllamaFaultKind::gpu_runtime;
    if (facts.docker || says_any(words, kUnreachableWords) || http_is({HttpFault::refused, HttpFault::name_not_found}))
        return OllamaFaultKind::unreachable;
    // An empty optional compares unequal to not_started, so a failure with no process fault needs
    // no separate test.
    if (facts.process == core::ProcessRunFault::Kind::not_started || says_any(words, kCommandMissingWords))
        return OllamaFaultKind::command_missing;
    if (facts.time_limit || http_is({HttpFault::timed_out, HttpFault::interrupted}) ||
        says_any(words, kInterruptedWords))
        return OllamaFaultKind::interrupted;
    if (says_any(words, kModelNotFoundWords)) return OllamaFaultKind::model_not_found;
    return std::nullopt;
}

std::optional<std::string> ollama_fault_kind_text(const OllamaFaultFacts& facts) {
    const auto kind = ollama_fault_kind(facts);
    if (!kind) return std::nullopt;
    return std::string(ollama_fault_kind_name(*kind));
}

// Taking the message leaves fault.kind readable for the second initializer. The message text is
// not searched, so not_started gives command_missing and another process fault gives no kind.
OllamaFailure::OllamaFailure(core::ProcessRunFault fault)
    : message(std::move(fault.message)), kind(ollama_fault_kind({.process = fault.kind})) {}

std::ostream& operator<<(std::ostream& out, const OllamaFailure& failure) { return out << failure.message; }

nlohmann::ordered_json OllamaFailure::failure_value() const {
    if (!kind) return nlohmann::ordered_json(message);
    nlohmann::ordered_json value;
    value["message"] = message;
    value["error_kind"] = std::string(ollama_fault_kind_name(*kind));
    return value;
}

}  // namespace korvanta::model_runtime
