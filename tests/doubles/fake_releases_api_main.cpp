// The fake releases API as a program, for browser tests:
//   fake_releases_api [--mode normal|rate_limited]
// Lists two Ollama releases and two llama.cpp builds (or refuses every
// request with a quota answer), prints "listening PORT" once it accepts
// connections and runs until SIGINT, SIGTERM or the end of its standard input.
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "doubles/fake_releases_api.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    using korvanta::testing::FakeReleasesApi;
    std::string mode = "normal";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mode" && i + 1 < argc) {
            mode = argv[++i];
        } else {
            std::cerr << "usage: fake_releases_api [--mode normal|rate_limited]\n";
            return 2;
        }
    }
    FakeReleasesApi api;
    if (api.port() <= 0) {
        std::cerr << "fake_releases_api: cannot listen\n";
        return 1;
    }
    FakeReleasesApi::Route ollama;
    ollama.body = "[" + FakeReleasesApi::release_json(2, "ollama/ollama", "v0.6.0", "2024-05-01T10:00:00Z") + "," +
                  FakeReleasesApi::release_json(1, "ollama/ollama", "v0.5.7", "2024-01-10T10:00:00Z") + "]";
    ollama.etag = "\"ollama-1\"";
    FakeReleasesApi::Route llama;
    llama.body = "[" + FakeReleasesApi::release_json(20, "ggml-org/llama.cpp", "b4589", "2024-05-01T10:00:00Z") + "," +
                 FakeReleasesApi::release_json(19, "ggml-org/llama.cpp", "b4500", "2024-04-20T10:00:00Z") + "]";
    if (mode == "rate_limited") {
        ollama = {};
        ollama.status = 403;
        ollama.body = R"({"message":"API rate limit exceeded"})";
        ollama.headers = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1714609999"}};
        llama = ollama;
    }
    api.set_route(FakeReleasesApi::kOllamaPath, ollama);
    api.set_route(FakeReleasesApi::kLlamaCppPath, llama);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "listening " << api.port() << std::endl;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        g_stop = 1;
    }).detach();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
