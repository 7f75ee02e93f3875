/*
 * Sends the scan of this PC to the account, authorised either by the stored desktop token or by a
 * session cookie from the request. Both ways share one call built from the scan; the cookie way
 * adds its credential to that call and reads the reply with texts of its own.
 */
#include "account/machine_sync.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

constexpr std::array kSyncRequestFields = {
    core::field<&SyncRequest::session_cookie>("session_cookie"),
    core::nested_field<&SyncRequest::scan, inspection::read_machine_scan_value>("scan"),
};
constexpr core::RecordFields<SyncRequest> kSyncRequest{"SyncRequest", kSyncRequestFields};

}  // namespace

std::expected<SyncRequest, std::string> read_sync_request(const nlohmann::json& value) {
    return core::read_fields(value, kSyncRequest);
}

std::expected<std::string, std::string> parse_session_cookie(std::string_view cookie) {
    const std::string_view trimmed = core::trim_unicode_white_space(cookie);
    if (trimmed.empty()) return std::unexpected(std::string(kSessionMissing));
    std::size_t start = 0;
    // With "a=1; korvanta_session=abc; b=2" the second piece matches and "abc" is returned. A last
    // piece without ';' sets end to the size, so start passes it and the loop ends; after a final
    // ';' one empty piece is looked at, which is harmless.
    while (start <= trimmed.size()) {
        std::size_t end = trimmed.find(';', start);
        if (end == std::string_view::npos) end = trimmed.size();
        const std::string_view piece = core::trim_unicode_white_space(trimmed.substr(start, end - start));
        // The name may stand after other text in the piece, so a pasted "Cookie:
        // korvanta_session=abc" gives "abc" too.
        if (auto at = piece.find(kSessionCookieName); at != std::string_view::npos)
            return std::string(core::trim_unicode_white_space(piece.substr(at + kSessionCookieName.size())));
        start = end + 1;
    }
    // No piece names the cookie, so the whole trimmed text is taken as the bare value.
    return std::string(trimmed);
}

ServiceCall machine_sync_call(const inspection::MachineScan& scan) {
    return ServiceCall{.method = "POST", .path = std::string(kSyncPath), .json_body = inspection::write_machine_scan(scan)};
}

std::expected<nlohmann::json, std::string> sync_desktop_with_token(const inspection::MachineScan& scan,
                                                                   const ServiceEndpoints& endpoints) {
    return call_service_with_token(endpoints, machine_sync_call(scan), kTokenAbsentPairMessage, kSyncPrefix);
}

std::expected<nlohmann::json, std::string> sync_desktop(const SyncRequest& request, const ServiceEndpoints& endpoints) {
    auto session = KVH_TRY(parse_session_cookie(request.session_cookie));
    ServiceCall call = machine_sync_call(request.scan);
    // parse_session_cookie strips the name, so it is put back here whichever form the person gave.
    call.cookie = std::string(kSessionCookieName) + session;
    auto reply = KVH_TRY(send_service_call(endpoints, call, kSyncPrefix, kSessionSyncTexts.unreadable));
    return read_service_response(reply.status, reply.body, kSessionSyncTexts);
}

}  // namespace korvanta::account
