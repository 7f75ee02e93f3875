/*
 * Starts a pairing with the account service and later claims it, turning the answer into a stored
 * token and a value fit for the page. A claim reads the former record, saves the new one, revokes
 * the token it replaces and strips the new token from the answer. The order matters: once the save
 * has replaced the file, the former token can no longer be read from it.
 */
#include "account/pairing.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/token_revocation.hpp"
#include "core/app_paths.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

constexpr std::array kPairClaimFields = {
    core::field<&PairClaimRequest::code>("code"),
    core::field<&PairClaimRequest::poll_token>("poll_token"),
};
constexpr core::RecordFields<PairClaimRequest> kPairClaimRequest{"PairClaimRequest", kPairClaimFields};

}  // namespace

std::expected<PairClaimRequest, std::string> read_pair_claim_request(const nlohmann::json& value) {
    return core::read_fields(value, kPairClaimRequest);
}

std::string pairing_device_name(const std::optional<std::string>& machine_name) {
    if (machine_name && !core::trim_unicode_white_space_strict(*machine_name).empty()) return *machine_name;
    return std::string(core::kProductName);
}

std::string pair_start_body(const std::optional<std::string>& machine_name) {
    nlohmann::ordered_json body;
    body["device_name"] = pairing_device_name(machine_name);
    // The replace handler turns invalid UTF-8 in the machine name into U+FFFD, where the default
    // handler would throw.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> start_pairing(const std::optional<std::string>& machine_name,
                                                         const ServiceEndpoints& endpoints) {
    ServiceCall call{.method = "POST", .path = std::string(kPairStartPath), .json_body = pair_start_body(machine_name)};
    return call_service(endpoints, call, kPairStartPrefix);
}

std::expected<nlohmann::json, std::string> claim_pairing(const PairClaimRequest& request,
                                                         const ServiceEndpoints& endpoints) {
    nlohmann::ordered_json body;
    body["code"] = request.code;
    body["poll_token"] = request.poll_token;
    ServiceCall call{.method = "POST",
                     .path = std::string(kPairClaimPath),
                     .json_body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
    auto answer = KVH_TRY(call_service(endpoints, call, kPairClaimPrefix));
    // Erasing a key from a value that is not an object throws, so such an answer leaves here
    // unchanged.
    if (!answer.is_object()) return answer;
    if (auto token = core::text_at(answer, "/desktop_token")) {
        // A read error is kept, not returned: an unreadable former record must not stop the new
        // pairing from being stored.
        auto former = read_desktop_auth();
        DesktopAuth auth{.desktop_token = std::string(*token),
                         .account_url = std::optional<std::string>(core::text_at(answer, "/account_url")),
                         .account_email = std::optional<std::string>(core::text_at(answer, "/account_email")),
                         .saved_at_ms = core::now_ms()};
        // A failed save returns here, before any revocation, so the former token is not given up
        // for one that was not stored.
        KVH_TRY(save_desktop_auth(auth));
        // The token this pairing replaces is revoked when it can be.
        std::optional<std::string> not_revoked;
        bool replaced = true;
        if (!former) {
            // Whether a token was there is unknown, so the answer reports it as not revoked, with
            // the read error as the reason.
            not_revoked = former.error();
        } else if (!*former || (*former)->auth.desktop_token == auth.desktop_token) {
            // Nothing was stored, or the service brought the same token again; revoking that one
            // would disable the token just saved.
            replaced = false;
        } else if (auto revoked = revoke_desktop_token((*former)->auth.desktop_token, endpoints); !revoked) {
            not_revoked = revoked.error();
        }
        if (replaced) {
            answer["previous_token_revoked"] = !not_revoked.has_value();
            if (not_revoked) answer["previous_token_message"] = std::string(kPreviousTokenKeptPrefix) + *not_revoked;
        }
    }
    // Also reached when the member was absent or not text; erasing an absent key does nothing.
    answer.erase("desktop_token");
    return answer;
}

}  // namespace korvanta::account
