#pragma once
// The Parlavel network part: revoking at the maker's web service a
// contribution that it accepted, with the desktop token, and recording the
// service's revocation receipt; and the submission, switched off in this
// build. The ParlavelState lock is never held during the HTTPS exchange.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account/service_client.hpp"
#include "contributions/contribution_commands.hpp"
#include "contributions/contribution_records.hpp"
#include "contributions/parlavel_state.hpp"

namespace korvanta::contributions {

inline constexpr std::string_view kNetworkRevokeSchema = "korvanta.parlavel.network_revoke_request.v1";
inline constexpr std::string_view kNetworkRevokePathPrefix = "/api/desktop/parlavel/";
inline constexpr std::chrono::milliseconds kParlavelExchangeTimeout{20'000};
// A revocation reply holds one small receipt.
inline constexpr std::uint64_t kParlavelMaxReplyBytes = 64 * 1024;
inline constexpr std::string_view kTokenAbsentConnectMessage = "Token desktop absent. Connecte le compte Korvanta.";
inline constexpr std::string_view kSubmissionDisabledMessage =
    "Le partage Parlavel est desactive dans ce build candidat.";

// The service with the revocation's time-out and body cap.
account::ServiceEndpoints parlavel_service_endpoints();

struct ParlavelNetworkSettings {
    account::ServiceEndpoints endpoints = parlavel_service_endpoints();
    ParlavelSettings local;
};

std::expected<void, std::string> check_network_identity(std::string_view contribution_id,
                                                        std::string_view document_sha256);
// On success the trimmed id is in the network-operation set.
std::expected<void, std::string> check_network_revoke_request(ParlavelState& state,
                                                              const RevokeContributionNetworkRequest& request,
                                                              const ParlavelSettings& settings = {});
void release_network_operation(ParlavelState& state, std::string_view contribution_id);
JsonResult record_server_revocation(ParlavelState& state, std::string_view contribution_id,
                                    std::string_view document_sha256, const nlohmann::json& receipt,
                                    const ParlavelSettings& settings = {});

JsonResult revoke_benchmark_contribution_with_token(ParlavelState& state,
                                                    const RevokeContributionNetworkRequest& request,
                                                    const ParlavelNetworkSettings& settings = {});
JsonResult submit_benchmark_contribution_with_token(ParlavelState& state,
                                                    const SubmitContributionNetworkRequest& request);

}  // namespace korvanta::contributions
