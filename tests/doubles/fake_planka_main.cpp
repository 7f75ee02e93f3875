// The fake Planka as a program, for trying the agent suite and for the
// desktop-window tests:
//   fake_planka [--port N] [--board FILE] [--log FILE]
// Serves GET /api/boards/<id> on 127.0.0.1 (port N, else a free one) with the board
// of FILE, else a small French board whose two first cards are ready for an
// agent, with any API key. --log: "PATH key-headers=N" of each request, a
// line each, written when the program ends (the key itself is never written).
// Prints "listening PORT" once it accepts connections and runs until SIGINT
// or SIGTERM.
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "doubles/fake_planka.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Two cards ready for an agent (the first with its acceptance checks and the
// label that allows it to run), one in review and one done.
constexpr const char* kTrialBoard = R"({
  "item": {"id": "essai", "name": "Tableau d'essai des agents", "projectId": "p-essai"},
  "included": {
    "lists": [
      {"id": "l-ready", "name": "Ready for agent", "position": 1, "type": "active"},
      {"id": "l-review", "name": "Review", "position": 2, "type": "active"},
      {"id": "l-done", "name": "Done", "position": 3, "type": "active"}
    ],
    "cards": [
      {"id": "c1", "listId": "l-ready", "name": "Corriger le rendu du plateau", "description": "Le plateau déborde sur un téléphone en portrait.", "position": 1},
      {"id": "c2", "listId": "l-ready", "name": "Ajouter un compteur de paires", "description": "", "position": 2},
      {"id": "c3", "listId": "l-review", "name": "Relire la remise à zéro", "description": "", "position": 1},
      {"id": "c4", "listId": "l-done", "name": "Premier plateau jouable", "description": "", "position": 1}
    ],
    "labels": [{"id": "lb-safe", "name": "Safe to execute"}],
    "cardLabels": [{"cardId": "c1", "labelId": "lb-safe"}, {"cardId": "c2", "labelId": "lb-safe"}],
    "taskLists": [
      {"id": "t1", "name": "Acceptance", "cardId": "c1"},
      {"id": "t2", "name": "Acceptance", "cardId": "c2"}
    ],
    "tasks": [
      {"taskListId": "t1", "isCompleted": false},
      {"taskListId": "t1", "isCompleted": false},
      {"taskListId": "t2", "isCompleted": false}
    ]
  }
})";

int usage() {
    std::cerr << "usage: fake_planka [--port N] [--board FILE] [--log FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string board = kTrialBoard;
    std::string log_path;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--board" || arg == "--log" || arg == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--port") {
                try {
                    port = std::stoi(value);
                } catch (const std::exception&) {
                    return usage();
                }
                if (port <= 0 || port > 65535) return usage();
                continue;
            }
            if (arg == "--log") {
                log_path = value;
                continue;
            }
            std::ifstream in(value, std::ios::binary);
            if (!in) {
                std::cerr << "fake_planka: cannot read " << value << "\n";
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            board = text.str();
        } else {
            return usage();
        }
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    korvanta::testing::FakePlanka planka(port);
    if (planka.port() <= 0) {
        std::cerr << "fake_planka: " << (port > 0 ? "127.0.0.1:" + std::to_string(port) + " is taken" : "no port on 127.0.0.1") << "\n";
        return 1;
    }
    planka.set_board(board);
    std::cout << "listening " << planka.port() << std::endl;

    while (!g_stop) ::poll(nullptr, 0, 200);

    if (!log_path.empty()) {
        std::ofstream log(log_path, std::ios::app);
        for (const auto& seen : planka.requests())
            log << seen.path << " key-headers=" << seen.api_key_headers << "\n";
    }
    return 0;
}
