/*
 * Disconnects the desktop by calling the revoke endpoint with the token as its own bearer
 * credential, so the stored token must be read and used before it is cleared.
 */
#include "account/token_revocation.hpp"

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "core/try.hpp"

namespace korvanta::account {

std::expected<nlohmann::json, std::string> revoke_desktop_token(std::string_view token,
                                                                const ServiceEndpoints& endpoints) {
    ServiceCall call{.method = "POST", .path = std::string(kTokenRevokePath), .bearer_token = std::string(token)};
    return call_service(endpoints, call, kTokenRevokePrefix);
}

std::expected<nlohmann::json, std::string> revoke_desktop_auth(const ServiceEndpoints& endpoints) {
    auto token = KVH_TRY(desktop_token_for_call(kTokenAbsentMessage));
    auto answer = revoke_desktop_token(token, endpoints);
    if (!answer) return std::unexpected(answer.error() + std::string(kStillLinkedNote));
    // The service has accepted by now, so an error from here carries no still-linked note.
    KVH_TRY(clear_desktop_auth());
    return answer;
}

}  // namespace korvanta::account
