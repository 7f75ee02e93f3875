#include "shell/loopback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/few_descriptors.hpp"
#include "support/test_support.hpp"

namespace korvanta::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken(64, 'a');

// One client connection, bytes as written.
class RawClient {
public:
    explicit RawClient(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        // Bytes the server neither reads nor refuses fail the send after half
        // a minute, with the test's reason, rather than hang it.
        timeval send_limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Bytes until `until` appears (or `size` bytes are in), the peer closes,
    // or the time is up.
    std::string read_until(std::string_view until, std::chrono::milliseconds limit, std::size_t size = 0) {
        const auto end = Clock::now() + limit;
        while (size > 0 ? buffer_.size() < size : (until.empty() || buffer_.find(until) == std::string::npos)) {
            if (!wait(end)) break;
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return buffer_;
    }

    struct Answer {
        int status = 0;
        std::string head;
        std::string body;
        bool has(std::string_view header_line) const { return head.find(header_line) != std::string::npos; }
    };
    // One answer with a Content-Length body.
    Answer answer(std::chrono::milliseconds limit = 30s) {
        Answer out;
        std::string text = read_until("\r\n\r\n", limit);
        std::size_t cut = text.find("\r\n\r\n");
        if (cut == std::string::npos) return out;
        out.head = text.substr(0, cut + 2);
        out.status = std::stoi(out.head.substr(9, 3));
        std::size_t length = 0;
        if (auto at = out.head.find("Content-Length: "); at != std::string::npos) {
            length = std::stoul(out.head.substr(at + 16));
        }
        read_until({}, limit, cut + 4 + length);
        out.body = buffer_.substr(cut + 4, length);
        buffer_.erase(0, std::min(buffer_.size(), cut + 4 + length));
        return out;
    }

    // Ends the connection: a half-close (FIN, reading on), or a reset (RST).
    void half_close() { ::shutdown(fd_, SHUT_WR); }
    void reset() {
        linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
    }

    // Whether the server closes the connection within `limit`.
    bool closed_within(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!closed_ && wait(end)) read_until({}, 0ms);
        return closed_;
    }

private:
    bool wait(Clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) > 0;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

struct Served {
    std::unique_ptr<LoopbackServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> slow_started{0};
    // The calls to /block hold their worker until release().
    std::mutex block_mutex;
    std::condition_variable block_cv;
    bool released = false;
    std::atomic<int> blocked{0};

    explicit Served(LoopbackLimits limits = test_limits()) {
        LoopbackOptions options;
        options.token = kToken;
        options.limits = limits;
        auto bound = LoopbackServer::bind(std::move(options));
        if (!bound) throw std::runtime_error(bound.error());
        server = std::move(*bound);
        port = server->port();
        server->post_json("/echo",
                          [](const HttpRequest&, nlohmann::json body) { return HttpAnswer::json_text(body.dump()); });
        // Answers its body after {"ms": N}, from a thread of its own.
        server->post_json_deferred("/slow", [this](const HttpRequest&, nlohmann::json body, AnswerSink answer) {
            ++slow_started;
            const auto wait = std::chrono::milliseconds(body.value("ms", 0));
            std::thread([wait, body, answer = std::move(answer)] {
                std::this_thread::sleep_for(wait);
                answer(HttpAnswer::json_text(body.dump()));
            }).detach();
        });
        server->post_json("/block", [this](const HttpRequest&, nlohmann::json body) {
            ++blocked;
            std::unique_lock lock(block_mutex);
            block_cv.wait(lock, [this] { return released; });
            return HttpAnswer::json_text(body.dump());
        });
        server->get("/secret", Access::bearer, [](const HttpRequest&) { return HttpAnswer::text(200, "secret"); });
        server->get_fallback([](const HttpRequest& req) {
            HttpAnswer answer = HttpAnswer::text(200, "page " + req.path);
            if (req.path == "/page.html") {
                answer.content_type = "text/html";
                answer.csp = "default-src 'self'";
            }
            return answer;
        });
        server->event_stream("/events");
        server->session_entry("/session", "/");
        thread = std::thread([this] { server->run(); });
    }
    ~Served() {
        release();
        server->stop();
        thread.join();
    }
    void release() {
        std::lock_guard lock(block_mutex);
        released = true;
        block_cv.notify_all();
    }

    // Limits that only a fault reaches; a test shortens the one it waits out.
    static LoopbackLimits test_limits() {
        LoopbackLimits limits;
        limits.header_deadline = 60s;
        limits.request_deadline = 60s;
        limits.keep_alive = 60s;
        limits.write_timeout = 60s;
        limits.stream_ping = 60s;
        return limits;
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string request(std::string method, std::string path, std::string headers, std::string body = {}) const {
        std::string text = method + " " + path + " HTTP/1.1\r\n" + host() + headers;
        if (method == "POST" && headers.find("Content-Length") == std::string::npos &&
            headers.find("Transfer-Encoding") == std::string::npos) {
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        return text + "\r\n" + body;
    }
};

const std::string kBearer = "Authorization: Bearer " + kToken + "\r\n";

TEST(LoopbackServer, DecidesFromTheHeadersAndMarksEveryAnswer) {
    Served s;
    const std::string port = std::to_string(s.port);
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"page", s.request("GET", "/index.html", ""), 200},
        {"page by name", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200},
        {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403},
        {"other port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 403},
        {"foreign origin", s.request("GET", "/", "Origin: http://evil.example\r\n"), 403},
        {"null origin", s.request("POST", "/echo", kBearer + "Origin: null\r\n", "{}"), 403},
        {"own origin", s.request("POST", "/echo", kBearer + "Origin: http://127.0.0.1:" + port + "\r\n", "{}"), 200},
        {"no token", s.request("POST", "/echo", "", "{}"), 401},
        {"wrong token", s.request("POST", "/echo", "Authorization: Bearer " + std::string(64, 'b') + "\r\n", "{}"),
         401},
        {"short token", s.request("POST", "/echo", "Authorization: Bearer aaaa\r\n", "{}"), 401},
        {"cookie is not a bearer", s.request("POST", "/echo", "Cookie: kvh_session=" + kToken + "\r\n", "{}"), 401},
        {"events without token", s.request("GET", "/events", ""), 401},
        {"secret without token", s.request("GET", "/secret", ""), 401},
        // A browser sends its cookies to every port of the host: none is a credential.
        {"secret with the token as cookie", s.request("GET", "/secret", "Cookie: x=1; kvh_session=" + kToken + "\r\n"),
         401},
        {"secret with bearer", s.request("GET", "/secret", kBearer), 200},
        {"session entry, wrong token", s.request("GET", "/session?token=" + std::string(64, 'b'), ""), 401},
        {"session entry, no token", s.request("GET", "/session", ""), 401},
        {"session script", s.request("GET", "/session.js", ""), 200},
        {"over-size body", s.request("POST", "/echo", kBearer + "Content-Length: 1048577\r\n"), 413},
        {"body without length", "POST /echo HTTP/1.1\r\n" + s.host() + kBearer + "\r\n", 411},
        // Framing: one length, never a coded body (its size is only known once read).
        {"unknown coding", s.request("POST", "/echo", kBearer + "Transfer-Encoding: identity\r\n"), 400},
        {"chunked body", s.request("POST", "/echo", kBearer + "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"),
         411},
        {"chunked, other case", s.request("POST", "/echo", kBearer + "Transfer-Encoding: Chunked\r\n"), 411},
        {"coding that ends in chunked", s.request("POST", "/echo", kBearer + "Transfer-Encoding: xchunked\r\n"), 400},
        {"codings listed", s.request("POST", "/echo", kBearer + "Transfer-Encoding: gzip, chunked\r\n"), 400},
        {"coding twice",
         s.request("POST", "/echo", kBearer + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"coding and length",
         s.request("POST", "/echo", kBearer + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "{}"), 400},
        {"two lengths", s.request("POST", "/echo", kBearer + "Content-Length: 2\r\nContent-Length: 3\r\n", "{}"), 400},
        {"same length twice",
         s.request("POST", "/echo", kBearer + "Content-Length: 2\r\nContent-Length: 2\r\n", "{}"), 400},
        {"signed length", s.request("POST", "/echo", kBearer + "Content-Length: +2\r\n", "{}"), 400},
        {"length of a page", s.request("GET", "/", "Content-Length: 0\r\n"), 200},
        {"coded page", s.request("GET", "/", "Transfer-Encoding: chunked\r\n"), 400},
        {"unknown post route", s.request("POST", "/nowhere", kBearer, "{}"), 404},
        {"other method", s.request("PUT", "/echo", kBearer), 405},
        {"not json", s.request("POST", "/echo", kBearer, "{nope"), 400},
        {"json", s.request("POST", "/echo", kBearer, R"({"a":[1,2]})"), 200},
        {"key twice", s.request("POST", "/echo", kBearer, R"({"a":1,"a":2})"), 400},
        {"key twice, deeper", s.request("POST", "/echo", kBearer, R"({"args":{"games":1,"games":2}})"), 400},
    };
    for (const Case& c : cases) {
        RawClient client(s.port);
        ASSERT_TRUE(client.send(c.bytes)) << c.what;
        auto answer = client.answer();
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.head;
        EXPECT_TRUE(answer.has("X-Frame-Options: DENY\r\n")) << c.what;
        EXPECT_TRUE(answer.has("Content-Security-Policy: frame-ancestors 'none'\r\n")) << c.what;
    }

    RawClient page(s.port);
    page.send(s.request("GET", "/page.html", ""));
    auto answer = page.answer();
    EXPECT_TRUE(answer.has("Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n")) << answer.head;

    // The session page runs its script alone and holds no secret; the
    // script takes the token from the address into session storage.
    RawClient entry(s.port);
    entry.send(s.request("GET", "/session?token=" + kToken, ""));
    answer = entry.answer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.has("Content-Type: text/html; charset=utf-8\r\n")) << answer.head;
    EXPECT_TRUE(answer.has("Content-Security-Policy: default-src 'none'; script-src 'self'; frame-ancestors 'none'\r\n"))
        << answer.head;
    EXPECT_TRUE(answer.has("Cache-Control: no-store\r\n"));
    EXPECT_TRUE(answer.has("Referrer-Policy: no-referrer\r\n"));
    EXPECT_NE(answer.body.find("<script src=\"/session.js\"></script>"), std::string::npos) << answer.body;
    RawClient script(s.port);
    script.send(s.request("GET", "/session.js", ""));
    auto code = script.answer();
    EXPECT_TRUE(code.has("Content-Type: text/javascript; charset=utf-8\r\n")) << code.head;
    EXPECT_NE(code.body.find("window.sessionStorage.setItem(\"kvh_session\", token)"), std::string::npos) << code.body;
    EXPECT_NE(code.body.find("window.location.replace(\"/\")"), std::string::npos) << code.body;
    for (const auto& sent : {answer, code}) {
        EXPECT_EQ(sent.head.find("Set-Cookie"), std::string::npos) << sent.head;
        EXPECT_EQ(sent.body.find(kToken), std::string::npos);
    }
}

// A client that accepts compressed answers gets the bytes as they are: on
// loopback, compressing costs more than it saves.
TEST(LoopbackServer, AnswersUncompressedWhateverTheClientAccepts) {
    Served s;
    for (const char* accepted : {"br", "gzip, deflate, br", "gzip"}) {
        RawClient client(s.port);
        ASSERT_TRUE(client.send(s.request("GET", "/page.html", std::string("Accept-Encoding: ") + accepted + "\r\n")));
        auto answer = client.answer();
        EXPECT_EQ(answer.status, 200) << accepted;
        EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << accepted << "\n" << answer.head;
        EXPECT_EQ(answer.body, "page /page.html") << accepted;
    }
}

TEST(LoopbackServer, RefusesAHugeBodyWithoutReadingIt) {
    Served s;
    const std::string heads[] = {
        s.request("POST", "/echo", "Content-Length: 100000000\r\n"),
        s.request("POST", "/echo", "Transfer-Encoding: chunked\r\n"),
        s.request("POST", "/echo", kBearer + "Content-Length: 100000000\r\n"),
        s.request("POST", "/echo", "Expect: 100-continue\r\nContent-Length: 100000000\r\n"),
        s.request("POST", "/echo", kBearer + "Transfer-Encoding: chunked\r\n"),
    };
    const int statuses[] = {401, 401, 413, 401, 411};
    for (std::size_t i = 0; i < std::size(heads); ++i) {
        RawClient client(s.port);
        ASSERT_TRUE(client.send(heads[i]));
        // The answer comes before any of the body is sent: waiting for it
        // would last the request deadline of a minute.
        auto start = Clock::now();
        auto answer = client.answer();
        EXPECT_EQ(answer.status, statuses[i]) << heads[i];
        EXPECT_LT(Clock::now() - start, 20s);
        // Then the connection goes, whatever the client keeps sending.
        std::string chunk(64 * 1024, 'x');
        for (int n = 0; n < 64 && client.send(chunk); ++n) {
        }
        EXPECT_TRUE(client.closed_within(20s)) << heads[i];
    }
}

TEST(LoopbackServer, ServesNoRequestHiddenBehindAChunkedBody) {
    Served s;
    const std::string hidden = s.request("POST", "/echo", kBearer, "[\"hidden\"]");
    const std::string chunked = "0\r\n\r\n" + hidden;
    RawClient client(s.port);
    ASSERT_TRUE(client.send(s.request(
        "POST", "/echo",
        kBearer + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunked.size()) + "\r\n", chunked)));
    EXPECT_EQ(client.answer().status, 400);
    EXPECT_TRUE(client.closed_within(30s));
    EXPECT_EQ(client.read_until({}, 0ms).find("hidden"), std::string::npos);
}

TEST(LoopbackServer, AnswersDeepJsonWith400) {
    Served s;
    RawClient client(s.port);
    const std::string deep(1000000, '[');
    ASSERT_TRUE(client.send(s.request("POST", "/echo", kBearer, deep)));
    auto answer = client.answer(60s);
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("recursion limit"), std::string::npos) << answer.body;
}

// Each case shortens the one limit it waits out, the others stay a minute:
// the close comes from that limit, not from another.
TEST(LoopbackServer, KeepsAnActiveConnectionAndClosesIdleAndSlowOnes) {
    {
        // Requests back to back, each well inside a keep-alive of a second.
        LoopbackLimits limits = Served::test_limits();
        limits.keep_alive = 1s;
        Served s(limits);
        RawClient client(s.port);
        for (int i = 0; i < 5; ++i) {
            client.send(s.request("POST", "/echo", kBearer, "[" + std::to_string(i) + "]"));
            auto answer = client.answer();
            EXPECT_EQ(answer.status, 200) << i << " " << answer.head;
            EXPECT_EQ(answer.body, "[" + std::to_string(i) + "]");
        }
        // Idle past the keep-alive: closed.
        EXPECT_TRUE(client.closed_within(30s));
    }
    {
        // Connected, nothing sent.
        LoopbackLimits limits = Served::test_limits();
        limits.header_deadline = 1s;
        Served s(limits);
        RawClient client(s.port);
        auto start = Clock::now();
        EXPECT_TRUE(client.closed_within(30s));
        EXPECT_LT(Clock::now() - start, 20s);
    }
    {
        // Headers one byte at a time, each well within the read time-out:
        // the whole-header deadline closes it. Sent whole, they would take
        // a minute.
        LoopbackLimits limits = Served::test_limits();
        limits.header_deadline = 1s;
        Served s(limits);
        RawClient client(s.port);
        const std::string head = s.request("GET", "/", "X-Slow: " + std::string(600, 'z') + "\r\n");
        auto start = Clock::now();
        bool closed = false;
        for (char c : head) {
            if (!client.send(std::string(1, c)) || client.closed_within(100ms)) {
                closed = true;
                break;
            }
        }
        EXPECT_TRUE(closed || client.closed_within(30s));
        EXPECT_LT(Clock::now() - start, 20s);
        EXPECT_EQ(client.read_until({}, 0ms).find("200 OK"), std::string::npos);
    }
    {
        // A body that trickles past the request deadline is refused there;
        // whole, it would take 100 s.
        LoopbackLimits limits = Served::test_limits();
        limits.request_deadline = 1s;
        Served s(limits);
        RawClient client(s.port);
        client.send(s.request("POST", "/echo", kBearer + "Content-Length: 1000\r\n"));
        auto start = Clock::now();
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = !client.send(" ") || client.closed_within(100ms) ||
                    client.read_until({}, 0ms).find("HTTP/1.1 ") != std::string::npos;
        }
        EXPECT_TRUE(ended);
        EXPECT_LT(Clock::now() - start, 20s);
        EXPECT_EQ(client.read_until({}, 0ms).find("200 OK"), std::string::npos) << client.read_until({}, 0ms);
    }
}

// The idle sweep looks for connections past their deadline, then takes its
// lock to close them: one served in between has a new deadline and stays
// open. The test serves it in that gap. One worker serves every connection
// in turn, so an answer on a second connection there says the first is idle
// again; a third, left to its deadline, meets a later sweep, so the one
// that looked has passed.
TEST(LoopbackServer, KeepsAConnectionServedBetweenTheSweepsLookAndItsLock) {
    LoopbackLimits limits = Served::test_limits();
    limits.header_deadline = 200ms;
    limits.workers = 1;
    limits.max_event_streams = 0;
    limits.pollers = 1;
    struct Gap {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        int port = 0;
        std::string first_call, second_call;
        std::unique_ptr<RawClient> first;  // connected, nothing sent: late soon
        int sweeps = 0;
        int first_status = 0, second_status = 0;
    };
    const auto gap = std::make_shared<Gap>();
    limits.sweep_gap = [gap] {
        std::unique_lock lock(gap->mutex);
        gap->changed.wait(lock, [&] { return gap->armed; });
        if (++gap->sweeps == 1) {
            gap->first->send(gap->first_call);
            gap->first_status = gap->first->answer().status;
            RawClient second(gap->port);
            second.send(gap->second_call);
            gap->second_status = second.answer().status;
        }
        gap->changed.notify_all();
    };
    Served s(limits);
    {
        std::lock_guard lock(gap->mutex);
        gap->port = s.port;
        gap->first_call = s.request("POST", "/echo", kBearer, "[1]");
        gap->second_call = s.request("POST", "/echo", kBearer, "[2]");
        gap->first = std::make_unique<RawClient>(s.port);
        gap->armed = true;
    }
    gap->changed.notify_all();
    const auto swept = [&](int count) {
        std::unique_lock lock(gap->mutex);
        return gap->changed.wait_for(lock, 60s, [&] { return gap->sweeps >= count; });
    };
    ASSERT_TRUE(swept(1)) << "no sweep found the connection past its deadline";
    EXPECT_EQ(gap->first_status, 200);
    EXPECT_EQ(gap->second_status, 200);
    RawClient third(s.port);
    ASSERT_TRUE(swept(2)) << "no later sweep found the third connection past its deadline";
    std::lock_guard lock(gap->mutex);
    gap->first->send(s.request("POST", "/echo", kBearer, "[3]"));
    const auto answer = gap->first->answer();
    EXPECT_EQ(answer.status, 200) << "the connection served in the sweep's gap was closed";
    EXPECT_EQ(answer.body, "[3]");
}

// Crowds of connections that hold on without a whole request: each row
// keeps 500 of them open while authorised calls come on new connections.
TEST(LoopbackServer, AnswersCallsWhileCrowdsHoldConnectionsOpen) {
    constexpr int kCrowd = 500;
    struct Row {
        const char* what;
        bool answered_first;  // each one had an answer before it went quiet
        std::string opening;  // sent at once
        std::string trickle;  // then one byte every 100 ms
    };
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'z');
    Served s;
    const Row rows[] = {
        {"connected, nothing sent", false, "", ""},
        {"headers, a byte at a time", false, "", head},
        {"first line whole, then a byte at a time", false, "GET / HTTP/1.1\r\n", head.substr(16)},
        {"quiet after an answer", true, s.request("GET", "/", ""), ""},
        {"after an answer, the next headers a byte at a time", true, s.request("GET", "/", ""), head},
        {"after an answer, a next request begun in the same write", true, s.request("GET", "/", "") + "GET / HT", ""},
    };
    for (const Row& row : rows) {
        std::vector<std::unique_ptr<RawClient>> crowd;
        for (int i = 0; i < kCrowd; ++i) {
            crowd.push_back(std::make_unique<RawClient>(s.port));
            ASSERT_TRUE(crowd.back()->connected()) << row.what << " " << i;
            if (!row.opening.empty()) ASSERT_TRUE(crowd.back()->send(row.opening)) << row.what;
        }
        // All sent before any answer is read: served side by side.
        if (row.answered_first)
            for (int i = 0; i < kCrowd; ++i) ASSERT_EQ(crowd[i]->answer().status, 200) << row.what << " " << i;
        std::atomic<bool> done{false};
        std::atomic<std::size_t> rounds{0};
        std::thread trickle([&] {
            for (std::size_t at = 0; at < row.trickle.size() && !done; ++at) {
                for (auto& client : crowd) client->send(row.trickle.substr(at, 1));
                ++rounds;
                for (int tick = 0; tick < 10 && !done; ++tick) std::this_thread::sleep_for(10ms);
            }
        });
        if (!row.trickle.empty()) EXPECT_TRUE(test::wait_until([&] { return rounds.load() >= 2; }, 60s)) << row.what;
        for (int call = 0; call < 5; ++call) {
            RawClient client(s.port);
            client.send(s.request("POST", "/echo", kBearer, "[" + std::to_string(call) + "]"));
            auto answer = client.answer(30s);
            EXPECT_EQ(answer.status, 200) << row.what << ", call " << call;
            EXPECT_EQ(answer.body, "[" + std::to_string(call) + "]") << row.what;
        }
        done = true;
        trickle.join();
        // The crowd is held, not dropped to make room.
        int open = 0;
        for (auto& client : crowd) open += client->closed_within(0ms) ? 0 : 1;
        EXPECT_EQ(open, kCrowd) << row.what;
    }
}

// A server under test as a hostile client reaches it: its port, its token
// and the POST route that takes {"cmd":...}.
struct Target {
    int port = 0;
    std::string token;
    std::string post_path;
    bool commands = false;  // its route runs commands by name

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string bearer() const { return "Authorization: Bearer " + token + "\r\n"; }
    std::string post(const std::string& headers, const std::string& body) const {
        return "POST " + post_path + " HTTP/1.1\r\n" + host() + bearer() + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

const std::string kCall = R"({"cmd":"get_app_build_info","args":{}})";

// One row per way a client may try to get past the head's checks, or to
// have its own input sent back whole. Every refusal closes the connection.
void run_hostile_table(const Target& t) {
    struct Row {
        const char* what;
        std::string bytes;
        int status;
        bool closes;
        std::size_t max_body = 4096;
        bool commands_only = false;
    };
    const std::string valid = t.post("", kCall);
    const std::string port = std::to_string(t.port);
    std::vector<Row> rows = {
        {"a valid call", valid, 200, false},
        {"a bad request line, then a valid call", "GARBAGE\r\n\r\n" + valid, 400, true},
        {"a head it cannot read, then a valid call", "GET / HTTP/1.1\r\n" + t.host() + "NoColon\r\n\r\n" + valid,
         400, true},
        {"a second Host", t.post("Host: evil.example\r\n", kCall), 400, true},
        {"a second Host, the same", t.post(t.host(), kCall), 400, true},
        {"a second Origin", t.post("Origin: http://127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", kCall),
         400, true},
        {"a second Authorization", t.post(t.bearer(), kCall), 400, true},
        {"a second Content-Length", t.post("Content-Length: 5\r\n", kCall), 400, true},
        {"Transfer-Encoding twice",
         t.post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", kCall), 400, true},
        {"a second Cookie", t.post("Cookie: a=1\r\nCookie: b=2\r\n", kCall), 400, true},
        {"a second Content-Type",
         t.post("Content-Type: application/json\r\nContent-Type: text/plain\r\n", kCall), 400, true},
        {"a folded line", t.post("X-Note: one\r\n two\r\n", kCall), 400, true},
        {"a folded line with a tab", t.post("X-Note: one\r\n\ttwo\r\n", kCall), 400, true},
        {"a space before the colon", t.post("Transfer-Encoding : chunked\r\n", kCall), 400, true},
        {"a bare CR", t.post("X-Note: one\rtwo\r\n", kCall), 400, true},
        {"a bare LF", t.post("X-Note: one\ntwo\r\n", kCall), 400, true},
        {"a NUL in a value", t.post(std::string("X-Note: one\0two\r\n", 18), kCall), 400, true},
        {"a line without a colon", t.post("X-Note\r\n", kCall), 400, true},
        {"a 900,000-digit number", t.post("", R"({"cmd":"x","args":{"n":)" + std::string(900000, '9') + "}}"), 400,
         false, 600},
        {"a 900 KB command name", t.post("", R"({"cmd":")" + std::string(900000, 'n') + R"(","args":{}})"), 200, false,
         600, true},
        {"a 900 KB built-in name", t.post("", R"({"cmd":"plugin:)" + std::string(900000, 'n') + R"(","args":{}})"),
         200, false, 600, true},
    };
    for (const Row& row : rows) {
        if (row.commands_only && !t.commands) continue;
        RawClient client(t.port);
        ASSERT_TRUE(client.send(row.bytes)) << row.what;
        auto answer = client.answer();
        EXPECT_EQ(answer.status, row.status) << row.what << "\n" << answer.head << answer.body;
        EXPECT_LE(answer.body.size(), row.max_body) << row.what << ": " << answer.body.substr(0, 300);
        if (row.closes) {
            EXPECT_TRUE(answer.has("Connection: close\r\n")) << row.what << "\n" << answer.head;
            EXPECT_TRUE(client.closed_within(10s)) << row.what;
            // Nothing sent after the refused request was served.
            EXPECT_EQ(client.read_until({}, 0ms).find("HTTP/1.1 200"), std::string::npos) << row.what;
        }
    }
}

// The page host as a program, on a data folder of its own; with `files`,
// under that soft and hard limit of open descriptors.
class PageHostProcess {
public:
    explicit PageHostProcess(std::optional<rlimit> files = std::nullopt) {
        int out[2];
        if (::pipe(out) != 0) return;
        const std::string binary = std::string(KVH_BIN_DIR) + "/kvh_page_host";
        const std::string data = (dir_.path() / "data").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            if (files && ::setrlimit(RLIMIT_NOFILE, &*files) != 0) std::_Exit(126);
            ::execl(binary.c_str(), binary.c_str(), "--data-dir", data.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        auto first = nlohmann::json::parse(line, nullptr, false);
        if (!first.is_object()) return;
        const std::string url = first.value("url", "");
        target_.port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
        target_.token = first.value("token", "");
        target_.post_path = "/__core/invoke";
        target_.commands = true;
    }
    ~PageHostProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    const Target& target() const { return target_; }
    pid_t pid() const { return pid_; }

private:
    test::TempDir dir_{"kvh-page-host"};
    pid_t pid_ = -1;
    Target target_;
};

TEST(LoopbackServer, RefusesWhatAHostileClientTries) {
    {
        Served s;
        run_hostile_table(Target{s.port, kToken, "/echo", false});
    }
    // The same over the page host's own socket, commands behind it.
    PageHostProcess host;
    ASSERT_GT(host.target().port, 0) << "the page host printed no first line";
    run_hostile_table(host.target());
}

// What /proc says of a process: its open descriptors, the CPU time it used
// (user and system), its soft and hard limit of open descriptors.
std::size_t open_descriptors(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

std::chrono::duration<double> cpu_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, counted after the name's closing parenthesis (field 2).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) ticks += std::stod(field);
    }
    return std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

std::string descriptor_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Max open files")) {
            std::istringstream words(line.substr(14));
            std::string soft, hard;
            words >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "";
}

// The page host raises its soft limit of open descriptors to the hard one.
// Held at a low hard limit, with more clients than descriptors, it waits
// for a descriptor without spinning, and answers once the idle clients
// leave. The bridge and the lane serve over the same transport in the
// same process, so the same holds for them.
TEST(LoopbackServer, OutOfDescriptorsWaitsWithoutSpinningAndServesAgain) {
    {
        PageHostProcess raised(rlimit{64, 1024});
        ASSERT_GT(raised.target().port, 0) << "the page host printed no first line";
        EXPECT_EQ(descriptor_limits(raised.pid()), "1024 1024");
    }
    constexpr std::size_t kLimit = 64;
    PageHostProcess host(rlimit{kLimit, kLimit});
    const Target& t = host.target();
    ASSERT_GT(t.port, 0) << "the page host printed no first line";
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < 3 * kLimit; ++i) {
        idle.push_back(std::make_unique<RawClient>(t.port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    ASSERT_TRUE(test::wait_until([&] { return open_descriptors(host.pid()) >= kLimit; }, 30s))
        << open_descriptors(host.pid()) << " descriptors open";
    // Idle clients are closed after 5 s without a byte, and their places
    // taken by the clients still waiting: the host stays full meanwhile.
    const auto cpu_before = cpu_time(host.pid());
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(1s);
    const double cpu = (cpu_time(host.pid()) - cpu_before).count();
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    EXPECT_LT(cpu, 0.3 * wall) << cpu << " s of CPU in " << wall << " s";
    idle.clear();
    RawClient client(t.port);
    ASSERT_TRUE(client.send(t.post("", kCall)));
    auto answer = client.answer(30s);
    EXPECT_EQ(answer.status, 200) << answer.head << answer.body;
    EXPECT_NE(answer.body.find("app_version"), std::string::npos) << answer.body;
}

// Answers that come later park their connections: the workers stay free
// for the short calls, and each long call lasts its own time.
TEST(LoopbackServer, AnswersShortCallsWhileLongOnesWait) {
    Served s;
    constexpr int kLong = 64;
    // A short call that waited for a worker would wait the whole 10 s of a
    // long one; the bound of 5 s leaves room for a busy machine.
    const auto slow = 10s;
    std::vector<std::unique_ptr<RawClient>> waiting;
    const auto sent = Clock::now();
    for (int i = 0; i < kLong; ++i) {
        waiting.push_back(std::make_unique<RawClient>(s.port));
        ASSERT_TRUE(waiting.back()->send(s.request("POST", "/slow", kBearer, R"({"ms":10000})")));
    }
    ASSERT_TRUE(test::wait_until([&] { return s.slow_started.load() == kLong; }, 20s)) << s.slow_started.load();
    // Every long call started at once, not once a worker came free.
    EXPECT_LT(Clock::now() - sent, slow);
    RawClient kept(s.port);
    for (int call = 0; call < 20; ++call) {
        const auto start = Clock::now();
        RawClient fresh(s.port);
        for (RawClient* client : {&kept, &fresh}) {
            client->send(s.request("POST", "/echo", kBearer, "[" + std::to_string(call) + "]"));
            auto answer = client->answer(30s);
            EXPECT_EQ(answer.body, "[" + std::to_string(call) + "]") << call;
        }
        EXPECT_LT(Clock::now() - start, slow / 2) << call;
        std::this_thread::sleep_for(50ms);
    }
    for (auto& client : waiting) EXPECT_EQ(client->answer(30s).body, R"({"ms":10000})");
    EXPECT_LT(Clock::now() - sent, slow + 10s);
    // A parked connection goes on to its next request.
    waiting[0]->send(s.request("POST", "/echo", kBearer, "[\"after\"]"));
    EXPECT_EQ(waiting[0]->answer(30s).body, "[\"after\"]");
}

// Two workers run at once here; a route that holds its worker makes room
// for one that stands by, so the calls behind it are still served.
TEST(LoopbackServer, RoutesThatBlockLeaveTheOtherCallsServed) {
    LoopbackLimits limits = Served::test_limits();
    limits.pollers = 2;
    Served s(limits);
    constexpr int kBlocking = 6;
    std::vector<std::unique_ptr<RawClient>> blocking;
    for (int i = 0; i < kBlocking; ++i) {
        blocking.push_back(std::make_unique<RawClient>(s.port));
        ASSERT_TRUE(blocking.back()->send(s.request("POST", "/block", kBearer, "[" + std::to_string(i) + "]")));
    }
    ASSERT_TRUE(test::wait_until([&] { return s.blocked.load() == kBlocking; }, 30s)) << s.blocked.load();
    for (int call = 0; call < 3; ++call) {
        RawClient client(s.port);
        client.send(s.request("POST", "/echo", kBearer, "[" + std::to_string(call) + "]"));
        EXPECT_EQ(client.answer(30s).body, "[" + std::to_string(call) + "]");
    }
    s.release();
    for (int i = 0; i < kBlocking; ++i) EXPECT_EQ(blocking[i]->answer(30s).body, "[" + std::to_string(i) + "]");
}

// Short connections that leave as soon as their answer begins, from more
// clients than there are workers, four workers in a turn at once: a
// connection's end comes while the worker that served it gives it back,
// and another worker takes it and closes it. The answer given in the
// route, later from another thread (the connection parked), or a second
// request read with the first; the client closes, half-closes or resets.
// What a worker still touches must be there (the sanitizers say so), and
// the server serves on.
TEST(LoopbackServer, OutlivesClientsThatLeaveAsTheirAnswerBegins) {
    LoopbackLimits limits = Served::test_limits();
    limits.workers = 16;
    limits.pollers = 4;
    Served s(limits);
    const std::string requests[] = {
        s.request("GET", "/", ""),
        s.request("POST", "/echo", kBearer, "[1]"),
        s.request("GET", "/", ""),
        s.request("POST", "/slow", kBearer, R"({"ms":0})"),
        s.request("GET", "/", ""),
        s.request("GET", "/", "") + s.request("GET", "/", ""),
    };
    constexpr int kClients = 24;
    constexpr int kEach = 500;
    const auto end = Clock::now() + 3s;
    std::atomic<int> begun{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach && Clock::now() < end; ++i) {
                RawClient client(s.port);
                if (!client.connected() || !client.send(requests[(c + i) % std::size(requests)])) continue;
                if (!client.read_until({}, 10s, 1).empty()) ++begun;
                // Closed as it goes out of scope, half-closed first, or reset.
                const int how = (c / 4 + i) % 3;
                if (how == 1) client.half_close();
                if (how == 2) client.reset();
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_GT(begun.load(), kClients);
    RawClient after(s.port);
    after.send(s.request("POST", "/echo", kBearer, "[2]"));
    EXPECT_EQ(after.answer(30s).body, "[2]");
}

TEST(LoopbackServer, BoundsTheEventStreams) {
    LoopbackLimits limits = Served::test_limits();
    limits.stream_queue_bytes = 64 * 1024;
    Served s(limits);
    const std::string open = s.request("GET", "/events", kBearer);
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<RawClient>(s.port, 4096));
        streams.back()->send(open);
        EXPECT_NE(streams.back()->read_until(": connected", 30s).find(": connected"), std::string::npos);
    }
    EXPECT_EQ(s.server->open_streams(), 8u);

    RawClient ninth(s.port);
    ninth.send(open);
    EXPECT_EQ(ninth.answer().status, 503);
    // The open streams leave workers for the other routes.
    RawClient call(s.port);
    call.send(s.request("POST", "/echo", kBearer, "[1]"));
    EXPECT_EQ(call.answer().body, "[1]");

    // Events reach a reading stream.
    s.server->broadcast(R"({"event":"e","payload":1})");
    const std::string event = "data: {\"event\":\"e\",\"payload\":1}\n\n";
    EXPECT_NE(streams[0]->read_until(event, 30s).find(event), std::string::npos);

    // Nobody reads: each stream's queue fills by bytes and the stream closes.
    const std::string big(16 * 1024, 'x');
    int sent = 0;
    for (; sent < 2000 && s.server->open_streams() > 0; ++sent) {
        s.server->broadcast(big);
        if (sent % 16 == 15) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(s.server->open_streams(), 0u) << sent << " events sent";
    EXPECT_LT(sent, 2000);

    // A place is free again.
    RawClient again(s.port);
    again.send(open);
    EXPECT_NE(again.read_until(": connected", 30s).find(": connected"), std::string::npos);
    streams.clear();
    // A client that goes away frees its place without waiting for the next
    // ping, a minute away.
    std::vector<std::unique_ptr<RawClient>> full;
    for (int i = 0; i < 7; ++i) {
        full.push_back(std::make_unique<RawClient>(s.port));
        full.back()->send(open);
        EXPECT_NE(full.back()->read_until(": connected", 30s).find(": connected"), std::string::npos);
    }
    EXPECT_EQ(s.server->open_streams(), 8u);
    full.pop_back();
    EXPECT_TRUE(test::wait_until([&] { return s.server->open_streams() == 7; }, 30s));
    RawClient reloaded(s.port);
    reloaded.send(open);
    EXPECT_NE(reloaded.read_until(": connected", 30s).find(": connected"), std::string::npos);
}

TEST(LoopbackServer, StopsWithStreamsAndKeptConnectionsOpen) {
    auto s = std::make_unique<Served>();
    RawClient stream(s->port);
    stream.send(s->request("GET", "/events", kBearer));
    ASSERT_NE(stream.read_until(": connected", 30s).find(": connected"), std::string::npos);
    RawClient kept(s->port);
    kept.send(s->request("POST", "/echo", kBearer, "{}"));
    EXPECT_EQ(kept.answer().status, 200);
    // Waiting for the keep-alive or the next ping would take a minute.
    auto start = Clock::now();
    s.reset();
    EXPECT_LT(Clock::now() - start, 20s);
}

TEST(LoopbackServer, RefusesOptionsItCannotHonour) {
    LoopbackOptions no_token;
    EXPECT_FALSE(LoopbackServer::bind(no_token).has_value());
    LoopbackOptions few_workers;
    few_workers.token = kToken;
    few_workers.limits.workers = few_workers.limits.max_event_streams;
    EXPECT_FALSE(LoopbackServer::bind(few_workers).has_value());
}

// A listen refused says why; a port the server picks itself lies outside
// the kernel's ephemeral range, and one taken meanwhile gives way to the next.
TEST(LoopbackServer, ListensOutsideTheEphemeralRangeAndSaysWhyAListenFails) {
    const auto taken = LoopbackServer::bind({.port = 0, .token = kToken});
    ASSERT_TRUE(taken) << taken.error();
    const int used = (*taken)->port();
    const auto refused = LoopbackServer::bind({.port = used, .token = kToken});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "écoute impossible sur 127.0.0.1:" + std::to_string(used) +
                                   " : le port est déjà utilisé par un autre programme");

    const auto range = ephemeral_port_range();
    const auto own = LoopbackServer::bind({.port = 0, .outside_ephemeral_range = true, .token = kToken});
    ASSERT_TRUE(own) << own.error();
    EXPECT_TRUE((*own)->port() > range.second || (*own)->port() < range.first) << (*own)->port();

    const auto next = ports_outside(range, 7, 2);
    ASSERT_EQ(next.size(), 2u);
    struct NoRoutes : LoopbackRoutes {
        std::optional<HttpAnswer> admit(const HttpRequest&) const override { return HttpAnswer::text(404, ""); }
        HttpAnswer get(const HttpRequest&) override { return HttpAnswer::text(404, ""); }
        void post(const HttpRequest&, std::string, AnswerSink answer) override { answer(HttpAnswer::text(404, "")); }
    } routes;
    const std::vector<int> ports{used, (*own)->port(), next[0], next[1]};
    const auto first_free = LoopbackTransport::bind_first_free(ports, LoopbackLimits{}, routes);
    ASSERT_TRUE(first_free) << first_free.error();
    EXPECT_TRUE((*first_free)->port() == next[0] || (*first_free)->port() == next[1]) << (*first_free)->port();

    // Short of descriptors, before its socket or for it.
    for (int free : {0, 1}) {
        SCOPED_TRACE(free);
        std::expected<std::unique_ptr<LoopbackServer>, std::string> starved = std::unexpected("");
        {
            test::FewDescriptorsLeft few(free);
            ASSERT_TRUE(few.taken());
            starved = LoopbackServer::bind({.port = 0, .token = kToken});
        }
        ASSERT_FALSE(starved);
        EXPECT_EQ(starved.error(), "écoute impossible sur 127.0.0.1:0 : trop de fichiers ouverts");
    }
}

TEST(LoopbackServer, PortsOutsideARangeAreShuffledAboveItElseBelowIt) {
    const struct {
        std::pair<int, int> range;
        int from, to;
        std::size_t count;
    } cases[] = {
        {{32768, 60999}, 61000, 65535, 64},
        {{30000, 65535}, 1024, 29999, 64},
        {{60000, 65530}, 65531, 65535, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.first);
        const auto ports = ports_outside(c.range, 1, 64);
        EXPECT_EQ(ports.size(), c.count);
        EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
        for (int port : ports) {
            EXPECT_GE(port, c.from);
            EXPECT_LE(port, c.to);
        }
    }
    EXPECT_NE(ports_outside({32768, 60999}, 1, 8), ports_outside({32768, 60999}, 2, 8));
}

TEST(LoopbackServer, FramingPolicy) {
    EXPECT_EQ(framing_policy(std::nullopt), "frame-ancestors 'none'");
    EXPECT_EQ(framing_policy(std::string("  ")), "frame-ancestors 'none'");
    EXPECT_EQ(framing_policy(std::string("default-src 'self'")), "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(framing_policy(std::string("default-src 'self';")), "default-src 'self'; frame-ancestors 'none'");
    EXPECT_TRUE(equal_constant_time("abc", "abc"));
    EXPECT_FALSE(equal_constant_time("abc", "abd"));
    EXPECT_FALSE(equal_constant_time("abc", "abcd"));
}

}  // namespace
}  // namespace korvanta::shell
