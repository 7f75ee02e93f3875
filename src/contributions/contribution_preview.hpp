#pragma once
// The preview builder: one native machine scan and one exactly measured
// standard benchmark become a sealed, anonymised contribution document.
// Touches no file, lock or network.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "contributions/contribution_records.hpp"
#include "core/time.hpp"

namespace korvanta::contributions {

inline constexpr std::string_view kPrepareSchema = "korvanta.parlavel.prepare_request.v1";
inline constexpr std::string_view kStandardQuestion = "Pourquoi la VRAM est importante pour un LLM local ?";
inline constexpr std::string_view kProtocolId = "korvanta.benchmark.short.v1";
inline constexpr std::uint64_t kMinEvalDurationMs = 200;
inline constexpr core::u128 kFutureToleranceMs = 300'000;
inline constexpr core::u128 kMaximumAgeMs = 2'592'000'000;

struct ContributionPreview {
    nlohmann::json document;
    std::string observation_sha256;
};

// "native" or "wsl" for an accepted runtime text (trimmed, ASCII lower case).
std::optional<std::string> contribution_runtime_kind(std::string_view runtime);
// The digest of the standard prompt as a JSON string.
std::string standard_prompt_sha256();
// The contribution id of an observation digest and a pseudonym.
std::string contribution_id_for(std::string_view observation_sha256, std::string_view pseudonym);

std::expected<ContributionPreview, std::string> build_contribution_preview(const PrepareContributionRequest& request,
                                                                           std::string_view pseudonym,
                                                                           std::uint64_t pseudonym_expires_at_ms,
                                                                           core::u128 now);

}  // namespace korvanta::contributions
