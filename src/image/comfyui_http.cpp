/*
 * Sends one HTTP request to the local ComfyUI and sorts the outcome into status, body, size
 * overrun or transfer failure. The header callback runs the early checks and can stop the transfer
 * before the body, and the data callback collects the body under the cap. Both write into the same
 * result, which is completed once the request returns.
 */
#include "image/comfyui_http.hpp"

#include <algorithm>
#include <limits>

#include "core/curl_transfer.hpp"
#include "core/text.hpp"

namespace korvanta::image {

bool content_type_is_json(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    const bool printable =
        std::ranges::all_of(*content_type, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
    return printable && core::ascii_lower(*content_type).find("json") != std::string::npos;
}

std::optional<std::uint16_t> read_comfyui_port(core::RecordReader& r, std::string_view key) {
    const std::optional<std::uint64_t> value = r.optional_u64(key);
    if (!value || !r.ok()) return std::nullopt;
    // 70000 is recorded as an error in the reader and also returns nullopt, so r.ok() is what
    // tells a bad port from an absent one.
    if (*value > std::numeric_limits<std::uint16_t>::max()) {
        r.fail("invalid value: integer `" + std::to_string(*value) + "`, expected u16");
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

bool comfyui_client_available() { return core::curl_library_init() == CURLE_OK; }

ComfyuiExchange comfyui_exchange(const ComfyuiCall& call) {
    core::HttpRequest http;
    http.method = call.method;
    http.url = "http://127.0.0.1:" + std::to_string(call.port) + call.path;
    http.headers = {{"Accept", "application/json"}};
    if (!call.json_body.empty()) {
        http.headers.emplace_back("Content-Type", "application/json");
        http.body = call.json_body;
    }
    http.user_agent.clear();
    http.use_proxy = false;
    http.follow_redirects = false;
    http.connect_timeout = call.connect_timeout;
    http.total_timeout = call.total_timeout;
    http.max_response_bytes = 0;  // the cap is counted below

    ComfyuiExchange out;
    bool stopped_after_headers = false;
    http.on_headers = [&](const core::HttpResponse& answer) {
        out.status = static_cast<std::uint16_t>(answer.status);
        out.content_type_json = content_type_is_json(answer.header("content-type"));
        // Returning false ends the transfer here. The flag remembers that this stop was intended,
        // so it is not reported as a failure below.
        if (!out.success_status() || !call.read_body) {
            stopped_after_headers = true;
            return false;
        }
        // A declared length over the cap is refused before any body is stored. A cap of 0 means no
        // limit.
        if (call.max_body_bytes != 0 && answer.content_length && *answer.content_length > call.max_body_bytes) {
            out.too_large = true;
            return false;
        }
        return true;
    };
    http.on_data = [&](std::string_view chunk) {
        // Needed as well because the length may be undeclared. The chunk is counted before it is
        // appended: with a cap of 10 and 8 bytes held, a chunk of 3 is dropped whole and the body
        // stays at 8.
        if (call.max_body_bytes != 0 && out.body.size() + chunk.size() > call.max_body_bytes) {
            out.too_large = true;
            return false;
        }
        out.body.append(chunk);
        return true;
    };
    auto answer = core::http_request(http);
    if (answer) {
        // An answer without headers of its own (HTTP/0.9 style).
        if (!out.status) {
            out.status = static_cast<std::uint16_t>(answer->status);
            out.content_type_json = content_type_is_json(answer->header("content-type"));
        }
    } else if (!stopped_after_headers && !out.too_large) {
        // Status and part of the body may already be set when a transfer breaks midway, so a
        // filled body alone does not mean a whole answer.
        out.failure = std::move(answer).error();
    }
    return out;
}

}  // namespace korvanta::image
