/*
 * Runs an HTTP server on a thread of its own, on a free loopback port, from construction to
 * destruction. Each GET under /repos/ is recorded first, then matched by its exact path against
 * the routes set by the test, and gets a 404 if none fits. The matching route is copied, so the
 * wait, the ETag check and the body work on that copy without holding the lock. Routes and records
 * are shared by the test's thread and the server's handlers under one mutex.
 */
#pragma once
// A stand-in for the code-hosting site's releases API on 127.0.0.1: one
// route per repository path ("/repos/OWNER/NAME/releases"), each answering
// as the test sets it (status, headers, content type, body, ETag with 304 on
// a matching If-None-Match, bodies larger than declared or streamed, slow
// answers, redirects). Every request is recorded.
#include <httplib.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::testing {

class FakeReleasesApi {
public:
    // Left at its defaults, a route answers 200 with an empty JSON array. When several bodies are
    // set, declared_bytes wins over streamed_bytes, which wins over body.
    struct Route {
        int status = 200;
        std::string content_type = "application/json; charset=utf-8";
        std::string body = "[]";
        std::vector<std::pair<std::string, std::string>> headers;
        // Sent as "ETag"; a request whose If-None-Match equals it gets a 304.
        std::optional<std::string> etag;
        // A body of this many bytes ('x'), with its length declared, or
        // streamed in chunks without a declared length.
        std::optional<std::size_t> declared_bytes;
        std::optional<std::size_t> streamed_bytes;
        // Waits before answering.
        std::chrono::milliseconds delay{0};
    };

    struct Seen {
        std::string path;  // with the query
        std::vector<std::pair<std::string, std::string>> headers;
        // Names compare without regard to case and the first match wins. An absent header gives an
        // empty string, so has_header() is what tells it from an empty one.
        std::string header(const std::string& name) const {
            for (const auto& [key, value] : headers) {
                if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
            }
            return {};
        }
        bool has_header(const std::string& name) const {
            for (const auto& item : headers) {
                if (::strcasecmp(item.first.c_str(), name.c_str()) == 0) return true;
            }
            return false;
        }
    };

    static constexpr const char* kOllamaPath = "/repos/ollama/ollama/releases";
    static constexpr const char* kLlamaCppPath = "/repos/ggml-org/llama.cpp/releases";

    // If binding fails, no thread starts and port() stays at zero or below, which callers check
    // before use. Otherwise returns only once the accept loop runs, so that neither a client nor
    // the destructor's stop() can come before it.
    FakeReleasesApi() {
        server_.Get(R"(/repos/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        // Each answer whole at once: no wait on the client's delayed ACK.
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) {
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~FakeReleasesApi() {
        // Set before stop() so that a handler in a long delay leaves it within one 20 ms step
        // instead of holding up the join. The join comes before the members go, as handlers use
        // them.
        stopping_ = true;
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeReleasesApi(const FakeReleasesApi&) = delete;
    FakeReleasesApi& operator=(const FakeReleasesApi&) = delete;

    // Adds the route or replaces the one at that path, given without a query. An answer already
    // under way keeps its old copy.
    void set_route(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // One release element as the API lists it.
    static std::string release_json(std::uint64_t id, const std::string& repo, const std::string& tag,
                                    const std::string& published_at = "2024-05-01T10:00:00Z", bool prerelease = false,
                                    bool draft = false) {
        // The strings are pasted in unescaped, so they must hold no quotes or backslashes.
        return R"({"id":)" + std::to_string(id) + R"(,"tag_name":")" + tag + R"(","name":"Release )" + tag +
               R"(","html_url":"https://github.com/)" + repo + "/releases/tag/" + tag + R"(","draft":)" +
               (draft ? "true" : "false") + R"(,"prerelease":)" + (prerelease ? "true" : "false") +
               R"(,"published_at":")" + published_at + R"("})";
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        Route route;
        bool found = false;
        {
            // Recording comes before the lookup and the delay, so a test sees unmatched requests
            // too, and slow ones while they still wait.
            std::lock_guard lock(mutex_);
            Seen seen;
            seen.path = req.path;
            if (!req.params.empty()) {
                std::string query;
                // Rebuilt from the parsed parameters, so escapes appear decoded and the text may
                // differ from what the client sent.
                for (const auto& [key, value] : req.params) query += (query.empty() ? "?" : "&") + key + "=" + value;
                seen.path += query;
            }
            for (const auto& item : req.headers) seen.headers.push_back(item);
            requests_.push_back(std::move(seen));
            if (auto it = routes_.find(req.path); it != routes_.end()) {
                route = it->second;
                found = true;
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content(R"({"message":"Not Found"})", "application/json");
            return;
        }
        // Sleeps in whole steps: a delay of 50 ms takes three, about 60 ms.
        for (auto waited = std::chrono::milliseconds(0); waited < route.delay && !stopping_.load();
             waited += std::chrono::milliseconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto& [name, value] : route.headers) res.set_header(name, value);
        if (route.etag) {
            res.set_header("ETag", *route.etag);
            // The whole value must match, quotes included. The 304 still carries the route's
            // headers and ETag, but not its status or body.
            if (req.get_header_value("If-None-Match") == *route.etag) {
                res.status = 304;
                return;
            }
        }
        res.status = route.status;
        if (route.declared_bytes) {
            const std::size_t total = *route.declared_bytes;
            res.set_content_provider(total, route.content_type,
                                     [total](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Called again with a new offset until the length is
                                         // reached: 100000 bytes go out as 65536, then 34464.
                                         std::string chunk(std::min<std::size_t>(length, 65536), 'x');
                                         sink.write(chunk.data(), std::min(chunk.size(), total - offset));
                                         return true;
                                     });
        } else if (route.streamed_bytes) {
            const std::size_t total = *route.streamed_bytes;
            // The callback runs after answer() has returned, so the count is kept on the heap and
            // shared by its copies.
            auto sent = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(route.content_type, [total, sent](std::size_t, httplib::DataSink& sink) {
                if (*sent >= total) {
                    sink.done();
                    return true;
                }
                std::string chunk(std::min<std::size_t>(65536, total - *sent), 'x');
                *sent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            });
        } else if (route.content_type.empty()) {
            // Setting the body directly sends no Content-Type, which set_content() would add.
            res.body = route.body;
        } else {
            res.set_content(route.body, route.content_type);
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because handlers read it in their delay without taking the mutex.
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Seen> requests_;
};

}  // namespace korvanta::testing
