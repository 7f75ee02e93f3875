// The fake ComfyUI as a program, for browser tests:
//   fake_comfyui [--port N] [--system-stats NAME]
// NAME is one of the named /system_stats answers (default "real"); a fixed
// port (8188) only inside a private network namespace.
// Prints "listening PORT" once it accepts connections and runs until
// SIGINT, SIGTERM or the end of its standard input.
#include <iostream>
#include <string>

#include "doubles/fake_comfyui.hpp"
#include "doubles/serve_until_stopped.hpp"

namespace {

int usage() {
    std::cerr << "usage: fake_comfyui [--port N] [--system-stats NAME]\n  NAME:";
    for (const std::string& name : korvanta::testing::FakeComfyui::system_stats_names()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string stats = "real";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            port = std::stoi(value);
        } else if (arg == "--system-stats") {
            if (!korvanta::testing::FakeComfyui::system_stats_answer(value)) return usage();
            stats = value;
        } else {
            return usage();
        }
    }
    try {
        korvanta::testing::FakeComfyui server(port);
        server.set_system_stats(stats);
        korvanta::testing::serve_until_stopped(server.port());
    } catch (const std::exception& error) {
        std::cerr << "fake_comfyui: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
