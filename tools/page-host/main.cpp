// The page host: the embedded page served over HTTP on 127.0.0.1 with the
// real core behind it, so that a browser can run the page in application
// mode. It is a second backend of the shell's application: only the
// transport (routes on the loopback server; commands run on its workers,
// a queue stands for the main thread the engine posts to) and its
// scripted dialogs are its own.
//
//   kvh_page_host [--port N] [--data-dir DIR] [--dialogs accept|refuse]
//                 [--open-log FILE] [--command-log FILE] [--releases-api ORIGIN]
//                 [--maker-service ORIGIN] [--model-library FILE]
//                 [--handoff-scan FILE] [--sandbox-time-floor SECONDS]
//                 [--maker-service-ca FILE] [--maker-service-resolve HOST:PORT:ADDRESS]...
//
// --releases-api points the runtime watch at a stand-in releases API (tests).
// --maker-service points the maker's service calls at a stand-in (tests).
// --maker-service-ca and --maker-service-resolve let the account calls reach
// a stand-in under the service's own name: they trust FILE's authority alone
// and resolve HOST:PORT to ADDRESS (tests).
// --model-library names the model host stand-in and its files (tests).
// --handoff-scan: a machine scan (JSON) the ComfyUI hand-off plans from in
// place of this machine's probe (tests).
// --sandbox-time-floor: the least time limit of every sandboxed step of the
// agent suite, for a busy test machine (tests).
//
// First line on standard output: {"url":"http://127.0.0.1:PORT/","token":"<64 hex>"}
//
// The token is never served to a request that does not hold it already, nor
// kept in a cookie (a browser sends those to every port of 127.0.0.1): a
// browser first opens /__core/session?token=TOKEN, whose page keeps the token
// in the origin's session storage and goes on to the page; the bridge script
// holds no secret and reads it there.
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
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/release_trust.hpp"
#include "app/command_table.hpp"
#include "action_lane/lane_actions.hpp"
#include "contributions/contribution_commands.hpp"
#include "core/app_handle.hpp"
#include "core/app_paths.hpp"
#include "core/maker_service.hpp"
#include "core/random_token.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "image/model_library_settings.hpp"
#include "image/image_install_handoff.hpp"
#include "inspection/machine_records.hpp"
#include "inspection/runtime_watch.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"
#include "shell/assets.hpp"
#include "shell/loopback_server.hpp"

namespace {

using namespace korvanta;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kBridgePath = "/__core/bridge.js";
constexpr const char* kSessionPath = "/__core/session";
constexpr const char* kBridgeTag = "<script src=\"/__core/bridge.js\"></script>";

struct Options {
    int port = 0;
    std::optional<fs::path> data_dir;
    bool dialogs_accept = false;
    std::optional<fs::path> open_log;
    std::optional<fs::path> command_log;
    std::optional<std::string> releases_api;
    std::optional<std::string> maker_service;
    std::optional<core::MakerServiceTestTransport> maker_transport;
    // --model-library FILE: the model host stand-in and its files (tests).
    std::optional<fs::path> model_library;
    std::optional<fs::path> handoff_scan;
    // --release-trust FILE: the trust document of a release key made for the run (tests).
    std::optional<fs::path> release_trust;
    // --sandbox-time-floor SECONDS: the sandboxed steps' limits on a busy machine (tests).
    std::optional<std::chrono::seconds> sandbox_time_floor;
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
        if (arg == "--maker-service-ca" || arg == "--maker-service-resolve") {
            auto v = take_value();
            if (!v) return std::unexpected(v.error());
            if (v->empty()) return std::unexpected(arg + " takes a value");
            auto& transport = options.maker_transport ? *options.maker_transport
                                                      : options.maker_transport.emplace();
            if (arg == "--maker-service-ca") transport.ca_file = fs::absolute(*v).string();
            else transport.resolve.push_back(*v);
            continue;
        }
        if (arg == "--release-trust") {
            auto v = take_value();
            if (!v) return std::unexpected(v.error());
            options.release_trust = fs::absolute(*v);
            continue;
        }
        if (arg == "--sandbox-time-floor") {
            auto v = take_value();
            if (!v) return std::unexpected(v.error());
            char* end = nullptr;
            const long seconds = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || seconds < 1 || seconds > 3600) {
                return std::unexpected("--sandbox-time-floor takes 1 to 3600 seconds");
            }
            options.sandbox_time_floor = std::chrono::seconds(seconds);
            continue;
        }
        if (arg == "--model-library") {
            auto v = take_value();
            if (!v) return std::unexpected(v.error());
            options.model_library = fs::absolute(*v);
            continue;
        }
        if (arg == "--port" || arg == "--data-dir" || arg == "--dialogs" || arg == "--open-log" ||
            arg == "--command-log" || arg == "--releases-api" || arg == "--maker-service" || arg == "--handoff-scan") {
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
            } else if (arg == "--releases-api") {
                options.releases_api = *v;
            } else if (arg == "--maker-service") {
                options.maker_service = *v;
            } else if (arg == "--handoff-scan") {
                options.handoff_scan = fs::absolute(*v);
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

// Events go to the server's open streams; main-thread work to the queue.
class HostTransport : public shell::Transport {
public:
    explicit HostTransport(MainExecutor& main) : main_(main) {}

    void attach(shell::LoopbackServer& server) { server_.store(&server); }
    void post_to_main(std::function<void()> fn) override { main_.post(std::move(fn)); }
    void deliver_event(std::string message) override {
        if (auto* server = server_.load()) server->broadcast(message);
    }

private:
    MainExecutor& main_;
    std::atomic<shell::LoopbackServer*> server_{nullptr};
};

// Every native dialog answers the same way, chosen on the command line.
class ScriptedDialogs : public core::DialogService {
public:
    ScriptedDialogs(bool accept, fs::path data_dir) : accept_(accept), data_dir_(std::move(data_dir)) {}

    std::expected<bool, core::DialogFault> confirm(const core::ConfirmationRequest&) override { return accept_; }

    std::expected<std::optional<fs::path>, core::DialogFault> pick_folder(std::string_view) override {
        if (!accept_) return std::optional<fs::path>{};
        fs::path picked = data_dir_ / "picked";
        if (auto made = core::ensure_dir(picked); !made) return std::unexpected(made.error());
        return std::optional<fs::path>{picked};
    }

private:
    bool accept_;
    fs::path data_dir_;
};

// Position just after the opening tag `<name ...>`, or npos.
std::size_t after_open_tag(const std::string& html, std::string_view name) {
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (at + 1 + name.size() > html.size()) break;
        if (!core::iequals_ascii(std::string_view(html).substr(at + 1, name.size()), name)) continue;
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

std::atomic<int> g_signal{0};

// The model library's settings for this host: {"origin", "ca_file",
// "resolve": [...], "read_timeout_ms", "models": {ID: {"size_bytes",
// "sha256"}}}, every member optional.
std::expected<image::ModelLibrarySettings, std::string> model_library_settings_for(
    const fs::path& data_dir, const std::optional<fs::path>& file) {
    image::ModelLibrarySettings settings;
    settings.downloads_folder = data_dir / "Downloads";
    if (!file) return settings;
    std::ifstream in(*file);
    json doc = json::parse(in, nullptr, false);
    if (!doc.is_object()) return std::unexpected("not a JSON object: " + file->string());
    try {
        if (doc.contains("origin"))
            for (auto& model : settings.models) model.origin = doc["origin"].get<std::string>();
        if (doc.contains("ca_file")) settings.ca_file = doc["ca_file"].get<std::string>();
        if (doc.contains("resolve")) settings.resolve = doc["resolve"].get<std::vector<std::string>>();
        if (doc.contains("read_timeout_ms"))
            settings.read_timeout = std::chrono::milliseconds(doc["read_timeout_ms"].get<std::uint64_t>());
        if (doc.contains("models")) {
            for (auto& model : settings.models) {
                if (!doc["models"].contains(model.id)) continue;
                const json& entry = doc["models"][model.id];
                if (entry.contains("size_bytes")) model.size_bytes = entry["size_bytes"].get<std::uint64_t>();
                if (entry.contains("sha256")) model.sha256 = entry["sha256"].get<std::string>();
            }
        }
    } catch (const json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::cerr << "page-host: " << parsed.error() << '\n'
                  << "usage: kvh_page_host [--port N] [--data-dir DIR] [--dialogs accept|refuse] "
                     "[--open-log FILE] [--command-log FILE] [--releases-api ORIGIN] [--maker-service ORIGIN] "
                     "[--maker-service-ca FILE] [--maker-service-resolve HOST:PORT:ADDRESS]... "
                     "[--model-library FILE] [--handoff-scan FILE]\n";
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
    shell::raise_descriptor_limit();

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
    contributions::set_parlavel_downloads_folder_override(data_dir / "Downloads");
    action_lane::set_report_downloads_folder_override(data_dir / "Downloads");

    if (options.sandbox_time_floor) core::set_sandbox_step_time_floor(*options.sandbox_time_floor);
    if (options.releases_api) inspection::set_runtime_watch_api_origin_override(*options.releases_api);
    if (options.maker_service) core::set_maker_service_base_url_override(*options.maker_service);
    if (options.maker_transport) core::set_maker_service_test_transport(*options.maker_transport);
    if (options.release_trust) {
        std::ifstream in(*options.release_trust, std::ios::binary);
        const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const json trust = json::parse(document, nullptr, false);
        if (!trust.is_object() || !trust.contains("key_id") || !trust["key_id"].is_string() ||
            !trust.contains("spki_sha256") || !trust["spki_sha256"].is_string()) {
            std::cerr << "page-host: --release-trust: unreadable trust document\n";
            return 2;
        }
        account::set_release_trust_test_anchor(account::ReleaseTrustAnchor{
            document, trust["key_id"].get<std::string>(), trust["spki_sha256"].get<std::string>()});
    }

    // The model library: workflow packs into DIR/Downloads; with
    // --model-library, downloads from the stand-in it names.
    if (auto settings = model_library_settings_for(data_dir, options.model_library); !settings) {
        std::cerr << "page-host: --model-library: " << settings.error() << '\n';
        return 2;
    } else {
        image::set_model_library_settings_override(std::move(*settings));
    }
    if (options.handoff_scan) {
        std::ifstream in(*options.handoff_scan, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto scan = inspection::read_machine_scan_map(text);
        if (!scan) {
            std::cerr << "page-host: " << options.handoff_scan->string() << ": " << scan.error() << '\n';
            return 1;
        }
        image::set_handoff_scan_override(std::move(*scan));
    }

    std::optional<LineLog> open_log;
    if (options.open_log) {
        open_log.emplace(*options.open_log);
        platform::set_shell_opener(
            [&open_log](const std::string& target) -> std::expected<void, platform::ProcessFault> {
                open_log->append(target);
                return {};
            });
    }
    std::optional<LineLog> command_log;
    if (options.command_log) command_log.emplace(*options.command_log);

    // Host objects live until _Exit: tasks still running never see them go.
    auto* main_executor = new MainExecutor();
    auto* transport = new HostTransport(*main_executor);
    auto* app = new shell::Application(*transport, korvanta::app::application_commands(),
                                       std::make_unique<ScriptedDialogs>(options.dialogs_accept, data_dir),
                                       [] { return true; });

    const std::string token = core::random_token_hex();
    const std::string bridge = shell::bridge_script();

    shell::LoopbackOptions server_options;
    server_options.port = options.port;
    server_options.outside_ephemeral_range = true;
    server_options.token = token;
    auto bound = shell::LoopbackServer::bind(std::move(server_options));
    if (!bound) {
        std::cerr << "page-host: " << bound.error() << '\n';
        return 1;
    }
    shell::LoopbackServer& server = **bound;
    transport->attach(server);

    // A command runs off the worker that read it (the application hands it
    // to the blocking pool): its connection waits for the answer without
    // holding the worker.
    server.post_json_deferred("/__core/invoke", [&](const shell::HttpRequest&, json body, shell::AnswerSink answer) {
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
            return answer(shell::HttpAnswer::text(400, "Requête attendue : {\"cmd\": NOM, \"args\": {...}}."));
        }
        std::string cmd = body["cmd"].get<std::string>();
        json args = body.contains("args") && !body["args"].is_null() ? std::move(body["args"]) : json::object();
        if (command_log) command_log->append(cmd + "\t" + args.dump(-1, ' ', false, json::error_handler_t::replace));
        // The bridge's marks: which page calls, and whether it records the answer.
        auto mark = [&body](const char* key) {
            auto it = body.find(key);
            return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        app->invoke(
            cmd, std::move(args),
            [answer = std::move(answer)](std::string text) {
                shell::HttpAnswer reply = shell::HttpAnswer::json_text(std::move(text));
                reply.headers.emplace_back("Cache-Control", "no-store");
                answer(std::move(reply));
            },
            mark("page"), mark("keep"));
    });

    server.event_stream("/__core/events");
    server.session_entry(kSessionPath, "/");

    server.get(kBridgePath, shell::Access::open, [&](const shell::HttpRequest&) {
        shell::HttpAnswer reply;
        reply.body = bridge;
        reply.content_type = "text/javascript";
        reply.headers = {{"Cache-Control", "no-store"}, {"Cross-Origin-Resource-Policy", "same-origin"}};
        return reply;
    });

    server.get_fallback([](const shell::HttpRequest& req) {
        auto asset = shell::serve_asset_request(req.path);
        if (!asset) return shell::HttpAnswer::text(404, "");
        shell::HttpAnswer reply;
        reply.body = std::move(asset->body);
        reply.content_type = asset->content_type;
        if (reply.content_type.starts_with("text/html")) reply.body = with_bridge(std::move(reply.body));
        reply.csp = asset->csp;
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    });
    const std::string host_ip = "127.0.0.1:" + std::to_string(server.port());

    // The signal thread stops the server.
    std::thread signal_thread([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        g_signal = sig;
        server.stop();
    });
    signal_thread.detach();

    std::cerr << "page-host: data folder " << data_dir.string() << '\n'
              << "page-host: open http://" << host_ip << kSessionPath << "?token=" << token << " in a browser\n";
    nlohmann::ordered_json first = {{"url", "http://" + host_ip + "/"}, {"token", token}};
    std::cout << first.dump() << std::endl;

    bool served = server.run();
    server.stop();
    if (own_data_dir) {
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }
    std::cout.flush();
    std::cerr.flush();
    // Worker tasks may still hold the host objects: leave without destructors.
    std::_Exit(served || g_signal != 0 ? 0 : 1);
}
