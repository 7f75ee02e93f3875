#pragma once
// A stand-in for the maker's web service on 127.0.0.1 (a port of its own),
// answering POST /api/compatibility/check in the mode the test sets.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::testing {

class FakeMakerService {
public:
    enum class Mode { verdict, refusal, unreadable, slow };

    // The answers of each mode.
    static constexpr const char* kVerdict =
        R"({"score":82,"summary":"Machine prete","can_run":["qwen3:8b"],"almost":[],"new_models":[],"upgrades":[]})";
    static constexpr const char* kRefusal = R"({"error":"invalid"})";
    static constexpr const char* kUnreadable = "<html><body>Service indisponible</body></html>";

    struct Seen {
        std::string method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    FakeMakerService() {
        server_.Post("/api/compatibility/check", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                Seen seen{req.method, req.body, {}};
                for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
                requests_.push_back(std::move(seen));
            }
            switch (mode_.load()) {
                case Mode::verdict: res.set_content(kVerdict, "application/json"); break;
                case Mode::refusal:
                    res.status = 422;
                    res.set_content(kRefusal, "application/json");
                    break;
                case Mode::unreadable:
                    res.status = 503;
                    res.set_content(kUnreadable, "text/html");
                    break;
                case Mode::slow:
                    for (int i = 0; i < 100 && !stopping_.load(); ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    res.set_content(kVerdict, "application/json");
                    break;
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) {
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    ~FakeMakerService() {
        stopping_ = true;
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    FakeMakerService(const FakeMakerService&) = delete;
    FakeMakerService& operator=(const FakeMakerService&) = delete;

    void set_mode(Mode mode) { mode_ = mode; }
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<Mode> mode_{Mode::verdict};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> requests_;
};

}  // namespace korvanta::testing
