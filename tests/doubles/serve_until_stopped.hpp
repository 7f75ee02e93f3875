#pragma once
// The end of a double's main: prints "listening PORT" and returns on
// SIGINT, SIGTERM or the end of standard input (the parent gone).
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

namespace korvanta::testing {

namespace serve_detail {
inline volatile std::sig_atomic_t g_stop = 0;
inline void on_signal(int) { g_stop = 1; }
}  // namespace serve_detail

inline void serve_until_stopped(int port) {
    std::signal(SIGINT, serve_detail::on_signal);
    std::signal(SIGTERM, serve_detail::on_signal);
    std::cout << "listening " << port << std::endl;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        serve_detail::g_stop = 1;
    }).detach();
    while (!serve_detail::g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace korvanta::testing
