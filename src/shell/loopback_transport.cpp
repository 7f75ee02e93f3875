#include "shell/loopback_transport.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/text.hpp"
#include "shell/event_queue.hpp"

namespace korvanta::shell {

// Named, not anonymous: the transport state below holds these types.
namespace loopback_detail {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr std::size_t kRequestsPerConnection = 100000;
// What a refused request may still send before its connection closes.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(100);
// What the poller reads of a request before a worker takes it even though
// its headers are not all in (the header reader then refuses them).
constexpr std::size_t kHeaderBytes = 64 * 1024;
// How long a worker waits for a connection's next request before the
// poller takes the connection back.
constexpr auto kNextRequestWait = std::chrono::milliseconds(2);

std::string lower(std::string_view text) { return core::ascii_lower(text); }

std::string_view trim(std::string_view text) { return core::trim_right_of(core::trim_left_of(text, " \t"), " \t"); }

// Waits until fd is ready for `events` or stop_fd is signalled, at most
// `limit`. true: fd is ready.
bool wait_for(int fd, short events, int stop_fd, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
    for (;;) {
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
        return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// How often an event stream with nothing to send looks whether its client left.
constexpr auto kStreamSlice = std::chrono::milliseconds(200);

// Whether the peer of fd closed its side (or the connection broke).
bool peer_gone(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One connection: reads bounded by the current request's deadline, writes
// by the write time-out, a read buffer (first the bytes the poller read) so
// the header reader does not make a system call per byte.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, int stop_fd, const LoopbackLimits& limits, std::string bytes)
        : fd_(fd), stop_fd_(stop_fd), limits_(limits), buffer_(std::move(bytes)), end_(buffer_.size()) {}

    // A request whose first byte came at `started`.
    void start_request(Clock::time_point started) {
        started_ = started;
        deadline_ = started_ + limits_.header_deadline;
        refused_ = false;
    }
    void headers_read() { deadline_ = started_ + limits_.request_deadline; }
    void refuse() { refused_ = true; }
    bool refused() const { return refused_; }
    bool has_buffered() const { return begin_ < end_; }
    std::string_view buffered() const { return std::string_view(buffer_).substr(begin_, end_ - begin_); }
    // The bytes read and not yet taken, out of the buffer.
    std::string take_buffered() {
        std::string rest = buffer_.substr(begin_, end_ - begin_);
        begin_ = end_ = 0;
        return rest;
    }

    // Waits at most `wait` for more bytes, and adds what came to the buffer.
    void top_up(std::chrono::milliseconds wait) {
        if (!wait_for(fd_, POLLIN, stop_fd_, wait)) return;
        std::string bytes = take_buffered();
        const std::size_t kept = bytes.size();
        bytes.resize(kept + kReadBuffer);
        ssize_t got;
        do {
            got = ::recv(fd_, bytes.data() + kept, kReadBuffer, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        bytes.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        buffer_ = std::move(bytes);
        begin_ = 0;
        end_ = buffer_.size();
    }

    bool is_readable() const override { return has_buffered() || wait_for(fd_, POLLIN, stop_fd_, until(deadline_)); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, stop_fd_, limits_.write_timeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (!has_buffered()) {
            if (!wait_for(fd_, POLLIN, stop_fd_, until(deadline_))) return -1;
            buffer_.resize(kReadBuffer);
            ssize_t got;
            do {
                got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent;
        do {
            sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    void address(bool local, std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (rc != 0 || addr.sin_family != AF_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(addr.sin_port);
    }

    int fd_;
    int stop_fd_;
    const LoopbackLimits& limits_;
    Clock::time_point started_{};
    Clock::time_point deadline_{};
    bool refused_ = false;
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

thread_local DeadlineStream* t_stream = nullptr;

// A fixed set of workers over one queue.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    // Runs what is queued, then ends the workers.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Whether the bytes of a request's start are enough for the header reader
// to answer without waiting: all its headers are in (up to the blank line),
// or its first line is one the reader refuses at once.
bool headers_complete(std::string_view bytes) {
    const std::size_t first_end = bytes.find('\n');
    if (first_end == std::string_view::npos) return false;
    std::string_view line = bytes.substr(0, first_end + 1);
    if (!line.ends_with("\r\n")) return true;
    line.remove_suffix(2);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t cut = std::min(line.find(' ', at), line.size());
        if (std::string_view part = trim(line.substr(at, cut - at)); !part.empty()) parts.push_back(part);
        at = cut + 1;
    }
    static constexpr std::string_view methods[] = {"GET",  "HEAD",    "POST",  "PUT",   "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (parts.size() != 3 || std::find(std::begin(methods), std::end(methods), parts[0]) == std::end(methods) ||
        (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        return true;
    }
    return bytes.find("\n\r\n", first_end) != std::string_view::npos;
}

// A connection between two requests: the bytes of the next one read so
// far, and when it closes unless they are all in.
struct Pending {
    int fd = -1;
    std::string bytes;
    Clock::time_point first_byte{};
    Clock::time_point give_up{};
    std::size_t served = 0;  // requests answered on it
};

// One thread over every connection between requests: it reads each one's
// next request until its headers are in, then hands it over; a connection
// that does not get there by its deadline is closed.
class Poller {
public:
    using Ready = std::function<void(Pending)>;

    Poller(std::chrono::milliseconds header_deadline, int stop_fd, Ready ready)
        : header_deadline_(header_deadline), stop_fd_(stop_fd), ready_(std::move(ready)) {}
    ~Poller() { stop(); }

    bool start() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) return false;
        for (int fd : {wake_, stop_fd_}) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // From any thread; closes the connection once the poller has stopped.
    void add(Pending conn) {
        std::unique_lock lock(mutex_);
        if (stopped_) {
            lock.unlock();
            ::close(conn.fd);
            return;
        }
        incoming_.push_back(std::move(conn));
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    // Ends the thread (once stop_fd is signalled) and closes what it holds.
    void stop() {
        if (thread_.joinable()) thread_.join();
        std::vector<Pending> left;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            left.swap(incoming_);
            if (wake_ >= 0) ::close(wake_);
            wake_ = -1;
        }
        for (auto& conn : left) ::close(conn.fd);
        for (auto& [fd, conn] : waiting_) ::close(fd);
        waiting_.clear();
        deadlines_.clear();
        if (epoll_ >= 0) ::close(epoll_);
        epoll_ = -1;
    }

private:
    void run() {
        epoll_event events[64];
        for (;;) {
            int timeout = -1;
            if (!deadlines_.empty()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            int ready = ::epoll_wait(epoll_, events, static_cast<int>(std::size(events)), timeout);
            if (ready < 0 && errno != EINTR) return;
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == stop_fd_) return;
                if (fd == wake_) {
                    take_incoming();
                } else {
                    read_from(fd);
                }
            }
            close_late();
        }
    }

    void take_incoming() {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        std::vector<Pending> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(incoming_);
        }
        for (auto& conn : taken) {
            if (headers_complete(conn.bytes)) {
                ready_(std::move(conn));
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = conn.fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, conn.fd, &event) != 0) {
                ::close(conn.fd);
                continue;
            }
            deadlines_.emplace(conn.give_up, conn.fd);
            waiting_.emplace(conn.fd, std::move(conn));
        }
    }

    void read_from(int fd) {
        auto found = waiting_.find(fd);
        if (found == waiting_.end()) return;
        Pending& conn = found->second;
        bool gone = false;
        char chunk[kReadBuffer];
        while (conn.bytes.size() < kHeaderBytes) {
            ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, kHeaderBytes - conn.bytes.size()), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (conn.bytes.empty()) {
                conn.first_byte = Clock::now();
                deadlines_.erase({conn.give_up, fd});
                conn.give_up = conn.first_byte + header_deadline_;
                deadlines_.emplace(conn.give_up, fd);
            }
            conn.bytes.append(chunk, static_cast<std::size_t>(got));
        }
        const bool complete = headers_complete(conn.bytes) || conn.bytes.size() >= kHeaderBytes;
        if (!complete && !gone) return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        deadlines_.erase({conn.give_up, fd});
        Pending taken = std::move(conn);
        waiting_.erase(found);
        if (complete) {
            ready_(std::move(taken));
        } else {
            ::close(fd);
        }
    }

    void close_late() {
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const int fd = deadlines_.begin()->second;
            deadlines_.erase(deadlines_.begin());
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
            waiting_.erase(fd);
            ::close(fd);
        }
    }

    std::chrono::milliseconds header_deadline_;
    int stop_fd_;
    Ready ready_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Pending> incoming_;
    bool stopped_ = false;
    // Owned by the thread.
    std::unordered_map<int, Pending> waiting_;
    std::set<std::pair<Clock::time_point, int>> deadlines_;
};

HttpAnswer refusal(int status, std::string text) { return HttpAnswer::text(status, std::move(text)); }

// The request path as sent, without query.
std::string raw_path(const httplib::Request& req) {
    std::string target = req.target.empty() ? req.path : req.target;
    if (auto cut = target.find_first_of("?#"); cut != std::string::npos) target.resize(cut);
    return target;
}

std::string raw_query(const httplib::Request& req) {
    std::string_view target = req.target;
    std::size_t at = target.find('?');
    if (at == std::string_view::npos) return {};
    target.remove_prefix(at + 1);
    return std::string(target.substr(0, target.find('#')));
}

HttpRequest to_request(const httplib::Request& req) {
    HttpRequest out;
    out.method = req.method;
    out.path = raw_path(req);
    out.query = raw_query(req);
    out.headers.assign(req.headers.begin(), req.headers.end());
    return out;
}

}  // namespace loopback_detail

using namespace loopback_detail;

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && lower(key) == lower(std::string(name))) return value;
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

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct LoopbackTransport::State {
    // The httplib server with our connection loop: headers waited for by the
    // poller, requests served by the workers under their deadlines, a
    // lingering close.
    class Server final : public httplib::Server {
    public:
        Server(State& state) : state_(state) {}
        int listening_socket() const { return svr_sock_; }
        using httplib::Server::process_request;

    private:
        // From the accepting thread: the new connection goes to the poller.
        bool process_and_close_socket(socket_t sock) override;
        State& state_;
    };

    // What the accepting thread hands each connection to: started with it,
    // ended (poller, then workers) once it stops accepting.
    class Serving final : public httplib::TaskQueue {
    public:
        explicit Serving(State& state) : state_(state) {}
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override { state_.end_serving(); }

    private:
        State& state_;
    };

    State(LoopbackLimits limits_in, LoopbackRoutes& routes_in)
        : limits(limits_in), routes(routes_in), streams(limits.max_event_streams, limits.stream_queue_bytes) {}

    LoopbackLimits limits;
    LoopbackRoutes& routes;
    int port = 0;
    int stop_fd = -1;
    std::atomic<bool> stopping{false};
    bool serving_failed = false;
    std::string host_ip, host_name, origin_ip, origin_name;
    EventStreams streams;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<Poller> poller;
    Server server{*this};

    void start_serving();
    void end_serving();
    void serve(Pending conn, bool in_caller);

    ~State() {
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // Decides a request from its headers alone: nullopt lets it through.
    std::optional<HttpAnswer> screen(const httplib::Request& req) const {
        std::string host = lower(req.get_header_value("Host"));
        if (host != host_ip && host != host_name) return refusal(403, "Hôte refusé.");
        if (req.has_header("Origin")) {
            std::string origin = lower(req.get_header_value("Origin"));
            if (origin != origin_ip && origin != origin_name) return refusal(403, "Origine refusée.");
        }
        if (auto refused = routes.admit(to_request(req))) return refused;
        // Framing as RFC 9112 reads it: one length, or a transfer coding
        // and no length. Our clients always send a length, so a coded body
        // is never read: its size could not be bounded before it is kept.
        const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
        const std::size_t lengths = req.get_header_value_count("Content-Length");
        if (lengths > 1) return refusal(400, "Longueur du corps illisible.");
        if (codings > 0 && lengths > 0) return refusal(400, "Longueur et codage de transfert à la fois.");
        if (req.method != "POST") {
            if (codings > 0 || (lengths > 0 && req.get_header_value("Content-Length") != "0")) {
                return refusal(400, "Corps inattendu.");
            }
            return std::nullopt;
        }
        if (codings > 0) {
            if (codings > 1 || lower(trim(req.get_header_value("Transfer-Encoding"))) != "chunked") {
                return refusal(400, "Codage de transfert refusé.");
            }
            return refusal(411, "Longueur du corps requise.");
        }
        if (lengths == 0) return refusal(411, "Longueur du corps requise.");
        const std::string text = req.get_header_value("Content-Length");
        const bool digits = !text.empty() && text.size() <= 19 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return refusal(400, "Longueur du corps illisible.");
        if (std::stoull(text) > limits.max_body_bytes) return refusal(413, "Corps trop grand.");
        return std::nullopt;
    }

    void apply(const HttpAnswer& answer, httplib::Response& res) {
        if (answer.event_stream) return serve_events(res);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
        if (answer.csp) {
            res.headers.erase("Content-Security-Policy");
            res.set_header("Content-Security-Policy", framing_policy(answer.csp));
        }
        res.set_content(answer.body, answer.content_type.c_str());
    }

    void serve_events(httplib::Response& res) {
        auto queue = streams.open();
        if (queue == nullptr) return apply(refusal(503, "Trop de flux d'événements ouverts."), res);
        res.set_header("Cache-Control", "no-store");
        const auto ping = limits.stream_ping;
        const int fd = t_stream != nullptr ? t_stream->socket() : -1;
        res.set_chunked_content_provider(
            "text/event-stream",
            [queue, ping, fd](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    static constexpr std::string_view hello = ": connected\n\n";
                    if (!sink.write(hello.data(), hello.size())) return false;
                }
                // Waits in slices, so a client that went away frees its
                // place at once rather than at the next ping.
                const auto ping_at = Clock::now() + ping;
                for (;;) {
                    auto batch = queue->take(kStreamSlice);
                    if (!batch) {
                        sink.done();
                        return true;
                    }
                    if (!batch->empty()) return sink.write(batch->data(), batch->size());
                    if (peer_gone(fd)) return false;
                    if (until(ping_at).count() <= 0) break;
                }
                static constexpr std::string_view line = ": ping\n\n";
                return sink.write(line.data(), line.size());
            },
            [this, queue](bool) { streams.release(queue); });
    }

    void install() {
        server.set_default_headers({{"Content-Security-Policy", "frame-ancestors 'none'"},
                                    {"X-Frame-Options", "DENY"},
                                    {"X-Content-Type-Options", "nosniff"}});
        server.set_tcp_nodelay(true);
        server.set_keep_alive_max_count(kRequestsPerConnection);
        server.set_payload_max_length(limits.max_body_bytes);
        server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive).count());
        server.new_task_queue = [this] {
            start_serving();
            return new Serving(*this);
        };
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (t_stream != nullptr) t_stream->headers_read();
            if (auto refused = screen(req)) {
                if (t_stream != nullptr) t_stream->refuse();
                apply(*refused, res);
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // A client that waits for "100 Continue" gets the refusal instead.
        server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (t_stream != nullptr) t_stream->headers_read();
            if (auto refused = screen(req)) {
                if (t_stream != nullptr) t_stream->refuse();
                apply(*refused, res);
                res.set_header("Connection", "close");
                return refused->status;
            }
            return 100;
        });
        server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            apply(refusal(500, "Erreur interne du serveur."), res);
        });
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            apply(routes.get(to_request(req)), res);
        });
        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            apply(routes.post(to_request(req), req.body), res);
        });
    }
};

void LoopbackTransport::State::start_serving() {
    pool = std::make_unique<WorkerPool>(limits.workers);
    poller = std::make_unique<Poller>(limits.header_deadline, stop_fd, [this](Pending conn) {
        pool->enqueue([this, conn = std::move(conn)]() mutable { serve(std::move(conn), false); });
    });
    if (!poller->start()) {
        serving_failed = true;
        stopping = true;
        std::uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);
        server.stop();
    }
}

void LoopbackTransport::State::end_serving() {
    if (poller) poller->stop();
    if (pool) pool->shutdown();
}

bool LoopbackTransport::State::Server::process_and_close_socket(socket_t sock) {
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto now = Clock::now();
    state_.poller->add(Pending{sock, {}, now, now + state_.limits.header_deadline, 0});
    return true;
}

// The requests of one connection whose next request's headers are in (on a
// worker), or all of them (in_caller: on the calling thread, which waits
// for each). A worker gives the connection back to the poller as soon as
// the next request is not all there.
void LoopbackTransport::State::serve(Pending conn, bool in_caller) {
    const int sock = conn.fd;
    if (stopping.load()) {
        ::close(sock);
        return;
    }
    bool unread_body = false;
    bool keep = false;
    {
        DeadlineStream stream(sock, stop_fd, limits, std::move(conn.bytes));
        for (;;) {
            if (in_caller && !stream.has_buffered()) {
                const auto give_up = conn.served == 0 ? conn.give_up : Clock::now() + limits.keep_alive;
                if (!wait_for(sock, POLLIN, stop_fd, until(give_up))) break;
                conn.first_byte = Clock::now();
            }
            stream.start_request(conn.first_byte);
            bool closed = false;
            t_stream = &stream;
            bool ok = server.process_request(stream, conn.served + 1 >= kRequestsPerConnection, closed,
                                             [&](httplib::Request& req) {
                                                 stream.get_remote_ip_and_port(req.remote_addr, req.remote_port);
                                                 // Answers go out as they are: the library would
                                                 // otherwise brotli each one at its top quality,
                                                 // seconds of work for the page's script.
                                                 req.headers.erase("Accept-Encoding");
                                             });
            t_stream = nullptr;
            ++conn.served;
            unread_body = stream.refused();
            if (!ok || closed || unread_body || conn.served >= kRequestsPerConnection || stopping.load()) break;
            conn.first_byte = Clock::now();
            // A client that calls back to back sends its next request at once.
            if (!in_caller && !headers_complete(stream.buffered())) stream.top_up(kNextRequestWait);
            if (in_caller || headers_complete(stream.buffered())) continue;
            conn.bytes = stream.take_buffered();
            keep = true;
            break;
        }
    }
    if (keep) {
        const auto now = Clock::now();
        conn.give_up = now + (conn.bytes.empty() ? limits.keep_alive : limits.header_deadline);
        poller->add(std::move(conn));
        return;
    }
    if (!unread_body) {
        ::close(sock);
        return;
    }
    // After a refusal, a lingering close: the peer gets our answer before
    // the connection goes, even while it still sends a body we did not read.
    ::shutdown(sock, SHUT_WR);
    const auto drain_until = Clock::now() + kDrainTime;
    char sink[4096];
    for (std::size_t drained = 0; drained < kDrainBytes;) {
        if (!wait_for(sock, POLLIN, stop_fd, until(drain_until))) break;
        ssize_t got = ::recv(sock, sink, sizeof sink, 0);
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
    ::close(sock);
}

LoopbackTransport::LoopbackTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoopbackTransport::~LoopbackTransport() = default;

std::expected<std::unique_ptr<LoopbackTransport>, std::string> LoopbackTransport::bind(int port, LoopbackLimits limits,
                                                                                       LoopbackRoutes& routes) {
    if (limits.workers <= limits.max_event_streams) {
        return std::unexpected(std::string("le serveur local a besoin de plus de fils que de flux d'événements"));
    }
    auto state = std::make_unique<State>(limits, routes);
    state->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stop_fd < 0) return std::unexpected(std::string("eventfd impossible"));
    state->install();
    auto& server = state->server;
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return std::unexpected("écoute impossible sur 127.0.0.1:" + std::to_string(port));
    // Room for a burst of new connections (httplib listens with a backlog of 5).
    ::listen(server.listening_socket(), state->limits.listen_backlog);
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

bool LoopbackTransport::run() { return state_->server.listen_after_bind() && !state_->serving_failed; }

void LoopbackTransport::serve_connection(int fd) {
    const auto now = Clock::now();
    state_->serve(Pending{fd, {}, now, now + state_->limits.header_deadline, 0}, true);
}

void LoopbackTransport::stop() {
    state_->stopping = true;
    state_->streams.close_all();
    std::uint64_t one = 1;
    (void)!::write(state_->stop_fd, &one, sizeof one);
    state_->server.stop();
}

}  // namespace korvanta::shell
