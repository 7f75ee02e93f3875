#pragma once
// A raw HTTP peer on 127.0.0.1 for what a well-behaved server never does:
// each connection's request is read whole, then the script of its path runs:
// write the given bytes and close (a body shorter than its Content-Length,
// for instance), or hold the connection without a byte and note when the
// client closes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::testing {

class LoopbackPeer {
public:
    struct Script {
        std::string bytes;  // written, then the connection is closed
        bool hold = false;  // write nothing; wait for the client to close
    };
    using Clock = std::chrono::steady_clock;

    LoopbackPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe(stop_) != 0) {
            throw std::runtime_error("loopback peer: cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        accepter_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackPeer() {
        (void)!::write(stop_[1], "x", 1);
        accepter_.join();
        for (std::thread& t : connections_) t.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void on(std::string path, Script script) {
        std::lock_guard lock(mutex_);
        scripts_[std::move(path)] = std::move(script);
    }
    // Waits until a held connection is open; its opening time.
    std::optional<Clock::time_point> wait_held(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within, [this] { return held_at_.has_value(); })) return std::nullopt;
        return held_at_;
    }
    // Waits until the client closed the held connection; when it did.
    std::optional<Clock::time_point> wait_closed(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within, [this] { return closed_at_.has_value(); })) return std::nullopt;
        return closed_at_;
    }

private:
    bool stopping() const {
        pollfd p{stop_[0], POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void accept_loop() {
        while (true) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads until the wait is over; false when the peer closed or we stop.
    bool readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        while (head_end == std::string::npos || request.size() < head_end + 4 + wanted) {
            if (!readable(fd)) return (void)::close(fd);
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return (void)::close(fd);
            request.append(buffer, static_cast<std::size_t>(n));
            if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
                const auto at = request.find("Content-Length: ");
                if (at != std::string::npos && at < head_end) wanted = std::stoul(request.substr(at + 16));
            }
        }
        const auto space = request.find(' ');
        const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        Script script;
        {
            std::lock_guard lock(mutex_);
            if (auto it = scripts_.find(path); it != scripts_.end()) script = it->second;
        }
        if (script.hold) {
            {
                std::lock_guard lock(mutex_);
                held_at_ = Clock::now();
            }
            changed_.notify_all();
            while (readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            if (!stopping()) {
                std::lock_guard lock(mutex_);
                closed_at_ = Clock::now();
            }
            changed_.notify_all();
        } else {
            (void)!::send(fd, script.bytes.data(), script.bytes.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread accepter_;
    std::vector<std::thread> connections_;  // touched by the accepting thread only, then joined
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Script> scripts_;
    std::optional<Clock::time_point> held_at_;
    std::optional<Clock::time_point> closed_at_;
};

}  // namespace korvanta::testing
