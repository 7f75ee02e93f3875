// Load run against a page host: starts the given kvh_page_host, then
//   1. latency of get_app_build_info on one reused connection (p50, p99, max),
//   2. answers per second from 8 clients, each on its own reused connection,
//      with the p99 and the slowest of their answers,
//   3. 4,000 connections opened at once, each sending one invoke: the longest
//      wait for the connection and for its answer,
//   4. with 500 connections open that send their headers one byte a second
//      (one opened again for each the host closes), get_app_build_info on a
//      new connection each time (p50, p99, max; a call unanswered after 10 s
//      counts as slower than any).
//
//   kvh_page_host_load [PAGE_HOST] [--calls N] [--seconds S] [--clients C] [--connects K]
//                      [--slow N] [--slow-calls M] [--host-cpus LIST]
// (PAGE_HOST: the kvh_page_host beside this program unless named; --slow 0:
// no fourth run; --host-cpus 0,1 or 0-1: the host runs on those cores only,
// as taskset would run it. The clients run where this program runs.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "page_host_client.hpp"

namespace {

using bench::Host;
using bench::open_socket;
using bench::start_host;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


// "0,1", "2-3" or "0,4-5" as a set of cores; false when unreadable.
bool parse_cpus(const std::string& text, cpu_set_t& set) {
    // Cleared first, so that on success the set holds just the cores named: "0,4-5" gives 0, 4 and
    // 5. On failure it may be partly filled and must not be used.
    CPU_ZERO(&set);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        // The last part has no comma after it; it runs to the end of the text, and the next start
        // then lies past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        const std::size_t dash = part.find('-');
        char* rest = nullptr;
        const long first = std::strtol(part.c_str(), &rest, 10);
        // A single core is a range of one: "3" gives first and last 3, while "2-3" gives 2 and 3.
        const long last = dash == std::string::npos ? first : std::strtol(part.c_str() + dash + 1, &rest, 10);
        // The upper bound keeps CPU_SET inside the set. "3-2" fails on its order, "-1" as a
        // negative number, and "0,,1" on its empty middle part.
        if (part.empty() || *rest != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return false;
        for (long cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
        at = end + 1;
    }
    // An empty text never enters the loop and is refused here.
    return CPU_COUNT(&set) > 0;
}

// Without CLOSE the connection stays open for the next request, as HTTP/1.1 does by default. With
// it the host closes after answering, which connect_burst takes as the end of the answer.
std::string invoke_request(const Host& host, bool close) {
    const std::string body = R"({"cmd":"get_app_build_info","args":{}})";
    return "POST /__core/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
           "\r\nAuthorization: Bearer " + host.token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

// Reads one answer with a Content-Length body; false on error.
bool read_answer(int fd, std::string& buffer) {
    // The buffer belongs to the caller and lasts from call to call, so bytes already received are
    // looked at before the socket is read again.
    for (;;) {
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            auto at = buffer.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". A match beyond the end of the headers lies
            // in the body and does not count; the length is then 0.
            std::size_t length = at != std::string::npos && at < head_end ? std::stoul(buffer.substr(at + 16)) : 0;
            // The 4 is the blank line: with the headers ending at 100 and a length of 50, the
            // answer is whole at 154 bytes.
            if (buffer.size() >= head_end + 4 + length) {
                bool ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0;
                // Just this answer is removed, whatever its status; bytes after it stay for the
                // next call.
                buffer.erase(0, head_end + 4 + length);
                return ok;
            }
        }
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means the host closed the connection. A negative result is an error, or the receive
        // timeout that slow_clients sets on its sockets.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Calls run one after another, each sent when the last answer is in. A failed call is neither
// timed nor repeated, so the printed count can be below CALLS.
void latency(const Host& host, int calls) {
    int fd = open_socket(host.port, true);
    const std::string request = invoke_request(host, false);
    std::string buffer;
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 || !read_answer(fd, buffer)) {
            // The host closed the connection: open another.
            ::close(fd);
            fd = open_socket(host.port, true);
            // Part of an answer from the old connection would otherwise be read as the start of
            // the next one.
            buffer.clear();
            continue;
        }
        times.push_back(ms_since(start));
    }
    ::close(fd);
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        // For 2000 samples, p50 is index 1000 and p99 index 1980; the minimum keeps the index
        // inside the vector.
        return times.empty() ? 0.0 : times[std::min(times.size() - 1, std::size_t(q * times.size()))];
    };
    std::printf("one reused connection: %zu answers, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", times.size(), at(0.5),
                at(0.99), times.empty() ? 0.0 : times.back());
}

void throughput(const Host& host, int clients, double seconds) {
    std::atomic<long> answers{0};
    std::atomic<long> failures{0};
    // Sized before the threads start and not resized after, so each thread can hold a reference to
    // its own vector and fill it without a lock.
    std::vector<std::vector<double>> times(clients);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            int fd = open_socket(host.port, true);
            const std::string request = invoke_request(host, false);
            std::string buffer;
            std::vector<double>& mine = times[c];
            // Room for 65,536 samples, so that growing the vector does not interrupt the calls
            // before then.
            mine.reserve(1 << 16);
            // Checked between calls only: a call begun in time is finished and counted.
            while (Clock::now() < end) {
                auto start = Clock::now();
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 || !read_answer(fd, buffer)) {
                    failures++;
                    ::close(fd);
                    fd = open_socket(host.port, true);
                    buffer.clear();
                    continue;
                }
                mine.push_back(ms_since(start));
                answers++;
            }
            ::close(fd);
        });
    }
    // The vectors may be read only once every thread has ended.
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& mine : times) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    const double p99 = all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(0.99 * all.size()))];
    std::printf("%d clients: %.0f answers/s, p99 %.3f ms, slowest answer %.1f ms, %ld reconnects\n", clients,
                answers.load() / seconds, p99, all.empty() ? 0.0 : all.back(), failures.load());
}

void connect_burst(const Host& host, int count) {
    // One connection's progress: it is sending while SENT is below the size of OUT, then reading
    // into IN until ANSWERED is set. A time of -1 means not yet.
    struct Conn {
        int fd = -1;
        Clock::time_point start{};
        double connected = -1;
        double answered = -1;
        std::string out;
        std::size_t sent = 0;
        std::string in;
    };
    std::vector<Conn> conns;
    conns.reserve(count);
    const std::string request = invoke_request(host, true);
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        Conn conn;
        conn.fd = open_socket(host.port, false);
        // Each connection has its own start, taken once its connect is issued, so the waits do not
        // include the time spent opening the others.
        conn.start = Clock::now();
        conn.out = request;
        conns.push_back(std::move(conn));
    }
    int open = count;
    int failed = 0;
    std::vector<pollfd> fds(count);
    // After a minute the run stops waiting, and the connections still open are reported as
    // unanswered.
    while (open > 0 && ms_since(begin) < 60000) {
        for (int i = 0; i < count; ++i) {
            Conn& c = conns[i];
            // poll skips a negative descriptor and zeroes its revents, so finished connections
            // keep their place and index i means the same connection in both vectors. Writability
            // is awaited while request bytes remain, readability after that.
            fds[i] = {c.answered < 0 && c.fd >= 0 ? c.fd : -1, short(c.sent < c.out.size() ? POLLOUT : POLLIN), 0};
        }
        // The one-second timeout brings the loop back to its deadline even when no connection
        // stirs.
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            Conn& c = conns[i];
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // A connecting socket turns writable when its connect is finished, so the first event
            // gives the connect time.
            if (c.connected < 0) c.connected = ms_since(c.start);
            if (c.sent < c.out.size()) {
                ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                // A partial send is kept and goes on from here at the next POLLOUT.
                if (n > 0) c.sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN) {
                    failed++;
                    open--;
                    // Any value of 0 or more takes the connection out of the polling; 0 itself
                    // leaves the longest answer unchanged. The descriptor is closed in the last
                    // loop.
                    c.answered = 0;
                }
                continue;
            }
            char chunk[4096];
            ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n > 0) c.in.append(chunk, static_cast<std::size_t>(n));
            // The request asked for a close, so the end of the stream marks the whole answer and
            // its time includes that close. EAGAIN only means waiting for the next event.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                // A connection closed without any bytes fails this comparison too.
                if (c.in.compare(0, 12, "HTTP/1.1 200") != 0) failed++;
                c.answered = ms_since(c.start);
                open--;
                ::close(c.fd);
                c.fd = -1;
            }
        }
    }
    double worst_connect = 0, worst_answer = 0;
    int slow = 0;
    for (auto& c : conns) {
        // A connection that never got this far still holds -1, which cannot raise the maximum.
        worst_connect = std::max(worst_connect, c.connected);
        worst_answer = std::max(worst_answer, c.answered);
        if (c.connected >= 900) slow++;
        if (c.fd >= 0) ::close(c.fd);
    }
    std::printf(
        "%d connections at once: longest connect %.1f ms (%d at 900 ms or more), longest answer %.1f ms, "
        "%d failed, %d unanswered, all in %.0f ms\n",
        count, worst_connect, slow, worst_answer, failed, open, ms_since(begin));
}

void slow_clients(const Host& host, int count, int calls) {
    std::atomic<bool> done{false};
    std::atomic<int> reopened{0};
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\nX-Slow: ";
    // The crowd runs in its own thread and owns its descriptors and counts; it shares only the two
    // atomics with the measuring thread.
    std::thread crowd([&] {
        std::vector<int> fds(count, -1);
        std::vector<std::size_t> sent(count, 0);
        for (int round = 0; !done; ++round) {
            for (int i = 0; i < count; ++i) {
                if (fds[i] < 0) {
                    fds[i] = open_socket(host.port, false);
                    sent[i] = 0;
                    // The first round opens the whole crowd; only later openings replace
                    // connections that were lost.
                    if (round > 0) reopened++;
                }
                // Once the prepared head is sent, 'z' lengthens the X-Slow value without end, so
                // the headers are never complete and the host keeps waiting for the rest.
                const char byte = sent[i] < head.size() ? head[sent[i]] : 'z';
                ssize_t n = ::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                // A byte that could not be sent is not counted, and the same one is tried in the
                // next round.
                if (n == 1) sent[i]++;
                char sink[256];
                // EAGAIN and ENOTCONN can mean that the connect is still under way, so the
                // connection is kept.
                bool closed = n < 0 && errno != EAGAIN && errno != ENOTCONN;
                // Reading shows a close by the host, as a result of 0; whatever the host sent is
                // thrown away.
                if (!closed && ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT) == 0) closed = true;
                if (closed) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
            // A hundred waits of 10 ms make the second between bytes, in slices so that the end of
            // the run is noticed quickly.
            for (int tick = 0; tick < 100 && !done; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    });
    // Gives the crowd time to connect and send its first bytes before any call is timed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string request = invoke_request(host, true);
    // Applies to each receive: a recv that gets nothing for ten seconds fails, and read_answer
    // then returns false.
    const timeval limit{10, 0};
    std::vector<double> times;
    int unanswered = 0;
    const auto begin = Clock::now();
    // The two-minute limit keeps a stalled host from holding the run: at ten seconds for each
    // unanswered call, it ends after about 12 of them instead of 200.
    for (int i = 0; i < calls && ms_since(begin) < 120000; ++i) {
        auto start = Clock::now();
        int fd = open_socket(host.port, true);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string buffer;
        bool ok = fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 && read_answer(fd, buffer);
        if (fd >= 0) ::close(fd);
        if (ok) {
            times.push_back(ms_since(start));
        } else {
            // Any failure counts here, a refused connection or a status other than 200 as well as
            // a timeout.
            unanswered++;
        }
    }
    // Must come before the join, as the crowd's loop ends only on this flag.
    done = true;
    crowd.join();
    std::sort(times.begin(), times.end());
    const std::size_t total = times.size() + static_cast<std::size_t>(unanswered);
    // The unanswered calls rank above every answer.
    auto at = [&](double q) -> std::string {
        if (total == 0) return "-";
        // With 190 answers and 10 unanswered calls the total is 200: p50 is rank 100, a measured
        // time, while p99 is rank 198, past the answers, and prints as "over 10000".
        std::size_t rank = std::min(total - 1, std::size_t(q * total));
        char text[32];
        if (rank >= times.size()) return "over 10000";
        std::snprintf(text, sizeof text, "%.3f", times[rank]);
        return text;
    };
    std::printf(
        "%d connections sending one byte a second (%d opened again): %zu calls answered, %d unanswered within "
        "10 s, p50 %s ms, p99 %s ms, max %s ms\n",
        count, reopened.load(), times.size(), unanswered, at(0.5).c_str(), at(0.99).c_str(),
        unanswered > 0 ? "over 10000" : at(1.0).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // The page host beside this program unless one is named.
    std::string binary = std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/') + 1) + "kvh_page_host";
    int first_option = 1;
    if (argc > 1 && !std::string(argv[1]).starts_with("--")) {
        binary = argv[1];
        first_option = 2;
    }
    // Checked before anything is started, so a wrong path ends in the usage text and status 2.
    if (::access(binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr,
                     "usage: kvh_page_host_load [PAGE_HOST] [--calls N] [--seconds S] [--clients C] "
                     "[--connects K] [--slow N] [--slow-calls M] [--host-cpus LIST]\n%s is missing\n",
                     binary.c_str());
        return 2;
    }
    int calls = 2000, clients = 8, connects = 4000, slow = 500, slow_calls = 200;
    double seconds = 5;
    cpu_set_t host_cpus;
    bool pinned = false;
    // Options come in pairs of name and value. An unknown name is passed over with its value, and
    // a last name without a value is not read.
    for (int i = first_option; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--calls") calls = std::atoi(argv[i + 1]);
        if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
        if (arg == "--clients") clients = std::atoi(argv[i + 1]);
        if (arg == "--connects") connects = std::atoi(argv[i + 1]);
        if (arg == "--slow") slow = std::atoi(argv[i + 1]);
        if (arg == "--slow-calls") slow_calls = std::atoi(argv[i + 1]);
        if (arg == "--host-cpus") {
            pinned = parse_cpus(argv[i + 1], host_cpus);
            if (!pinned) {
                std::fprintf(stderr, "--host-cpus %s: not a list of cores\n", argv[i + 1]);
                return 2;
            }
        }
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The burst holds thousands of sockets at once, so the soft limit is raised to the hard one.
    // This comes before the fork, and the host inherits the higher limit.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::signal(SIGPIPE, SIG_IGN);

    Host host = start_host(binary.c_str(), {}, [&] {
        // Runs in the child, where 0 means the calling process; the affinity lasts through the
        // exec and leaves the clients' cores alone. If it fails, the child exits without a first
        // line, and start_host ends the program.
        if (pinned && ::sched_setaffinity(0, sizeof host_cpus, &host_cpus) != 0) std::_Exit(126);
    });
    // The runs follow one another on the same host process, so their loads do not overlap.
    latency(host, calls);
    throughput(host, clients, seconds);
    connect_burst(host, connects);
    if (slow > 0) slow_clients(host, slow, slow_calls);
    ::kill(host.pid, SIGTERM);
    // Waiting after the SIGTERM means the host has ended before this program does.
    int status = 0;
    ::waitpid(host.pid, &status, 0);
    return 0;
}
