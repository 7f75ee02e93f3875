// The memory the core holds for answers no page took: ANSWERS answers of
// KILOBYTES finished while their page was gone, then taken by the next
// page through the engine, in the replies it writes, as the page host does.
// Prints the resident size at idle, with the answers kept, at its peak
// while they are taken, and after.
//   bin/kvh_kept_memory [answers] [kilobytes]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/engine.hpp"
#include "support/fake_app.hpp"

namespace {

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct NoTransport : korvanta::shell::Transport {
    void post_to_main(std::function<void()> fn) override { fn(); }
    void deliver_event(std::string) override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace korvanta;
    const int answers = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::size_t kilobytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 573;
    NoTransport transport;
    // An answer of many small records, as a measurement's document is.
    shell::Engine engine(transport, [kilobytes](std::string_view, nlohmann::json, core::AppHandle&, core::ReplyFn reply) {
        nlohmann::ordered_json value = nlohmann::ordered_json::array();
        for (std::size_t bytes = 0; bytes < kilobytes * 1024; bytes += 120) {
            value.push_back({{"index", bytes}, {"text", std::string(90, 'x')}});
        }
        reply(core::CommandOutcome::success(std::move(value)));
        return true;
    });
    test::FakeApp app;
    const double idle = resident_mib();
    for (int i = 0; i < answers; ++i) {
        engine.invoke("benchmark_ollama", nlohmann::json::object(), shell::CallOrigin{.page = "gone", .keep = "bench"},
                      app, [](std::string) {});
    }
    const double held = resident_mib();
    // The next page takes them once its own page's moment has passed.
    std::this_thread::sleep_for(shell::KeptAnswers::kOwnPageFirst + std::chrono::milliseconds(100));
    double peak = held;
    std::size_t taken = 0;
    std::size_t replies = 0;
    std::size_t largest = 0;
    for (bool more = true; more; ++replies) {
        std::string text;
        engine.invoke("plugin:kept|take", nlohmann::json::object(), shell::CallOrigin{.page = "next"}, app,
                      [&text](std::string answer) { text = std::move(answer); });
        peak = std::max(peak, resident_mib());
        largest = std::max(largest, text.size());
        // Read without parsing, which would hold memory of the bench's own;
        // each taken answer is released as the page does once recorded.
        constexpr std::string_view kTicket = "{\"ticket\":";
        for (auto at = text.find(kTicket); at != std::string::npos; at = text.find(kTicket, at + 1)) {
            ++taken;
            const std::uint64_t ticket = std::strtoull(text.c_str() + at + kTicket.size(), nullptr, 10);
            engine.invoke("plugin:kept|release", nlohmann::json{{"ticket", ticket}}, shell::CallOrigin{.page = "next"},
                          app, [](std::string) {});
        }
        more = text.ends_with("\"more\":true}}");
        text.clear();
        text.shrink_to_fit();
    }
    std::printf("answers %d of %zu KB: idle %.1f MiB, kept %.1f MiB, peak while taken %.1f MiB, after %.1f MiB; "
                "%zu taken in %zu replies, the largest %.1f MiB\n",
                answers, kilobytes, idle, held, peak, resident_mib(), taken, replies,
                static_cast<double>(largest) / (1024.0 * 1024.0));
}
