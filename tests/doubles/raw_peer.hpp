#pragma once
// Loopback peers that break an HTTP exchange on purpose, and the scenes in
// which the curl program fails against them: each way curl can end, with the
// exit status it gives (curl 7.88 and later).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::testing {

// A port of 127.0.0.1 that nothing listens on (bound, then let go).
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A peer on 127.0.0.1 that takes one connection, reads the request's head
// (or, with `at_once`, nothing: it speaks first, as a plain server meeting a
// TLS greeting), answers `reply`, then closes the connection, resets it, or
// holds it until the client leaves.
class RawPeer {
public:
    enum class End { close, reset, hold };

    RawPeer(std::string reply, End end, bool at_once = false) : reply_(std::move(reply)), end_(end), at_once_(at_once) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int port() const { return port_; }

private:
    // Waits for `fd` to be readable, at most a minute.
    static bool readable(int fd) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 60'000) == 1;
    }

    void serve() {
        if (!readable(listener_)) return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string head;
        char buf[4096];
        while (!at_once_ && head.find("\r\n\r\n") == std::string::npos && readable(fd)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        if (!reply_.empty()) (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        if (end_ == End::hold) {
            while (readable(fd) && ::read(fd, buf, sizeof buf) > 0) {
            }
        } else if (end_ == End::reset) {
            const linger abrupt{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        }
        ::close(fd);
    }

    std::string reply_;
    End end_;
    bool at_once_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// One way the curl program fails against the loopback, and its exit status.
struct CurlFaultScene {
    enum class Kind {
        refused,      // nothing listens: 7
        empty_reply,  // the connection closes before any answer: 52
        reset,        // reset in the middle of the body: 56
        partial,      // closed before the declared length: 18
        silent,       // no answer before curl's --max-time: 28
        over_cap,     // a declared length past --max-filesize: 63
        tls,          // https:// to a plain server that speaks first: 35
        http_error,   // 404 refused by --fail: 22
    };
    const char* name;
    Kind kind;
    int exit_status;
};

// Every scene; `with_cap`: the command has a --max-filesize.
inline std::vector<CurlFaultScene> curl_fault_scenes(bool with_cap = true) {
    using Kind = CurlFaultScene::Kind;
    std::vector<CurlFaultScene> scenes = {
        {"refused port", Kind::refused, 7},      {"closes without answering", Kind::empty_reply, 52},
        {"reset mid-body", Kind::reset, 56},     {"closed mid-body", Kind::partial, 18},
        {"no answer in time", Kind::silent, 28}, {"plain HTTP to a TLS greeting", Kind::tls, 35},
        {"HTTP 404", Kind::http_error, 22},
    };
    if (with_cap) scenes.push_back({"declared length over the cap", Kind::over_cap, 63});
    return scenes;
}

// The peer of a scene, alive while the call is made: base_url() is
// "http://127.0.0.1:PORT" ("https://" for the TLS scene). `cap`: the
// command's --max-filesize, which the over-cap scene's length passes.
class CurlFaultPeer {
public:
    CurlFaultPeer(const CurlFaultScene& scene, std::size_t cap = 0) {
        using Kind = CurlFaultScene::Kind;
        using End = RawPeer::End;
        const std::string cut =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":";
        switch (scene.kind) {
            case Kind::refused: port_ = closed_port(); break;
            case Kind::empty_reply: peer_.emplace("", End::close); break;
            case Kind::reset: peer_.emplace(cut, End::reset); break;
            case Kind::partial: peer_.emplace(cut, End::close); break;
            case Kind::silent: peer_.emplace("", End::hold); break;
            case Kind::over_cap:
                peer_.emplace("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(cap + 1) + "\r\n\r\n",
                              End::hold);
                break;
            case Kind::tls:
                scheme_ = "https";
                peer_.emplace("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", End::hold, true);
                break;
            case Kind::http_error:
                peer_.emplace(
                    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
                    R"({"error":"not found 42"})",
                    End::hold);
                break;
        }
        if (peer_) port_ = peer_->port();
    }

    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

private:
    std::string scheme_ = "http";
    std::optional<RawPeer> peer_;
    int port_ = 0;
};

}  // namespace korvanta::testing
