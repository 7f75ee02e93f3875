#pragma once
// The HTTP server of the core's own endpoints, on 127.0.0.1 only. It checks
// every request before reading its body: our Host (127.0.0.1:PORT or
// localhost:PORT), no foreign Origin, the bearer token (or the session
// cookie where a route allows it), the declared body size (one
// Content-Length; a transfer-coded body is refused, never read). It answers
// with framing refused, reads JSON bodies with the core's depth limit, bounds
// the event streams (how many, and the bytes each may queue; a stream whose
// client left is freed at once), and closes slow or idle connections after a
// few seconds.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    int listen_backlog = 4096;
};

struct LoopbackOptions {
    int port = 0;  // 0: any free port
    std::string token;
    std::string session_cookie = "kvh_session";
    LoopbackLimits limits;
};

struct HttpRequest {
    std::string method;
    std::string path;   // as sent, before any decoding, without query
    std::string query;  // as sent, without "?"
    std::vector<std::pair<std::string, std::string>> headers;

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

    static HttpAnswer text(int status, std::string body);
    static HttpAnswer json_text(std::string body);
};

enum class Access {
    open,     // any request to our Host and origin
    session,  // the bearer token, or the session cookie set by the entry route
    bearer,   // Authorization: Bearer TOKEN
};

// "frame-ancestors 'none'", after the page's own policy when there is one.
std::string framing_policy(const std::optional<std::string>& page_csp);

// Whether a and b are equal, in a time that does not depend on where they differ.
bool equal_constant_time(std::string_view a, std::string_view b);

class LoopbackServer {
public:
    using GetHandler = std::function<HttpAnswer(const HttpRequest&)>;
    using JsonHandler = std::function<HttpAnswer(const HttpRequest&, nlohmann::json body)>;

    // Listens on 127.0.0.1:PORT (or any free port). Routes are added before run().
    static std::expected<std::unique_ptr<LoopbackServer>, std::string> bind(LoopbackOptions options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const;
    std::string origin() const;  // "http://127.0.0.1:PORT"

    // A GET route of this exact path.
    void get(std::string path, Access access, GetHandler handler);
    // Every other GET path, open.
    void get_fallback(GetHandler handler);
    // A POST route taking a JSON body of at most max_body_bytes, bearer only.
    // A body that does not parse strictly (a key given twice, nesting deeper
    // than the core allows) is answered 400 before the handler.
    void post_json(std::string path, JsonHandler handler);
    // A server-sent event stream of everything broadcast, bearer only.
    void event_stream(std::string path);
    // GET path?token=TOKEN sets the session cookie (HttpOnly, SameSite=Strict)
    // and redirects to `then`; any other token is refused.
    void session_entry(std::string path, std::string then);

    // Queues one "data:" event on every open stream. A stream whose queue
    // would pass stream_queue_bytes is closed. Callable from any thread.
    void broadcast(std::string_view data);
    std::size_t open_streams() const;

    // Serves until stop(); false when the server could not serve.
    bool run();
    // Serves the connection already open on fd in the calling thread, as a
    // worker does with an accepted one, then closes fd.
    void serve_connection(int fd);
    // From any thread: closes the event streams and ends run().
    void stop();

    struct State;

private:
    explicit LoopbackServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvanta::shell
