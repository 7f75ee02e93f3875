#include "core/http_stream.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace korvanta::core {
namespace {

bool stream_curl_ready() {
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return rc == CURLE_OK;
}

HttpErrorKind stream_error_kind(CURLcode rc) {
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorKind::invalid_url;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return HttpErrorKind::connect;
        case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
        default: return HttpErrorKind::other;
    }
}

// One transfer's state, reached from libcurl's callbacks.
struct StreamTransfer {
    StreamTransfer(const HttpStreamRequest& request, CURL* easy) : req(request), handle(easy) {}

    const HttpStreamRequest& req;
    CURL* handle = nullptr;
    HttpStreamResponse response;
    std::uint64_t received = 0;
    std::string pending_line;
    bool status_seen = false;
    bool connected = false;
    // Set by a callback that ended the transfer.
    std::optional<HttpError> failure;

    bool fail(HttpErrorKind kind, std::string detail) {
        failure = HttpError{kind, std::move(detail), response.status, connected};
        return false;
    }

    bool see_status() {
        if (status_seen) return true;
        status_seen = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        if (req.on_status && !req.on_status(response.status))
            return fail(HttpErrorKind::aborted, "transfer stopped after the headers");
        return true;
    }

    bool line(std::string_view text) {
        if (req.on_line && !req.on_line(text))
            return fail(HttpErrorKind::aborted, "transfer stopped by the line reader");
        return true;
    }

    bool chunk(std::string_view data) {
        if (!see_status()) return false;
        received += data.size();
        if (req.max_body_bytes != 0 && received > req.max_body_bytes)
            return fail(HttpErrorKind::too_large,
                        "more than " + std::to_string(req.max_body_bytes) + " bytes received");
        if (req.keep_body) response.body.append(data);
        if (!req.on_line) return true;
        while (!data.empty()) {
            const auto nl = data.find('\n');
            const std::string_view segment = data.substr(0, nl);
            if (pending_line.size() + segment.size() > req.max_line_bytes)
                return fail(HttpErrorKind::too_large,
                            "line longer than " + std::to_string(req.max_line_bytes) + " bytes");
            if (nl == std::string_view::npos) {
                pending_line.append(segment);
                return true;
            }
            bool ok;
            if (pending_line.empty()) {
                ok = line(segment);
            } else {
                pending_line.append(segment);
                ok = line(pending_line);
                pending_line.clear();
            }
            if (!ok) return false;
            data.remove_prefix(nl + 1);
        }
        return true;
    }
};

template <typename F>
bool stream_guarded(StreamTransfer& transfer, F&& f) {
    try {
        return f();
    } catch (const std::exception& error) {
        return transfer.fail(HttpErrorKind::other, error.what());
    } catch (...) {
        return transfer.fail(HttpErrorKind::other, "callback failed");
    }
}

size_t stream_write_cb(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<StreamTransfer*>(user);
    const size_t len = size * count;
    return stream_guarded(transfer, [&] { return transfer.chunk({data, len}); }) ? len : CURL_WRITEFUNC_ERROR;
}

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
    if (!stream_curl_ready()) return std::unexpected(HttpError{HttpErrorKind::other, "libcurl unavailable", 0, false});
    std::unique_ptr<CURL, StreamEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, StreamMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        return std::unexpected(HttpError{HttpErrorKind::other, "libcurl handle unavailable", 0, false});
    CURL* h = easy.get();
    StreamTransfer transfer{request, h};
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, StreamSlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr)
            return std::unexpected(HttpError{HttpErrorKind::other, "header list unavailable", 0, false});
        (void)headers.release();
        headers.reset(grown);
    }
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, stream_prereq_cb);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_multi_add_handle(multi.get(), h);
    bool stopped = false;
    int running = 1;
    while (running != 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running == 0) break;
        if (request.should_stop && request.should_stop()) {
            stopped = true;
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kHttpStreamStopStep.count()), nullptr) !=
            CURLM_OK)
            break;
    }
    CURLcode rc = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
            rc = message->data.result;
            finished = true;
        }
    }
    // Closing the handle closes the connection.
    curl_multi_remove_handle(multi.get(), h);
    if (stopped)
        return std::unexpected(
            HttpError{HttpErrorKind::aborted, "transfer stopped", transfer.response.status, transfer.connected});
    if (!finished)
        return std::unexpected(HttpError{HttpErrorKind::other, "transfer not driven to its end",
                                         transfer.response.status, transfer.connected});
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (rc != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
        // The status of headers that arrived before the failure, else 0.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return std::unexpected(HttpError{stream_error_kind(rc), std::move(detail), status, transfer.connected});
    }
    const bool ended = stream_guarded(transfer, [&] {
        if (!transfer.see_status()) return false;
        if (transfer.pending_line.empty()) return true;
        std::string last = std::move(transfer.pending_line);
        transfer.pending_line.clear();
        return transfer.line(last);
    });
    if (!ended) return std::unexpected(*transfer.failure);
    return std::move(transfer.response);
}

}  // namespace korvanta::core
