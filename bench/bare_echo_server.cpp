// The anchor of the page host's load run: a bare cpp-httplib server with
// the same first line and the same invoke route, answering a fixed build
// information at once. kvh_page_host_load runs it in place of the page host.
//
//   kvh_bare_echo_server [--threads N]     (256 by default)
// The library gives each kept connection a thread of its own for as long as
// it stays open: the default serves every client of the load run (64 at
// most) at once, so none waits for another to leave.
#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The library's server with its listening socket in reach.
class Server final : public httplib::Server {
public:
    int listening_socket() const { return svr_sock_; }
};

int main(int argc, char** argv) {
    std::size_t threads = 256;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0) threads = std::strtoul(argv[i + 1], nullptr, 10);
    }
    Server server;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_tcp_nodelay(true);
    // Connections kept as long as the page host keeps them.
    server.set_keep_alive_max_count(100000);
    const std::string token(64, 'a');
    const std::string answer =
        R"({"ok":{"app_version":"0.0.0","git_commit":"bare","build_profile":"release","target_os":"linux"}})";
    server.Post("/__core/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer " + token) {
            res.status = 401;
            return;
        }
        res.set_content(answer, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    // The page host's backlog (the library listens with 5).
    ::listen(server.listening_socket(), 4096);
    std::printf("{\"url\":\"http://127.0.0.1:%d/\",\"token\":\"%s\"}\n", port, token.c_str());
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
