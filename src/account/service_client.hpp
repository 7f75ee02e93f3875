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
    std::string ca_file;
    std::vector<std::string> resolve;  // "HOST:PORT:ADDRESS"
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
};

// "401 Unauthorized"; "499 <unknown status code>" without a standard phrase.
std::string status_text(long status);

// The reply's body as JSON, a refusal for a status outside 2xx, or the
// unreadable-reply message when the body is not JSON.
std::expected<nlohmann::json, std::string> read_service_response(long status, std::string_view body);

// Sends one call. A failure before any status arrived is `send_prefix`
// followed by the client's description; after it (the body cut, too large,
// too slow) it is the unreadable-reply message. Only same-origin redirects
// are followed; any other 3xx is read as the reply.
std::expected<nlohmann::json, std::string> call_service(const ServiceEndpoints& endpoints, const ServiceCall& call,
                                                        std::string_view send_prefix);

}  // namespace korvanta::account
