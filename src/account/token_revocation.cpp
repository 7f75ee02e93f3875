#include "account/token_revocation.hpp"

#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"

namespace korvanta::account {

std::expected<nlohmann::json, std::string> revoke_desktop_token(std::string_view token,
                                                                const ServiceEndpoints& endpoints) {
    ServiceCall call{.method = "POST", .path = std::string(kTokenRevokePath), .bearer_token = std::string(token)};
    return call_service(endpoints, call, kTokenRevokePrefix);
}

std::expected<nlohmann::json, std::string> revoke_desktop_auth(const ServiceEndpoints& endpoints) {
    auto token = desktop_token_for_call(kTokenAbsentMessage);
    if (!token) return std::unexpected(std::move(token).error());
    auto answer = revoke_desktop_token(*token, endpoints);
    if (!answer) return std::unexpected(answer.error() + std::string(kStillLinkedNote));
    if (auto cleared = clear_desktop_auth(); !cleared) return std::unexpected(cleared.error());
    return answer;
}

}  // namespace korvanta::account
