#pragma once
// HTTP/1.1 client on libcurl: one easy handle per request, time-outs, a size
// cap enforced while reading, line streaming (NDJSON), download sinks with
// resume, and redirects followed only on request, hop by hop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fault_text.hpp"

namespace korvanta::core {

inline constexpr std::string_view kHttpUserAgent = "KorvantaVovazHelmora/0.2.1";
inline constexpr std::uint64_t kHttpDefaultMaxResponseBytes = 1024 * 1024;

struct HttpResponse {
    long status = 0;
    // Names in lower case, values trimmed, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The address of the request that gave this response (the last hop).
    std::string effective_url;
    // The declared Content-Length, when the server sent a readable one.
    std::optional<std::uint64_t> content_length;

    // First value of a header; `name` in lower case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Decides whether to follow one redirect: the next absolute address and the
// addresses requested so far in this exchange (the first one included).
// Refusing is not an error: the 3xx response becomes the final response.
using HttpRedirectPolicy = std::function<bool(std::string_view next_url, const std::vector<std::string>& requested)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Zero means no limit of that kind.
    std::chrono::milliseconds connect_timeout{10'000};
    // Covers connecting, sending and reading the whole body, across redirects.
    std::chrono::milliseconds total_timeout{30'000};
    // Longest stall with no bytes received (whole seconds, rounded up).
    std::chrono::milliseconds idle_timeout{0};

    // Cap on the body bytes received (kept or streamed as lines); 0: no cap.
    // A declared Content-Length above it is refused before any body is read.
    // Does not apply to `on_data`.
    std::uint64_t max_response_bytes = kHttpDefaultMaxResponseBytes;
    // Cap on one line handed to `on_line` (bytes before its "\n").
    std::size_t max_line_bytes = kHttpDefaultMaxResponseBytes;

    // When false a 3xx answer is returned as is, with its status, for the
    // caller to judge. When true, up to `max_redirects` redirects are followed,
    // each one first approved by `allow_redirect` when it is set (only http and
    // https targets are ever followed). Authorization and Cookie headers are
    // dropped when a redirect leaves the original origin.
    bool follow_redirects = false;
    int max_redirects = 5;
    HttpRedirectPolicy allow_redirect;

    // Proxies from the environment (http_proxy, https_proxy, no_proxy); the
    // loopback addresses always go direct. False: never any proxy.
    bool use_proxy = true;
    // Ask for compressed answers and decode them; by default "identity".
    bool decompress = false;
    // Empty: no User-Agent header at all.
    std::string user_agent = std::string(kHttpUserAgent);
    // Sends "Range: bytes=N-"; the caller judges 206 against 200.
    std::optional<std::uint64_t> range_from;

    // Sent as "Authorization: Bearer TOKEN" through libcurl's credential
    // option (never in `headers`, never shown in libcurl's diagnostics), and
    // dropped, like the credential headers, when a redirect leaves the origin.
    std::string bearer_token;
    // Certificate authorities to trust instead of the system's (PEM file).
    std::string ca_file;
    // Fixed name resolutions, libcurl's "HOST:PORT:ADDRESS" form.
    std::vector<std::string> resolve;

    // Called once the final response's headers are in (status, headers,
    // effective_url, content_length; body empty). False aborts.
    std::function<bool(const HttpResponse& head)> on_headers;
    // Each complete line of the body as it arrives, without "\n" or "\r\n";
    // a last line without newline comes at the end. False aborts.
    std::function<bool(std::string_view line)> on_line;
    // Whether `body` keeps the bytes (set false when lines are enough).
    bool keep_body = true;
    // Raw body chunks for large downloads: when set, bytes go only here (no
    // body kept, no lines, no size cap). False aborts.
    std::function<bool(std::string_view chunk)> on_data;
    // Polled during the transfer (at least once a second); true aborts.
    std::function<bool()> is_cancelled;
};

enum class HttpErrorKind { invalid_url, connect, timeout, too_large, aborted, tls, other };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    // The fault's French sentence, naming the host (http_fault_text); never
    // libcurl's text.
    std::string detail;
    // Status of the response whose headers had arrived before the failure,
    // 0 when none had: a time-out with status 0 means "no answer in time".
    long status = 0;
    // Whether the connection (TLS handshake included) was up and the request
    // being sent: false for refused, unresolved, TLS failures and connect
    // time-outs (kind timeout before connecting).
    bool connected = false;
    // What went wrong, finer than `kind` (a name not found and a refused
    // connection are both kind connect).
    HttpFault fault = HttpFault::other;
};

// The kind a fault is of: a name not found or a refused connection is
// connect, an interrupted answer other.
HttpErrorKind http_error_kind(HttpFault fault);
// The error for a fault at `host`, its sentence as the detail.
HttpError http_error(std::string_view host, HttpFault fault, long status = 0, bool connected = false);

// A neutral French text for the error ("délai dépassé", ...).
std::string describe(const HttpError& error);

// The status and its standard reason phrase: "404 Not Found", or
// "599 <unknown status code>" for a code without one.
std::string http_status_text(long status);

// Runs one request on its own handle; safe to call from any thread.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// GET with the default cap, no redirects followed.
std::expected<HttpResponse, HttpError> http_get(
    std::string url, std::chrono::milliseconds connect_timeout = std::chrono::milliseconds{10'000},
    std::chrono::milliseconds total_timeout = std::chrono::milliseconds{30'000});

// POST of a JSON text with "Content-Type: application/json".
std::expected<HttpResponse, HttpError> http_post_json(
    std::string url, std::string body, std::chrono::milliseconds connect_timeout = std::chrono::milliseconds{10'000},
    std::chrono::milliseconds total_timeout = std::chrono::milliseconds{30'000});

}  // namespace korvanta::core
