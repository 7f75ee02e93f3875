#pragma once
// The maker's web service as every account command reaches it: one request
// to the compiled-in origin, bounded in time and size, and its reply read
// into a JSON value or a French refusal.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/maker_service.hpp"

namespace korvanta::account {

inline constexpr std::chrono::milliseconds kServiceConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kServiceTotalTimeout{30'000};
inline constexpr std::uint64_t kServiceMaxReplyBytes = 4 * 1024 * 1024;

inline constexpr std::string_view kServiceUnreadablePrefix = "Reponse Korvanta illisible: ";
inline constexpr std::string_view kServiceRefusedPrefix = "Korvanta a refuse la requete (";

// Where the service is and how long a call may take. Tests trust their own
// certificate authority and resolve the service's name to loopback.
struct ServiceEndpoints {
    std::string base_url = core::maker_service_base_url();
    std::string ca_file = core::maker_service_test_transport().ca_file;
    std::vector<std::string> resolve = core::maker_service_test_transport().resolve;  // "HOST:PORT:ADDRESS"
    std::chrono::milliseconds connect_timeout = kServiceConnectTimeout;
    std::chrono::milliseconds total_timeout = kServiceTotalTimeout;
    std::uint64_t max_reply_bytes = kServiceMaxReplyBytes;
};

struct ServiceCall {
    std::string method = "GET";
    std::string path;  // absolute, begins with "/"
    // Compact JSON sent with "Content-Type: application/json".
    std::optional<std::string> json_body;
    // Sent as "Authorization: Bearer TOKEN" when not empty.
    std::string bearer_token;
    // Sent as the "Cookie" header when not empty; refused before sending when
    // it holds a control character.
    std::string cookie;
    // Replaces the endpoints' body cap for this call when set.
    std::optional<std::uint64_t> max_reply_bytes;
};

// The two texts a reply reader begins its failures with.
struct ReplyTexts {
    std::string_view unreadable = kServiceUnreadablePrefix;
    std::string_view refused = kServiceRefusedPrefix;
};

// "401 Unauthorized"; "499 <unknown status code>" without a standard phrase.
std::string status_text(long status);

// A refusal as the page sees it: "PREFIX<status text>): " and at most
// core::kQuotedInputScalars code points of what the service said.
std::string refusal_text(std::string_view refused_prefix, long status, std::string_view said);

// The reply's body as JSON, a refusal for a status outside 2xx, or the
// unreadable-reply message when the body is not JSON.
std::expected<nlohmann::json, std::string> read_service_response(long status, std::string_view body);
// The same with a command's own texts.
std::expected<nlohmann::json, std::string> read_service_response(long status, std::string_view body,
                                                                 const ReplyTexts& texts);

struct ServiceReply {
    long status = 0;
    std::string body;
};

// Sends one call and reads its whole body. A failure before any status
// arrived is `send_prefix` followed by the client's description; after it
// (the body cut, too large, too slow) it is `unreadable_prefix` followed by
// it. Only same-origin https redirects are followed; any other 3xx is the
// reply. Every copy of the call's bearer token in the body and in those
// texts is "[token]", so no service (or proxy) that echoes the header puts
// the token on the page.
std::expected<ServiceReply, std::string> send_service_call(const ServiceEndpoints& endpoints, const ServiceCall& call,
                                                           std::string_view send_prefix,
                                                           std::string_view unreadable_prefix = kServiceUnreadablePrefix);

// send_service_call, then read_service_response.
std::expected<nlohmann::json, std::string> call_service(const ServiceEndpoints& endpoints, const ServiceCall& call,
                                                        std::string_view send_prefix);

// The absent-token message of the commands that act on the account.
inline constexpr std::string_view kTokenAbsentPairMessage = "Token desktop absent. Lance le pairing Korvanta.";

// A call authorised by the stored desktop token: the store's message
// unchanged, `absent_message` with nothing sent when none is stored.
std::expected<nlohmann::json, std::string> call_service_with_token(const ServiceEndpoints& endpoints, ServiceCall call,
                                                                   std::string_view absent_message,
                                                                   std::string_view send_prefix);

}  // namespace korvanta::account
