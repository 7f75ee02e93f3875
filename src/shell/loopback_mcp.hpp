#pragma once
// HTTP building blocks of the local MCP servers that run over the loopback
// transport: loopback Host and Origin tests, a constant-time bearer check, a
// request record read under a byte limit, and every answer written as one
// complete HTTP/1.1 text with a fixed hardened header set, then handed back
// to the transport as an answer. Plain functions, no state.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/loopback_transport.hpp"

namespace korvanta::shell {

inline constexpr std::string_view kTransferEncodingNotSupported = "transfer_encoding_not_supported";
inline constexpr std::string_view kRequestTooLarge = "request_too_large";
inline constexpr std::string_view kRequestBodyUnreadable = "request_body_unreadable";

// A request as the server holds it before its body is read.
struct PendingHttpRequest {
    std::string method;
    std::string target;                                        // as received, query included
    std::vector<std::pair<std::string, std::string>> headers;  // arrival order
    std::uint64_t declared_length = 0;                         // the parsed Content-Length, 0 without one
    std::optional<std::string> peer;                           // the peer's address, when known
    // Appends at most `max` body bytes to `out`; false when reading failed.
    // The transport sends its interim "100" answer before the first read.
    std::function<bool(std::string& out, std::size_t max)> read_body;
};

struct LoopbackHttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-cased names, last one wins
    std::string body;
};

struct LoopbackResponsePolicy {
    std::optional<std::string> origin;
    std::optional<std::string> protocol_version_header;
    std::optional<std::string> bearer_realm;
    std::string allow_methods;
    std::string allow_headers;
    bool allow_null_origin = false;
    bool allow_private_network = false;
};

// ASCII digits after at most one "+", value at most 65535.
bool is_port_text(std::string_view text);
bool is_loopback_host(std::string_view value);
bool is_loopback_origin(std::string_view value);
bool has_bearer_token(const LoopbackHttpRequest& request, std::string_view token);
// The value of a header (its lower-case name), when the request has it.
std::optional<std::string> header_value(const LoopbackHttpRequest& request, const std::string& name);

// The status of a request whose head or body could not be read:
// 413 "Payload Too Large" for kRequestTooLarge, else 400 "Bad Request".
struct HttpStatus {
    std::uint16_t code = 400;
    std::string_view reason;
};
HttpStatus read_refusal_status(std::string_view error_code);

// The head part of reading: the header map, the coding refusal and the size
// estimate (method, target, each header + 4, declared length; saturating).
std::expected<LoopbackHttpRequest, std::string> read_http_head(const PendingHttpRequest& pending, std::size_t limit);
// The body part: at most limit + 1 bytes read, more than limit refused.
std::expected<void, std::string> read_http_body(const PendingHttpRequest& pending, std::size_t limit,
                                                LoopbackHttpRequest& request);
// Both, in that order.
std::expected<LoopbackHttpRequest, std::string> read_http_request(const PendingHttpRequest& pending, std::size_t limit);

std::string json_response(std::uint16_t status, std::string_view reason, const nlohmann::json& value,
                          const LoopbackResponsePolicy& policy);
std::string write_hardened_response(std::uint16_t status, std::string_view reason, std::string_view body,
                                    const LoopbackResponsePolicy& policy);
// The transport's answer for a complete response text: its status (500 when
// unreadable), its headers but Connection and Content-Length (the transport
// writes its own), its body.
HttpAnswer response_from_raw_http(std::string_view raw);

}  // namespace korvanta::shell
