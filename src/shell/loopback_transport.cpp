#include "shell/loopback_transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/fault_text.hpp"
#include "core/text.hpp"
#include "shell/event_queue.hpp"

namespace korvanta::shell {

// Named, not anonymous: the transport state below holds these types.
namespace loopback_detail {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kRequestsPerConnection = 100000;
// A request head longer than this is refused.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kMaxHeaderLines = 200;
// What a refused request may still send before its connection closes.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(100);
// How often an event stream with nothing to send looks whether its client left.
constexpr auto kStreamSlice = std::chrono::milliseconds(200);
// What one worker accepts in a turn, so the others get to theirs.
constexpr int kAcceptsPerTurn = 64;
// How often idle connections are looked at for their deadline.
constexpr auto kReapEvery = std::chrono::milliseconds(50);
// How long the listener goes unwatched once the process is out of
// descriptors, unless a connection closes first.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long a worker may serve one turn before a worker that stands by
// takes its place (its route blocks, or its thread waits for a core).
constexpr auto kLendAfter = std::chrono::milliseconds(1);

// The cores this process may run on.
std::size_t usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Headers that decide how a request is read or whom it comes from: one
// of each at most.
constexpr std::string_view kSingleHeaders[] = {
    "host", "origin", "authorization", "content-length", "transfer-encoding", "cookie", "content-type"};

std::string lower(std::string_view text) { return core::ascii_lower(text); }

std::string_view trim(std::string_view text) { return core::trim_right_of(core::trim_left_of(text, " \t"), " \t"); }

std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// Waits until fd is ready for `events` or stop_fd is signalled, at most
// `limit`. true: fd is ready.
bool wait_for(int fd, short events, int stop_fd, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int count = stop_fd >= 0 ? 2 : 1;
    int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
    for (;;) {
        int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (count == 2 && (fds[1].revents & POLLIN) != 0)) return false;
        return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// Whether the peer of fd closed its side (or the connection broke).
bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Writes every part, waiting at most write_timeout each time the peer's
// window is full. false: the connection is gone or too slow.
bool send_all(int fd, std::initializer_list<std::string_view> parts, int stop_fd, std::chrono::milliseconds limit) {
    iovec vec[4];
    std::size_t count = 0;
    for (std::string_view part : parts) {
        if (!part.empty()) vec[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    iovec* at = vec;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = at;
        message.msg_iovlen = count;
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!wait_for(fd, POLLOUT, stop_fd, limit)) return false;
            continue;
        }
        auto left = static_cast<std::size_t>(sent);
        while (count > 0 && left >= at->iov_len) {
            left -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + left;
            at->iov_len -= left;
        }
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 421: return "Misdirected Request";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return status < 400 ? "OK" : "Error";
    }
}

HttpAnswer refusal(int status, std::string text) { return HttpAnswer::text(status, std::move(text)); }

// tchar of RFC 9110.
bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

// A field value's bytes: visible, obs-text, space or tab; never a control.
bool is_field_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

// What the bytes of a connection hold of its next request's head.
struct HeadScan {
    enum class State { incomplete, complete, malformed } state = State::incomplete;
    std::size_t skipped = 0;  // empty lines before the request line
    std::size_t end = 0;      // just after the blank line, when complete
};

// Lines end in CRLF, nowhere a lone CR or LF; a first line that cannot be a
// request line is malformed as soon as it is in.
HeadScan scan_head(std::string_view bytes) {
    HeadScan scan;
    // A client may send an empty line before a request (RFC 9112 2.2).
    while (bytes.substr(scan.skipped, 2) == "\r\n" && scan.skipped < 8) scan.skipped += 2;
    std::size_t line_start = scan.skipped;
    for (std::size_t i = scan.skipped; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') return {HeadScan::State::malformed};
        if (c != '\r') continue;
        if (i + 1 == bytes.size()) return scan;
        if (bytes[i + 1] != '\n') return {HeadScan::State::malformed};
        if (i == line_start && line_start > scan.skipped) {
            scan.state = HeadScan::State::complete;
            scan.end = i + 2;
            return scan;
        }
        if (line_start == scan.skipped) {
            // The request line: METHOD SP TARGET SP HTTP/1.x, one space each.
            std::string_view line = bytes.substr(line_start, i - line_start);
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos ||
                !is_token(line.substr(0, a)) ||
                (line.substr(b + 1) != "HTTP/1.1" && line.substr(b + 1) != "HTTP/1.0")) {
                return {HeadScan::State::malformed};
            }
        }
        line_start = i + 2;
        ++i;
    }
    return scan;
}

struct ParsedHead {
    HttpRequest request;
    bool http10 = false;
    bool close = false;  // Connection: close, or HTTP/1.0
    bool expect_continue = false;
};

// The request of a complete head (scan_head said so), or the refusal of it.
// With `repeats`, only the framing headers must be single.
std::expected<ParsedHead, HttpAnswer> parse_head(std::string_view head, bool repeats) {
    ParsedHead out;
    std::size_t at = head.find("\r\n");
    std::string_view line = head.substr(0, at);
    const std::size_t a = line.find(' ');
    const std::size_t b = line.find(' ', a + 1);
    out.request.method = std::string(line.substr(0, a));
    std::string_view target = line.substr(a + 1, b - a - 1);
    out.http10 = line.substr(b + 1) == "HTTP/1.0";
    if (target.empty() || target.front() != '/' || !std::all_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) != 0x7F;
        })) {
        return std::unexpected(refusal(400, "Cible de la requête illisible."));
    }
    out.request.target = std::string(target);
    target = target.substr(0, target.find('#'));
    const std::size_t question = target.find('?');
    out.request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) out.request.query = std::string(target.substr(question + 1));

    std::vector<std::string_view> seen;
    std::string connection;
    for (at += 2; at + 2 <= head.size();) {
        const std::size_t end = head.find("\r\n", at);
        std::string_view field = head.substr(at, end - at);
        at = end + 2;
        if (field.empty()) break;
        if (out.request.headers.size() >= kMaxHeaderLines) {
            return std::unexpected(refusal(431, "En-têtes trop nombreux."));
        }
        // No folded line (obs-fold), no space before the colon, a name and a value of their own bytes.
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon)) ||
            !is_field_value(field.substr(colon + 1))) {
            return std::unexpected(refusal(400, "En-tête illisible."));
        }
        std::string name(field.substr(0, colon));
        const std::string key = lower(name);
        for (std::string_view single : kSingleHeaders) {
            if (key != single) continue;
            if (repeats && key != "content-length" && key != "transfer-encoding") continue;
            if (std::find(seen.begin(), seen.end(), single) != seen.end()) {
                return std::unexpected(refusal(400, "En-tête répété : " + name + "."));
            }
            seen.push_back(single);
        }
        std::string value(trim(field.substr(colon + 1)));
        if (key == "connection") connection += "," + lower(value);
        if (key == "expect" && lower(value) == "100-continue") out.expect_continue = true;
        out.request.headers.emplace_back(std::move(name), std::move(value));
    }
    // Connection is a list of tokens.
    bool keep_alive = false;
    for (std::string_view rest = connection; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view option = trim(rest.substr(0, comma));
        if (option == "close") out.close = true;
        if (option == "keep-alive") keep_alive = true;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (out.http10 && !keep_alive) out.close = true;
    return out;
}

std::size_t header_count(const HttpRequest& req, std::string_view name) {
    return static_cast<std::size_t>(std::count_if(req.headers.begin(), req.headers.end(),
                                                  [&](const auto& h) { return core::iequals_ascii(h.first, name); }));
}

// One answer's status line and headers; HEAD and event streams send no length.
std::string answer_head(const HttpAnswer& answer, bool close, bool with_length) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    head += "Content-Security-Policy: " + framing_policy(answer.csp) + "\r\n";
    head += "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : answer.headers) {
        if (core::iequals_ascii(name, "Content-Security-Policy") || core::iequals_ascii(name, "Content-Length") ||
            core::iequals_ascii(name, "Connection")) {
            continue;
        }
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Type: " + answer.content_type + "\r\n";
    if (with_length) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Keep-Alive: timeout=5\r\n\r\n";
    return head;
}

// One connection as the workers take turns on it.
// A worker owns a connection (busy) from the event or answer that gave it
// one until it leaves it idle (waiting for bytes) or parked (waiting for an
// answer). An event for a connection owned elsewhere marks it pending: its
// owner reads again before it leaves it.
// Each worker, stream thread or sweep that touches a connection holds it
// (shared), so a connection closed and dropped from the table by one is
// freed only once the last lets go. A closed connection stays busy: a
// worker that left it idle and looks again finds it taken.
struct Conn {
    enum Phase : int { idle, busy, parked };
    std::uint64_t id = 0;
    int fd = -1;
    std::size_t shard = 0;  // whose epoll watches it
    std::atomic<int> phase{busy};
    std::atomic<bool> pending{false};
    std::atomic<Clock::rep> give_up{0};  // while idle
    std::string in;                      // read and not yet served
    Clock::time_point accepted{};
    Clock::time_point first_byte{};  // of the request being read, once in
    std::size_t served = 0;
    bool unread = false;  // reading stopped with bytes left in the socket
    bool continue_sent = false;
    bool close_after = false;  // the answer being written is the last
    bool eof = false;          // the peer sends no more
    std::string peer;          // the client's address
};

// The address of fd's peer, "" when unknown.
std::string peer_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    }
    return text;
}

// A parked answer, and what the worker that parked it left.
struct Slot {
    std::mutex mutex;
    std::optional<HttpAnswer> answer;
    bool parked = false;
    bool given = false;

    // The first answer given: kept for the worker still in the route, or
    // handed back for the parked connection; a second is dropped.
    std::optional<HttpAnswer> give(HttpAnswer given_answer) {
        std::lock_guard lock(mutex);
        if (given) return std::nullopt;
        given = true;
        if (parked) return given_answer;
        answer = std::move(given_answer);
        return std::nullopt;
    }
};

}  // namespace loopback_detail

using namespace loopback_detail;

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (core::iequals_ascii(key, name)) return value;
    }
    return {};
}

HttpAnswer HttpAnswer::text(int status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

HttpAnswer HttpAnswer::json_text(std::string body) {
    HttpAnswer answer;
    answer.body = std::move(body);
    answer.content_type = "application/json";
    return answer;
}

HttpAnswer HttpAnswer::events() {
    HttpAnswer answer;
    answer.event_stream = true;
    return answer;
}

std::string framing_policy(const std::optional<std::string>& page_csp) {
    std::string own = "frame-ancestors 'none'";
    if (!page_csp || trim(*page_csp).empty()) return own;
    std::string merged(trim(*page_csp));
    if (!merged.ends_with(';')) merged += ';';
    return merged + " " + own;
}

struct LoopbackTransport::State {
    // epoll keys of the transport's own descriptors; connections use their ids.
    static constexpr std::uint64_t kListenKey = 0;
    static constexpr std::uint64_t kStopKey = 1;
    static constexpr std::uint64_t kReadyKey = 2;
    static constexpr std::uint64_t kFirstConnId = 16;

    // What the workers owe: parked answers that came, and connections with
    // a next request already read.
    struct Ready {
        std::uint64_t id;
        std::optional<HttpAnswer> answer;
    };

    // Outlives the transport for the sinks still held by routes' tasks.
    struct Queue {
        std::mutex mutex;
        std::deque<Ready> items;
        int fd = -1;  // eventfd, a semaphore of the items
        bool closed = false;
        void push(Ready item) {
            std::lock_guard lock(mutex);
            if (closed) return;
            items.push_back(std::move(item));
            std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        }
    };

    // What the caller of serve_connection waits on, in place of the queue.
    struct Inline {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<HttpAnswer> answer;
    };

    State(LoopbackLimits limits_in, LoopbackRoutes& routes_in)
        : limits(limits_in), routes(routes_in), streams(limits.max_event_streams, limits.stream_queue_bytes) {}

    // What one worker is doing, under its shard's gate.
    struct Turn {
        Clock::rep started = 0;  // while it serves what it took from epoll
        bool lent = false;       // its place went to another during this turn
    };

    // One epoll, its ready queue and its workers: a few places on each
    // epoll, so its waiters do not queue for its lock. A worker with a place
    // waits in epoll or serves what it took from it; the others stand by.
    struct Shard {
        int epoll_fd = -1;
        std::shared_ptr<Queue> queue = std::make_shared<Queue>();
        std::mutex gate_mutex;
        std::condition_variable gate_cv;
        std::size_t places = 1;
        std::size_t held = 0;     // places taken
        std::size_t serving = 0;  // of their holders, those in a turn
        std::vector<std::unique_ptr<Turn>> turns;
    };

    ~State() {
        close_everything();
        for (int fd : {listen_fd, stop_fd}) {
            if (fd >= 0) ::close(fd);
        }
        for (auto& shard : shards) {
            if (shard->epoll_fd >= 0) ::close(shard->epoll_fd);
            std::lock_guard lock(shard->queue->mutex);
            shard->queue->closed = true;
            if (shard->queue->fd >= 0) ::close(shard->queue->fd);
            shard->queue->fd = -1;
        }
    }

    LoopbackLimits limits;
    LoopbackRoutes& routes;
    int port = 0;
    int listen_fd = -1;
    int stop_fd = -1;
    std::atomic<bool> stopping{false};
    std::string host_ip, host_name, origin_ip, origin_name;
    EventStreams streams;
    std::vector<std::unique_ptr<Shard>> shards;
    std::atomic<std::size_t> next_shard{0};
    // Each open event stream is written by a thread of its own.
    std::mutex stream_threads_mutex;
    std::condition_variable stream_threads_cv;
    std::size_t stream_threads = 0;

    // Every connection. A lookup holds it shared while it takes the
    // connection's phase; only a connection's owner, or the reaper once it
    // took an idle one, erases it.
    std::shared_mutex conns_mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns;
    std::atomic<std::uint64_t> next_id{kFirstConnId};
    // Out of descriptors, the listener is left unwatched (its backlog would
    // wake a poller again at once) until a connection closes or the pause ends.
    std::atomic<bool> accept_paused{false};
    std::atomic<Clock::rep> accept_resume_at{0};
    // Asked for while every place of a shard serves: a look every
    // kLendAfter for the turns that last.
    std::mutex watch_mutex;
    std::condition_variable watch_cv;
    std::atomic<bool> watch_wanted{false};

    // ---- the head, decided before the body is read ----

    std::optional<HttpAnswer> screen(const ParsedHead& head) const {
        const HttpRequest& req = head.request;
        if (routes.screens_head()) {
            if (auto refused = routes.admit(req)) return refused;
            if (auto refused = framing(req)) return routes.own_refusal(std::move(*refused));
            return std::nullopt;
        }
        std::string host = lower(req.header("Host"));
        if (host != host_ip && host != host_name) return refusal(403, "Hôte refusé.");
        if (header_count(req, "Origin") > 0) {
            std::string origin = lower(req.header("Origin"));
            if (origin != origin_ip && origin != origin_name) return refusal(403, "Origine refusée.");
        }
        if (auto refused = routes.admit(req)) return refused;
        return framing(req);
    }

    std::optional<HttpAnswer> framing(const HttpRequest& req) const {
        // Framing as RFC 9112 reads it: one length, or a transfer coding
        // and no length. Our clients always send a length, so a coded body
        // is never read: its size could not be bounded before it is kept.
        const bool coded = header_count(req, "Transfer-Encoding") > 0;
        const bool sized = header_count(req, "Content-Length") > 0;
        if (coded && sized) return refusal(400, "Longueur et codage de transfert à la fois.");
        const std::string text = req.header("Content-Length");
        const bool digits = !text.empty() && text.size() <= 19 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (sized && !digits) return refusal(400, "Longueur du corps illisible.");
        if (req.method != "POST") {
            if (coded || (sized && std::stoull(text) != 0)) return refusal(400, "Corps inattendu.");
            return std::nullopt;
        }
        if (coded) {
            if (lower(req.header("Transfer-Encoding")) != "chunked") return refusal(400, "Codage de transfert refusé.");
            return refusal(411, "Longueur du corps requise.");
        }
        if (!sized) return refusal(411, "Longueur du corps requise.");
        if (std::stoull(text) > limits.max_body_bytes) return refusal(413, "Corps trop grand.");
        return std::nullopt;
    }

    static std::size_t body_length(const HttpRequest& req) {
        const std::string text = req.header("Content-Length");
        return text.empty() ? 0 : static_cast<std::size_t>(std::stoull(text));
    }

    // ---- one request of a connection ----

    enum class Next {
        wait,    // needs more bytes: arm it
        again,   // served one; its next request may be read already
        parked,  // waits for its answer
        closed,  // gone
    };

    // Out of the table; its memory stays with whoever still holds it, its
    // descriptor (soon another connection's) does not.
    void close_conn(Conn& conn) {
        {
            std::unique_lock lock(conns_mutex);
            ::close(conn.fd);
            conn.fd = -1;
            conns.erase(conn.id);
        }
        resume_accepting();
    }

    // Answers, then a lingering close: the peer gets the refusal before the
    // connection goes, even while it still sends a body we do not read.
    Next refuse(Conn& conn, const HttpAnswer& answer) {
        send_all(conn.fd, {answer_head(answer, true, true), answer.body}, stop_fd, limits.write_timeout);
        ::shutdown(conn.fd, SHUT_WR);
        const auto drain_until = Clock::now() + kDrainTime;
        char sink[4096];
        for (std::size_t drained = 0; drained < kDrainBytes;) {
            if (!wait_for(conn.fd, POLLIN, stop_fd, until(drain_until))) break;
            ssize_t got = ::recv(conn.fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (got > 0) drained += static_cast<std::size_t>(got);
        }
        close_conn(conn);
        return Next::closed;
    }

    // Reads what the socket holds, up to what the request being read may
    // still need. false: the connection broke.
    bool read_some(Conn& conn) {
        char chunk[kReadChunk];
        for (;;) {
            // A head, or a head and its body, and no more than a head past it.
            const std::size_t room = kHeadBytes + limits.max_body_bytes + kHeadBytes;
            conn.unread = conn.in.size() >= room;
            if (conn.unread) return true;
            ssize_t got = ::recv(conn.fd, chunk, std::min(sizeof chunk, room - conn.in.size()), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (got == 0) {
                conn.eof = true;
                return true;
            }
            if (conn.in.empty()) conn.first_byte = Clock::now();
            conn.in.append(chunk, static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < sizeof chunk) return true;
        }
    }

    bool write_answer(Conn& conn, const HttpAnswer& answer, bool head_only) {
        return send_all(conn.fd, {answer_head(answer, conn.close_after, true), head_only ? "" : answer.body}, stop_fd,
                        limits.write_timeout);
    }

    // After an answer went out: close, or go on to the next request.
    Next after_answer(Conn& conn, bool written) {
        if (!written || conn.close_after || stopping.load()) {
            if (written) ::shutdown(conn.fd, SHUT_WR);
            close_conn(conn);
            return Next::closed;
        }
        conn.continue_sent = false;
        if (!conn.in.empty()) conn.first_byte = Clock::now();
        return Next::again;
    }

    // Serves the connection's next request if its bytes are in. `sink_for`
    // makes the sink of a POST's answer.
    template <class SinkFor>
    Next step(const std::shared_ptr<Conn>& held, SinkFor&& sink_for, std::shared_ptr<Slot>& slot,
              bool inline_streams = false) {
        Conn& conn = *held;
        if (conn.in.empty()) return Next::wait;
        HeadScan scan = scan_head(conn.in);
        if (scan.state == HeadScan::State::malformed)
            return refuse(conn, routes.own_refusal(refusal(400, "Requête illisible.")));
        if (scan.state == HeadScan::State::incomplete) {
            if (conn.in.size() >= kHeadBytes)
                return refuse(conn, routes.own_refusal(refusal(431, "En-têtes trop grands.")));
            return Next::wait;
        }
        if (scan.end > kHeadBytes) return refuse(conn, routes.own_refusal(refusal(431, "En-têtes trop grands.")));
        auto parsed =
            parse_head(std::string_view(conn.in).substr(scan.skipped, scan.end - scan.skipped), routes.screens_head());
        if (!parsed) return refuse(conn, routes.own_refusal(parsed.error()));
        parsed->request.peer = conn.peer;
        if (auto refused = screen(*parsed)) return refuse(conn, *refused);
        const std::size_t length = body_length(parsed->request);
        if (conn.in.size() < scan.end + length) {
            if (parsed->expect_continue && !conn.continue_sent) {
                conn.continue_sent = true;
                if (!send_all(conn.fd, {"HTTP/1.1 100 Continue\r\n\r\n"}, stop_fd, limits.write_timeout)) {
                    close_conn(conn);
                    return Next::closed;
                }
            }
            return Next::wait;
        }
        std::string body = conn.in.substr(scan.end, length);
        conn.in.erase(0, scan.end + length);
        ++conn.served;
        conn.close_after = parsed->close || conn.served >= kRequestsPerConnection;
        HttpRequest& req = parsed->request;
        if (req.method == "POST") {
            slot = std::make_shared<Slot>();
            routes.post(req, std::move(body), sink_for(slot));
            std::unique_lock lock(slot->mutex);
            if (!slot->answer) {
                // Left locked: the caller marks the connection parked first.
                slot->parked = true;
                lock.release();
                return Next::parked;
            }
            HttpAnswer answer = std::move(*slot->answer);
            lock.unlock();
            slot.reset();
            return after_answer(conn, write_answer(conn, answer, false));
        }
        HttpAnswer answer = routes.get(req);
        if (answer.event_stream) {
            if (inline_streams || stopping.load()) {
                serve_events(conn);
                close_conn(conn);
                return Next::closed;
            }
            // The stream's thread owns (and holds) the connection from here.
            {
                std::lock_guard lock(stream_threads_mutex);
                ++stream_threads;
            }
            std::thread([this, held] {
                serve_events(*held);
                close_conn(*held);
                std::lock_guard lock(stream_threads_mutex);
                --stream_threads;
                stream_threads_cv.notify_all();
            }).detach();
            return Next::closed;
        }
        return after_answer(conn, write_answer(conn, answer, req.method == "HEAD"));
    }

    void serve_events(Conn& conn) {
        auto stream = streams.open();
        if (stream == nullptr) {
            conn.close_after = true;
            write_answer(conn, refusal(503, "Trop de flux d'événements ouverts."), false);
            return;
        }
        HttpAnswer head;
        head.content_type = "text/event-stream";
        head.headers.emplace_back("Cache-Control", "no-store");
        // The stream ends with the connection.
        bool open =
            send_all(conn.fd, {answer_head(head, true, false), ": connected\n\n"}, stop_fd, limits.write_timeout);
        while (open) {
            // Waits in slices, so a client that went away frees its place at
            // once rather than at the next ping.
            const auto ping_at = Clock::now() + limits.stream_ping;
            std::optional<std::string> batch;
            for (;;) {
                batch = stream->take(kStreamSlice);
                if (!batch || !batch->empty() || peer_gone(conn.fd) || until(ping_at).count() <= 0) break;
            }
            if (!batch) break;
            if (batch->empty()) {
                if (peer_gone(conn.fd)) break;
                open = send_all(conn.fd, {": ping\n\n"}, stop_fd, limits.write_timeout);
            } else {
                open = send_all(conn.fd, {*batch}, stop_fd, limits.write_timeout);
            }
        }
        streams.release(stream);
    }

    // ---- the workers' turns ----

    // The deadline of a connection waiting for bytes.
    Clock::time_point give_up_for(const Conn& conn) const {
        if (conn.in.empty()) {
            return conn.served == 0 ? conn.accepted + limits.header_deadline : Clock::now() + limits.keep_alive;
        }
        const bool head_in = scan_head(conn.in).state == HeadScan::State::complete;
        return conn.first_byte + (head_in ? limits.request_deadline : limits.header_deadline);
    }

    AnswerSink sink_for(const Conn& conn, const std::shared_ptr<Slot>& slot) {
        return [slot, id = conn.id, weak = std::weak_ptr<Queue>(shards[conn.shard]->queue)](HttpAnswer answer) {
            auto parked = slot->give(std::move(answer));
            if (!parked) return;
            if (auto queue = weak.lock()) queue->push(Ready{id, std::move(*parked)});
        };
    }

    // The connection, now owned by this worker, when it was in phase `from`;
    // held for this worker's turn.
    std::shared_ptr<Conn> claim(std::uint64_t id, int from) {
        std::shared_lock lock(conns_mutex);
        auto found = conns.find(id);
        if (found == conns.end()) return nullptr;
        const std::shared_ptr<Conn>& conn = found->second;
        int expected = from;
        if (conn->phase.compare_exchange_strong(expected, Conn::busy)) return conn;
        if (from != Conn::idle) return nullptr;
        // Owned elsewhere: its owner reads again; unless it left it meanwhile.
        conn->pending.store(true);
        expected = Conn::idle;
        return conn->phase.compare_exchange_strong(expected, Conn::busy) ? conn : nullptr;
    }

    // Serves the connection this worker owns until it waits for bytes or
    // for an answer, or is gone; a parked answer first when there is one.
    // Once it is left idle another worker may take it and close it: `held`
    // keeps it whole while this one still looks at it.
    void own(const std::shared_ptr<Conn>& held, std::optional<HttpAnswer> parked_answer) {
        Conn& conn = *held;
        if (parked_answer && after_answer(conn, write_answer(conn, *parked_answer, false)) == Next::closed) return;
        for (;;) {
            conn.pending.store(false);
            if (!read_some(conn)) return close_conn(conn);
            std::shared_ptr<Slot> slot;
            switch (step(
                held, [&](const std::shared_ptr<Slot>& s) { return sink_for(conn, s); }, slot)) {
                case Next::closed: return;
                case Next::parked:
                    // The slot stays locked until then, so its answer finds it parked.
                    conn.phase.store(Conn::parked);
                    slot->mutex.unlock();
                    return;
                case Next::again:
                    if (!conn.in.empty() && scan_head(conn.in).state != HeadScan::State::incomplete) {
                        // Already read: served on its own turn, after the others.
                        shards[conn.shard]->queue->push(Ready{conn.id, std::nullopt});
                        return;
                    }
                    [[fallthrough]];
                case Next::wait:
                    if (conn.eof) return close_conn(conn);
                    if (conn.unread) continue;
                    conn.give_up.store(give_up_for(conn).time_since_epoch().count());
                    conn.phase.store(Conn::idle);
                    if (!conn.pending.load()) return;
                    if (int expected = Conn::idle; !conn.phase.compare_exchange_strong(expected, Conn::busy)) return;
                    continue;
            }
        }
    }

    void watch_listener() {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = kListenKey;
        ::epoll_ctl(shards.front()->epoll_fd, EPOLL_CTL_MOD, listen_fd, &event);
    }

    void resume_accepting() {
        if (accept_paused.load() && accept_paused.exchange(false)) watch_listener();
    }

    void accept_some() {
        for (int n = 0; n < kAcceptsPerTurn; ++n) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    accept_resume_at.store((Clock::now() + kAcceptPause).time_since_epoch().count());
                    accept_paused.store(true);
                    return;
                }
                break;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_shared<Conn>();
            conn->fd = fd;
            conn->accepted = Clock::now();
            conn->peer = peer_address(fd);
            conn->id = next_id.fetch_add(1);
            conn->shard = next_shard.fetch_add(1) % shards.size();
            conn->give_up.store((conn->accepted + limits.header_deadline).time_since_epoch().count());
            conn->phase.store(Conn::idle);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
            event.data.u64 = conn->id;
            std::unique_lock lock(conns_mutex);
            conns.emplace(conn->id, conn);
            if (::epoll_ctl(shards[conn->shard]->epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
                ::close(fd);
                conns.erase(conn->id);
            }
        }
        watch_listener();
    }

    // Stands by until a place is free; false once stopping.
    bool take_place(Shard& shard) {
        std::unique_lock lock(shard.gate_mutex);
        shard.gate_cv.wait(lock, [&] { return stopping.load() || shard.held < shard.places; });
        if (stopping.load()) return false;
        ++shard.held;
        return true;
    }

    void begin_turn(Shard& shard, Turn& turn) {
        bool full;
        {
            std::lock_guard lock(shard.gate_mutex);
            turn.started = Clock::now().time_since_epoch().count();
            full = ++shard.serving == shard.places;
        }
        if (full && !watch_wanted.load()) {
            std::lock_guard lock(watch_mutex);
            watch_wanted.store(true);
            watch_cv.notify_one();
        }
    }

    // false: the worker's place went to another meanwhile.
    bool end_turn(Shard& shard, Turn& turn) {
        std::lock_guard lock(shard.gate_mutex);
        turn.started = 0;
        if (turn.lent) {
            turn.lent = false;
            return false;
        }
        --shard.serving;
        return true;
    }

    // Hands the place of each turn older than kLendAfter, in a shard whose
    // places all serve, to a worker that stands by. Whether a shard is still
    // full.
    bool lend_places() {
        const Clock::rep late = (Clock::now() - kLendAfter).time_since_epoch().count();
        bool full = false;
        for (auto& shard : shards) {
            std::size_t lent = 0;
            {
                std::lock_guard lock(shard->gate_mutex);
                if (shard->serving < shard->places) continue;
                for (auto& turn : shard->turns) {
                    if (turn->started == 0 || turn->lent || turn->started > late) continue;
                    turn->lent = true;
                    --shard->serving;
                    --shard->held;
                    ++lent;
                }
                full = full || shard->serving == shard->places;
            }
            for (; lent > 0; --lent) shard->gate_cv.notify_one();
        }
        return full;
    }

    // Looks at the turns while a shard has every place serving, until stop.
    void watch() {
        while (!stopping.load()) {
            {
                std::unique_lock lock(watch_mutex);
                watch_cv.wait(lock, [&] { return stopping.load() || watch_wanted.load(); });
            }
            while (!stopping.load()) {
                wait_for(stop_fd, POLLIN, -1, kLendAfter);
                if (lend_places()) continue;
                watch_wanted.store(false);
                // A shard that filled meanwhile asked again, or asks later.
                if (!lend_places()) break;
                watch_wanted.store(true);
            }
        }
    }

    void work(Shard& shard, Turn& turn) {
        while (take_place(shard)) {
            // Until its place goes to another.
            for (bool placed = true; placed;) {
                epoll_event event{};
                int ready = ::epoll_wait(shard.epoll_fd, &event, 1, -1);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0 || stopping.load() || (ready > 0 && event.data.u64 == kStopKey)) return;
                if (ready == 0) continue;
                begin_turn(shard, turn);
                serve_event(shard, event.data.u64);
                placed = end_turn(shard, turn);
            }
        }
    }

    // What one epoll event asks: accept, an answer or a request read
    // already, or bytes on a connection.
    void serve_event(Shard& shard, std::uint64_t key) {
        if (key == kListenKey) return accept_some();
        if (key != kReadyKey) {
            if (auto conn = claim(key, Conn::idle)) own(conn, std::nullopt);
            return;
        }
        Queue& queue = *shard.queue;
        std::uint64_t one = 0;
        if (::read(queue.fd, &one, sizeof one) != sizeof one) return;
        std::optional<Ready> item;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.items.empty()) return;
            item = std::move(queue.items.front());
            queue.items.pop_front();
        }
        // An answer for a parked connection, or a connection left busy with
        // its next request read.
        const bool answer = item->answer.has_value();
        if (auto conn = claim(item->id, answer ? Conn::parked : Conn::busy)) own(conn, std::move(item->answer));
    }

    // Closes the idle connections whose time is up, until stop.
    void reap() {
        std::vector<std::uint64_t> late;
        while (!stopping.load()) {
            wait_for(stop_fd, POLLIN, -1, kReapEvery);
            const auto now = Clock::now().time_since_epoch().count();
            if (accept_resume_at.load() <= now) resume_accepting();
            late.clear();
            {
                std::shared_lock lock(conns_mutex);
                for (const auto& [id, conn] : conns) {
                    if (conn->phase.load() == Conn::idle && conn->give_up.load() <= now) late.push_back(id);
                }
            }
            if (late.empty()) continue;
            if (limits.sweep_gap) limits.sweep_gap();
            // One served again since the look has a new deadline: left open.
            std::unique_lock lock(conns_mutex);
            for (std::uint64_t id : late) {
                auto found = conns.find(id);
                if (found == conns.end() || found->second->give_up.load() > now) continue;
                int expected = Conn::idle;
                if (!found->second->phase.compare_exchange_strong(expected, Conn::busy)) continue;
                ::close(found->second->fd);
                found->second->fd = -1;
                conns.erase(found);
            }
            lock.unlock();
            resume_accepting();
        }
    }

    void close_everything() {
        std::unique_lock lock(conns_mutex);
        for (auto& [id, conn] : conns) ::close(conn->fd);
        conns.clear();
    }

    bool serve_all() {
        // As many places as cores the process may use (or limits.pollers),
        // two to a shard; each shard with its share of the workers, half of
        // them at least standing by.
        const std::size_t places = std::clamp<std::size_t>(limits.pollers > 0 ? limits.pollers : usable_cores(), 1,
                                                           std::max<std::size_t>(1, limits.workers / 2));
        const std::size_t count = std::max<std::size_t>(1, places / 2);
        struct Key {
            int fd;
            std::uint64_t key;
            std::uint32_t events;
        };
        for (std::size_t i = 0; i < count; ++i) {
            auto shard = std::make_unique<Shard>();
            shard->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
            shard->queue->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
            if (shard->epoll_fd < 0 || shard->queue->fd < 0) return false;
            shard->places = places / count + (i < places % count ? 1 : 0);
            std::vector<Key> keys = {{stop_fd, kStopKey, EPOLLIN}, {shard->queue->fd, kReadyKey, EPOLLIN}};
            if (i == 0) keys.push_back({listen_fd, kListenKey, EPOLLIN | EPOLLONESHOT});
            for (Key k : keys) {
                epoll_event event{};
                event.events = k.events;
                event.data.u64 = k.key;
                if (::epoll_ctl(shard->epoll_fd, EPOLL_CTL_ADD, k.fd, &event) != 0) return false;
            }
            shards.push_back(std::move(shard));
        }
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < limits.workers; ++i) {
            Shard& shard = *shards[i % count];
            Turn& turn = *shard.turns.emplace_back(std::make_unique<Turn>());
            workers.emplace_back([this, &shard, &turn] { work(shard, turn); });
        }
        std::thread reaper([this] { reap(); });
        std::thread watcher([this] { watch(); });
        // Until stop().
        while (!stopping.load()) wait_for(stop_fd, POLLIN, -1, std::chrono::hours(1));
        for (auto& shard : shards) {
            std::lock_guard lock(shard->gate_mutex);
            shard->gate_cv.notify_all();
        }
        {
            std::lock_guard lock(watch_mutex);
            watch_cv.notify_all();
        }
        reaper.join();
        watcher.join();
        // Workers in a turn end it (their writes see the stop), then leave;
        // the streams end once closed.
        for (auto& worker : workers) worker.join();
        {
            std::unique_lock lock(stream_threads_mutex);
            stream_threads_cv.wait(lock, [this] { return stream_threads == 0; });
        }
        for (auto& shard : shards) {
            std::lock_guard lock(shard->queue->mutex);
            shard->queue->closed = true;
            shard->queue->items.clear();
        }
        close_everything();
        return true;
    }

    // Serves the connection on the calling thread until it closes.
    void serve_inline(int fd) {
        const auto held = std::make_shared<Conn>();
        Conn& conn = *held;
        conn.fd = fd;
        conn.accepted = Clock::now();
        conn.peer = peer_address(fd);
        auto waiting = std::make_shared<Inline>();
        const auto sink = [&waiting](const std::shared_ptr<Slot>& slot) -> AnswerSink {
            return [slot, waiting](HttpAnswer answer) {
                auto parked = slot->give(std::move(answer));
                if (!parked) return;
                std::lock_guard lock(waiting->mutex);
                waiting->answer = std::move(parked);
                waiting->cv.notify_all();
            };
        };
        // Not in the table of connections: a close in step() only closes fd.
        while (!stopping.load()) {
            std::shared_ptr<Slot> slot;
            Next next = step(held, sink, slot, true);
            if (next == Next::closed) return;
            if (next == Next::parked) {
                slot->mutex.unlock();
                std::unique_lock lock(waiting->mutex);
                waiting->cv.wait(lock, [&] { return waiting->answer.has_value(); });
                HttpAnswer answer = std::move(*waiting->answer);
                waiting->answer.reset();
                lock.unlock();
                next = after_answer(conn, write_answer(conn, answer, false));
                if (next == Next::closed) return;
            }
            if (next == Next::again && !conn.in.empty()) continue;
            if (conn.eof || !wait_for(fd, POLLIN, stop_fd, until(give_up_for(conn))) || !read_some(conn)) break;
        }
        ::close(fd);
    }
};

void raise_descriptor_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

LoopbackTransport::LoopbackTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoopbackTransport::~LoopbackTransport() = default;

namespace {

// A listening socket on 127.0.0.1:PORT, or the error number that refused it.
std::expected<int, int> listen_on(int port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(err);
    }
    return fd;
}

}  // namespace

std::expected<std::unique_ptr<LoopbackTransport>, std::string> LoopbackTransport::bind(int port, LoopbackLimits limits,
                                                                                       LoopbackRoutes& routes) {
    const int ports[] = {port};
    return bind_first_free(ports, std::move(limits), routes);
}

std::expected<std::unique_ptr<LoopbackTransport>, std::string> LoopbackTransport::bind_first_free(
    std::span<const int> ports, LoopbackLimits limits, LoopbackRoutes& routes) {
    if (limits.workers <= limits.max_event_streams) {
        return std::unexpected(std::string("le serveur local a besoin de plus de fils que de flux d'événements"));
    }
    if (ports.empty()) return std::unexpected(core::listen_fault_text("127.0.0.1", EADDRINUSE));
    auto state = std::make_unique<State>(limits, routes);
    state->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stop_fd < 0)
        return std::unexpected(core::listen_fault_text("127.0.0.1:" + std::to_string(ports.front()), errno));
    int tried = ports.front();
    std::expected<int, int> listening = std::unexpected(EADDRINUSE);
    for (const int port : ports) {
        tried = port;
        listening = listen_on(port, state->limits.listen_backlog);
        // A port in use gives way to the next one.
        if (listening || listening.error() != EADDRINUSE) break;
    }
    if (!listening)
        return std::unexpected(core::listen_fault_text("127.0.0.1:" + std::to_string(tried), listening.error()));
    state->listen_fd = *listening;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return std::unexpected(core::listen_fault_text("127.0.0.1", errno));
    }
    const int bound = ntohs(addr.sin_port);
    state->port = bound;
    const std::string suffix = ":" + std::to_string(bound);
    state->host_ip = "127.0.0.1" + suffix;
    state->host_name = "localhost" + suffix;
    state->origin_ip = "http://" + state->host_ip;
    state->origin_name = "http://" + state->host_name;
    return std::unique_ptr<LoopbackTransport>(new LoopbackTransport(std::move(state)));
}

int LoopbackTransport::port() const { return state_->port; }

std::string LoopbackTransport::origin() const { return state_->origin_ip; }

void LoopbackTransport::broadcast(std::string_view data) { state_->streams.broadcast(data); }

std::size_t LoopbackTransport::open_streams() const { return state_->streams.size(); }

bool LoopbackTransport::run() {
    if (state_->stopping.load()) return true;
    return state_->serve_all();
}

bool LoopbackTransport::run_until(const std::function<bool()>& done, std::chrono::milliseconds poll) {
    std::atomic<bool> served{false};
    std::thread watcher([&] {
        while (!served.load()) {
            if (done()) {
                stop();
                return;
            }
            std::this_thread::sleep_for(poll);
        }
    });
    const bool ran = run();
    served.store(true);
    watcher.join();
    return ran;
}

void LoopbackTransport::serve_connection(int fd) { state_->serve_inline(fd); }

void LoopbackTransport::stop() {
    state_->stopping = true;
    state_->streams.close_all();
    std::uint64_t one = 1;
    (void)!::write(state_->stop_fd, &one, sizeof one);
}

}  // namespace korvanta::shell
