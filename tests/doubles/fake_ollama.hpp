#pragma once
// A fake Ollama server on 127.0.0.1 for tests: a route table of per-route
// handlers (GET /api/version, /api/tags, /api/ps and POST /api/chat,
// /api/generate, /api/pull built in; add /api/show, ... with route() or
// replace a built-in one), switches for slow, oversized and
// malformed answers, and a log of the requests it received.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::testing {

class FakeOllama {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    using Handler = std::function<Reply(const httplib::Request&)>;

    // How every answer is spoiled, whatever the route.
    enum class Mode {
        normal,
        slow,       // waits `slow_delay` before answering
        oversized,  // a valid JSON object padded past 1 MiB
        malformed,  // a body that is not JSON
    };

    // Port 0: any free port.
    explicit FakeOllama(int port = 0) {
        route("GET", "/api/version", [this](const httplib::Request&) {
            std::lock_guard lock(mutex_);
            return Reply{200, nlohmann::json{{"version", version_}}.dump()};
        });
        route("GET", "/api/tags", [this](const httplib::Request&) {
            std::lock_guard lock(mutex_);
            return Reply{200, nlohmann::json{{"models", models_}}.dump()};
        });
        // Loaded models as /api/ps lists them.
        route("GET", "/api/ps", [this](const httplib::Request&) {
            std::lock_guard lock(mutex_);
            return Reply{200, nlohmann::json{{"models", loaded_}}.dump()};
        });
        // A chat answer: the set chat reply, or a short measured one.
        route("POST", "/api/chat", [this](const httplib::Request&) {
            std::lock_guard lock(mutex_);
            return Reply{200, chat_reply_.dump()};
        });
        // The unload body answers like Ollama: done, reason "unload".
        route("POST", "/api/generate", [](const httplib::Request& req) {
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            const std::string model = body.is_object() ? body.value("model", "") : "";
            return Reply{
                200,
                nlohmann::json{{"model", model}, {"response", ""}, {"done", true}, {"done_reason", "unload"}}.dump()};
        });
        // A pull streams newline-separated progress objects, then success.
        route("POST", "/api/pull", [](const httplib::Request&) {
            std::string lines;
            for (const char* status :
                 {R"({"status":"pulling manifest"})",
                  R"({"status":"pulling 2bada8a7","digest":"sha256:2bada8a7","total":4700,"completed":2100})",
                  R"({"status":"verifying sha256 digest"})", R"({"status":"writing manifest"})",
                  R"({"status":"success"})"}) {
                lines += status;
                lines += '\n';
            }
            return Reply{200, lines, "application/x-ndjson"};
        });
        const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.Get(".*", dispatch);
        server_.Post(".*", dispatch);
        server_.Delete(".*", dispatch);
        server_.Put(".*", dispatch);
        port_ =
            port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        if (port_ <= 0) throw std::runtime_error("fake Ollama: cannot bind 127.0.0.1:" + std::to_string(port));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~FakeOllama() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Adds or replaces the handler of METHOD PATH.
    void route(std::string method, std::string path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[{std::move(method), std::move(path)}] = std::move(handler);
    }
    // A fixed answer for METHOD PATH.
    void reply(std::string method, std::string path, Reply answer) {
        route(std::move(method), std::move(path), [answer](const httplib::Request&) { return answer; });
    }
    void remove_route(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex_);
        routes_.erase({method, path});
    }

    void set_version(std::string version) {
        std::lock_guard lock(mutex_);
        version_ = std::move(version);
    }
    // The "models" array of /api/tags.
    void set_models(nlohmann::json models) {
        std::lock_guard lock(mutex_);
        models_ = std::move(models);
    }
    // The "models" array of /api/ps.
    void set_loaded(nlohmann::json models) {
        std::lock_guard lock(mutex_);
        loaded_ = std::move(models);
    }
    // The object /api/chat answers.
    void set_chat_reply(nlohmann::json reply) {
        std::lock_guard lock(mutex_);
        chat_reply_ = std::move(reply);
    }
    void set_mode(Mode mode, std::chrono::milliseconds slow_delay = std::chrono::seconds(30)) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        slow_delay_ = slow_delay;
    }

    // "METHOD PATH" of each request received, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Bodies of the requests, in the same order.
    std::vector<std::string> request_bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        Handler handler;
        Mode mode;
        std::chrono::milliseconds delay;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(req.method + " " + req.path);
            bodies_.push_back(req.body);
            mode = mode_;
            delay = slow_delay_;
            if (auto it = routes_.find({req.method, req.path}); it != routes_.end()) handler = it->second;
            if (mode == Mode::slow) {
                // Interrupted when the server stops.
                wake_.wait_for(lock, delay, [this] { return stopping_; });
                if (stopping_) return;
            }
        }
        Reply answer = handler ? handler(req) : Reply{404, R"({"error":"not found"})"};
        if (mode == Mode::oversized) {
            auto padded = nlohmann::json::parse(answer.body, nullptr, false);
            if (!padded.is_object()) padded = nlohmann::json::object();
            padded["padding"] = std::string(1024 * 1024 + 512, 'x');
            answer.body = padded.dump();
        } else if (mode == Mode::malformed) {
            answer.body = "{\"version\": \"0.5.7\", \"models\": [ <html>oops";
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        res.set_content(answer.body, answer.content_type.c_str());
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::string version_ = "0.5.7";
    nlohmann::json models_ = nlohmann::json::array();
    nlohmann::json loaded_ = nlohmann::json::array();
    nlohmann::json chat_reply_ = {{"model", "qwen3:8b"}, {"message", {{"role", "assistant"}, {"content", "Bonjour"}}},
                                  {"done", true},        {"done_reason", "stop"},
                                  {"eval_count", 20},    {"eval_duration", 2000000000}};
    Mode mode_ = Mode::normal;
    std::chrono::milliseconds slow_delay_{30'000};
    std::vector<std::string> requests_;
    std::vector<std::string> bodies_;
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace korvanta::testing
