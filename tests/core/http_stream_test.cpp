/*
 * Runs http_stream_request against a loopback server to check how a streamed answer is cut into
 * lines, how size caps and a refused status end it, and how a failed connection or a raised stop
 * is reported. ChunkServer sends each route's chunks from its own threads while the test thread
 * blocks in the request and collects lines through a callback. The server's request count lets the
 * stop be raised only once a request has arrived.
 */
#include "core/http_stream.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using korvanta::core::http_stream_request;
using korvanta::core::HttpErrorKind;
using korvanta::core::HttpStreamRequest;

// A loopback server whose routes answer in chunks, each after a delay that
// ends early when the server stops.
class ChunkServer {
public:
    struct Route {
        int status = 200;
        std::vector<std::string> chunks;
        // Waited before each chunk, not once per answer.
        std::chrono::milliseconds delay{0};
    };
    explicit ChunkServer(std::map<std::string, Route> routes) : routes_(std::move(routes)) {
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            const auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            // Counted before the first wait, so a test can see that a request is in while its
            // answer still stalls; unknown paths are not counted.
            ++requests_;
            res.status = it->second.status;
            // Called repeatedly until the answer ends, so each request keeps its own copy of the
            // route and its own chunk index.
            res.set_chunked_content_provider("text/plain", [this, route = it->second, next = std::size_t{0}](
                                                               std::size_t, httplib::DataSink& sink) mutable {
                if (next == route.chunks.size()) {
                    sink.done();
                    return true;
                }
                std::unique_lock lock(mutex_);
                // True means the server is stopping, and returning false breaks the answer off
                // without done(). With no delay the wait times out at once.
                if (wake_.wait_for(lock, route.delay, [this] { return stopping_; })) return false;
                const std::string& chunk = route.chunks[next++];
                return sink.write(chunk.data(), chunk.size());
            });
        };
        server_.Get(".*", serve);
        server_.Post(".*", serve);
        // Each answer whole at once: no wait on the client's delayed ACK.
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(5ms);
    }
    // The flag goes up under the mutex so that no provider misses the wake between its check and
    // its wait. Stopping and joining come last: a provider still asleep would hold up the join for
    // the rest of its delay.
    ~ChunkServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_.load(); }

private:
    std::map<std::string, Route> routes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int> requests_{0};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Lines, caps and statuses of a streamed answer.
TEST(HttpStream, LinesCapsAndStatus) {
    ChunkServer server({{"/lines", {200, {"one\r\n\ntw", "o\nthree"}}},
                        {"/big", {200, {std::string(3000, 'x'), std::string(2000, 'x')}}},
                        {"/long", {200, {std::string(10, 'a'), std::string(10, 'b') + "\n"}}},
                        {"/missing", {404, {"{}"}}}});
    struct Case {
        const char* name;
        std::string method, path;
        std::uint64_t max_body;
        std::size_t max_line;
        std::vector<std::string> lines;
        std::optional<HttpErrorKind> error;
        long status;
    };
    // The line in /long has 10 + 10 = 20 bytes without its line feed, so a cap of 20 passes and 19
    // fails. /big sends 3000 + 2000 = 5000 bytes and passes 4096 only with its second chunk; its
    // large line cap keeps the line rule out of that case. A body cap of 0 lets the 15 bytes of
    // /lines through, so 0 means no cap.
    const std::vector<Case> cases = {
        {"lines, a carriage return kept, the last without a line feed",
         "POST",
         "/lines",
         0,
         100,
         {"one\r", "", "two", "three"},
         std::nullopt,
         200},
        {"line at its cap", "GET", "/long", 0, 20, {std::string(10, 'a') + std::string(10, 'b')}, std::nullopt, 200},
        {"line past its cap", "GET", "/long", 0, 19, {}, HttpErrorKind::too_large, 200},
        {"body past its cap", "GET", "/big", 4096, 100000, {}, HttpErrorKind::too_large, 200},
        {"status refused", "GET", "/missing", 0, 100, {}, HttpErrorKind::aborted, 404},
    };
    for (const auto& c : cases) {
        HttpStreamRequest request;
        request.method = c.method;
        request.url = server.base_url() + c.path;
        request.body = c.method == "POST" ? "{}" : "";
        request.max_body_bytes = c.max_body;
        request.max_line_bytes = c.max_line;
        request.on_status = [](long status) { return status == 200; };
        std::vector<std::string> lines;
        request.on_line = [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        };
        const auto response = http_stream_request(request);
        if (c.error) {
            ASSERT_FALSE(response) << c.name;
            EXPECT_EQ(response.error().kind, *c.error) << c.name;
            EXPECT_EQ(response.error().status, c.status) << c.name;
            EXPECT_TRUE(response.error().connected) << c.name;
        } else {
            ASSERT_TRUE(response) << c.name << ": " << response.error().detail;
            EXPECT_EQ(response->status, c.status) << c.name;
            EXPECT_EQ(lines, c.lines) << c.name;
        }
    }
}

TEST(HttpStream, RefusedConnectionAndStop) {
    std::string closed;
    {
        ChunkServer stopped({});
        closed = stopped.base_url();
    }
    HttpStreamRequest refused;
    refused.url = closed + "/api/version";
    const auto nothing = http_stream_request(refused);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, HttpErrorKind::connect);
    EXPECT_FALSE(nothing.error().connected);

    // A server that sends nothing for a minute: the stop, raised once the
    // request is in, is seen within a step.
    using Clock = std::chrono::steady_clock;
    ChunkServer server({{"/stall", {200, {"first\n", "second\n"}, 60s}}});
    std::atomic<bool> stop{false};
    HttpStreamRequest stalled;
    stalled.url = server.base_url() + "/stall";
    stalled.should_stop = [&] { return stop.load(); };
    std::atomic<Clock::rep> raised_at{0};
    std::thread later([&] {
        korvanta::test::wait_until([&] { return server.requests() != 0; });
        // Taken before the stop is raised; the other way round the request could return before the
        // time was noted, and the difference would come out too small.
        raised_at = Clock::now().time_since_epoch().count();
        stop = true;
    });
    const auto ended = http_stream_request(stalled);
    const auto returned_at = Clock::now();
    // Joined before the first ASSERT on the result, which leaves the test on failure: destroying a
    // thread that is still joinable calls std::terminate.
    later.join();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, HttpErrorKind::aborted);
    // 20s is well under the 60s wait before the first chunk, so passing shows that the stop ended
    // the request, not the server's answer.
    EXPECT_LT(returned_at - Clock::time_point(Clock::duration(raised_at.load())), 20s);
}

}  // namespace
