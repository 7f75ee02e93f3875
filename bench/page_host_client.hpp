#pragma once
// A page host started for a bench program, and a client socket to it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Host {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

// Starts BINARY with ARGS (its standard output read for its first line:
// the address and the token); IN_CHILD runs in the child before the exec.
inline Host start_host(const char* binary, const std::vector<std::string>& args = {},
                       const std::function<void()>& in_child = {}) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    Host host;
    host.pid = ::fork();
    if (host.pid == 0) {
        if (in_child) in_child();
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(binary, argv.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    auto port_at = line.find("127.0.0.1:");
    auto token_at = line.find("\"token\":\"");
    if (port_at == std::string::npos || token_at == std::string::npos) {
        std::fprintf(stderr, "no first line from %s: %s\n", binary, line.c_str());
        std::exit(1);
    }
    host.port = std::atoi(line.c_str() + port_at + 10);
    host.token = line.substr(token_at + 9, 64);
    return host;
}

// A TCP connection to 127.0.0.1:PORT (TCP_NODELAY), -1 when refused; a
// non-blocking one may still be connecting.
inline int open_socket(int port, bool blocking) {
    int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && !(errno == EINPROGRESS && !blocking)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace bench
