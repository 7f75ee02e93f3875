#pragma once
// A stand-in for the maker's web service on 127.0.0.1 (a port of its own),
// answering POST /api/compatibility/check in the mode the test sets, and the
// account paths from a scripted reply table (per path, first in first out,
// then that path's default). Over plain HTTP, or HTTPS with the test's
// certificate under the service's own host name.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::testing {

class FakeMakerService {
public:
    enum class Mode { verdict, refusal, unreadable, slow, rich, hostile };

    // The answers of each mode.
    static constexpr const char* kVerdict =
        R"({"score":82,"summary":"Machine prete","can_run":["qwen3:8b"],"almost":[],"new_models":[],"upgrades":[]})";
    static constexpr const char* kRefusal = R"({"error":"invalid"})";
    static constexpr const char* kUnreadable = "<html><body>Service indisponible</body></html>";
    // A full verdict: models that run, almost, new ones, upgrades with prices
    // and guide links, buying guides.
    static constexpr const char* kRichVerdict = R"({"compatibility":{"score":78,
"summary":"Machine solide pour les modeles 7B a 14B",
"model_recommendations":[
 {"name":"Qwen3 8B","ollama":"qwen3:8b","params":"8B","use_case":"assistant","reason":"Tient en memoire avec marge"},
 {"name":"Mistral 7B","ollama":"mistral:7b","params":"7B","use_case":"redaction","reason":"Rapide sur ce processeur"}],
"blocked_next":[{"name":"Llama 3.3 70B","vram_q4":42},{"name":"Qwen3 32B","vram_q4":20}],
"new_models":[{"name":"Gemma 3 12B","params":"12B","use_case":"vision"}],
"upgrades":[
 {"label":"Carte graphique 16 Go","reason":"Ouvre les modeles 14B en local","effects":{"vram_gb":16},
  "price_range_eur":"450-600 EUR","avoid":"Cartes 8 Go","guide_url":"/materiel/gpu-16-go"},
 {"label":"RAM 256 Go","reason":"Garde plusieurs modeles charges","effects":{"ram_gb":256},
  "price_range_eur":"250-350 EUR","guide_url":"https://korvanta.example/materiel/ram"}],
"buying_guides":[{"title":"Choisir sa carte IA","url":"/materiel/choisir-gpu"}]}})";
    // Markup in names and reasons, a javascript: guide link and a //host one.
    static constexpr const char* kHostileVerdict = R"({"compatibility":{"score":64,
"summary":"<img src=x onerror=\"window.__pwned=1\">",
"model_recommendations":[{"name":"<img src=x onerror=\"window.__pwned=1\">",
 "reason":"<img src=x onerror=\"window.__pwned=1\">","ollama":"qwen3:8b"}],
"blocked_next":[{"name":"<img src=x onerror=\"window.__pwned=1\">","vram_q4":90}],
"upgrades":[{"name":"<img src=x onerror=\"window.__pwned=1\">","reason":"<img src=x onerror=\"window.__pwned=1\">",
  "guide_url":"javascript:window.__pwned=2"},
 {"label":"<b>RAM</b>","reason":"<script>window.__pwned=4</script>","guide_url":"//evil.example/guide"}],
"buying_guides":[{"title":"<img src=x onerror=\"window.__pwned=1\">","url":"javascript:window.__pwned=3"},
 {"title":"<b>Guide</b>","url":"//evil.example/achat"}]}})";

    static constexpr const char* kHost = "korvanta.example";
    static constexpr const char* kPairStart =
        R"({"authorize_url":"/desktop/pair?code=KVH-4821","code":"KVH-4821","poll_token":"poll-7f3a"})";
    static constexpr const char* kPairPending = R"({"status":"pending"})";

    struct Seen {
        std::string method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string path;
    };

    // Stands in a scripted body for the request's Authorization header, as a
    // service or proxy that echoes the request would answer.
    static constexpr std::string_view kAuthorizationEcho = "{{authorization}}";

    // One scripted answer.
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::string location;  // a Location header when set
        // Slow drip: the body one byte at a time, this long between bytes.
        std::chrono::milliseconds drip{0};
        // Sent chunked, without a Content-Length.
        bool chunked = false;
        // Nothing at all (no status, no header) for this long, or until the
        // service stops.
        std::chrono::milliseconds stall{0};
    };

    struct Tls {
        std::string cert_file;
        std::string key_file;
    };

    FakeMakerService() : server_(std::make_unique<httplib::Server>()) { start(0); }
    // port 0: an ephemeral one; a fixed port (443) only in a private network
    // namespace.
    explicit FakeMakerService(const Tls& tls, int port = 0)
        : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), tls_(true) {
        start(port);
    }

    ~FakeMakerService() {
        stopping_ = true;
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    FakeMakerService(const FakeMakerService&) = delete;
    FakeMakerService& operator=(const FakeMakerService&) = delete;

    void set_mode(Mode mode) { mode_ = mode; }
    int port() const { return port_; }
    // Plain: the loopback address. TLS: the service's host name, which the
    // client resolves to loopback (resolve_entry()).
    std::string base_url() const {
        if (tls_) return std::string("https://") + kHost + (port_ == 443 ? "" : ":" + std::to_string(port_));
        return "http://127.0.0.1:" + std::to_string(port_);
    }
    std::string resolve_entry() const { return std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1"; }

    // The next answer on `path`.
    void script(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        scripted_[path].push_back(std::move(reply));
    }

    void clear_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        Seen seen{req.method, req.body, {}, req.path};
        for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
        requests_.push_back(std::move(seen));
    }

    Reply next_reply(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto& queue = scripted_[path];
        if (!queue.empty()) {
            Reply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        if (path == "/api/desktop/pair/start") return Reply{.body = kPairStart};
        if (path == "/api/desktop/pair/claim") return Reply{.body = kPairPending};
        return Reply{.body = R"({"ok":true})"};
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        record(req);
        Reply reply = next_reply(req.path);
        const std::string authorization = req.get_header_value("Authorization");
        for (auto at = reply.body.find(kAuthorizationEcho); at != std::string::npos;
             at = reply.body.find(kAuthorizationEcho, at + authorization.size()))
            reply.body.replace(at, kAuthorizationEcho.size(), authorization);
        for (auto waited = std::chrono::milliseconds{0}; waited < reply.stall && !stopping_.load();
             waited += std::chrono::milliseconds{50})
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        if (reply.drip.count() > 0 || reply.chunked) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            const auto drip = reply.drip;
            res.set_chunked_content_provider(
                reply.content_type, [this, body, drip, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                    if (stopping_.load()) return false;
                    if (sent >= body->size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t step = drip.count() > 0 ? 1 : std::min<std::size_t>(body->size() - sent, 65536);
                    if (drip.count() > 0) std::this_thread::sleep_for(drip);
                    if (!sink.write(body->data() + sent, step)) return false;
                    sent += step;
                    return true;
                });
            return;
        }
        res.set_content(reply.body, reply.content_type);
    }

    void start(int port) {
        // The account paths: pairing, token, sync, share, deletion, memory
        // file, updates, feedback, manifest, content signals, release files,
        // contribution revocation.
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        for (const char* path :
             {R"(/api/desktop/pair/start)", R"(/api/desktop/pair/claim)", R"(/api/desktop/token/revoke)",
              R"(/api/desktop/sync)", R"(/api/desktop/benchmarks)", R"(/api/account/machines/\d+/share)",
              R"(/api/account/machines/\d+/share/revoke)", R"(/api/desktop/feedback)",
              R"(/api/desktop/parlavel/[^/]+/revoke)"})
            server_->Post(path, handler);
        for (const char* path : {R"(/api/desktop/machines/\d+/recallsmith\.md)", R"(/api/desktop/updates)",
                                 R"(/api/desktop/manifest)", R"(/api/local-ai/content-signals)",
                                 R"(/static/downloads/local-helmora/release\.json(\.sig)?)"})
            server_->Get(path, handler);
        server_->Delete(R"(/api/account/machines/\d+)", handler);
        server_->Post("/api/compatibility/check", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            switch (mode_.load()) {
                case Mode::verdict: res.set_content(kVerdict, "application/json"); break;
                case Mode::rich: res.set_content(kRichVerdict, "application/json"); break;
                case Mode::hostile: res.set_content(kHostileVerdict, "application/json"); break;
                case Mode::refusal:
                    res.status = 422;
                    res.set_content(kRefusal, "application/json");
                    break;
                case Mode::unreadable:
                    res.status = 503;
                    res.set_content(kUnreadable, "text/html");
                    break;
                case Mode::slow:  // a minute, or until the service stops
                    for (int i = 0; i < 1200 && !stopping_.load(); ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    res.set_content(kVerdict, "application/json");
                    break;
            }
        });
        // Each answer whole at once: no wait on the client's delayed ACK
        // between the head and the body.
        server_->set_tcp_nodelay(true);
        if (port > 0) port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
        else port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ > 0) {
            thread_ = std::thread([this] { server_->listen_after_bind(); });
            while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::map<std::string, std::deque<Reply>> scripted_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<Mode> mode_{Mode::verdict};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> requests_;
};

}  // namespace korvanta::testing
