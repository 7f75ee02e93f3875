#pragma once
// The local-only policy applied to a model's "/api/show" details before any
// measured generation, and how its reasoning is handled in the chat request.
// Pure functions over JSON values.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::model_runtime {

enum class ThinkingProfile {
    switchable,  // reasoning can be switched off: the request asks for none
    low_only,    // the model always reasons: the request asks for "low"
};

inline constexpr std::string_view kLocalOnlyRefusal =
    "OLLAMA_LOCAL_ONLY : ce parcours n'envoie pas de requete aux modeles cloud.";
inline constexpr std::string_view kCapabilityRefusal =
    "OLLAMA_MODEL_CAPABILITY : generation locale non confirmee. Verifiez le modele et la version d'Ollama.";
inline constexpr std::uint64_t kLowOnlyMinimumOutput = 512;

// Refuses a model Ollama would forward to a remote service, or whose details
// do not confirm local text generation; otherwise its thinking profile.
std::expected<ThinkingProfile, std::string> check_ollama_model_capabilities(std::string_view model,
                                                                            const nlohmann::json& details);
// Sets "think" from the profile; for low_only raises an unsigned
// "options"."num_predict" to at least 512.
void apply_thinking_options(ThinkingProfile profile, nlohmann::json& body);
// The one-line note of the profile, the requested context and output cap.
std::string thinking_profile_note(ThinkingProfile profile, const nlohmann::json& body);

}  // namespace korvanta::model_runtime
