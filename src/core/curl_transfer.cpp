/*
 * Drives libcurl transfers to their end and turns curl's results into faults and French sentences.
 * The options point libcurl's write callback at a sink, and while the wait loop runs, each chunk
 * goes through the status check, the byte cap and then the sink's own accept step. The same
 * reading of codes serves both libcurl results and the exit status of the curl program. The
 * remaining helpers take an HTTP status out of that program's output and a host out of an address.
 */
#include "core/curl_transfer.hpp"

#include <charconv>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace korvanta::core {

// The first result is stored and returned to later callers, so a failed set-up is not tried again.
CURLcode curl_library_init() {
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return rc;
}

HttpFault curl_http_fault(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpFault::invalid_address;
        case CURLE_COULDNT_RESOLVE_HOST: return HttpFault::name_not_found;
        // A proxy whose name does not resolve leaves the host out of reach.
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return HttpFault::refused;
        case CURLE_OPERATION_TIMEDOUT: return HttpFault::timed_out;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return HttpFault::tls;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return HttpFault::interrupted;
        case CURLE_FILESIZE_EXCEEDED: return HttpFault::too_large;
        // A false from the body sink ends up here as a write error. The code alone does not tell a
        // passed cap from a refused status or an exception.
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR: return HttpFault::stopped;
        default: return HttpFault::other;
    }
}

HttpFault curl_exit_fault(int exit_status) {
    // Past CURL_LAST the number is no value of the enumeration.
    if (exit_status <= 0 || exit_status >= CURL_LAST) return HttpFault::other;
    return curl_http_fault(static_cast<CURLcode>(exit_status));
}

std::string curl_exit_text(std::string_view host, int exit_status, long http_status) {
    const std::string who = http_host_text(host);
    switch (exit_status) {
        // The statuses curl gives of its own and libcurl never reads as a
        // fault of the exchange.
        case CURLE_HTTP_RETURNED_ERROR:
            // A status of 404 adds " 404" to the sentence; 0, or a number outside 400 to 599, adds
            // nothing.
            return who + " répond par une erreur HTTP" +
                   (http_status >= 400 && http_status <= 599 ? " " + std::to_string(http_status) : std::string());
        case CURLE_TOO_MANY_REDIRECTS: return who + " renvoie trop de fois vers une autre adresse";
        // sh: curl is not installed (127) or cannot run (126).
        case 126:
        case 127: return "le programme curl est introuvable ou ne peut pas être lancé";
        default: break;
    }
    const HttpFault fault = curl_exit_fault(exit_status);
    if (fault != HttpFault::other) return http_fault_text(host, fault);
    // Exit status 26, a read error, has no case in the mapping, so it gets this sentence with
    // "code de sortie 26".
    return "l'échange avec " + who + " échoue (code de sortie " + std::to_string(exit_status) + ")";
}

long curl_written_status(std::string_view output) {
    if (output.size() < 3) return 0;
    const std::string_view written = output.substr(output.size() - 3);
    // from_chars accepts a leading minus, so without this test "-12" would be read as a status. An
    // output ending in "200" gives 200, while "20x" stops early and gives 0.
    if (written.front() < '0' || written.front() > '9') return 0;
    long status = 0;
    const auto [end, ec] = std::from_chars(written.data(), written.data() + written.size(), status);
    return ec == std::errc() && end == written.data() + written.size() ? status : 0;
}

std::string curl_url_host(std::string_view url) {
    struct Free {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, Free> parsed(curl_url());
    // With no flags libcurl does not guess a scheme, so "example.com/a" is refused and gives an
    // empty host.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
    std::string out = ascii_lower(host);
    curl_free(host);
    return out;
}

// The flag is set before the status is handed over, so a refusal is returned once and later calls
// answer true. The caller must act on the first false.
bool CurlBodySink::see_status() {
    if (status_seen_) return true;
    status_seen_ = true;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    return accept_status(status_);
}

bool CurlBodySink::take(std::string_view data) {
    if (!see_status()) return false;
    // With a cap of 10 and 8 bytes received, a chunk of 2 is accepted, but a chunk of 3 goes to
    // over_cap() and the count stays at 8.
    if (max_bytes_ != 0 && received_ + data.size() > max_bytes_) return over_cap();
    received_ += data.size();
    return accept(data);
}

std::size_t curl_body_write(char* data, std::size_t size, std::size_t count, void* sink) {
    auto& body = *static_cast<CurlBodySink*>(sink);
    const std::size_t len = size * count;
    // Exceptions must not pass through libcurl's C frames, hence guarded(). The explicit error
    // value also stops the transfer on an empty chunk, where returning 0 would equal the length
    // and count as success.
    return body.guarded([&] { return body.take({data, len}); }) ? len : CURL_WRITEFUNC_ERROR;
}

void set_curl_transfer_options(CURL* easy, const CurlTransferOptions& options) {
    curl_easy_setopt(easy, CURLOPT_URL, options.url);
    if (options.no_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // A redirect is therefore an ordinary answer, and its 3xx status goes to the sink like any
    // other.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, curl_body_write);
    // libcurl keeps only this pointer, so the sink must live until the transfer ends. The callback
    // casts it back to CurlBodySink, the type it has here.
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
        // The queue is emptied in full, and the code is copied at once because a message does not
        // stay valid after the handle is removed.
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
        // Asked after the end has been checked, so a transfer that finishes in this round is
        // reported as done even if a stop was requested meanwhile.
        if (should_stop && should_stop()) {
            result.end = CurlWaitEnd::stopped;
            break;
        }
        // The wait returns early when a socket is ready, so step bounds how long a stop request
        // goes unnoticed here, not the pace of the transfer.
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(step.count()), nullptr) != CURLM_OK &&
            poll_failure == CurlPollFailure::ends) {
            result.end = CurlWaitEnd::failed;
            break;
        }
    }
    // Every way out of the loop passes here, so the caller can reuse or free the easy handle. A
    // handle that was never added returned earlier.
    curl_multi_remove_handle(multi, easy);
    return result;
}

}  // namespace korvanta::core
