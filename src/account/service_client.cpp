#include "account/service_client.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "account/desktop_auth.hpp"
#include "core/http_client.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// "https://host:port" of an absolute https address, empty for anything else.
std::string https_origin(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
    auto part = [&](CURLUPart which, unsigned flags) {
        char* value = nullptr;
        if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::string();
        std::string out(value);
        curl_free(value);
        return out;
    };
    if (part(CURLUPART_SCHEME, 0) != "https") return {};
    std::string host = part(CURLUPART_HOST, 0);
    if (host.empty()) return {};
    return "https://" + core::ascii_lower(host) + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// CR, LF, NUL and the other C0 controls, and DEL.
bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string client_description(const core::HttpError& error) {
    std::string text = core::describe(error);
    if (!error.detail.empty()) text += " (" + error.detail + ")";
    return text;
}

constexpr std::string_view kTokenMark = "[token]";

std::string without_token(std::string text, std::string_view token) {
    if (token.empty()) return text;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + kTokenMark.size()))
        text.replace(at, token.size(), kTokenMark);
    return text;
}

}  // namespace

std::string status_text(long status) { return core::http_status_text(status); }

std::string refusal_text(std::string_view refused_prefix, long status, std::string_view said) {
    return std::string(refused_prefix) + status_text(status) + "): " + core::echoed_text(said);
}

std::expected<nlohmann::json, std::string> read_service_response(long status, std::string_view body) {
    return read_service_response(status, body, ReplyTexts{});
}

std::expected<nlohmann::json, std::string> read_service_response(long status, std::string_view body,
                                                                 const ReplyTexts& texts) {
    auto parsed = KVH_TRY_PREFIXED(texts.unreadable, core::parse_json_value(body));
    if (status < 200 || status > 299)
        return std::unexpected(
            refusal_text(texts.refused, status, parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    return parsed;
}

std::expected<ServiceReply, std::string> send_service_call(const ServiceEndpoints& endpoints, const ServiceCall& call,
                                                           std::string_view send_prefix,
                                                           std::string_view unreadable_prefix) {
    const std::string origin = https_origin(endpoints.base_url);
    if (origin.empty()) return std::unexpected(std::string(send_prefix) + "adresse refusée (HTTPS seulement)");
    core::HttpRequest request;
    request.method = call.method;
    request.url = endpoints.base_url + call.path;
    if (call.json_body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *call.json_body;
    }
    request.bearer_token = call.bearer_token;
    if (!call.cookie.empty()) {
        if (has_control_character(call.cookie))
            return std::unexpected(std::string(send_prefix) + "cookie de session refusé (caractère de contrôle)");
        request.headers.emplace_back("Cookie", call.cookie);
    }
    request.user_agent.clear();
    request.ca_file = endpoints.ca_file;
    request.resolve = endpoints.resolve;
    request.connect_timeout = endpoints.connect_timeout;
    request.total_timeout = endpoints.total_timeout;
    request.max_response_bytes = call.max_reply_bytes.value_or(endpoints.max_reply_bytes);
    request.follow_redirects = true;
    request.allow_redirect = [&origin](std::string_view next, const std::vector<std::string>&) {
        return https_origin(next) == origin;
    };
    auto response = core::http_request(request);
    if (!response) {
        const std::string_view prefix = response.error().status == 0 ? send_prefix : unreadable_prefix;
        return std::unexpected(std::string(prefix) +
                               without_token(client_description(response.error()), call.bearer_token));
    }
    return ServiceReply{response->status, without_token(std::move(response->body), call.bearer_token)};
}

std::expected<nlohmann::json, std::string> call_service(const ServiceEndpoints& endpoints, const ServiceCall& call,
                                                        std::string_view send_prefix) {
    auto reply = KVH_TRY(send_service_call(endpoints, call, send_prefix));
    return read_service_response(reply.status, reply.body);
}

std::expected<nlohmann::json, std::string> call_service_with_token(const ServiceEndpoints& endpoints, ServiceCall call,
                                                                   std::string_view absent_message,
                                                                   std::string_view send_prefix) {
    auto token = KVH_TRY(desktop_token_for_call(absent_message));
    call.bearer_token = std::move(token);
    return call_service(endpoints, call, send_prefix);
}

}  // namespace korvanta::account
