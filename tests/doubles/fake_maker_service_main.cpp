// The fake maker service as a program, for browser tests:
//   fake_maker_service [--mode verdict|rich|hostile|refusal|unreadable|slow]
//                      [--tls-dir DIR [--port N]] [--reply PATH BODY]... [--log FILE]
// Answers POST /api/compatibility/check in that mode, prints "listening PORT"
// once it accepts connections and runs until SIGINT, SIGTERM or the end of its
// standard input.
// --tls-dir: HTTPS under the service's own host name, with a certificate
// authority made for the run (DIR/ca.pem, for the client to trust); --port
// takes a fixed port (443 inside a private network namespace).
// --reply: the next 200 answer (JSON) on PATH, in the order given.
// --log: at exit, one JSON line per request received (method, path, headers,
// body), in arrival order.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doubles/fake_maker_service.hpp"
#include "support/test_ca.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr const char* kUsage =
    "usage: fake_maker_service [--mode verdict|rich|hostile|refusal|unreadable|slow] [--tls-dir DIR [--port N]] "
    "[--reply PATH BODY]... [--log FILE]\n";

}  // namespace

int main(int argc, char** argv) {
    using korvanta::testing::FakeMakerService;
    const std::map<std::string, FakeMakerService::Mode> modes = {
        {"verdict", FakeMakerService::Mode::verdict},       {"rich", FakeMakerService::Mode::rich},
        {"hostile", FakeMakerService::Mode::hostile},       {"refusal", FakeMakerService::Mode::refusal},
        {"unreadable", FakeMakerService::Mode::unreadable},
        // the verdict after a minute, or once the service stops
        {"slow", FakeMakerService::Mode::slow},
    };
    FakeMakerService::Mode mode = FakeMakerService::Mode::rich;
    std::optional<std::string> tls_dir;
    std::optional<std::string> log_file;
    int port = 0;
    std::vector<std::pair<std::string, std::string>> replies;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--mode" && has_value && modes.contains(argv[i + 1])) {
            mode = modes.at(argv[++i]);
        } else if (arg == "--tls-dir" && has_value) {
            tls_dir = argv[++i];
        } else if (arg == "--port" && has_value) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--log" && has_value) {
            log_file = argv[++i];
        } else if (arg == "--reply" && i + 2 < argc) {
            replies.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    std::unique_ptr<korvanta::test::TestCertificateAuthority> ca;
    std::unique_ptr<FakeMakerService> service;
    if (tls_dir) {
        ca = std::make_unique<korvanta::test::TestCertificateAuthority>(*tls_dir, FakeMakerService::kHost);
        if (!ca->ok()) {
            std::cerr << "fake_maker_service: cannot make the test certificate authority in " << *tls_dir << '\n';
            return 1;
        }
        service = std::make_unique<FakeMakerService>(
            FakeMakerService::Tls{ca->cert_file().string(), ca->key_file().string()}, port);
    } else {
        service = std::make_unique<FakeMakerService>();
    }
    if (service->port() <= 0) {
        std::cerr << "fake_maker_service: cannot listen\n";
        return 1;
    }
    service->set_mode(mode);
    for (auto& [path, body] : replies) service->script(path, FakeMakerService::Reply{.body = std::move(body)});
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "listening " << service->port() << std::endl;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        g_stop = 1;
    }).detach();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (log_file) {
        std::ofstream out(*log_file, std::ios::binary | std::ios::trunc);
        for (const auto& seen : service->requests()) {
            nlohmann::ordered_json headers = nlohmann::ordered_json::array();
            for (const auto& [name, value] : seen.headers) headers.push_back({name, value});
            nlohmann::ordered_json line = {
                {"method", seen.method}, {"path", seen.path}, {"headers", headers}, {"body", seen.body}};
            out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        }
        if (!out.flush()) {
            std::cerr << "fake_maker_service: cannot write " << *log_file << '\n';
            return 1;
        }
    }
    return 0;
}
