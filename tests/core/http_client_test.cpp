/*
 * Runs the HTTP client against servers on the loopback and checks its results, callbacks, limits,
 * redirects, proxy choice and error reports. One httplib server, started once for the suite,
 * offers routes that echo, redirect, stall or stream on demand; RawPeer stands in where an
 * exchange must break off at a chosen point. Handlers run on server threads and meet the tests
 * through a mutex and a condition variable shared by the fixture. The suite's end must release the
 * stalled handlers before it stops the server. Tests that ask the resolver for outside names first
 * move to a private network namespace.
 */
#include "core/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/curl_transfer.hpp"
#include "core/process_runner.hpp"
#include "doubles/raw_peer.hpp"
#include "support/french_text.hpp"
#include "support/private_netns.hpp"

namespace {

using namespace std::chrono_literals;
using korvanta::core::http_request;
using korvanta::core::HttpErrorKind;
using korvanta::core::HttpFault;
using korvanta::core::HttpRequest;
using korvanta::test::expect_french_text;

// 10000 bytes cycling through the alphabet, so a position shows in the letters: byte 4000 is 'w'
// (4000 % 26 = 22). A resume that starts a few bytes off therefore differs in content as well as
// in length.
std::string file_content() {
    std::string s;
    for (int i = 0; i < 10000; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

// A loopback server on its own thread for the whole suite.
class LoopbackServer {
public:
    // The server is only referenced, so it must outlive this object, and its routes must be
    // registered before the thread starts to serve them.
    explicit LoopbackServer(httplib::Server& server) : server_(server) {
        // Each answer whole at once: no wait on the client's delayed ACK.
        server_.set_tcp_nodelay(true);
        // Binding before the thread starts means port_ is known, and no longer changes, by the
        // time url() is used.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() in httplib acts only on a running server, so the constructor waits for the
        // listener; a destructor that came too early would otherwise have nothing to stop and
        // would hang in join().
        const auto ceiling = std::chrono::steady_clock::now() + 60s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < ceiling) std::this_thread::sleep_for(10ms);
    }
    ~LoopbackServer() {
        // stop() makes listen_after_bind() return, which ends the thread; joining first would wait
        // for ever.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};

// Sets only the method and the address; the tests then change just the fields they are about and
// leave the rest at their defaults.
HttpRequest request(std::string url, std::string method = "GET") {
    HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    return req;
}

using korvanta::testing::closed_port;
using korvanta::testing::RawPeer;

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Created on the heap and freed in TearDownTestSuite, so that server and routes live
        // exactly as long as the suite.
        routes_ = new httplib::Server;
        auto& s = *routes_;
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "Oui");
            res.set_content("bonjour", "text/plain");
        });
        // Request headers come back as X-Seen-* response headers, which lets a test read what the
        // client really put on the wire.
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Seen-UA", req.get_header_value("User-Agent"));
            res.set_header("X-Seen-Encoding", req.get_header_value("Accept-Encoding"));
            res.set_content(req.body, req.get_header_value("Content-Type"));
        });
        // The answer is method, Authorization and body joined by single spaces. Missing parts
        // leave their spaces behind, so a GET with neither gives "GET" followed by two spaces.
        auto method = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("Authorization") + " " + req.body, "text/plain");
        };
        s.Get("/method", method);
        s.Post("/method", method);
        s.Delete("/method", method);
        // Answers when the suite ends.
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            hold();
            res.set_content("late", "text/plain");
        });
        // /sized?n=N[&chunked=1]: N bytes, declared or chunked without a length.
        s.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
            auto n = std::stoul(req.get_param_value("n"));
            if (req.has_param("hold")) {  // declares n bytes, sends them late
                // The declared length goes out with the headers before the provider is asked for
                // bytes, so the client can see n while the body is still held back.
                res.set_content_provider(n, "text/plain", [n](size_t offset, size_t, httplib::DataSink& sink) {
                    hold();
                    std::string rest(n - offset, 'x');
                    return sink.write(rest.data(), rest.size());
                });
                return;
            }
            if (req.get_param_value("chunked") != "1") {
                res.set_content(std::string(n, 'x'), "text/plain");
                return;
            }
            // No length is declared here, so the client can apply its cap only by counting. For
            // n=1000 the writes are 300, 300, 300 and 100 bytes; a false return ends the stream
            // once the client has gone.
            res.set_chunked_content_provider("text/plain", [n](size_t, httplib::DataSink& sink) {
                std::string part(300, 'x');
                for (size_t sent = 0; sent < n; sent += part.size())
                    if (!sink.write(part.data(), std::min(part.size(), n - sent))) return false;
                sink.done();
                return true;
            });
        });
        // /hop?n=K&to=PATH&code=C: K redirects, then to PATH.
        auto hop = [](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.get_param_value("n"));
            std::string to = req.has_param("to") ? req.get_param_value("to") : "/hello";
            int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
            res.set_redirect(n <= 1 ? to : "/hop?n=" + std::to_string(n - 1) + "&to=" + to, code);
        };
        s.Get("/hop", hop);
        s.Post("/hop", hop);
        // Lines that wait for the client to have read the one before.
        s.Get("/ndjson", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink& sink) {
                const std::string parts[] = {"{\"n\":1}\n", "{\"n\":2}\r\n", "\n", "{\"n\":3}"};
                // Part number i goes out only once the client has reported i lines: the first at
                // once, the second after one line, the last after three.
                int expected = 0;
                for (const auto& part : parts) {
                    std::unique_lock lock(mutex_);
                    // A client that gathers lines instead of handing them over lets this wait run
                    // out; the extra "late" line then breaks the comparison in the test.
                    if (!seen_cv_.wait_for(lock, 30s, [&] { return lines_seen_ >= expected; })) {
                        sink.write("late\n", 5);
                    }
                    // Released before writing, because the client's on_line takes the same mutex
                    // in line_seen().
                    lock.unlock();
                    sink.write(part.data(), part.size());
                    ++expected;
                }
                sink.done();
                return true;
            });
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink& sink) {
                // Ends by itself after about ten seconds (500 lines, 20 ms apart), or sooner when
                // a write fails because the client has hung up.
                for (int i = 0; i < 500; ++i) {
                    if (!sink.write("{\"status\":\"pulling\"}\n", 21)) return false;
                    std::this_thread::sleep_for(20ms);
                }
                sink.done();
                return true;
            });
        });
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(file_content(), "application/octet-stream");
        });
        // Started last, once the routes are complete, since httplib reads its route tables without
        // a lock while serving.
        server_ = new LoopbackServer(s);
    }
    static void TearDownTestSuite() {
        {
            // The flag goes up before the server is destroyed: the destructor joins the server
            // thread, which waits for running handlers, and one still in hold() would keep it
            // there until its ceiling.
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        seen_cv_.notify_all();
        // The LoopbackServer calls stop() on the routes it refers to, so it has to go before them.
        delete server_;
        delete routes_;
    }

    // Until the suite ends (a ceiling of two minutes).
    static void hold() {
        // The wait gives the mutex back while it sleeps, so a held handler does not block
        // line_seen() or the end of the suite.
        std::unique_lock lock(mutex_);
        seen_cv_.wait_for(lock, 120s, [] { return ending_; });
    }

    static void line_seen() {
        std::lock_guard lock(mutex_);
        ++lines_seen_;
        // Held handlers and the line stream sleep on the same condition variable with different
        // predicates; notify_one could wake the wrong one and leave the stream waiting.
        seen_cv_.notify_all();
    }

    static std::string url(const std::string& path) { return server_->url(path); }

    static inline httplib::Server* routes_ = nullptr;
    static inline LoopbackServer* server_ = nullptr;
    // Guards lines_seen_ and ending_, which server threads read and the test thread writes.
    static inline std::mutex mutex_;
    static inline std::condition_variable seen_cv_;
    static inline int lines_seen_ = 0;
    static inline bool ending_ = false;
};

TEST_F(HttpClientTest, GetGivesStatusHeadersAndBody) {
    auto r = korvanta::core::http_get(url("/hello"));
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "bonjour");
    // The server sent "X-Test"; finding it as "x-test" shows that the case of header names does
    // not matter.
    EXPECT_EQ(r->header("x-test"), "Oui");
    EXPECT_EQ(r->header("content-type"), "text/plain");
    EXPECT_EQ(r->content_length, 7u);
    EXPECT_EQ(r->effective_url, url("/hello"));
}

TEST_F(HttpClientTest, PostJsonIsEchoedWithOurUserAgentAndIdentityEncoding) {
    const std::string body = R"({"model":"llama3","stream":false})";
    auto r = korvanta::core::http_post_json(url("/echo"), body);
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, body);
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("x-seen-ua"), "KorvantaVovazHelmora/0.2.1");
    EXPECT_EQ(r->header("x-seen-encoding"), "identity");

    // A method set by name must still carry its body. No Authorization is sent, hence the two
    // spaces after DELETE in the expected answer.
    HttpRequest req = request(url("/method"));
    req.method = "DELETE";
    req.body = R"({"model":"x"})";
    auto d = http_request(req);
    ASSERT_TRUE(d.has_value()) << d.error().detail;
    EXPECT_EQ(d->body, R"(DELETE  {"model":"x"})");
}

TEST_F(HttpClientTest, TotalTimeOutBeforeHeadersHasNoStatus) {
    HttpRequest req = request(url("/slow"));
    // The route holds its answer, so this limit is what ends the request: the connection is made,
    // but no status line arrives, which leaves status at 0 with connected true.
    req.total_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto r = http_request(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::timeout);
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().connected);
    EXPECT_EQ(korvanta::core::describe(r.error()), "délai dépassé");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // the answer never comes
}

TEST_F(HttpClientTest, TransportFailuresAreToldApart) {
    struct Case {
        std::string url;
        HttpErrorKind kind;
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    // The https case reaches a port where a plain HTTP server listens, so the handshake fails;
    // connected is still expected to be false, so an open TCP connection alone does not count. The
    // ftp and file addresses must be turned down for their scheme, and the last entry is no
    // address at all.
    const Case cases[] = {
        {closed, HttpErrorKind::connect},
        {"https://127.0.0.1:" + std::to_string(server_->port()) + "/hello", HttpErrorKind::tls},
        {"ftp://127.0.0.1/file", HttpErrorKind::invalid_url},
        {"file:///etc/passwd", HttpErrorKind::invalid_url},
        {"pas une adresse", HttpErrorKind::invalid_url},
    };
    for (const auto& c : cases) {
        HttpRequest req = request(c.url);
        req.total_timeout = 60s;
        auto r = http_request(req);
        ASSERT_FALSE(r.has_value()) << c.url;
        EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << r.error().detail;
        EXPECT_EQ(r.error().status, 0) << c.url;
        EXPECT_FALSE(r.error().connected) << c.url;
    }
}

TEST_F(HttpClientTest, SizeCapByDeclaredLengthAndByStreamedBytes) {
    // With lines set, the body goes to on_line and is not kept, so the same cap is checked on both
    // ways of receiving.
    struct Case {
        std::string path;
        bool lines;
        bool ok;
    };
    const Case cases[] = {
        {"/sized?n=1000", false, true},           {"/sized?n=1001&hold=1", false, false},  // refused before any byte
        {"/sized?n=1000&chunked=1", false, true}, {"/sized?n=1001&chunked=1", false, false},
        {"/sized?n=1001&chunked=1", true, false},  // cap also bounds streamed lines
        {"/sized?n=1000&chunked=1", true, true},
    };
    for (const auto& c : cases) {
        // The held body never comes: only a refusal at the headers ends in time.
        HttpRequest req = request(url(c.path));
        req.max_response_bytes = 1000;
        // Shorter than the 120 seconds a held body may wait, so a client that missed the declared
        // length would report a timeout and not too_large.
        req.total_timeout = 60s;
        std::size_t line_bytes = 0;
        // The body holds no newline, so it arrives as one unterminated line; its 1000 bytes are
        // counted here because r->body stays empty.
        if (c.lines) {
            req.keep_body = false;
            req.on_line = [&](std::string_view line) {
                line_bytes += line.size();
                return true;
            };
        }
        auto r = http_request(req);
        ASSERT_EQ(r.has_value(), c.ok) << c.path << " lines=" << c.lines;
        if (c.ok) {
            EXPECT_EQ(c.lines ? line_bytes : r->body.size(), 1000u) << c.path;
            EXPECT_EQ(r->body.empty(), c.lines);
        } else {
            EXPECT_EQ(r.error().kind, HttpErrorKind::too_large) << c.path;
            // The refusal comes after the status line, so the error keeps the 200.
            EXPECT_EQ(r.error().status, 200);
        }
    }

    // The total of 600 bytes is under the default cap that the request keeps; the single line of
    // 600 bytes passes the line limit of 599 by one.
    HttpRequest long_line = request(url("/sized?n=600&chunked=1"));
    long_line.max_line_bytes = 599;
    long_line.on_line = [](std::string_view) { return true; };
    auto r = http_request(long_line);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::too_large);
}

TEST_F(HttpClientTest, RedirectsReturnedAsIsUnlessFollowed) {
    struct Case {
        std::string method;
        std::string path;
        bool follow;
        int max;
        bool policy_allows;
        long status;
        std::string body_prefix;
    };
    // A limit reached or a policy that refuses is not an error: the 302 itself is returned with
    // its Location. With n=4 and a maximum of 4 the target is reached, with n=5 it is not. A 303
    // turns the POST into a GET, while 307 repeats method and body, and "tok" in that answer shows
    // that Authorization stays on the same origin.
    const Case cases[] = {
        {"GET", "/hop?n=1", false, 5, true, 302, ""},
        {"GET", "/hop?n=1", true, 5, true, 200, "bonjour"},
        {"GET", "/hop?n=4", true, 4, true, 200, "bonjour"},
        {"GET", "/hop?n=5", true, 4, true, 302, ""},  // the fifth is handed back
        {"GET", "/hop?n=1", true, 5, false, 302, ""},
        {"POST", "/hop?n=1&to=/method&code=303", true, 5, true, 200, "GET "},
        {"POST", "/hop?n=1&to=/method&code=307", true, 5, true, 200, "POST tok body"},
    };
    for (const auto& c : cases) {
        HttpRequest req = request(url(c.path), c.method);
        req.headers = {{"Authorization", "tok"}};
        if (c.method == "POST") req.body = "body";
        req.follow_redirects = c.follow;
        req.max_redirects = c.max;
        std::vector<std::size_t> seen_lists;
        // The second argument lists the addresses already requested, the first one included, so
        // its size on successive calls is 1, 2, 3 and so on.
        req.allow_redirect = [&](std::string_view next, const std::vector<std::string>& requested) {
            seen_lists.push_back(requested.size());
            EXPECT_TRUE(next.starts_with("http://127.0.0.1:"));
            return c.policy_allows;
        };
        auto r = http_request(req);
        ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().detail;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_TRUE(r->body.starts_with(c.body_prefix)) << c.path << ": " << r->body;
        if (c.status == 302) {
            EXPECT_TRUE(r->header("location").has_value()) << c.path;
        }
        for (std::size_t i = 0; i < seen_lists.size(); ++i) EXPECT_EQ(seen_lists[i], i + 1);
    }

    // Leaving the origin (127.0.0.1 to localhost) drops the credentials.
    std::string port = std::to_string(server_->port());
    // Same server and same port under another host name, so the name alone makes it a different
    // origin.
    HttpRequest away = request(url("/hop?n=1&to=http://localhost:" + port + "/method"));
    away.headers = {{"Authorization", "tok"}};
    away.follow_redirects = true;
    auto r = http_request(away);
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    // Both the Authorization and the body places are empty, which leaves only the two spaces.
    EXPECT_EQ(r->body, "GET  ");
    EXPECT_EQ(r->effective_url, "http://localhost:" + port + "/method");

    // A bearer token set through libcurl's credential option goes on the
    // same origin and is dropped the same way when the redirect leaves it.
    HttpRequest bearer = request(url("/hop?n=1&to=/method"));
    bearer.bearer_token = "tok";
    bearer.follow_redirects = true;
    auto kept = http_request(bearer);
    ASSERT_TRUE(kept.has_value()) << kept.error().detail;
    EXPECT_EQ(kept->body, "GET Bearer tok ");
    bearer.url = url("/hop?n=1&to=http://localhost:" + port + "/method");
    auto dropped = http_request(bearer);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().detail;
    EXPECT_EQ(dropped->body, "GET  ");
}

TEST_F(HttpClientTest, LinesArriveOneByOneAsTheyStream) {
    {
        // The count is shared with the server threads and must be back at zero before the request,
        // or parts would go out before their turn.
        std::lock_guard lock(mutex_);
        lines_seen_ = 0;
    }
    std::vector<std::string> lines;
    HttpRequest req = request(url("/ndjson"));
    req.keep_body = false;
    req.on_line = [&](std::string_view line) {
        lines.emplace_back(line);
        line_seen();
        return true;
    };
    auto r = http_request(req);
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    // Line ends are stripped whether "\n" or "\r\n", an empty line is still delivered, and the
    // last line comes through although no newline ends it.
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "", "{\"n\":3}"}));
    EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpClientTest, CallbacksAbortTheTransfer) {
    int lines = 0;
    HttpRequest by_line = request(url("/endless"));
    // Longer than the stream's own ten seconds, so an abort that was ignored would show up as a
    // success and not as a timeout.
    by_line.total_timeout = 20s;
    by_line.on_line = [&](std::string_view) { return ++lines < 3; };
    auto r = http_request(by_line);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::aborted);
    EXPECT_EQ(r.error().status, 200);
    // The third call returns false and must be the last one, even if further lines were already
    // received.
    EXPECT_EQ(lines, 3);

    std::atomic<bool> cancel{false};
    HttpRequest by_flag = request(url("/endless"));
    by_flag.total_timeout = 20s;
    // This callback keeps returning true, so only is_cancelled can end the transfer.
    by_flag.on_line = [&](std::string_view) {
        cancel = true;
        return true;
    };
    by_flag.is_cancelled = [&] { return cancel.load(); };
    r = http_request(by_flag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::aborted);

    HttpRequest by_headers = request(url("/endless"));
    // Returning false on the 200 stops the transfer at the headers, with no line or data callback
    // set.
    by_headers.on_headers = [](const korvanta::core::HttpResponse& head) { return head.status != 200; };
    r = http_request(by_headers);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::aborted);
}

TEST_F(HttpClientTest, DownloadSinkResumesFromOffsetWithoutCap) {
    const std::string content = file_content();
    struct Case {
        std::optional<std::uint64_t> from;
        long status;
    };
    // Without an offset the whole file comes with 200; from 4000 the server answers 206 with the
    // remaining 6000 bytes.
    for (const auto& c : {Case{std::nullopt, 200}, Case{4000, 206}}) {
        std::string received;
        std::optional<long> status_at_headers;
        std::string content_range;
        HttpRequest req = request(url("/file"));
        // Far below both bodies: the transfers succeed only because data handed to on_data is not
        // held to this cap.
        req.max_response_bytes = 100;
        req.range_from = c.from;
        req.on_headers = [&](const korvanta::core::HttpResponse& head) {
            status_at_headers = head.status;
            content_range = std::string(head.header("content-range").value_or(""));
            return true;
        };
        req.on_data = [&](std::string_view chunk) {
            // The status must be known before the first chunk, since a receiver has to tell a 206
            // to append from a 200 that starts over.
            EXPECT_TRUE(status_at_headers.has_value());
            received.append(chunk);
            return true;
        };
        auto r = http_request(req);
        ASSERT_TRUE(r.has_value()) << r.error().detail;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(status_at_headers, c.status);
        EXPECT_TRUE(r->body.empty());
        EXPECT_EQ(received, content.substr(c.from.value_or(0)));
        EXPECT_EQ(content_range, c.from ? "bytes 4000-9999/10000" : "");
    }
}

TEST_F(HttpClientTest, EnvironmentProxyExceptLoopbackAndWhenRefused) {
    // The names that are not proxied go to the resolver: asked only where
    // nothing leaves the machine.
    if (!korvanta::test::in_private_netns()) return korvanta::test::rerun_in_private_netns();
    httplib::Server proxy_routes;
    std::atomic<int> proxied{0};
    // Matches whatever target is asked for, and the counter tells a request that came through the
    // proxy from one that went direct.
    proxy_routes.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++proxied;
        res.set_content("par le mandataire", "text/plain");
    });
    LoopbackServer proxy(proxy_routes);
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    struct Case {
        std::string url;
        bool use_proxy;
        const char* no_proxy;
        bool via_proxy;
    };
    const std::string port = std::to_string(server_->port());
    // The loopback address and localhost go direct even when no_proxy is unset or names another
    // host. The other name uses the proxy unless the request declines it or no_proxy lists it.
    const Case cases[] = {
        {"http://korvanta.example/ping", true, nullptr, true},
        {"http://korvanta.example/ping", false, nullptr, false},
        {"http://korvanta.example/ping", true, "korvanta.example", false},
        {url("/hello"), true, nullptr, false},
        {"http://localhost:" + port + "/hello", true, "other.example", false},
    };
    for (const auto& c : cases) {
        if (c.no_proxy) ::setenv("no_proxy", c.no_proxy, 1);
        else ::unsetenv("no_proxy");
        // The counter runs on across the cases, so the difference is what belongs to this one.
        int before = proxied;
        HttpRequest req = request(c.url);
        req.use_proxy = c.use_proxy;
        // Seconds for a name that does not resolve; generous for the answers.
        const bool answered = c.via_proxy || c.url.find("/hello") != std::string::npos;
        req.connect_timeout = answered ? 30s : 2s;
        req.total_timeout = answered ? 60s : 4s;
        auto r = http_request(req);
        EXPECT_EQ(proxied - before, c.via_proxy ? 1 : 0) << c.url;
        if (c.via_proxy) {
            EXPECT_TRUE(r.has_value() && r->body == "par le mandataire") << c.url;
        } else if (c.url.find("/hello") != std::string::npos) {
            EXPECT_TRUE(r.has_value() && r->body == "bonjour") << c.url;
        } else {
            // Sent direct, the example name cannot be resolved inside the namespace, so a failure
            // here confirms that the proxy was not used.
            EXPECT_FALSE(r.has_value()) << c.url;
        }
    }
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
}

// Every libcurl result is told in French, never in libcurl's words, and
// the transport failures keep their kinds.
TEST(HttpFaults, LibcurlResultsAreToldInFrench) {
    struct Case {
        CURLcode code;
        HttpFault fault;
        HttpErrorKind kind;
    };
    // A proxy whose name does not resolve counts as refused, not as name_not_found. A lost
    // connection, a short body and an empty reply share the interrupted fault and fall under the
    // kind other.
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, HttpFault::name_not_found, HttpErrorKind::connect},
        {CURLE_COULDNT_RESOLVE_PROXY, HttpFault::refused, HttpErrorKind::connect},
        {CURLE_COULDNT_CONNECT, HttpFault::refused, HttpErrorKind::connect},
        {CURLE_OPERATION_TIMEDOUT, HttpFault::timed_out, HttpErrorKind::timeout},
        {CURLE_PEER_FAILED_VERIFICATION, HttpFault::tls, HttpErrorKind::tls},
        {CURLE_SSL_CONNECT_ERROR, HttpFault::tls, HttpErrorKind::tls},
        {CURLE_RECV_ERROR, HttpFault::interrupted, HttpErrorKind::other},
        {CURLE_PARTIAL_FILE, HttpFault::interrupted, HttpErrorKind::other},
        {CURLE_GOT_NOTHING, HttpFault::interrupted, HttpErrorKind::other},
        {CURLE_FILESIZE_EXCEEDED, HttpFault::too_large, HttpErrorKind::too_large},
        {CURLE_ABORTED_BY_CALLBACK, HttpFault::stopped, HttpErrorKind::aborted},
        {CURLE_UNSUPPORTED_PROTOCOL, HttpFault::invalid_address, HttpErrorKind::invalid_url},
        {CURLE_OUT_OF_MEMORY, HttpFault::other, HttpErrorKind::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvanta::core::curl_http_fault(c.code), c.fault) << c.code;
        EXPECT_EQ(korvanta::core::http_error_kind(c.fault), c.kind) << c.code;
    }
    // Starts at 1 because 0 is success. Codes that the table leaves out are covered too: whatever
    // fault they map to, its sentence must not contain libcurl's own message.
    for (int code = 1; code < CURL_LAST; ++code) {
        const auto error = korvanta::core::http_error(
            "korvanta.example", korvanta::core::curl_http_fault(static_cast<CURLcode>(code)), 0, false);
        const std::string libcurl = curl_easy_strerror(static_cast<CURLcode>(code));
        EXPECT_EQ(error.detail.find(libcurl), std::string::npos) << code << ": " << error.detail;
        expect_french_text(error.detail, libcurl);
    }
}

// Faults of real exchanges on the loopback: each answer is the fault's
// French sentence naming the host, and its kind.
TEST_F(HttpClientTest, RealFaultsAreToldInFrenchNamingTheHost) {
    using End = RawPeer::End;
    struct Case {
        const char* name;
        std::optional<RawPeer::End> peer;  // else the suite's server, or no one at `path`'s port
        std::string reply;
        std::string path;
        HttpFault fault;
        long status;
        bool connected;
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    // Faults that strike before a status line arrives keep status 0, the later ones keep 200. The
    // cut replies promise 100 bytes and deliver 9 ("é" takes two in UTF-8), so the missing rest is
    // what marks them as interrupted.
    const Case cases[] = {
        {"refused port", std::nullopt, "", closed, HttpFault::refused, 0, false},
        {"no answer", End::hold, "", "/", HttpFault::timed_out, 0, true},
        {"over the cap", std::nullopt, "", url("/sized?n=1001&chunked=1"), HttpFault::too_large, 200, true},
        {"cut mid-answer", End::close, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nle début", "/",
         HttpFault::interrupted, 200, true},
        {"reset mid-answer", End::reset, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nle début", "/",
         HttpFault::interrupted, 200, true},
        {"nothing but a close", End::close, "", "/", HttpFault::interrupted, 0, true},
        {"TLS to a plain server", std::nullopt, "", "https://127.0.0.1:" + std::to_string(server_->port()) + "/hello",
         HttpFault::tls, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch so that the peer stays alive through the request and the
        // checks.
        std::optional<RawPeer> peer;
        std::string address = c.path;
        if (c.peer) {
            peer.emplace(c.reply, *c.peer);
            ASSERT_NE(peer->port(), 0);
            // With a peer, path is only the part after the port; without one it is already a
            // complete address.
            address = "http://127.0.0.1:" + std::to_string(peer->port()) + c.path;
        }
        HttpRequest req = request(address);
        req.max_response_bytes = 1000;
        // Only the silent peer is meant to run out of time; the long limit keeps a slow machine
        // from turning the other faults into timeouts.
        req.total_timeout = c.fault == HttpFault::timed_out ? 300ms : 60s;
        auto r = http_request(req);
        ASSERT_FALSE(r.has_value());
        const korvanta::core::HttpError& error = r.error();
        EXPECT_EQ(error.fault, c.fault) << error.detail;
        EXPECT_EQ(error.kind, korvanta::core::http_error_kind(c.fault));
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.connected, c.connected);
        // The sentence names the host alone, without port or path, although the request carried
        // both.
        EXPECT_EQ(error.detail, korvanta::core::http_fault_text("127.0.0.1", c.fault));
        expect_french_text(error.detail, c.name);
    }
}

// A name under .invalid never resolves: asked inside a private network
// namespace with only the loopback, so the question leaves no machine.
TEST(HttpClientNameFault, InPrivateNetworkNamespace) {
    if (!korvanta::test::in_private_netns()) return korvanta::test::rerun_in_private_netns();
    HttpRequest req = request("http://kvh-absent.invalid/api");
    // With a proxy set in the environment the name would be left to the proxy, and the fault would
    // no longer be that of the host.
    req.use_proxy = false;
    req.connect_timeout = 20s;
    auto r = http_request(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().fault, HttpFault::name_not_found) << r.error().detail;
    EXPECT_EQ(r.error().kind, HttpErrorKind::connect);
    EXPECT_FALSE(r.error().connected);
    EXPECT_EQ(r.error().detail, "« kvh-absent.invalid » est introuvable : son nom ne donne aucune adresse");
    expect_french_text(r.error().detail, "name");
}

}  // namespace
