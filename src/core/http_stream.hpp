#pragma once
// A streamed HTTP request that can be stopped at once: libcurl's multi
// interface waits for the socket in short steps and checks the stop
// predicate between them, so a stop closes the connection within one step
// even while the server sends nothing. No proxy, no redirect, no
// decompression. Errors are the HTTP client's.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_client.hpp"

namespace korvanta::core {

// The longest a stop waits to be seen.
inline constexpr std::chrono::milliseconds kHttpStreamStopStep{25};

struct HttpStreamRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Zero means no limit of that kind.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{0};

    // Cap on the body bytes received; 0: none.
    std::uint64_t max_body_bytes = 0;
    // Cap on one line handed to `on_line` (its bytes before "\n", a "\r"
    // included).
    std::size_t max_line_bytes = 65536;
    // Whether the result keeps the body (lines are handed over either way).
    bool keep_body = true;

    // The status, once the answer's headers are in; false ends the transfer
    // (error kind aborted with that status).
    std::function<bool(long status)> on_status;
    // Each line of the body without its "\n" (a "\r" before it is kept),
    // and a last line without one at the end; false ends the transfer.
    std::function<bool(std::string_view line)> on_line;
    // Checked at every step; true ends the transfer (kind aborted).
    std::function<bool()> should_stop;
};

struct HttpStreamResponse {
    long status = 0;
    std::string body;
};

// Runs the request on its own handles; the connection is closed when this
// returns. Safe from any thread.
std::expected<HttpStreamResponse, HttpError> http_stream_request(const HttpStreamRequest& request);

}  // namespace korvanta::core
