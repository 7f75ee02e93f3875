#pragma once
// The bench command's request, its normalisation into the run configuration,
// and the choice of the Ollama instance it plays against.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "decision_quality/config.hpp"

namespace korvanta::decision_quality {

struct DecisionQualityRequest {
    std::string model;
    std::optional<std::string> runtime;
    std::optional<std::uint32_t> games;
    std::optional<std::vector<std::uint64_t>> seeds;
    std::optional<std::uint64_t> move_timeout_seconds;
    std::optional<std::uint32_t> max_rounds;
    std::optional<std::uint32_t> max_decisions;
};

// An object with exactly these members (unknown ones refused) or an array of
// the seven in order.
std::expected<DecisionQualityRequest, std::string> read_decision_quality_request(const nlohmann::json& value);

inline constexpr std::uint32_t kDefaultGames = 10;
inline constexpr std::uint32_t kMaxGames = 50;

// Never fails: counts and limits are brought into their ranges.
DecisionQualityConfig normalize_decision_quality_config(const DecisionQualityRequest& request);

struct BenchRuntime {
    bool wsl = false;
    std::string_view id;     // "ollama" or "ollama-wsl"
    std::string_view label;  // native_ollama_label() or "Ollama WSL"
};
BenchRuntime bench_runtime(const std::optional<std::string>& runtime);

}  // namespace korvanta::decision_quality
