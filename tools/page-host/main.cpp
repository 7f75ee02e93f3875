// The page host: the embedded page served over HTTP on 127.0.0.1 with the
// real core behind it, so that a browser can run the page in application
// mode. It is a second backend of the shell engine: only the transport
// (HTTP calls, a server-sent event stream, a main-thread queue) is its own.
//
//   kvh_page_host [--port N] [--data-dir DIR] [--dialogs accept|refuse]
//                 [--open-log FILE] [--command-log FILE]
//
// First line on standard output: {"url":"http://127.0.0.1:PORT/","token":"<64 hex>"}
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "core/app_paths.hpp"
#include "core/random_token.hpp"
#include "platform/system.hpp"
#include "shell/assets.hpp"
#include "shell/engine.hpp"

namespace {

using namespace korvanta;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kStreamQueueLimit = 1024;
constexpr auto kStreamKeepAlive = std::chrono::seconds(10);
constexpr const char* kBridgePath = "/__core/bridge.js";
constexpr const char* kBridgeTag = "<script src=\"/__core/bridge.js\"></script>";

struct Options {
    int port = 0;
    std::optional<fs::path> data_dir;
    bool dialogs_accept = false;
    std::optional<fs::path> open_log;
    std::optional<fs::path> command_log;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inline_value = true;
        }
        auto take_value = [&]() -> std::expected<std::string, std::string> {
            if (inline_value) return value;
            if (i + 1 >= argc) return std::unexpected("missing value after " + arg);
            return std::string(argv[++i]);
        };
        if (arg == "--port" || arg == "--data-dir" || arg == "--dialogs" || arg == "--open-log" ||
            arg == "--command-log") {
            auto v = take_value();
            if (!v) return std::unexpected(v.error());
            if (arg == "--port") {
                char* end = nullptr;
                long port = std::strtol(v->c_str(), &end, 10);
                if (v->empty() || *end != '\0' || port < 0 || port > 65535) {
                    return std::unexpected("invalid port: " + *v);
                }
                options.port = static_cast<int>(port);
            } else if (arg == "--data-dir") {
                options.data_dir = fs::absolute(*v);
            } else if (arg == "--dialogs") {
                if (*v != "accept" && *v != "refuse") return std::unexpected("--dialogs takes accept or refuse");
                options.dialogs_accept = *v == "accept";
            } else if (arg == "--open-log") {
                options.open_log = fs::absolute(*v);
            } else {
                options.command_log = fs::absolute(*v);
            }
        } else {
            return std::unexpected("unknown argument: " + arg);
        }
    }
    return options;
}

// Appends lines to a file, one writer at a time.
class LineLog {
public:
    explicit LineLog(fs::path path) : path_(std::move(path)) {}
    void append(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        out << line << '\n';
    }

private:
    fs::path path_;
    std::mutex mutex_;
};

// The "main" thread: a single-thread queue run in arrival order.
class MainExecutor {
public:
    MainExecutor() : thread_([this] { run(); }) {}
    ~MainExecutor() { stop(); }

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                fn();
            } catch (const std::exception& error) {
                std::cerr << "page-host: main task failed: " << error.what() << '\n';
            } catch (...) {
                std::cerr << "page-host: main task failed\n";
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// One open event stream: a bounded queue that the emitter fills and the
// HTTP thread of the stream drains.
class EventStream {
public:
    // false when the stream is closed or its queue is full (then it closes).
    bool push(const std::string& message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            if (queue_.size() >= kStreamQueueLimit) {
                closed_ = true;
                queue_.clear();
            } else {
                queue_.push_back(message);
            }
        }
        cv_.notify_one();
        std::lock_guard lock(mutex_);
        return !closed_;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_one();
    }

    // Waits for messages up to the keep-alive; false once the stream is closed.
    bool take(std::vector<std::string>& out) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kStreamKeepAlive, [this] { return closed_ || !queue_.empty(); });
        if (closed_) return false;
        out.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
};

class HostTransport : public shell::Transport {
public:
    explicit HostTransport(MainExecutor& main) : main_(main) {}

    void post_to_main(std::function<void()> fn) override { main_.post(std::move(fn)); }

    void deliver_event(std::string message) override {
        std::lock_guard lock(mutex_);
        std::erase_if(streams_, [&](const std::shared_ptr<EventStream>& stream) { return !stream->push(message); });
    }

    // A stream opened after close_all is closed from the start.
    std::shared_ptr<EventStream> open_stream() {
        auto stream = std::make_shared<EventStream>();
        std::lock_guard lock(mutex_);
        if (closed_) {
            stream->close();
        } else {
            streams_.push_back(stream);
        }
        return stream;
    }

    void release_stream(const std::shared_ptr<EventStream>& stream) {
        stream->close();
        std::lock_guard lock(mutex_);
        std::erase(streams_, stream);
    }

    void close_all() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& stream : streams_) stream->close();
        streams_.clear();
    }

private:
    MainExecutor& main_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    bool closed_ = false;
};

// Every native dialog answers the same way, chosen on the command line.
class ScriptedDialogs : public core::DialogService {
public:
    ScriptedDialogs(bool accept, fs::path data_dir) : accept_(accept), data_dir_(std::move(data_dir)) {}

    std::expected<bool, std::string> confirm(const core::ConfirmationRequest&) override { return accept_; }

    std::expected<std::optional<fs::path>, std::string> pick_folder(std::string_view) override {
        if (!accept_) return std::optional<fs::path>{};
        fs::path picked = data_dir_ / "picked";
        if (auto made = core::ensure_dir(picked); !made) return std::unexpected(made.error());
        return std::optional<fs::path>{picked};
    }

private:
    bool accept_;
    fs::path data_dir_;
};

class HostApp : public core::AppHandle {
public:
    HostApp(core::EventEmitter& events, core::DialogService& dialogs) : events_(events), dialogs_(dialogs) {}
    core::EventEmitter& events() override { return events_; }
    bool has_main_window() override { return true; }
    core::DialogService& dialogs() override { return dialogs_; }
    core::ManagedStates& states() override { return states_; }

private:
    core::EventEmitter& events_;
    core::DialogService& dialogs_;
    core::ManagedStates states_;
};

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Position just after the opening tag `<name ...>`, or npos.
std::size_t after_open_tag(const std::string& html, std::string_view name) {
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (at + 1 + name.size() > html.size()) break;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = lower_ascii(html[at + 1 + i]) == name[i];
        if (!same) continue;
        std::size_t next = at + 1 + name.size();
        if (next < html.size() && html[next] != '>' && !std::isspace(static_cast<unsigned char>(html[next]))) continue;
        std::size_t close = html.find('>', next);
        return close == std::string::npos ? std::string::npos : close + 1;
    }
    return std::string::npos;
}

// The bridge script tag as the first element of <head>, so it runs before
// the page's own scripts.
std::string with_bridge(std::string html) {
    std::size_t at = after_open_tag(html, "head");
    if (at == std::string::npos) {
        at = after_open_tag(html, "html");
        if (at == std::string::npos) at = 0;
        html.insert(at, std::string("<head>") + kBridgeTag + "</head>");
        return html;
    }
    html.insert(at, kBridgeTag);
    return html;
}

template <class Bytes>
std::string as_text(const Bytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <class Csp>
std::optional<std::string> as_optional_text(const Csp& csp) {
    if constexpr (requires { csp.has_value(); }) {
        if (!csp.has_value()) return std::nullopt;
        return std::string(*csp);
    } else {
        if (std::string_view(csp).empty()) return std::nullopt;
        return std::string(csp);
    }
}

// The request path as sent, before any decoding, without query or fragment.
std::string raw_path(const httplib::Request& req) {
    std::string target = req.target.empty() ? req.path : req.target;
    if (auto cut = target.find_first_of("?#"); cut != std::string::npos) target.resize(cut);
    return target;
}

std::atomic<int> g_signal{0};

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::cerr << "page-host: " << parsed.error() << '\n'
                  << "usage: kvh_page_host [--port N] [--data-dir DIR] [--dialogs accept|refuse] "
                     "[--open-log FILE] [--command-log FILE]\n";
        return 2;
    }
    Options options = *parsed;

    // Stop with the process that started us (a test runner killed mid-run).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    // The signals are taken by a thread of their own, before any other exists.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Application data in DIR, the Downloads export folder in DIR/Downloads.
    // Without --data-dir a fresh temporary folder, removed at exit.
    bool own_data_dir = false;
    if (!options.data_dir) {
        std::string pattern = (fs::temp_directory_path() / "kvh-page-host-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "page-host: cannot create a temporary data folder\n";
            return 1;
        }
        options.data_dir = pattern;
        own_data_dir = true;
    }
    const fs::path data_dir = *options.data_dir;
    if (auto made = core::ensure_dir(data_dir); !made) {
        std::cerr << "page-host: " << data_dir.string() << ": " << made.error() << '\n';
        return 1;
    }
    core::set_app_data_dir_override(data_dir);
    core::set_downloads_export_dir_override(data_dir / "Downloads");

    std::optional<LineLog> open_log;
    if (options.open_log) {
        open_log.emplace(*options.open_log);
        platform::set_shell_opener([&open_log](const std::string& target) -> std::expected<void, std::string> {
            open_log->append(target);
            return {};
        });
    }
    std::optional<LineLog> command_log;
    if (options.command_log) command_log.emplace(*options.command_log);

    // Host objects live until _Exit: tasks still running never see them go.
    auto* main_executor = new MainExecutor();
    auto* transport = new HostTransport(*main_executor);
    auto* engine = new shell::Engine(*transport);
    auto* dialogs = new ScriptedDialogs(options.dialogs_accept, data_dir);
    auto* app = new HostApp(*engine, *dialogs);

    const std::string token = core::random_token_hex();
    const std::string bearer = "Bearer " + token;
    const std::string bridge = shell::bridge_script(token);
    std::atomic<bool> stopping{false};

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_timeout(1);

    int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                 : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) {
        std::cerr << "page-host: cannot listen on 127.0.0.1:" << options.port << '\n';
        return 1;
    }
    const std::string host_ip = "127.0.0.1:" + std::to_string(port);
    const std::string host_name = "localhost:" + std::to_string(port);

    // Only our own address, against DNS rebinding.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        std::string host = req.get_header_value("Host");
        for (auto& c : host) c = lower_ascii(c);
        if (host != host_ip && host != host_name) {
            res.status = 403;
            res.set_content("Hôte refusé.", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto authorized = [&](const httplib::Request& req, httplib::Response& res) {
        if (equal_constant_time(req.get_header_value("Authorization"), bearer)) return true;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        res.set_content("Jeton absent ou invalide.", "text/plain; charset=utf-8");
        return false;
    };

    server.Post("/__core/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req, res)) return;
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
            res.status = 400;
            res.set_content("Requête attendue : {\"cmd\": NOM, \"args\": {...}}.", "text/plain; charset=utf-8");
            return;
        }
        std::string cmd = body["cmd"].get<std::string>();
        json args = body.contains("args") && !body["args"].is_null() ? body["args"] : json::object();

        auto answer = std::make_shared<std::promise<std::string>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto future = answer->get_future();
        main_executor->post([&, cmd, args = std::move(args), answer, answered]() mutable {
            if (command_log) command_log->append(cmd + "\t" + args.dump(-1, ' ', false, json::error_handler_t::replace));
            engine->invoke(cmd, std::move(args), shell::CallOrigin{"main", true}, *app,
                           [answer, answered](std::string text) {
                               if (!answered->exchange(true)) answer->set_value(std::move(text));
                           });
        });
        while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
            if (stopping) {
                res.status = 503;
                return;
            }
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(future.get(), "application/json");
    });

    server.Get("/__core/events", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req, res)) return;
        auto stream = transport->open_stream();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    static constexpr std::string_view hello = ": connected\n\n";
                    if (!sink.write(hello.data(), hello.size())) return false;
                }
                std::vector<std::string> batch;
                if (!stream->take(batch)) {
                    sink.done();
                    return true;
                }
                if (batch.empty()) {
                    static constexpr std::string_view ping = ": ping\n\n";
                    return sink.write(ping.data(), ping.size());
                }
                std::string chunk;
                for (const auto& message : batch) chunk += "data: " + message + "\n\n";
                return sink.write(chunk.data(), chunk.size());
            },
            [stream, transport](bool) { transport->release_stream(stream); });
    });

    server.Get(kBridgePath, [&](const httplib::Request& req, httplib::Response& res) {
        // The script carries the token: never to another site's page.
        std::string site = req.get_header_value("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin" && site != "none") {
            res.status = 403;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Cross-Origin-Resource-Policy", "same-origin");
        res.set_content(bridge, "text/javascript");
    });

    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        auto asset = shell::serve_asset_request(raw_path(req));
        if (!asset) {
            res.status = 404;
            return;
        }
        std::string body = as_text(asset->body);
        std::string content_type = asset->content_type;
        if (content_type.starts_with("text/html")) body = with_bridge(std::move(body));
        if (auto csp = as_optional_text(asset->csp)) res.set_header("Content-Security-Policy", *csp);
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(body), content_type);
    });

    // The signal thread stops the server.
    std::thread signal_thread([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        g_signal = sig;
        stopping = true;
        transport->close_all();
        server.stop();
    });
    signal_thread.detach();

    std::cerr << "page-host: data folder " << data_dir.string() << '\n';
    nlohmann::ordered_json first = {{"url", "http://" + host_ip + "/"}, {"token", token}};
    std::cout << first.dump() << std::endl;

    bool served = server.listen_after_bind();
    stopping = true;
    transport->close_all();
    if (own_data_dir) {
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }
    std::cout.flush();
    std::cerr.flush();
    // Worker tasks may still hold the host objects: leave without destructors.
    std::_Exit(served || g_signal != 0 ? 0 : 1);
}
