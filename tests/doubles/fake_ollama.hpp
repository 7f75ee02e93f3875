#pragma once
// A fake Ollama server on 127.0.0.1 (or ::1) for tests: a route table of
// per-route handlers (GET /api/version, /api/tags, /api/ps, POST /api/chat,
// /api/generate, /api/show, a streamed /api/pull and DELETE /api/delete
// built in; add or replace one with route()), streamed, slow, dropped,
// oversized, malformed and bodiless answers, and a log of the requests it
// received.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::testing {

// Whether this process sees a network of its own: the loopback alone, as
// under `unshare -rn`. Tests run side by side; a fixed port (Ollama's 11434)
// is only theirs inside such a namespace.
inline bool in_private_network_namespace() {
    std::ifstream devices("/proc/self/net/dev");
    std::string line;
    int interfaces = 0;
    for (int row = 0; std::getline(devices, line); ++row) {
        if (row < 2) continue;  // the two heading lines
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto name_start = line.find_first_not_of(' ');
        if (line.compare(name_start, colon - name_start, "lo") != 0) return false;
        ++interfaces;
    }
    return interfaces == 1;
}

class FakeOllama {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers = {};
        // When set, the body is sent in these chunks (chunked encoding), each
        // after `chunk_delay`; `drop` closes the connection after the last
        // one instead of ending the body.
        std::vector<std::string> chunks = {};
        std::chrono::milliseconds chunk_delay{0};
        std::optional<std::chrono::milliseconds> first_chunk_delay;
        bool drop = false;
        // When set, the headers declare this Content-Length and the
        // connection closes before any byte of the body.
        std::optional<std::size_t> declared_length = {};
    };
    using Handler = std::function<Reply(const httplib::Request&)>;

    // An answer that drips: `drops` blanks, one every `every` (JSON readers
    // skip them), then `body`; a stalled runtime when `drops` is large.
    static Reply dripped(std::string body, std::size_t drops, std::chrono::milliseconds every) {
        Reply answer{200, ""};
        answer.chunks.assign(drops, " ");
        answer.chunks.push_back(std::move(body));
        answer.chunk_delay = every;
        return answer;
    }

    // How every answer is spoiled, whatever the route.
    enum class Mode {
        normal,
        slow,       // waits `slow_delay` before answering
        oversized,  // a valid JSON object padded past 1 MiB
        malformed,  // a body that is not JSON
    };

    // Port 0: any free port; a fixed port only inside a private network
    // namespace. `host` "::1" listens on the IPv6 loopback.
    explicit FakeOllama(int port = 0, std::string host = "127.0.0.1") : host_(std::move(host)) {
        if (port != 0 && !in_private_network_namespace())
            throw std::runtime_error("fake Ollama: fixed port " + std::to_string(port) +
                                     " outside a private network namespace (run the test under unshare -rn)");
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
        // A pull streams newline-separated progress objects, then success
        // (set_pull_lines changes them); a pulled model is listed after.
        route("POST", "/api/pull", [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            Reply answer{200, "", "application/x-ndjson"};
            for (const std::string& line : pull_lines_) answer.chunks.push_back(line + "\n");
            answer.chunk_delay = pull_delay_;
            answer.first_chunk_delay = pull_first_delay_;
            answer.drop = pull_drop_;
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            const bool succeeds = !pull_lines_.empty() && pull_lines_.back().find("\"success\"") != std::string::npos;
            if (succeeds && !pull_drop_ && body.is_object() && body.contains("model") && body["model"].is_string()) {
                pulled_.push_back(body["model"].get<std::string>());
            }
            return answer;
        });
        // Details of a listed model, 404 for any other.
        route("POST", "/api/show", [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            const auto entry = listed_model(body);
            if (!entry) return Reply{404, R"({"error":"model not found"})"};
            // Local models are GGUF files unless the list says otherwise.
            nlohmann::json details = entry->contains("details") && (*entry)["details"].is_object()
                                         ? (*entry)["details"]
                                         : nlohmann::json::object();
            if (!details.contains("format")) details["format"] = "gguf";
            return Reply{200, nlohmann::json{{"modelfile", ""},
                                             {"details", details},
                                             {"capabilities", nlohmann::json::array({"completion"})}}
                                  .dump()};
        });
        // Removes a listed model from /api/tags; 404 for any other.
        route("DELETE", "/api/delete", [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            const auto entry = listed_model(body);
            if (!entry) return Reply{404, R"({"error":"model not found"})"};
            nlohmann::json kept = nlohmann::json::array();
            for (const auto& model : models_) {
                if (model != *entry) kept.push_back(model);
            }
            models_ = std::move(kept);
            return Reply{200, ""};
        });
        const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.Get(".*", dispatch);
        server_.Post(".*", dispatch);
        server_.Delete(".*", dispatch);
        server_.Put(".*", dispatch);
        // Each answer whole at once: no wait on the client's delayed ACK.
        server_.set_tcp_nodelay(true);
        port_ = port == 0 ? server_.bind_to_any_port(host_) : (server_.bind_to_port(host_, port) ? port : -1);
        if (port_ <= 0) throw std::runtime_error("fake Ollama: cannot bind " + host_ + ":" + std::to_string(port));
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
    std::string base_url() const {
        const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
        return "http://" + host + ":" + std::to_string(port_);
    }

    // Adds or replaces the handler of METHOD PATH.
    void route(std::string method, std::string path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[{std::move(method), std::move(path)}] = std::move(handler);
    }
    // A fixed answer for METHOD PATH.
    void reply(std::string method, std::string path, Reply answer) {
        route(std::move(method), std::move(path), [answer](const httplib::Request&) { return answer; });
    }
    // The handler of METHOD PATH now; empty when none.
    Handler handler_of(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex_);
        auto it = routes_.find({method, path});
        return it == routes_.end() ? Handler() : it->second;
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
    // The progress lines of /api/pull, each sent `delay` after the one
    // before (the first after `first_delay` when given); `drop` closes the
    // connection after the last.
    void set_pull_lines(std::vector<std::string> lines, std::chrono::milliseconds delay = {}, bool drop = false,
                        std::optional<std::chrono::milliseconds> first_delay = {}) {
        std::lock_guard lock(mutex_);
        pull_lines_ = std::move(lines);
        pull_delay_ = delay;
        pull_first_delay_ = first_delay.value_or(delay);
        pull_drop_ = drop;
    }
    // Models whose pull was answered with a final success, in order.
    std::vector<std::string> pulled() const {
        std::lock_guard lock(mutex_);
        return pulled_;
    }
    // Streamed answers whose client went away before their end.
    int abandoned_streams() const {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    void set_mode(Mode mode, std::chrono::milliseconds slow_delay = std::chrono::seconds(30)) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        slow_delay_ = slow_delay;
        released_ = false;
    }
    // Slow answers waiting now, and later ones until the next set_mode, go at once.
    void release_slow() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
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
                // Interrupted when the server stops or the slow answers are released.
                wake_.wait_for(lock, delay, [this] { return stopping_ || released_; });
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
        if (answer.declared_length) {
            res.set_content_provider(*answer.declared_length, answer.content_type,
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (answer.chunks.empty()) {
            res.set_content(answer.body, answer.content_type.c_str());
            return;
        }
        res.set_chunked_content_provider(
            answer.content_type, [this, answer, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                if (next == answer.chunks.size()) {
                    if (answer.drop) return false;
                    sink.done();
                    return true;
                }
                {
                    std::unique_lock lock(mutex_);
                    const auto delay = next == 0 ? answer.first_chunk_delay.value_or(answer.chunk_delay) : answer.chunk_delay;
                    if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return false;
                }
                const std::string& chunk = answer.chunks[next++];
                if (!sink.write(chunk.data(), chunk.size())) {
                    std::lock_guard lock(mutex_);
                    ++abandoned_;
                    return false;
                }
                return true;
            });
    }

    // The /api/tags entry whose "name" or "model" is the body's "model".
    std::optional<nlohmann::json> listed_model(const nlohmann::json& body) const {
        if (!body.is_object() || !body.contains("model") || !body["model"].is_string()) return std::nullopt;
        // As Ollama does, a name without a tag means ":latest".
        std::string wanted = body["model"].get<std::string>();
        if (wanted.find(':') == std::string::npos) wanted += ":latest";
        const auto named = [&wanted](const nlohmann::json& model, const char* key) {
            if (!model.is_object() || !model.contains(key) || !model[key].is_string()) return false;
            std::string name = model[key].get<std::string>();
            if (name.find(':') == std::string::npos) name += ":latest";
            return name == wanted;
        };
        for (const auto& model : models_) {
            if (named(model, "name") || named(model, "model")) return model;
        }
        return std::nullopt;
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
    std::vector<std::string> pull_lines_ = {
        R"({"status":"pulling manifest"})",
        R"({"status":"pulling 2bada8a7","digest":"sha256:2bada8a7","total":4700,"completed":2100})",
        R"({"status":"verifying sha256 digest"})", R"({"status":"writing manifest"})", R"({"status":"success"})"};
    std::chrono::milliseconds pull_delay_{0};
    std::chrono::milliseconds pull_first_delay_{0};
    bool pull_drop_ = false;
    std::vector<std::string> pulled_;
    int abandoned_ = 0;
    Mode mode_ = Mode::normal;
    std::chrono::milliseconds slow_delay_{30'000};
    bool released_ = false;
    std::vector<std::string> requests_;
    std::vector<std::string> bodies_;
    std::string host_;
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace korvanta::testing
