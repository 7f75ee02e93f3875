#pragma once
// The routes of the core's own endpoints over the loopback transport: exact
// GET paths and a fallback, POST routes of JSON bodies, event streams and
// the session entry. Each route says who may call it: anyone who reached
// our Host and origin, or the bearer token. No cookie is a credential: a
// browser sends cookies to every port of the host. JSON bodies are read
// with the core's depth limit.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/loopback_transport.hpp"

namespace korvanta::shell {

struct LoopbackOptions {
    int port = 0;  // 0: any free port
    // With port 0: a free port the server picks itself outside the kernel's
    // ephemeral range, where no outgoing connection of the machine takes it
    // meanwhile (else the kernel picks one inside it).
    bool outside_ephemeral_range = false;
    std::string token;
    // Where the session entry leaves the token: this origin's session storage.
    std::string session_key = "kvh_session";
    LoopbackLimits limits;
};

enum class Access {
    open,    // any request to our Host and origin
    bearer,  // Authorization: Bearer TOKEN
};

// The kernel's ephemeral port range (net.ipv4.ip_local_port_range), its
// default when it cannot be read.
std::pair<int, int> ephemeral_port_range();
// COUNT ports (fewer when there are fewer) outside [low, high], in an order
// that SEED shuffles: those above it, else those from 1024 below it.
std::vector<int> ports_outside(std::pair<int, int> range, std::uint64_t seed, std::size_t count);

class LoopbackServer {
public:
    using GetHandler = std::function<HttpAnswer(const HttpRequest&)>;
    using JsonHandler = std::function<HttpAnswer(const HttpRequest&, nlohmann::json body)>;
    using DeferredJsonHandler = std::function<void(const HttpRequest&, nlohmann::json body, AnswerSink answer)>;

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
    // The same, for a handler that may answer later, from any thread: the
    // connection waits for its answer without holding a worker.
    void post_json_deferred(std::string path, DeferredJsonHandler handler);
    // A server-sent event stream of everything broadcast, bearer only.
    void event_stream(std::string path);
    // GET path?token=TOKEN answers a page whose script (GET path.js, which
    // holds no secret) keeps the token in this origin's session storage under
    // session_key, then replaces itself with `then`; any other token is
    // refused. A page of another port cannot read it, and no cookie is set.
    void session_entry(std::string path, std::string then);

    // Queues one "data:" event on every open stream. A stream whose queue
    // would pass stream_queue_bytes is closed. Callable from any thread.
    void broadcast(std::string_view data);
    std::size_t open_streams() const;

    // Serves until stop(); false when the server could not serve.
    bool run();
    // Serves the connection already open on fd in the calling thread,
    // headers included, then closes fd.
    void serve_connection(int fd);
    // From any thread: closes the event streams and ends run().
    void stop();

    struct State;

private:
    explicit LoopbackServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvanta::shell
