/*
 * Runs two loopback HTTP servers on their own threads: the main one, plain or TLS, answers board
 * requests, while the second only counts what reaches it. Each constructor ends in start(), which
 * registers the routes, binds both ports and returns once every bound server is running. A board
 * request is recorded and the test's settings are copied under one mutex, then the answer is built
 * from the copies with the lock released. Setters may therefore be called between requests, and
 * each change applies from the next request on. Long-running answers watch a shared stop flag,
 * which the destructor raises before it joins the threads.
 */
#pragma once
// A stand-in for a Planka instance on 127.0.0.1: GET <base>/api/boards/<id>
// answered from the board the test sets, in the answer the test picks
// (statuses, redirects to a second listener that must stay unasked, bodies
// at and past 8 MiB, a chunked body that keeps growing, a stalled body, 204,
// any raw text). Over plain HTTP or HTTPS with the test's certificate. Each
// request's credential headers and user agent are kept for the test.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::testing {

class FakePlanka {
public:
    enum class Answer {
        board,
        moved,       // 301 to the second listener
        found,       // 302 to the second listener
        status,      // the status set by set_status, a short text body
        limit_body,  // the board padded with spaces to exactly 8 MiB
        over_limit,  // Content-Length of 8 MiB + 1
        growing,     // chunked, past 8 MiB
        stalled,     // a head, a few bytes, then nothing
        no_content,  // 204
        raw,         // the raw text, 200
    };

    static constexpr std::uint64_t kLimit = 8ULL * 1024 * 1024;
    // Used only over TLS, where the client needs a host name to check the certificate against.
    static constexpr const char* kHost = "planka.test";

    // What one board request carried. If the key header is repeated, api_key keeps the last value
    // met and api_key_headers tells how many came, so a test can tell one key from two.
    struct Seen {
        std::string path;
        std::string api_key;
        std::size_t api_key_headers = 0;
        std::string user_agent;
        bool other_credential = false;  // Authorization, Cookie, Proxy-Authorization
    };

    struct Tls {
        std::string cert_file;
        std::string key_file;
    };

    FakePlanka() : server_(std::make_unique<httplib::Server>()) { start(); }
    // Plain HTTP on 127.0.0.1:PORT (a trial's fixed address); port() is 0
    // when it is taken.
    explicit FakePlanka(int port) : server_(std::make_unique<httplib::Server>()), fixed_port_(port) { start(); }
    // SSLServer is held through the base pointer, so start() treats both kinds alike. The redirect
    // target stays plain HTTP even here.
    explicit FakePlanka(const Tls& tls)
        : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), tls_(true) {
        start();
    }

    // The flag goes up before stop() because a body still being sent checks it: a stalled answer
    // would otherwise hold the join for up to a minute. Both threads must end before the members
    // they use are destroyed.
    ~FakePlanka() {
        stopping_ = true;
        server_->stop();
        target_.stop();
        if (thread_.joinable()) thread_.join();
        if (target_thread_.joinable()) target_thread_.join();
    }

    FakePlanka(const FakePlanka&) = delete;
    FakePlanka& operator=(const FakePlanka&) = delete;

    void set_answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    // Also selects the status answer, so no set_answer() call is needed; a later set_answer()
    // overrides that choice.
    void set_status(int status) {
        std::lock_guard lock(mutex_);
        answer_ = Answer::status;
        status_ = status;
    }
    // Unlike set_status() and set_raw(), leaves the chosen answer alone, since both board and
    // limit_body send this text.
    void set_board(std::string body) {
        std::lock_guard lock(mutex_);
        board_ = std::move(body);
    }
    void set_raw(std::string body) {
        std::lock_guard lock(mutex_);
        answer_ = Answer::raw;
        raw_ = std::move(body);
    }

    int port() const { return port_; }
    // Plain: the loopback address. TLS: the fake's host name, which the
    // client resolves to loopback (resolve_entry()).
    std::string base_url() const {
        return tls_ ? std::string("https://") + kHost + ":" + std::to_string(port_)
                    : "http://127.0.0.1:" + std::to_string(port_);
    }
    // HOST:PORT:ADDRESS, the form curl's resolve list takes, for example
    // planka.test:4000:127.0.0.1.
    std::string resolve_entry() const { return std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1"; }
    std::string redirect_target() const { return "http://127.0.0.1:" + std::to_string(target_port_); }

    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Requests that reached the redirect target; always none.
    std::size_t redirect_target_requests() const { return target_hits_.load(); }

private:
    void start() {
        // Accepts any base path but just one segment after boards/: /x/api/boards/12 matches,
        // /api/boards/12/cards does not and is not recorded in requests_.
        server_->Get(R"(.*/api/boards/[^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            int status;
            std::string board, raw;
            {
                std::lock_guard lock(mutex_);
                Seen seen{.path = req.path};
                for (const auto& [name, value] : req.headers) {
                    std::string lower = name;
                    // Header names are case-insensitive, so they are compared in lower case. The
                    // cast to unsigned char is needed because std::tolower is undefined for
                    // negative values.
                    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (lower == "x-api-key") {
                        seen.api_key = value;
                        ++seen.api_key_headers;
                    } else if (lower == "user-agent") {
                        seen.user_agent = value;
                    } else if (lower == "authorization" || lower == "cookie" || lower == "proxy-authorization") {
                        seen.other_credential = true;
                    }
                }
                // Recorded before the answer is sent, so a request that ends in a stalled or cut
                // body is still listed.
                requests_.push_back(std::move(seen));
                answer = answer_;
                status = status_;
                board = board_;
                raw = raw_;
            }
            switch (answer) {
                case Answer::board: res.set_content(board, "application/json"); break;
                case Answer::moved:
                case Answer::found:
                    res.status = answer == Answer::moved ? 301 : 302;
                    res.set_header("Location", redirect_target() + req.path);
                    break;
                case Answer::status:
                    res.status = status;
                    res.set_content(R"({"code":"E"})", "application/json");
                    break;
                case Answer::limit_body:
                    // Trailing spaces are valid JSON whitespace, so the padded board still parses.
                    // A board longer than kLimit would be cut here.
                    board.resize(kLimit, ' ');
                    res.set_content(board, "application/json");
                    break;
                case Answer::over_limit:
                    // Declares 8,388,609 bytes and sends them in pieces of at most 65,536: 128
                    // full ones, then a single byte.
                    res.set_content_provider(kLimit + 1, "application/json",
                                             [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                                 const std::string chunk(std::min<std::size_t>(length, 65536), ' ');
                                                 return !stopping_ && sink.write(chunk.data(), chunk.size());
                                                 (void)offset;
                                             });
                    break;
                case Answer::growing:
                    res.set_chunked_content_provider("application/json",
                                                     [this](std::size_t offset, httplib::DataSink& sink) {
                                                         if (stopping_) return false;
                                                         // The body does end, once more than 9 MiB is out:
                                                         // after 36 chunks of 256 KiB the offset equals 9 MiB
                                                         // and is not yet past it, so a 37th goes out before
                                                         // done().
                                                         if (offset > kLimit + 1024 * 1024) {
                                                             sink.done();
                                                             return true;
                                                         }
                                                         const std::string chunk(256 * 1024, ' ');
                                                         return sink.write(chunk.data(), chunk.size());
                                                     });
                    break;
                case Answer::stalled:
                    res.set_content_provider(1024, "application/json",
                                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                 // Sends 8 of the 1,024 declared bytes; the next call
                                                 // arrives with offset 8 and falls through to the
                                                 // wait.
                                                 if (offset == 0) return sink.write("{\"item\":", 8);
                                                 // Waits at most 1,200 × 50 ms, one minute, and less
                                                 // if the fake stops or the client leaves. Returning
                                                 // false then closes the connection with the body
                                                 // incomplete.
                                                 for (int i = 0; i < 1200 && !stopping_ && sink.is_writable(); ++i)
                                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                 return false;
                                             });
                    break;
                case Answer::no_content: res.status = 204; break;
                case Answer::raw: res.set_content(raw, "application/json"); break;
            }
        });
        // Counted in the logger rather than in the GET handler, so a request with another method
        // counts too.
        target_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++target_hits_; });
        target_.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
        server_->set_tcp_nodelay(true);
        // A failed bind leaves port_ at 0 or below, and the check below then starts no thread for
        // it.
        port_ = fixed_port_ > 0 ? (server_->bind_to_port("127.0.0.1", fixed_port_) ? fixed_port_ : 0)
                                : server_->bind_to_any_port("127.0.0.1");
        target_port_ = target_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) {
            // The port is already bound, so the thread only has to listen. Waiting for
            // is_running() keeps the destructor's stop() from coming before the listen loop has
            // begun.
            thread_ = std::thread([this] { server_->listen_after_bind(); });
            while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (target_port_ > 0) {
            target_thread_ = std::thread([this] { target_.listen_after_bind(); });
            while (!target_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<httplib::Server> server_;
    httplib::Server target_;
    bool tls_ = false;
    int fixed_port_ = 0;
    std::thread thread_;
    std::thread target_thread_;
    int port_ = 0;
    int target_port_ = 0;
    // Atomic because the body providers read it without holding mutex_.
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> target_hits_{0};
    // Guards the answer settings and requests_ below; mutable so that the const requests() can
    // lock it.
    mutable std::mutex mutex_;
    Answer answer_ = Answer::board;
    // Sent when Answer::status is chosen through set_answer() without a set_status() call.
    int status_ = 500;
    std::string board_;
    std::string raw_;
    std::vector<Seen> requests_;
};

}  // namespace korvanta::testing
