/*
 * Answers HTTPS requests on loopback from a background accept thread and a worker thread per
 * connection. A worker does the handshake, parses the request head, records it, takes the next
 * scripted reply and the source for that path, then sends headers and body. Tests change the
 * paths, scripts and log while the threads run, so that state sits behind one mutex, while the
 * sending runs outside it. Destruction wakes stalled answers, then joins the accept thread before
 * the workers, so no connection appears once the workers are being collected.
 */
#pragma once
// A stand-in for the pinned model host and its storage hosts: one HTTPS
// server on 127.0.0.1 (a port of its own) whose certificate, from a test
// authority, names every host the tests use; the client resolves those
// names to loopback. It serves files by path with ranges, each answer a view
// (of one shared buffer, or of a file mapped for that answer), and per path
// a scripted answer first: another status, a wrong
// Content-Range, a range ignored, a declared length, a short or long body,
// a stall, a redirect. One request per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"
#include "support/test_support.hpp"

namespace korvanta::testing {

// Construction already starts the server, so check ok() before using the port. Paths and scripts
// may be added while clients are connected. The threads hold `this`, which is why the object can
// be neither copied nor moved.
class FakeModelHost {
public:
    // The names the certificate holds.
    static inline const std::vector<std::string> kHosts = {
        "huggingface.co", "cdn-lfs.hf.co", "cas-bridge.xethub.hf.co", "cdn-lfs.huggingface.co", "evil.example",
        "hf.co"};

    // One scripted answer. Unset members take the file's own values.
    struct Reply {
        int status = 0;                           // 0: 200, or 206 for a Range
        bool ignore_range = false;                // 200 and the whole file on a Range
        std::optional<std::string> content_range; // replaces the computed one ("" : none)
        std::optional<std::uint64_t> content_length;  // declared length
        bool no_content_length = false;           // close-delimited body
        // Caps the file's bytes without changing the declared length: 40 on a 100-byte file still
        // declares 100, so the client sees the body end 60 bytes early. A value above the file's
        // length has no effect.
        std::optional<std::uint64_t> body_bytes;  // bytes of the body actually sent
        // Counted in the computed Content-Length: a 10-byte file with 3 extra bytes declares 13.
        // Set content_length to 10 as well to make the body overrun its declaration.
        std::string extra;                        // sent after the body
        std::string location;                     // a Location header
        // After `stall_after` body bytes, nothing more until the test ends,
        // or with `drip` one byte at that pace.
        std::optional<std::uint64_t> stall_after;
        // Has no effect unless `stall_after` is set.
        std::chrono::milliseconds drip{0};
    };

    // What a request carried. Header names are lower-cased and kept in arrival order, duplicates
    // included; for host, range and user-agent a later duplicate replaces the earlier value. The
    // target keeps its query string.
    struct Seen {
        std::string host;
        std::string target;
        std::optional<std::string> range;
        std::string user_agent;
        std::vector<std::string> header_names;
    };

    explicit FakeModelHost() : ca_(dir_.path(), kHosts) { start(); }
    ~FakeModelHost() { stop(); }
    FakeModelHost(const FakeModelHost&) = delete;
    FakeModelHost& operator=(const FakeModelHost&) = delete;

    // The port stays 0 when a step of start() before the listen succeeds has failed, so it doubles
    // as the success flag.
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string ca_file() const { return ca_.ca_file().string(); }
    // "https://HOST:PORT".
    std::string origin(const std::string& host = "huggingface.co") const {
        return "https://" + host + ":" + std::to_string(port_);
    }
    // Every name to loopback, libcurl's resolve form.
    std::vector<std::string> resolve() const {
        std::vector<std::string> out;
        for (const auto& host : kHosts) out.push_back(host + ":" + std::to_string(port_) + ":127.0.0.1");
        return out;
    }

    void serve(const std::string& path, std::string content) {
        serve(path, std::make_shared<const std::string>(std::move(content)));
    }
    // One buffer behind any number of paths, never copied.
    void serve(const std::string& path, std::shared_ptr<const std::string> content) {
        std::lock_guard lock(mutex_);
        // Replaces an earlier source for the path. An answer already under way holds its own
        // reference to the old buffer and finishes with it.
        files_[path] = Source{std::move(content), {}};
    }
    // A file on disk, mapped for each answer as it is then (large files).
    void serve_file(const std::string& path, const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
        // The file is not opened here. If it cannot be opened when a request comes, the answer is
        // built as for an empty file.
        files_[path] = Source{{}, file};
    }
    // Replies queue per path and one is used up by each request for it, in order; once the queue
    // is empty the path answers from its source again.
    void script(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        scripted_[path].push_back(std::move(reply));
    }
    // A request is logged before its answer is sent, so a client that has received an answer will
    // find its request here.
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // When `memory` is set it wins; otherwise `file` names the bytes.
    struct Source {
        std::shared_ptr<const std::string> memory;
        std::filesystem::path file;
    };

    // The bytes of one answer: the shared buffer, or the file mapped read-only.
    class Body {
    public:
        explicit Body(const Source& source) {
            if (source.memory) {
                // Holding the shared pointer keeps the view valid even if the path is served anew
                // during the answer.
                memory_ = source.memory;
                view_ = *memory_;
                return;
            }
            const int fd = ::open(source.file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            struct stat st {};
            // mmap refuses a zero length, so an empty file leaves the view empty, just as a failed
            // open does.
            if (::fstat(fd, &st) == 0 && st.st_size > 0) {
                void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
                if (map != MAP_FAILED) {
                    ::madvise(map, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
                    // The mapping outlives the descriptor, which can be closed right after.
                    map_ = map;
                    view_ = std::string_view(static_cast<const char*>(map), static_cast<std::size_t>(st.st_size));
                }
            }
            ::close(fd);
        }
        ~Body() {
            // The view's size is also the mapped length, so view_ must keep covering the whole
            // file.
            if (map_ != nullptr) ::munmap(map_, view_.size());
        }
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;
        std::string_view bytes() const { return view_; }

    private:
        std::shared_ptr<const std::string> memory_;
        void* map_ = nullptr;
        std::string_view view_;
    };

    void start() {
        // A client that hangs up mid-body must not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        if (!ca_.ok()) return;
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate_file(ctx_, ca_.cert_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, ca_.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free one; getsockname reads it back below.
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because the thread uses the TLS context and the listener as soon as it
        // runs.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // Also cleans up after a start() that returned early, hence the checks on the listener, the
    // thread and the context.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that a stalled answer cannot test the flag, miss the
            // notification and then sleep for good.
            stopping_ = true;
        }
        wake_.notify_all();
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            // Shutdown unblocks a worker stuck reading or writing. Closing is left to the worker,
            // which owns the descriptor.
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            // Moved out so the joins happen without the mutex: handle() takes it before finishing,
            // and joining under it would deadlock.
            workers.swap(workers_);
        }
        for (auto& t : workers) t.join();
        if (listener_ >= 0) ::close(listener_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }

    void accept_loop() {
        for (;;) {
            pollfd p{listener_, POLLIN, 0};
            // The timeout makes the loop look at stopping_ at least about every 100 ms even when
            // no client connects.
            const int ready = ::poll(&p, 1, 100);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (ready <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Descriptor and thread are registered under one lock, so stop() finds both or
            // neither. Finished threads stay in workers_ until stop() joins them.
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { handle(fd); });
        }
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    static bool send_all(SSL* ssl, std::string_view data) {
        while (!data.empty()) {
            // The 1 MiB cap keeps the size within the int that SSL_write takes; the loop carries
            // on from however much was accepted.
            const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    static std::string lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

    void handle(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) answer(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        // Erased and closed under the same lock: once closed, the number can be reused, and stop()
        // might otherwise shut down an unrelated descriptor. SSL_free does not close it, since
        // SSL_set_fd leaves ownership with the caller.
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        ::close(fd);
    }

    void answer(SSL* ssl) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        Seen seen;
        const auto line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1) return;
        // The target lies between the first and last space: in "GET /a?x=1 HTTP/1.1" these are at
        // 3 and 10, giving the six characters "/a?x=1". A line with fewer than two spaces is
        // dropped unrecorded.
        seen.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end + 2;
        while (pos < head.size()) {
            const auto end = head.find("\r\n", pos);
            if (end == std::string::npos || end == pos) break;
            const std::string line = head.substr(pos, end - pos);
            pos = end + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            seen.header_names.push_back(name);
            if (name == "host") seen.host = value;
            if (name == "range") seen.range = value;
            if (name == "user-agent") seen.user_agent = value;
        }
        // Files and scripts are looked up without the query, so "/m/file?x=1" finds "/m/file".
        const std::string path = seen.target.substr(0, seen.target.find('?'));
        Reply reply;
        std::optional<Source> source;
        {
            // Logging, taking the reply and copying the source form one step, so concurrent
            // requests for a path get different scripted replies. The lock ends before respond(),
            // which may stall for long.
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            auto& queue = scripted_[path];
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            }
            if (auto it = files_.find(path); it != files_.end()) source = it->second;
        }
        respond(ssl, seen, reply, source);
    }

    void respond(SSL* ssl, const Seen& seen, const Reply& reply, const std::optional<Source>& source) {
        int status = reply.status;
        std::optional<Body> body;
        if (source) body.emplace(*source);
        const std::string_view bytes = body ? body->bytes() : std::string_view();
        const std::uint64_t size = bytes.size();
        std::uint64_t from = 0;
        if (status == 0 && !source) status = 404;
        if (status == 0) {
            status = 200;
            // A scripted status skips this block, so its body starts at byte 0 whatever Range was
            // asked for.
            if (seen.range && !reply.ignore_range && seen.range->starts_with("bytes=")) {
                std::uint64_t n = 0;
                // Just the start of the range counts: "bytes=200-299" yields "200", and on a
                // 1000-byte file the answer is 206 with bytes 200-999/1000, a length of 800. A
                // start at or past the size gives 416.
                const std::string digits = seen.range->substr(6, seen.range->find('-') - 6);
                std::from_chars(digits.data(), digits.data() + digits.size(), n);
                if (n >= size) {
                    status = 416;
                } else {
                    status = 206;
                    from = n;
                }
            }
        }
        const bool with_body = (status == 200 || status == 206) && source;
        const std::uint64_t length = with_body ? size - from : 0;
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
        if (status == 206) {
            const std::string range = reply.content_range.value_or("bytes " + std::to_string(from) + "-" +
                                                                   std::to_string(size - 1) + "/" + std::to_string(size));
            if (!range.empty()) out += "Content-Range: " + range + "\r\n";
        } else if (reply.content_range && !reply.content_range->empty()) {
            out += "Content-Range: " + *reply.content_range + "\r\n";
        }
        if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
        if (!reply.no_content_length)
            out += "Content-Length: " + std::to_string(reply.content_length.value_or(length + reply.extra.size())) + "\r\n";
        out += "Content-Type: application/octet-stream\r\n\r\n";
        if (!send_all(ssl, out)) return;
        if (!with_body) return;
        std::uint64_t to_send = std::min(length, reply.body_bytes.value_or(length));
        // Without a stall the mark is the largest value, which the byte count will not reach.
        std::uint64_t stall_at = reply.stall_after.value_or(UINT64_MAX);
        std::uint64_t sent = 0;
        constexpr std::uint64_t kBlock = 1 << 20;
        while (sent < to_send) {
            if (sent >= stall_at && reply.drip.count() == 0) {
                std::unique_lock lock(mutex_);
                // The wait releases the mutex, so other connections go on while this one hangs
                // until stop().
                wake_.wait(lock, [this] { return stopping_; });
                return;
            }
            if (sent >= stall_at) {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, reply.drip, [this] { return stopping_; })) return;
                // Moves the mark one byte on, so the next piece is a single byte. With stall_after
                // 10 and a 50 ms drip, ten bytes go out at once, then byte 11 after 50 ms, byte 12
                // after another 50.
                stall_at = sent + 1;
            }
            // Ends a piece exactly at the mark; it is at least one byte, as sent is below both
            // limits here.
            const std::uint64_t n = std::min<std::uint64_t>({to_send - sent, kBlock, stall_at - sent});
            const std::string_view piece = bytes.substr(from + sent, n);
            if (!send_all(ssl, piece)) return;
            sent += piece.size();
        }
        // Covers a mark equal to the bytes to send, where the loop ends before its own check: the
        // body is complete, but the extra bytes and the close are held back.
        if (sent >= stall_at && reply.drip.count() == 0) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_; });
            return;
        }
        send_all(ssl, reply.extra);
    }

    static std::string reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 206: return "Partial Content";
            case 301: return "Moved Permanently";
            case 302: return "Found";
            case 307: return "Temporary Redirect";
            case 404: return "Not Found";
            case 416: return "Range Not Satisfiable";
            default: return "Status";
        }
    }

    // Must stay declared before ca_, which is built from its path.
    test::TempDir dir_{"kvh-model-host"};
    test::TestCertificateAuthority ca_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    // Written before the accept thread starts and not changed afterwards, so it is read without
    // the mutex.
    int port_ = 0;
    std::thread acceptor_;
    // Guards the members below it; mutable so that requests() can lock it while const.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::map<std::string, Source> files_;
    std::map<std::string, std::deque<Reply>> scripted_;
    std::vector<Seen> seen_;
};

}  // namespace korvanta::testing
