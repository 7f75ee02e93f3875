// The core's loopback server on raw request bytes: one connection per input,
// served in process over a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/loopback_server.hpp"

namespace {

using korvanta::shell::Access;
using korvanta::shell::HttpAnswer;
using korvanta::shell::HttpRequest;
using korvanta::shell::LoopbackServer;

LoopbackServer& server() {
    static std::unique_ptr<LoopbackServer> instance = [] {
        korvanta::shell::LoopbackOptions options;
        options.port = 47431;  // the port the seed requests name in Host
        options.token = "fuzz-token";
        options.limits.header_deadline = std::chrono::milliseconds(200);
        options.limits.request_deadline = std::chrono::milliseconds(300);
        options.limits.keep_alive = std::chrono::milliseconds(50);
        options.limits.write_timeout = std::chrono::milliseconds(200);
        auto bound = LoopbackServer::bind(options);
        if (!bound) {
            options.port = 0;
            bound = LoopbackServer::bind(options);
        }
        if (!bound) std::abort();
        auto made = std::move(*bound);
        made->get("/", Access::open, [](const HttpRequest& req) {
            return HttpAnswer::text(200, req.path + "?" + req.query + " " + req.header("Cookie"));
        });
        made->get("/data", Access::bearer, [](const HttpRequest&) { return HttpAnswer::json_text("{}"); });
        made->get_fallback([](const HttpRequest& req) { return HttpAnswer::text(404, req.path); });
        made->post_json("/__core/command",
                        [](const HttpRequest&, nlohmann::json body) { return HttpAnswer::json_text(body.dump()); });
        made->session_entry("/__core/session", "/");
        return made;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LoopbackServer& loopback = server();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const int client = pair[0];
    // Room for the whole request one way and every answer the other, so the
    // client writes first and reads nothing: no second thread.
    const int room = 4 << 20;
    for (int fd : pair) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    loopback.serve_connection(pair[1]);
    ::close(client);
    return 0;
}
