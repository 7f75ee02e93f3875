#include "core/curl_transfer.hpp"

#include <mutex>

namespace korvanta::core {

CURLcode curl_library_init() {
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return rc;
}

bool CurlBodySink::see_status() {
    if (status_seen_) return true;
    status_seen_ = true;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    return accept_status(status_);
}

bool CurlBodySink::take(std::string_view data) {
    if (!see_status()) return false;
    if (max_bytes_ != 0 && received_ + data.size() > max_bytes_) return over_cap();
    received_ += data.size();
    return accept(data);
}

std::size_t curl_body_write(char* data, std::size_t size, std::size_t count, void* sink) {
    auto& body = *static_cast<CurlBodySink*>(sink);
    const std::size_t len = size * count;
    return body.guarded([&] { return body.take({data, len}); }) ? len : CURL_WRITEFUNC_ERROR;
}

void set_curl_transfer_options(CURL* easy, const CurlTransferOptions& options) {
    curl_easy_setopt(easy, CURLOPT_URL, options.url);
    if (options.no_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, curl_body_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, options.body);
}

CurlWaitResult drive_curl_transfer(CURLM* multi, CURL* easy, std::chrono::milliseconds step,
                                   const std::function<bool()>& should_stop, CurlPollFailure poll_failure) {
    CurlWaitResult result;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        result.end = CurlWaitEnd::not_added;
        return result;
    }
    while (true) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result.end = CurlWaitEnd::failed;
            break;
        }
        bool ended = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result.code = message->data.result;
                ended = true;
            }
        }
        if (ended) {
            result.end = CurlWaitEnd::done;
            break;
        }
        if (running == 0) {
            // Nothing left to drive and no end seen.
            result.end = CurlWaitEnd::failed;
            break;
        }
        if (should_stop && should_stop()) {
            result.end = CurlWaitEnd::stopped;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(step.count()), nullptr) != CURLM_OK &&
            poll_failure == CurlPollFailure::ends) {
            result.end = CurlWaitEnd::failed;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

}  // namespace korvanta::core
