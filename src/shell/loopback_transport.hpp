#pragma once
// An HTTP/1.1 transport on 127.0.0.1 only, for the core's own endpoints. It
// reads each request's head strictly (RFC 9112: no folded, bare-CR or
// colon-less lines, no space before a colon, no control bytes, none of the
// headers that decide a request given twice) and decides the request from
// it before reading its body: our Host (127.0.0.1:PORT or localhost:PORT),
// no foreign Origin, then what the routes above it say, then the declared
// body size (one Content-Length; a transfer-coded body is refused, never
// read). Any refusal closes the connection. Its answers refuse framing; it
// bounds the event streams (how many, and the bytes each may queue; a
// stream whose client left is freed at once) and closes slow or idle
// connections after a few seconds.
// A fixed pool of workers takes turns over every connection: a worker
// serves one request of a connection, then gives the connection back, so
// a client that calls back to back waits its turn like the others. Only as
// many workers run at once as the process has cores; the others stand by,
// and one takes the place of a worker whose turn lasts past a millisecond
// (a route that blocks, a thread that waits for a core). An answer that is
// not ready when its route returns parks the connection and frees the
// worker; the answer is written when it comes.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document_checks.hpp"

namespace korvanta::shell {

struct LoopbackLimits {
    std::size_t max_body_bytes = std::size_t{1} << 20;
    std::size_t max_event_streams = 8;
    std::size_t stream_queue_bytes = std::size_t{1} << 20;
    // From a request's first byte to the end of its headers, then to the end
    // of its body.
    std::chrono::milliseconds header_deadline{5000};
    std::chrono::milliseconds request_deadline{10000};
    // How long a connection may wait for its next request.
    std::chrono::milliseconds keep_alive{5000};
    // How long an answer may wait for the client to take its bytes.
    std::chrono::milliseconds write_timeout{5000};
    // A comment line on an event stream with nothing to send.
    std::chrono::milliseconds stream_ping{10000};
    std::size_t workers = 32;
    // How many of them run at once, each waiting for the sockets or serving
    // (0: one per core the process may run on); the others stand by.
    std::size_t pollers = 0;
    int listen_backlog = 4096;
    // Tests only: called by the idle sweep between its look for connections
    // past their deadline and its lock to close them, when set.
    std::function<void()> sweep_gap;
};

struct HttpRequest {
    std::string method;
    std::string path;   // as sent, before any decoding, without query
    std::string query;  // as sent, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;  // as sent, query and fragment included
    std::string peer;    // the client's address ("127.0.0.1", "::1"), "" when unknown

    // The first header of that name (any case), or "".
    std::string header(std::string_view name) const;
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // The page's own policy, sent together with frame-ancestors 'none'.
    std::optional<std::string> csp;
    // Served as a server-sent event stream of everything broadcast (the
    // other members are not sent).
    bool event_stream = false;

    static HttpAnswer text(int status, std::string body);
    static HttpAnswer json_text(std::string body);
    static HttpAnswer events();
};

// "frame-ancestors 'none'", after the page's own policy when there is one.
std::string framing_policy(const std::optional<std::string>& page_csp);

// Whether a and b are equal, in a time that does not depend on where they differ.
using core::equal_constant_time;

// Raises the process's soft limit of open descriptors to its hard limit (a
// desktop session often starts at 1,024), for the connections of every
// server in the process. Called once at start.
void raise_descriptor_limit();

// Takes a request's answer, once, from any thread; an answer given after the
// transport stopped (or its client left) is dropped.
using AnswerSink = std::function<void(HttpAnswer)>;

// What the transport asks of the routes served over it, from its workers.
class LoopbackRoutes {
public:
    virtual ~LoopbackRoutes() = default;
    // From the headers alone, once Host and Origin are ours: a refusal (no
    // such route or method, no credential), or nullopt to go on to the
    // body's framing.
    virtual std::optional<HttpAnswer> admit(const HttpRequest& request) const = 0;
    // Whether admit screens every request itself, first: the transport then
    // checks neither Host nor Origin, and lets Host, Origin, Authorization,
    // Cookie and Content-Type repeat (the framing headers still may not).
    virtual bool screens_head() const { return false; }
    // The transport's own refusal of a request it cannot frame (its status
    // and French text), in the form this server gives its refusals.
    virtual HttpAnswer own_refusal(HttpAnswer answer) const { return answer; }
    // A GET or HEAD request that passed every check.
    virtual HttpAnswer get(const HttpRequest& request) = 0;
    // A POST request that passed every check, with its body (at most
    // max_body_bytes). The answer may be given before post returns, or
    // later from any thread; the connection waits for it without a worker.
    virtual void post(const HttpRequest& request, std::string body, AnswerSink answer) = 0;
};

class LoopbackTransport {
public:
    // Listens on 127.0.0.1:PORT (or any free port when port is 0). The
    // routes outlive the transport.
    static std::expected<std::unique_ptr<LoopbackTransport>, std::string> bind(int port, LoopbackLimits limits,
                                                                               LoopbackRoutes& routes);
    // Listens on the first of PORTS that no one else uses; when none is free
    // (or a port is refused for another reason), that refusal, in French.
    static std::expected<std::unique_ptr<LoopbackTransport>, std::string> bind_first_free(std::span<const int> ports,
                                                                                          LoopbackLimits limits,
                                                                                          LoopbackRoutes& routes);
    ~LoopbackTransport();
    LoopbackTransport(const LoopbackTransport&) = delete;
    LoopbackTransport& operator=(const LoopbackTransport&) = delete;

    int port() const;
    std::string origin() const;  // "http://127.0.0.1:PORT"

    // Queues one "data:" event on every open stream. A stream whose queue
    // would pass stream_queue_bytes is closed. Callable from any thread.
    void broadcast(std::string_view data);
    std::size_t open_streams() const;

    // Serves until stop(); false when the transport could not serve.
    bool run();
    // Serves until stop() or until DONE answers true, asked every POLL.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds poll);
    // Serves the connection already open on fd in the calling thread,
    // headers included, then closes fd.
    void serve_connection(int fd);
    // From any thread: closes the event streams and ends run().
    void stop();

    struct State;

private:
    explicit LoopbackTransport(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvanta::shell
