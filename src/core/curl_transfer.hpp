#pragma once
// The libcurl steps every cancellable transfer shares: the easy handle's
// common options, a body writer with a byte cap, and a multi-interface wait
// that checks a stop predicate between short steps. The callers keep their
// own handles: fresh ones per request, or one pair kept for a run so the
// connection is reused.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/fault_text.hpp"

namespace korvanta::core {

// libcurl's global set-up, done once: its result.
CURLcode curl_library_init();

// The fault a person is told for libcurl's result (never CURLE_OK), the one
// reading of libcurl's codes: its own texts are never shown.
HttpFault curl_http_fault(CURLcode code);
// The curl program exits with the CURLcode of its transfer: the fault of an
// exit status is libcurl's (curl_http_fault), `other` for 0, for a status
// no CURLcode of this libcurl has, and for the shell's or WSL's own.
HttpFault curl_exit_fault(int exit_status);
// Why the curl program ended with `exit_status` (not 0), in French, naming
// the host as http_fault_text does: its fault's sentence; for an HTTP error
// refused by --fail (22) the status when the caller knows it (0: not known,
// as in the body-only form); curl that the shell cannot find or start (127,
// 126); any other status told by its number. It never reads curl's own
// text: curl's standard error, in English, is for no one.
std::string curl_exit_text(std::string_view host, int exit_status, long http_status = 0);
// The HTTP status curl's --write-out "%{http_code}" wrote after the body
// (the output's last three bytes); 0 when none came ("000") or they are no
// status.
long curl_written_status(std::string_view output);
// The host of an address as libcurl reads it, in lower case; empty when it
// has none or is not an address.
std::string curl_url_host(std::string_view url);

// Receives a transfer's body from libcurl (write callback curl_body_write,
// this as its data): the answer's status once, before the first chunk, then
// each chunk counted against the cap. Any false ends the transfer.
class CurlBodySink {
public:
    // `max_bytes` 0: no cap.
    CurlBodySink(CURL* easy, std::uint64_t max_bytes) : easy_(easy), max_bytes_(max_bytes) {}
    virtual ~CurlBodySink() = default;
    CurlBodySink(const CurlBodySink&) = delete;
    CurlBodySink& operator=(const CurlBodySink&) = delete;

    // Reads the status and hands it over, the first time only.
    bool see_status();
    // One chunk: status, cap, then accept().
    bool take(std::string_view data);
    long status() const { return status_; }
    std::uint64_t max_bytes() const { return max_bytes_; }

    // Runs `f`; an exception it throws goes to failed() and ends the transfer.
    template <typename F>
    bool guarded(F&& f) {
        try {
            return f();
        } catch (...) {
            return failed();
        }
    }

protected:
    virtual bool accept_status(long status) = 0;
    // The chunk that would pass the cap; it is not counted.
    virtual bool over_cap() = 0;
    virtual bool accept(std::string_view data) = 0;
    // A callback threw (its text, the system's or a library's, is not kept).
    virtual bool failed() = 0;

private:
    CURL* easy_;
    std::uint64_t max_bytes_;
    std::uint64_t received_ = 0;
    long status_ = 0;
    bool status_seen_ = false;
};

// libcurl's write callback for a CurlBodySink.
std::size_t curl_body_write(char* data, std::size_t size, std::size_t count, void* sink);

// Splits a body into lines at "\n" across its chunks; a line longer than the
// cap (its bytes before "\n") ends the split.
class CurlLineSplitter {
public:
    enum class Feed { more, too_long, stopped };

    explicit CurlLineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // Hands each complete line of `chunk`, without its "\n", to `line`
    // (bool(std::string_view)); its false stops the split.
    template <typename F>
    Feed feed(std::string_view chunk, F&& line) {
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            const std::string_view segment = chunk.substr(0, nl);
            if (pending_.size() + segment.size() > max_line_bytes_) return Feed::too_long;
            if (nl == std::string_view::npos) {
                pending_.append(segment);
                return Feed::more;
            }
            bool ok;
            if (pending_.empty()) {
                ok = line(segment);
            } else {
                pending_.append(segment);
                ok = line(std::string_view(pending_));
                pending_.clear();
            }
            if (!ok) return Feed::stopped;
            chunk.remove_prefix(nl + 1);
        }
        return Feed::more;
    }

    // The last line, left without "\n", to `line`; true when there is none.
    template <typename F>
    bool finish(F&& line) {
        if (pending_.empty()) return true;
        const std::string last = std::move(pending_);
        pending_.clear();
        return line(std::string_view(last));
    }

    std::size_t max_line_bytes() const { return max_line_bytes_; }

private:
    std::size_t max_line_bytes_;
    std::string pending_;
};

// What every transfer sets alike on its easy handle.
struct CurlTransferOptions {
    const char* url = nullptr;
    // Zero: no limit of that kind.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    CurlBodySink* body = nullptr;
    // False: libcurl's proxies from the environment are left as they are.
    bool no_proxy = true;
};

// The URL, no proxy, no redirect, no signals, both time limits and the body
// writer.
void set_curl_transfer_options(CURL* easy, const CurlTransferOptions& options);

enum class CurlWaitEnd {
    done,       // libcurl ended the transfer: see `code`
    stopped,    // the stop predicate answered true
    not_added,  // the multi handle refused the easy one
    failed,     // the multi interface failed before the end
};
struct CurlWaitResult {
    CurlWaitEnd end = CurlWaitEnd::failed;
    CURLcode code = CURLE_OK;
};

// Whether a failed wait on the sockets ends the transfer (failed) or the
// loop goes on to the next step.
enum class CurlPollFailure { ends, ignored };

// Adds `easy` to `multi` and drives it until libcurl ends it, `should_stop`
// answers true (checked between waits of at most `step`) or the multi
// interface fails, then removes it. A transfer removed before its end has
// its connection closed; an ended one leaves it in `multi` for the next.
CurlWaitResult drive_curl_transfer(CURLM* multi, CURL* easy, std::chrono::milliseconds step,
                                   const std::function<bool()>& should_stop,
                                   CurlPollFailure poll_failure = CurlPollFailure::ends);

}  // namespace korvanta::core
