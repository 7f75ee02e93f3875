// The fake ComfyUI as a program, for browser tests:
//   fake_comfyui [--port N] [--system-stats NAME] [--checkpoints A,B,...]
//                [--queue-remaining N] [--history-reads N] [--history-delay-ms N]
//                [--history-outcome success|error|never] [--history-gate FILE]
// NAME is one of the named /system_stats answers (default "real"); the
// others script the execution side; a fixed port (8188) only inside a
// private network namespace.
// Prints "listening PORT" once it accepts connections and runs until
// SIGINT, SIGTERM or the end of its standard input.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "doubles/fake_comfyui.hpp"
#include "doubles/serve_until_stopped.hpp"

namespace {

int usage() {
    std::cerr << "usage: fake_comfyui [--port N] [--system-stats NAME] [--checkpoints A,B,...] [--queue-remaining N]\n"
                 "                    [--history-reads N] [--history-delay-ms N] "
                 "[--history-outcome success|error|never] [--history-gate FILE]\n  NAME:";
    for (const std::string& name : korvanta::testing::FakeComfyui::system_stats_names()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string stats = "real";
    std::optional<nlohmann::json> checkpoints;
    std::optional<nlohmann::json> queue_remaining;
    korvanta::testing::FakeComfyui::HistoryScript history;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            port = std::stoi(value);
        } else if (arg == "--system-stats") {
            if (!korvanta::testing::FakeComfyui::system_stats_answer(value)) return usage();
            stats = value;
        } else if (arg == "--checkpoints") {
            checkpoints = nlohmann::json::array();
            for (std::size_t start = 0; start <= value.size();) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                if (comma > start) checkpoints->push_back(value.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--queue-remaining") {
            queue_remaining = std::stoi(value);
        } else if (arg == "--history-reads") {
            history.pending_reads = std::stoi(value);
        } else if (arg == "--history-delay-ms") {
            history.delay = std::chrono::milliseconds(std::stoi(value));
        } else if (arg == "--history-gate") {
            history.gate = value;
        } else if (arg == "--history-outcome") {
            if (value != "success" && value != "error" && value != "never") return usage();
            history.outcome = value;
        } else {
            return usage();
        }
    }
    try {
        korvanta::testing::FakeComfyui server(port);
        server.set_system_stats(stats);
        if (checkpoints) server.set_checkpoints(*checkpoints);
        server.set_queue_remaining(queue_remaining);
        server.set_history_script(history);
        korvanta::testing::serve_until_stopped(server.port());
    } catch (const std::exception& error) {
        std::cerr << "fake_comfyui: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
