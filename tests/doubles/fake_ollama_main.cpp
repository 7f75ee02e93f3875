// The fake Ollama as a program, for browser tests:
//   fake_ollama [--port N] [--version V] [--tags FILE] [--ps FILE] [--show FILE] [--chat-script FILE]
//               [--mode normal|slow|oversized|malformed] [--chat-drip MS] [--chat-gate FILE] [--log FILE]
// --show: the object POST /api/show answers. --chat-script: a JSON array of
// /api/chat answers, one per call in order, the last one repeated; an entry
// holding only "status" with "body" and/or "declared_length" is the HTTP
// reply itself: that status, the body (a string as it is, another value as
// JSON), or headers declaring "declared_length" bytes and no body at all.
// --chat-drip: each /api/chat answer drips a blank every MS milliseconds
// for ten minutes before its body (a stalled runtime). --chat-gate: each
// /api/chat answer waits until FILE exists (five minutes at most), so a test
// decides when a measurement ends. --log: "METHOD PATH"
// of each request received, a line each, appended as they come, each
// followed by a line "body " and the request body as a JSON string.
// Prints "listening PORT" once it accepts connections and runs until
// SIGINT, SIGTERM or the end of its standard input.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "doubles/fake_ollama.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

nlohmann::json read_json_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// A --chat-script entry as the reply it stands for.
korvanta::testing::FakeOllama::Reply scripted_reply(const nlohmann::json& entry) {
    bool http_reply = entry.is_object() && entry.contains("status") && entry["status"].is_number_integer() &&
                      (entry.contains("body") || entry.contains("declared_length"));
    if (http_reply) {
        for (const auto& member : entry.items()) {
            const std::string& key = member.key();
            if (key != "status" && key != "body" && key != "declared_length") http_reply = false;
        }
    }
    if (!http_reply) return {200, entry.dump()};
    korvanta::testing::FakeOllama::Reply reply{entry["status"].get<int>(), ""};
    if (entry.contains("body")) {
        reply.body = entry["body"].is_string() ? entry["body"].get<std::string>() : entry["body"].dump();
    }
    if (entry.contains("declared_length")) reply.declared_length = entry["declared_length"].get<std::size_t>();
    return reply;
}

int usage() {
    std::cerr << "usage: fake_ollama [--port N] [--version V] [--tags FILE] [--ps FILE] [--show FILE] "
                 "[--chat-script FILE] [--mode normal|slow|oversized|malformed] [--chat-drip MS] [--chat-gate FILE] "
                 "[--log FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using korvanta::testing::FakeOllama;
    int port = 0;
    std::string version = "0.5.7";
    std::string tags_file;
    std::string ps_file;
    std::string show_file;
    std::string chat_script_file;
    FakeOllama::Mode mode = FakeOllama::Mode::normal;
    int chat_drip_ms = 0;
    std::string chat_gate_file;
    std::string log_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            port = std::stoi(value);
        } else if (arg == "--version") {
            version = value;
        } else if (arg == "--tags") {
            tags_file = value;
        } else if (arg == "--ps") {
            ps_file = value;
        } else if (arg == "--show") {
            show_file = value;
        } else if (arg == "--chat-script") {
            chat_script_file = value;
        } else if (arg == "--chat-drip") {
            chat_drip_ms = std::stoi(value);
            if (chat_drip_ms <= 0) return usage();
        } else if (arg == "--chat-gate") {
            chat_gate_file = value;
        } else if (arg == "--log") {
            log_file = value;
        } else if (arg == "--mode") {
            if (value == "normal") mode = FakeOllama::Mode::normal;
            else if (value == "slow") mode = FakeOllama::Mode::slow;
            else if (value == "oversized") mode = FakeOllama::Mode::oversized;
            else if (value == "malformed") mode = FakeOllama::Mode::malformed;
            else return usage();
        } else {
            return usage();
        }
    }
    try {
        FakeOllama server(port);
        server.set_version(version);
        server.set_mode(mode);
        if (!tags_file.empty()) {
            std::ifstream in(tags_file);
            std::stringstream text;
            text << in.rdbuf();
            const auto tags = nlohmann::json::parse(text.str());
            server.set_models(tags.at("models"));
        }
        if (!ps_file.empty()) {
            std::ifstream in(ps_file);
            std::stringstream text;
            text << in.rdbuf();
            server.set_loaded(nlohmann::json::parse(text.str()).at("models"));
        }
        if (!show_file.empty()) server.reply("POST", "/api/show", {200, read_json_file(show_file).dump()});
        if (!chat_script_file.empty()) {
            const auto script = read_json_file(chat_script_file);
            if (!script.is_array() || script.empty()) throw std::runtime_error("--chat-script: a non-empty array");
            auto next = std::make_shared<std::size_t>(0);
            auto guard = std::make_shared<std::mutex>();
            server.route("POST", "/api/chat", [script, next, guard](const httplib::Request&) {
                std::lock_guard lock(*guard);
                const std::size_t index = std::min(*next, script.size() - 1);
                ++*next;
                return scripted_reply(script[index]);
            });
        }
        if (chat_drip_ms > 0) {
            const std::chrono::milliseconds every(chat_drip_ms);
            const auto drops = static_cast<std::size_t>(std::chrono::minutes(10) / every);
            const std::string answer =
                R"({"message":{"role":"assistant","content":"Bonjour"},"done":true,"eval_count":20,)"
                R"("eval_duration":2000000000})";
            server.route("POST", "/api/chat", [every, drops, answer](const httplib::Request&) {
                return FakeOllama::dripped(answer, drops, every);
            });
        }
        if (!chat_gate_file.empty()) {
            auto answer = server.handler_of("POST", "/api/chat");
            server.route("POST", "/api/chat", [answer, chat_gate_file](const httplib::Request& request) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
                while (!std::filesystem::exists(chat_gate_file) && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return answer(request);
            });
        }
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::cout << "listening " << server.port() << std::endl;
        // Standard input closing (the parent gone) stops the server too.
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            g_stop = 1;
        }).detach();
        std::size_t logged = 0;
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (log_file.empty()) continue;
            const auto seen = server.requests();
            if (seen.size() == logged) continue;
            const auto bodies = server.request_bodies();
            std::ofstream log(log_file, std::ios::app);
            for (; logged < seen.size(); ++logged) {
                const std::string body =
                    nlohmann::json(bodies[logged]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                log << seen[logged] << "\nbody " << body << "\n";
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "fake_ollama: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
