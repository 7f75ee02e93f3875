#pragma once
// One request to a ComfyUI on the IPv4 loopback: host fixed to 127.0.0.1,
// plain HTTP, no proxy, no redirect, no user agent, "Accept:
// application/json"; the body of a 2xx answer read up to a cap, any other
// answer's body left unread. The callers classify what came back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/http_client.hpp"
#include "core/json_records.hpp"

namespace korvanta::image {

struct ComfyuiCall {
    std::string method = "GET";
    std::uint16_t port = 8188;
    std::string path;
    std::string json_body;  // sent as application/json when not empty
    std::chrono::milliseconds connect_timeout{900};
    std::chrono::milliseconds total_timeout{5000};
    std::uint64_t max_body_bytes = 0;
    bool read_body = true;  // false: even a 2xx body is left unread
};

struct ComfyuiExchange {
    // The final answer's status and JSON content-type flag, once its
    // headers came.
    std::optional<std::uint16_t> status;
    bool content_type_json = false;
    std::string body;
    // The declared or received body passed the cap.
    bool too_large = false;
    // How the transfer ended when it did not end whole (a stop after the
    // headers of a non-2xx answer is no failure).
    std::optional<core::HttpError> failure;

    bool success_status() const { return status && *status >= 200 && *status <= 299; }
    bool redirect_status() const { return status && *status >= 300 && *status <= 399; }
};

// Whether a Content-Type value names JSON: printable ASCII (and tabs) only,
// containing "json" once lower-cased.
bool content_type_is_json(std::optional<std::string_view> content_type);

// Whether libcurl can be set up (a client can be prepared).
bool comfyui_client_available();

ComfyuiExchange comfyui_exchange(const ComfyuiCall& call);

// A request's `port`: absent or null is none; an integer from 0 to 65535.
std::optional<std::uint16_t> read_comfyui_port(core::RecordReader& r, std::string_view key);

}  // namespace korvanta::image
