/*
 * Runs one HTTP request on a private pair of libcurl handles and hands the status and the body's
 * lines to the caller while the answer arrives. libcurl's callbacks reach a StreamTransfer through
 * its CurlBodySink hooks; a hook that refuses stores its error in `failure` before it returns
 * false. Once the drive loop is over, http_stream_request judges the stop first, then that stored
 * error, then libcurl's code, and only after these hands over a last line without newline.
 */
#include "core/http_stream.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/call_waits.hpp"
#include "core/curl_transfer.hpp"

namespace korvanta::core {
namespace {

// One transfer's state, reached from libcurl's callbacks.
struct StreamTransfer final : CurlBodySink {
    StreamTransfer(const HttpStreamRequest& request, CURL* easy)
        : CurlBodySink(easy, request.max_body_bytes),
          req(request),
          host(curl_url_host(request.url)),
          lines(request.max_line_bytes) {}

    // Borrowed, not copied: the request has to outlive the transfer, as it does inside
    // http_stream_request.
    const HttpStreamRequest& req;
    const std::string host;
    HttpStreamResponse response;
    CurlLineSplitter lines;
    bool connected = false;
    // Set by a callback that ended the transfer.
    std::optional<HttpError> failure;

    // Returns false so that a hook can refuse with `return fail(...)`. The error is built at once
    // and so carries the status and the connected flag of that moment.
    bool fail(HttpFault fault) {
        failure = http_error(host, fault, status(), connected);
        return false;
    }

    HttpError ended(HttpFault fault) const { return http_error(host, fault, status(), connected); }

    // Without on_status each status passes, so a 404 or 500 comes back as a normal response and
    // not as an error.
    bool accept_status(long answer) override {
        if (req.on_status && !req.on_status(answer)) return fail(HttpFault::stopped);
        return true;
    }

    bool over_cap() override { return fail(HttpFault::too_large); }

    bool failed() override { return fail(HttpFault::other); }

    bool line(std::string_view text) {
        if (req.on_line && !req.on_line(text)) return fail(HttpFault::stopped);
        return true;
    }

    // When the caller refuses a line, line() has already stored the error, so the last return only
    // passes the refusal on.
    bool accept(std::string_view data) override {
        if (req.keep_body) response.body.append(data);
        if (!req.on_line) return true;
        const auto fed = lines.feed(data, [this](std::string_view text) { return line(text); });
        if (fed == CurlLineSplitter::Feed::too_long) return fail(HttpFault::too_large);
        return fed == CurlLineSplitter::Feed::more;
    }
};

// libcurl calls this when the connection is up and the request is about to be sent, which is what
// HttpError::connected reports.
int stream_prereq_cb(void* user, char*, char*, int, int) {
    static_cast<StreamTransfer*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

struct StreamEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct StreamMultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct StreamSlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

std::expected<HttpStreamResponse, HttpError> http_stream_request(const HttpStreamRequest& request) {
    note_wait();
    const HttpError unavailable{HttpErrorKind::other, std::string(kHttpClientUnavailable)};
    if (curl_library_init() != CURLE_OK) return std::unexpected(unavailable);
    std::unique_ptr<CURL, StreamEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, StreamMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected(unavailable);
    CURL* h = easy.get();
    StreamTransfer transfer{request, h};

    std::unique_ptr<curl_slist, StreamSlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // On failure the old list is untouched and still owned by `headers`, which frees it.
        if (grown == nullptr) return std::unexpected(unavailable);
        (void)headers.release();
        // Appending to a non-empty list returns the same head. Without the release above, reset
        // would free the very list it is about to own.
        headers.reset(grown);
    }
    set_curl_transfer_options(h, {.url = request.url.c_str(),
                                  .connect_timeout = request.connect_timeout,
                                  .total_timeout = request.total_timeout,
                                  .body = &transfer});
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl copies this string during the call, so a temporary will do. It does not copy
    // CURLOPT_POSTFIELDS, so request.body must stay alive until the transfer ends.
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, stream_prereq_cb);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Setting POSTFIELDS turns the request into a POST, so any other verb is put back by
    // CUSTOMREQUEST: a GET with a body or a DELETE without one both take the second branch. The
    // explicit size lets the body hold zero bytes.
    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Removing the handle closes the connection.
    const CurlWaitResult waited = drive_curl_transfer(multi.get(), h, kHttpStreamStopStep, request.should_stop);
    if (waited.end == CurlWaitEnd::stopped) return std::unexpected(transfer.ended(HttpFault::stopped));
    if (waited.end != CurlWaitEnd::done) return std::unexpected(transfer.ended(HttpFault::other));
    const CURLcode rc = waited.code;
    // Looked at before `rc`: a refusing callback also makes libcurl report a failure of its own,
    // which would hide the real cause.
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (rc != CURLE_OK) {
        // The status of headers that arrived before the failure, else 0.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return std::unexpected(http_error(transfer.host, curl_http_fault(rc), status, transfer.connected));
    }
    // The status has to be accepted before the last line goes out. A refusal by either callback is
    // stored in `failure`, which the return below reads.
    const bool ended = transfer.guarded([&] {
        if (!transfer.see_status()) return false;
        return transfer.lines.finish([&transfer](std::string_view text) { return transfer.line(text); });
    });
    if (!ended) return std::unexpected(*transfer.failure);
    transfer.response.status = transfer.status();
    return std::move(transfer.response);
}

}  // namespace korvanta::core
