#pragma once
// Saving this PC in the person's account: the machine record sent to the
// sync path, authorised by the desktop token or by a web session cookie.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "account/service_client.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::account {

inline constexpr std::string_view kSyncPath = "/api/desktop/sync";
inline constexpr std::string_view kSyncPrefix = "Impossible de synchroniser Korvanta: ";
inline constexpr std::string_view kSessionMissing = "Session Korvanta manquante.";
inline constexpr std::string_view kSessionCookieName = "korvanta_session=";
inline constexpr ReplyTexts kSessionSyncTexts{"Reponse sync illisible: ", "Sync refusee ("};

struct SyncRequest {
    std::string session_cookie;
    inspection::MachineScan scan;
};

std::expected<SyncRequest, std::string> read_sync_request(const nlohmann::json& value);

// The session value of a cookie text, or of a bare value.
std::expected<std::string, std::string> parse_session_cookie(std::string_view cookie);

// The sync call with the scan as its body (no credential yet).
ServiceCall machine_sync_call(const inspection::MachineScan& scan);

std::expected<nlohmann::json, std::string> sync_desktop_with_token(const inspection::MachineScan& scan,
                                                                   const ServiceEndpoints& endpoints = {});
std::expected<nlohmann::json, std::string> sync_desktop(const SyncRequest& request,
                                                        const ServiceEndpoints& endpoints = {});

}  // namespace korvanta::account
