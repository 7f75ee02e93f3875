#pragma once
// The bench's side of the conversation: the game prompt and its digest, the
// chat request and user message, the reply parser, the consent text and the
// model's identity read from Ollama's answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "decision_quality/config.hpp"
#include "decision_quality/episode.hpp"
#include "model_runtime/thinking_policy.hpp"

namespace korvanta::decision_quality {

inline constexpr std::string_view kDragonPromptId = "korvanta.decision_quality.prompt.v1";
extern const std::string_view kDragonPromptText;

struct DragonDecision {
    DragonAction action = DragonAction::pass;
    std::optional<double> confidence;  // within 0..1
    std::optional<double> risk;        // within 0..1
    std::uint32_t dropped_probability_fields = 0;
};

// The parser answers the first four; the runner sets `timeout`.
enum class ReplyRejection { empty, no_json, missing_action, unknown_action, timeout };

// "empty", "no_json", "missing_action", "unknown_action", "timeout".
std::string_view reply_rejection_key(ReplyRejection rejection);
// The text that the next attempt quotes back to the model.
std::string_view reply_rejection_text(ReplyRejection rejection);

// Nesting deeper than this is no JSON for the parser.
inline constexpr int kReplyMaxDepth = 64;
// "{" positions tried inside a reply that is not one JSON object.
inline constexpr int kReplyMaxBraces = 32;

std::expected<DragonDecision, ReplyRejection> parse_dragon_reply(std::string_view reply);

// {num_ctx 4096, num_predict 160, seed 42, temperature 0}, all integers.
nlohmann::json dragon_generation_options();
// The /api/chat body before the model's thinking options are applied.
// The chat body, passed through the model's thinking options.
nlohmann::json build_dragon_chat_request(std::string_view model, std::string_view user_text,
                                         model_runtime::ThinkingProfile profile);
inline constexpr std::string_view kDragonWarmupText = "Warm-up call before the benchmark: reply with {}.";
std::string build_dragon_user_message(std::string_view observation_line, std::optional<ReplyRejection> rejection);
std::string dragon_prompt_sha256();

// `runtime_label` is `native_ollama_label()` or "Ollama WSL".
std::string decision_quality_consent_text(std::string_view model, std::string_view runtime_label,
                                          const DecisionQualityConfig& config);

struct DecisionQualityModelInfo {
    std::string model;
    std::string quantization;
    std::string parameter_size;
    std::string family;
    std::string digest_prefix;  // 12 lower-case hexadecimal characters, or empty
};

// The first element of `entries` named `name` (or `name` + ":latest" when it has no colon).
std::optional<nlohmann::json> find_ollama_tag_entry(const nlohmann::json& entries, std::string_view name);
std::string ollama_model_digest(std::string_view name, const nlohmann::json& tags_reply);
DecisionQualityModelInfo ollama_model_details(std::string_view name, const nlohmann::json& show_reply,
                                              std::string_view digest_prefix);

}  // namespace korvanta::decision_quality
