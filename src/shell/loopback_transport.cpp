#include "shell/loopback_transport.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <thread>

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
// How often an idle connection looks whether others wait for a worker.
constexpr auto kIdleSlice = std::chrono::milliseconds(20);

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
// by the write time-out, a read buffer so the header reader does not make
// a system call per byte.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, int stop_fd, const LoopbackLimits& limits) : fd_(fd), stop_fd_(stop_fd), limits_(limits) {}

    void start_request() {
        started_ = Clock::now();
        deadline_ = started_ + limits_.header_deadline;
        refused_ = false;
    }
    void headers_read() { deadline_ = started_ + limits_.request_deadline; }
    void refuse() { refused_ = true; }
    bool refused() const { return refused_; }
    bool has_buffered() const { return begin_ < end_; }

    bool is_readable() const override { return has_buffered() || wait_for(fd_, POLLIN, stop_fd_, until(deadline_)); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, stop_fd_, limits_.write_timeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (!has_buffered()) {
            if (!wait_for(fd_, POLLIN, stop_fd_, until(deadline_))) return -1;
            ssize_t got;
            do {
                got = ::recv(fd_, buffer_, sizeof buffer_, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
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
    char buffer_[kReadBuffer];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

thread_local DeadlineStream* t_stream = nullptr;

// A fixed set of workers over one queue; tells how many connections wait.
class WorkerPool final : public httplib::TaskQueue {
public:
    explicit WorkerPool(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
            waiting_.store(queue_.size());
        }
        cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    std::size_t waiting() const { return waiting_.load(); }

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
                waiting_.store(queue_.size());
            }
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> waiting_{0};
    bool stopping_ = false;
    std::vector<std::thread> threads_;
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
    // The httplib server with our connection loop: per-request deadlines,
    // idle connections released when others wait, a lingering close.
    class Server final : public httplib::Server {
    public:
        Server(State& state) : state_(state) {}
        int listening_socket() const { return svr_sock_; }
        void serve_socket(socket_t sock) { process_and_close_socket(sock); }

    private:
        bool process_and_close_socket(socket_t sock) override;
        State& state_;
    };

    State(LoopbackLimits limits_in, LoopbackRoutes& routes_in)
        : limits(limits_in), routes(routes_in), streams(limits.max_event_streams, limits.stream_queue_bytes) {}

    LoopbackLimits limits;
    LoopbackRoutes& routes;
    int port = 0;
    int stop_fd = -1;
    std::atomic<bool> stopping{false};
    std::string host_ip, host_name, origin_ip, origin_name;
    EventStreams streams;
    WorkerPool* pool = nullptr;  // owned by the server
    Server server{*this};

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
            pool = new WorkerPool(limits.workers);
            return pool;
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

// Each connection holds its worker from its first byte to its close; a
// request's headers are read on that worker, under the header deadline.
bool LoopbackTransport::State::Server::process_and_close_socket(socket_t sock) {
    const LoopbackLimits& limits = state_.limits;
    bool unread_body = false;
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        DeadlineStream stream(sock, state_.stop_fd, limits);
        bool closed = false;
        for (std::size_t count = kRequestsPerConnection; count > 0 && !closed; --count) {
            // Wait for the next request; an idle kept-alive connection gives
            // its worker up as soon as another connection waits for one.
            if (!stream.has_buffered()) {
                const bool first = count == kRequestsPerConnection;
                const auto give_up = Clock::now() + (first ? limits.header_deadline : limits.keep_alive);
                bool ready = false;
                for (;;) {
                    auto left = until(give_up);
                    if (left.count() <= 0 || state_.stopping.load()) break;
                    ready =
                        wait_for(sock, POLLIN, state_.stop_fd, std::min<std::chrono::milliseconds>(left, kIdleSlice));
                    if (ready || state_.stopping.load()) break;
                    if (!first && state_.pool != nullptr && state_.pool->waiting() > 0) break;
                }
                if (!ready) break;
            }
            stream.start_request();
            t_stream = &stream;
            bool ok = process_request(stream, count == 1, closed, [&](httplib::Request& req) {
                stream.get_remote_ip_and_port(req.remote_addr, req.remote_port);
            });
            t_stream = nullptr;
            unread_body = stream.refused();
            if (!ok || unread_body) break;
        }
    }
    if (!unread_body) {
        ::close(sock);
        return true;
    }
    // After a refusal, a lingering close: the peer gets our answer before
    // the connection goes, even while it still sends a body we did not read.
    ::shutdown(sock, SHUT_WR);
    const auto drain_until = Clock::now() + kDrainTime;
    char sink[4096];
    for (std::size_t drained = 0; drained < kDrainBytes;) {
        if (!wait_for(sock, POLLIN, state_.stop_fd, until(drain_until))) break;
        ssize_t got = ::recv(sock, sink, sizeof sink, 0);
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
    ::close(sock);
    return true;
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

bool LoopbackTransport::run() { return state_->server.listen_after_bind(); }

void LoopbackTransport::serve_connection(int fd) { state_->server.serve_socket(fd); }

void LoopbackTransport::stop() {
    state_->stopping = true;
    state_->streams.close_all();
    std::uint64_t one = 1;
    (void)!::write(state_->stop_fd, &one, sizeof one);
    state_->server.stop();
}

}  // namespace korvanta::shell
