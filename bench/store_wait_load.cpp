// Calls queued behind a store another process holds: starts the given
// kvh_page_host on a data folder of its own, holds the evidence ledger's lock
// (--data-dir) from a process of its own, then sends CALLS ledger calls at once (each on its own
// connection) and a get_app_build_info ping every 100 ms meanwhile. Prints
// each ledger call's time from its own start to its answer (min, median,
// max), how many were answered (a reset connection counts as none), and the
// pings' slowest answer. With --shared the other process holds a shared
// lock (a reader); with --reads N, N get_evidence_ledger reads follow one
// another while the calls wait, each timed and counted when refused.
//
//   kvh_store_wait_load [PAGE_HOST] [--calls N] [--command NAME] [--shared] [--reads N]
// (PAGE_HOST: the kvh_page_host beside this program unless named; NAME:
// get_evidence_ledger by default, or clear_evidence_ledger.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_host_client.hpp"

namespace {

using bench::Host;
using bench::open_socket;
using bench::start_host;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


// One call on a connection of its own: the answer's bytes, or nothing when
// none came (any status counts).
std::optional<std::string> call(const Host& host, const std::string& command) {
    const std::string body = R"({"cmd":")" + command + R"(","args":{}})";
    const std::string request = "POST /__core/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                                "\r\nAuthorization: Bearer " + host.token +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = open_socket(host.port, true);
    if (fd < 0) return std::nullopt;
    bool answered = false;
    std::string got;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) got.append(chunk, static_cast<std::size_t>(n));
        answered = got.starts_with("HTTP/1.1 ");
    }
    ::close(fd);
    if (!answered) return std::nullopt;
    return got;
}

// A process of its own that holds the lock until it is killed.
pid_t hold_lock(const fs::path& lock, bool shared) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) std::_Exit(1);
        for (;;) ::pause();
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = (fs::path(argv[0]).parent_path() / "kvh_page_host").string();
    int calls = 12;
    std::string command = "get_evidence_ledger";
    bool shared = false;
    int reads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--shared") {
            shared = true;
        } else if (arg == "--reads" && i + 1 < argc) {
            reads = std::atoi(argv[++i]);
        } else if (arg == "--calls" && i + 1 < argc) {
            calls = std::atoi(argv[++i]);
        } else if (arg == "--command" && i + 1 < argc) {
            command = argv[++i];
        } else {
            binary = arg;
        }
    }
    char templ[] = "/tmp/kvh-store-wait-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return 1;
    const fs::path home = templ;
    const fs::path data = home / "data";
    fs::create_directories(data);
    const pid_t holder = hold_lock(data / "evidence-ledger-v1.json.lock", shared);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Host host = start_host(binary.c_str(), {"--data-dir", (home / "data").string()}, [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    });

    std::atomic<bool> done{false};
    std::vector<double> pings;
    std::thread pinger([&] {
        while (!done) {
            const auto start = Clock::now();
            pings.push_back(call(host, "get_app_build_info").has_value() ? ms_since(start) : 1e9);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> times(static_cast<std::size_t>(calls), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < calls; ++i) {
        threads.emplace_back([&, i] {
            const auto start = Clock::now();
            if (call(host, command)) times[static_cast<std::size_t>(i)] = ms_since(start);
        });
    }
    // The reads, once the calls wait.
    std::vector<double> read_times;
    int reads_refused = 0;
    if (reads > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < reads; ++i) {
        const auto start = Clock::now();
        const auto answer = call(host, "get_evidence_ledger");
        read_times.push_back(ms_since(start));
        if (!answer || answer->find("\"err\"") != std::string::npos) ++reads_refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& t : threads) t.join();
    done = true;
    pinger.join();

    std::vector<double> answered;
    for (double t : times)
        if (t >= 0) answered.push_back(t);
    std::sort(answered.begin(), answered.end());
    const double slowest_ping = pings.empty() ? 0 : *std::max_element(pings.begin(), pings.end());
    std::printf("%d × %s behind a lock held elsewhere: %zu answered", calls, command.c_str(), answered.size());
    if (!answered.empty())
        std::printf(", from its own start min %.0f ms, median %.0f ms, max %.0f ms", answered.front(),
                    answered[answered.size() / 2], answered.back());
    std::printf("; %zu pings meanwhile, slowest %s%.0f ms\n", pings.size(), slowest_ping >= 1e9 ? "(unanswered) " : "",
                slowest_ping >= 1e9 ? 0.0 : slowest_ping);
    if (reads > 0) {
        std::printf("%d reads meanwhile (%s lock held elsewhere), %d refused, each:", reads,
                    shared ? "a shared" : "an exclusive", reads_refused);
        for (double t : read_times) std::printf(" %.1f", t / 1000);
        std::printf(" s\n");
    }
    ::kill(host.pid, SIGTERM);
    ::kill(holder, SIGTERM);
    ::waitpid(host.pid, nullptr, 0);
    ::waitpid(holder, nullptr, 0);
    fs::remove_all(home);
    return 0;
}
