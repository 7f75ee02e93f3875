// The fake maker service as a program, for browser tests:
//   fake_maker_service [--mode verdict|rich|hostile|refusal|unreadable]
// Answers POST /api/compatibility/check in that mode, prints "listening PORT"
// once it accepts connections and runs until SIGINT, SIGTERM or the end of its
// standard input.
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "doubles/fake_maker_service.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    using korvanta::testing::FakeMakerService;
    const std::map<std::string, FakeMakerService::Mode> modes = {
        {"verdict", FakeMakerService::Mode::verdict},       {"rich", FakeMakerService::Mode::rich},
        {"hostile", FakeMakerService::Mode::hostile},       {"refusal", FakeMakerService::Mode::refusal},
        {"unreadable", FakeMakerService::Mode::unreadable},
    };
    FakeMakerService::Mode mode = FakeMakerService::Mode::rich;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto found = i + 1 < argc && arg == "--mode" ? modes.find(argv[i + 1]) : modes.end();
        if (found == modes.end()) {
            std::cerr << "usage: fake_maker_service [--mode verdict|rich|hostile|refusal|unreadable]\n";
            return 2;
        }
        mode = found->second;
        ++i;
    }
    FakeMakerService service;
    if (service.port() <= 0) {
        std::cerr << "fake_maker_service: cannot listen\n";
        return 1;
    }
    service.set_mode(mode);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "listening " << service.port() << std::endl;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        g_stop = 1;
    }).detach();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
