#pragma once
// Saving one measured benchmark in the account: the machine synced first,
// then a reduced benchmark (no prompt, no output) with its privacy-checked
// proof envelope.
#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/service_client.hpp"
#include "inspection/machine_records.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::account {

inline constexpr std::string_view kBenchmarksPath = "/api/desktop/benchmarks";
inline constexpr std::string_view kBenchmarkMachineSyncPrefix = "Impossible de synchroniser la machine avant benchmark: ";
inline constexpr std::string_view kBenchmarkSyncPrefix = "Impossible de synchroniser le benchmark: ";
inline constexpr std::string_view kProofEnvelopeSchema = "korvanta.benchmark_proof_envelope.v1";
inline constexpr std::size_t kProofEnvelopeMaxBytes = 49'152;

// Whether a refused key (whole key, ASCII case ignored) occurs at any depth.
bool scan_envelope_private_fields(const nlohmann::json& value);

// The value the payload carries as `proof`: null without an envelope, the
// envelope unchanged when it passes, else the French refusal.
std::expected<nlohmann::json, std::string> validate_benchmark_proof_envelope(const std::optional<nlohmann::json>& proof);

// The second request's body.
nlohmann::json benchmark_payload(const inspection::MachineScan& scan, const model_runtime::BenchmarkResult& benchmark,
                                 const nlohmann::json& checked_proof);

std::expected<nlohmann::json, std::string> sync_benchmark_with_token(const inspection::MachineScan& scan,
                                                                     const model_runtime::BenchmarkResult& benchmark,
                                                                     const std::optional<nlohmann::json>& proof,
                                                                     const ServiceEndpoints& endpoints = {});

}  // namespace korvanta::account
