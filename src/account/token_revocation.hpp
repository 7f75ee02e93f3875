#pragma once
// Disconnecting the desktop: the token is revoked at the service first and
// the local authorisation removed only once the service accepted.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "account/service_client.hpp"

namespace korvanta::account {

inline constexpr std::string_view kTokenRevokePath = "/api/desktop/token/revoke";
inline constexpr std::string_view kTokenAbsentMessage = "Token desktop absent.";
inline constexpr std::string_view kTokenRevokePrefix = "Impossible de revoquer le token desktop: ";
// Added to a failure that leaves the token in place.
inline constexpr std::string_view kStillLinkedNote = " Le compte reste lié : le token local est conservé.";

// Revokes `token` at the service: its answer, or the failure's message.
std::expected<nlohmann::json, std::string> revoke_desktop_token(std::string_view token,
                                                                const ServiceEndpoints& endpoints = {});

// Revokes the stored token, then removes it; any failure before the removal
// keeps the file and says the account is still linked.
std::expected<nlohmann::json, std::string> revoke_desktop_auth(const ServiceEndpoints& endpoints = {});

}  // namespace korvanta::account
