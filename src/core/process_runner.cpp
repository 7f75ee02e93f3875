#include "core/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/call_waits.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"  // kShellOpenProgram

namespace korvanta::core {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` has `events` or the stop signal is raised; false when
// stopped. The error is the error number.
std::expected<bool, int> wait_ready(int fd, short events, int stop_fd) {
    while (true) {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, events, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (fds[0].revents != 0) return false;
        if ((fds[1].revents & POLLNVAL) != 0) return std::unexpected(EBADF);
        if (fds[1].revents != 0) return true;
    }
}

// Reads one stream to its end (or the stop signal), keeping the first `cap`
// bytes and discarding the rest; with `stop_when_full`, reading ends once
// one byte past the cap is held (the caller then closes the stream). With
// `keep_last` the last `cap` bytes are kept instead and `stop_when_full` is
// ignored: what is held is cut back to the cap once it reaches twice the
// cap, so each byte moves at most once. The error is the error number.
std::expected<std::string, int> read_child_pipe(int fd, int stop_fd, std::size_t cap = kStreamCapBytes,
                                                bool stop_when_full = false, bool keep_last = false) {
    if (keep_last) stop_when_full = false;
    if (stop_when_full) ++cap;
    std::string collected;
    const auto kept = [&]() -> std::string {
        if (collected.size() > cap) collected.erase(0, collected.size() - cap);
        return std::move(collected);
    };
    char buffer[kPipeReadBytes];
    while (true) {
        auto ready = KVH_TRY(wait_ready(fd, POLLIN, stop_fd));
        if (!ready) return kept();
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return kept();
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EPIPE) return kept();
            return std::unexpected(errno);
        }
        if (keep_last) {
            collected.append(buffer, static_cast<std::size_t>(n));
            if (collected.size() > cap && collected.size() - cap >= cap) collected.erase(0, collected.size() - cap);
            continue;
        }
        const std::size_t room = cap - collected.size();
        collected.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (stop_when_full && collected.size() == cap) return collected;
    }
}

std::chrono::milliseconds ceil_ms(Clock::duration d) { return std::chrono::ceil<std::chrono::milliseconds>(d); }

// Writes `data` to the pipe `fd` until it is all written, the stop signal
// `stop_fd` is raised (when not -1: a quiet end) or `deadline` passes (when
// not the far future), then closes it: 0 when written or stopped, else the
// error number. SIGPIPE is held back on the calling thread meanwhile, so a
// child that stops reading ends the write with EPIPE.
int write_pipe_input(int fd, std::string_view data, int stop_fd, Clock::time_point deadline) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int failure = 0;
    std::size_t written = 0;
    while (written < data.size()) {
        int wait_ms = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = ceil_ms(deadline - Clock::now()).count();
            if (left <= 0) {
                failure = ETIMEDOUT;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        // poll leaves out a negative descriptor: without a stop signal only
        // the pipe is watched.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            failure = errno;
            break;
        }
        if (ready == 0) continue;
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLNVAL) != 0) {
            failure = EBADF;
            break;
        }
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const timespec zero{};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fd);
    return failure;
}

// The standard-input writer of run_child_process: a child that stops
// reading ends the write quietly.
void write_child_stdin(int fd, const std::string& data, int stop_fd) {
    (void)write_pipe_input(fd, data, stop_fd, Clock::time_point::max());
}

struct StreamReader {
    explicit StreamReader(const char* name) : stream(name) {}
    const char* stream;
    std::string bytes;
    int read_error = 0;
    bool crashed = false;
    std::thread thread;
};


// How the child ended: its exit code (1 after our kill at the time limit).
struct ChildEnd {
    int exit_code = 0;
    bool timed_out = false;
};

// Everything a run owns after the start. Every way out of a run goes
// through stop_threads(), so no thread outlives it.
struct Run {
    explicit Run(std::string_view name) : label(name) {}

    std::string label;
    std::string program;  // the command's, for the reasons of a fault
    int pid = -1;
    platform::SpawnedChild tree;  // pid, mark and start of the child, for the tree kill
    StopSignal stop;
    StreamReader out{"stdout"};
    StreamReader err{"stderr"};
    std::thread writer;
    std::mutex mutex;
    std::condition_variable ended;
    int readers_started = 0;
    int readers_finished = 0;

    void start_reader(StreamReader& reader, int fd, std::size_t cap, const StreamCaps& caps) {
        const bool stop_when_full = caps.close_when_full;
        const bool keep_last = caps.keep_last;
        reader.thread = std::thread([this, &reader, fd, cap, stop_when_full, keep_last] {
            try {
                auto result = read_child_pipe(fd, stop.fd(), cap, stop_when_full, keep_last);
                if (result) {
                    reader.bytes = std::move(*result);
                } else {
                    reader.read_error = std::move(result.error());
                }
            } catch (...) {
                reader.crashed = true;
            }
            ::close(fd);
            std::lock_guard lock(mutex);
            ++readers_finished;
            ended.notify_all();
        });
        ++readers_started;
    }

    // Starts the child with both output streams piped and a reader on each,
    // keeping `cap` bytes of each. `missing` names the failure when a stream
    // the run needs is absent (standard input, output, error). Answers the
    // standard-input fd, -1 when not piped; it is the caller's to close.
    template <typename Missing>
    std::expected<int, ProcessRunFault> start(const platform::ProcessCommand& command, const StreamCaps& caps,
                                              Missing&& missing) {
        using enum ProcessRunFault::Kind;
        program = command.program;
        if (!stop.ready()) {
            return std::unexpected(
                ProcessRunFault{not_started, "Impossible de lancer " + label + ": " + process_fault_text(program, stop.error())});
        }
        auto started = platform::spawn_process(command, platform::Capture::pipe, platform::Capture::pipe);
        if (!started) {
            return std::unexpected(ProcessRunFault{
                not_started, "Impossible de lancer " + label + ": " + start_fault_text(command, started.error())});
        }
        platform::SpawnedChild& spawned = *started;
        pid = spawned.pid;
        tree.pid = spawned.pid;
        tree.tree_mark = spawned.tree_mark;
        tree.start_ticks = spawned.start_ticks;
        tree.pipe_inodes = spawned.pipe_inodes;
        tree.root_pid = spawned.root_pid;
        tree.root_start_ticks = spawned.root_start_ticks;
        const int stdin_fd = spawned.stdin_fd;
        const int stdout_fd = spawned.stdout_fd;
        const int stderr_fd = spawned.stderr_fd;
        if (std::optional<ProcessRunFault> failure = missing(stdin_fd, stdout_fd, stderr_fd)) {
            for (int fd : {stdin_fd, stdout_fd, stderr_fd}) {
                if (fd >= 0) ::close(fd);
            }
            return std::unexpected(abandon(std::move(*failure), true));
        }
        try {
            start_reader(out, stdout_fd, caps.stdout_bytes, caps);
        } catch (const std::system_error&) {
            ::close(stdout_fd);
            ::close(stderr_fd);
            if (stdin_fd >= 0) ::close(stdin_fd);
            return std::unexpected(abandon({read, "Lecture stdout " + label + " interrompue."}, true));
        }
        try {
            start_reader(err, stderr_fd, caps.stderr_bytes, caps);
        } catch (const std::system_error&) {
            ::close(stderr_fd);
            if (stdin_fd >= 0) ::close(stdin_fd);
            return std::unexpected(abandon({read, "Lecture stderr " + label + " interrompue."}, true));
        }
        return stdin_fd;
    }

    // Waits for the child until `time_limit` after `start`, where everything
    // started under it is killed. A process the child started may keep a
    // stream open: bounded wait, then that tree goes too, and what it wrote
    // before is still read if the streams end soon after. What is left of
    // the tree once the child has ended goes as well, holding a stream or
    // not.
    std::expected<ChildEnd, ProcessRunFault> wait_child(Clock::time_point start, std::chrono::milliseconds time_limit,
                                                        std::chrono::milliseconds poll_interval = kChildPollInterval) {
        using enum ProcessRunFault::Kind;
        ChildEnd end;
        auto status = platform::try_wait_process(pid);
        while (true) {
            if (!status) {
                return std::unexpected(abandon({wait, label + " illisible: " + platform_fault(status.error())}, true));
            }
            if (*status) {
                end.exit_code = **status;
                break;
            }
            const auto elapsed = Clock::now() - start;
            if (elapsed >= time_limit) {
                platform::kill_process_tree(tree);
                auto code = platform::wait_process(pid);
                if (!code) {
                    return std::unexpected(
                        abandon({wait, "Fin " + label + " indisponible: " + platform_fault(code.error())}, false));
                }
                // Our kill reads as status 1; a child that ended just before keeps its own.
                end.exit_code = *code == 128 + SIGKILL ? 1 : *code;
                end.timed_out = true;
                break;
            }
            const auto slice = std::min(poll_interval, ceil_ms(time_limit - elapsed));
            status = platform::wait_process_for(pid, slice);
        }
        const bool drained = wait_readers(kStreamDrainLimit);
        platform::kill_process_tree(tree);
        if (!drained) wait_readers(std::chrono::milliseconds(100));
        return end;
    }

    // A failed wait as the program's reason.
    std::string platform_fault(const platform::ProcessFault& fault) const {
        return process_fault_text(program, fault.error);
    }

    // True when both streams ended within `limit`.
    bool wait_readers(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, limit, [this] { return readers_finished == readers_started; });
    }

    void stop_threads() {
        stop.raise();
        if (out.thread.joinable()) out.thread.join();
        if (err.thread.joinable()) err.thread.join();
        if (writer.joinable()) writer.join();
    }

    // Error after the start: nothing of the run may go on.
    ProcessRunFault abandon(ProcessRunFault fault, bool reap) {
        platform::kill_process_tree(tree);
        if (reap) (void)platform::wait_process(pid);
        stop_threads();
        return fault;
    }

    std::optional<ProcessRunFault> join_output_reader(StreamReader& reader) {
        using enum ProcessRunFault::Kind;
        if (reader.thread.joinable()) reader.thread.join();
        if (reader.crashed) return ProcessRunFault{read, std::string("Lecture ") + reader.stream + " " + label + " interrompue."};
        if (reader.read_error != 0) {
            return ProcessRunFault{read, std::string("Lecture ") + reader.stream + " " + label +
                                             " impossible: " + process_fault_text(program, reader.read_error)};
        }
        return std::nullopt;
    }
};

}  // namespace

StopSignal::StopSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    } else {
        error_ = errno;
    }
}

StopSignal::~StopSignal() {
    raise();
    if (read_fd_ >= 0) ::close(read_fd_);
}

void StopSignal::raise() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
}

int write_all_input(int fd, std::string_view data, Clock::time_point deadline) {
    return write_pipe_input(fd, data, -1, deadline);
}

std::expected<ProcessOutput, ProcessRunFault> run_child_process(platform::ProcessCommand command,
                                                                std::chrono::milliseconds time_limit,
                                                                std::string_view label,
                                                                std::chrono::milliseconds poll_interval,
                                                                const StreamCaps& caps) {
    note_wait();
    const auto start = Clock::now();
    Run run(label);
    auto stdin_fd = KVH_TRY(run.start(command, caps, [&](int, int stdout_fd, int stderr_fd) {
        std::optional<ProcessRunFault> failure;
        if (stdout_fd < 0) {
            failure = ProcessRunFault{ProcessRunFault::Kind::no_stdout, "Sortie standard " + run.label + " indisponible."};
        } else if (stderr_fd < 0) {
            failure = ProcessRunFault{ProcessRunFault::Kind::no_stderr, "Sortie erreur " + run.label + " indisponible."};
        }
        return failure;
    }));
    if (stdin_fd >= 0) {
        try {
            run.writer = std::thread(write_child_stdin, stdin_fd, std::move(command.stdin_data), run.stop.fd());
        } catch (const std::system_error&) {
            ::close(stdin_fd);  // the child sees an empty input
        }
    }

    auto end = KVH_TRY(run.wait_child(start, time_limit, poll_interval));
    run.stop.raise();

    if (auto failure = run.join_output_reader(run.out)) {
        run.stop_threads();
        return std::unexpected(*failure);
    }
    if (auto failure = run.join_output_reader(run.err)) {
        run.stop_threads();
        return std::unexpected(*failure);
    }
    run.stop_threads();
    ProcessOutput output;
    output.exit_code = end.exit_code;
    output.timed_out = end.timed_out;
    output.stdout_bytes = std::move(run.out.bytes);
    output.stderr_bytes = std::move(run.err.bytes);
    return output;
}

std::expected<PipedProcessReply, std::string> run_child_process_with_input(platform::ProcessCommand command,
                                                                           std::string_view input,
                                                                           std::chrono::milliseconds time_limit,
                                                                           std::string_view label) {
    note_wait();
    const auto start = Clock::now();
    Run run(label);
    command.stdin_mode = platform::ProcessCommand::Stdin::piped;
    command.stdin_data.clear();
    // The readers run while the input is written: a child that answers
    // before reading all of it never blocks on a full pipe.
    constexpr std::size_t kKept = kPipedReplyCapBytes + 1;
    auto stdin_fd = KVH_TRY(run.start(command, StreamCaps{kKept, kKept}, [&](int in_fd, int stdout_fd, int stderr_fd) {
        std::optional<ProcessRunFault> failure;
        if (in_fd < 0 || stdout_fd < 0 || stderr_fd < 0) {
            failure = ProcessRunFault{ProcessRunFault::Kind::no_stdin,
                                      "Entrée " + run.label + " indisponible: " + process_fault_text(run.program, EBADF)};
        }
        return failure;
    }));
    if (const int failure = write_all_input(stdin_fd, input, start + time_limit); failure != 0) {
        return std::unexpected(run.abandon(
            {ProcessRunFault::Kind::no_stdin, "Entrée " + run.label + " indisponible: " + process_fault_text(run.program, failure)},
            true).message);
    }

    auto end = KVH_TRY(run.wait_child(start, time_limit));
    run.stop_threads();
    // A reader that failed keeps what it read; one that crashed counts as empty.
    const std::string out = run.out.crashed ? std::string() : std::move(run.out.bytes);
    const std::string err = run.err.crashed ? std::string() : std::move(run.err.bytes);
    if (out.size() > kPipedReplyCapBytes || err.size() > kPipedReplyCapBytes) {
        return std::unexpected(std::string(kPipedReplyLimitText));
    }
    if (!is_strict_utf8(out)) return std::unexpected(std::string("OLLAMA_RESPONSE_UTF8"));
    PipedProcessReply reply;
    reply.timed_out = end.timed_out;
    reply.stdout_text = out;
    reply.stderr_text = utf8_lossy(err);
    reply.success = end.exit_code == 0;
    reply.exit_code = end.exit_code;
    return reply;
}

std::string process_fault_text(std::string_view program, int error_number) {
    const std::string subject = "le programme " + quoted_file_name(std::filesystem::path(program));
    switch (error_number) {
        case ENOENT: return subject + " est introuvable";
        case EACCES:
        case EPERM: return subject + " n'est pas exécutable";
        case ENOEXEC: return subject + " n'est pas un exécutable reconnu";
        case EPIPE: return subject + " a fermé son entrée";
        case ETIMEDOUT: return subject + " n'a pas lu son entrée à temps";
        case EBADF: return subject + " n'a pas tous ses flux";
        case ECHILD: return subject + " n'est plus suivi";
        case EAGAIN: return subject + " ne peut pas démarrer : trop de processus";
        case EMFILE:
        case ENFILE: return subject + " ne peut pas démarrer : trop de fichiers ouverts";
        case E2BIG: return subject + " reçoit une ligne de commande trop longue";
        default: return fault_text(subject, error_number);
    }
}

std::string start_fault_text(const platform::ProcessCommand& command, const platform::ProcessFault& fault) {
    using Step = platform::ProcessFault::Step;
    switch (fault.step) {
        case Step::working_dir:
            if (!command.working_dir) break;
            return "le dossier de travail " + file_fault_text(*command.working_dir, fault.error);
        case Step::shell_open:
            if (fault.error == ENOENT) {
                return std::string(platform::kShellOpenProgram) + " est introuvable (paquet " +
                       platform::kShellOpenPackage + ")";
            }
            return process_fault_text(platform::kShellOpenProgram, fault.error);
        case Step::start:
        case Step::wait: break;
    }
    return process_fault_text(command.program, fault.error);
}

std::expected<void, std::string> start_detached_program(const platform::ProcessCommand& command) {
    if (auto started = platform::start_detached(command); !started) {
        return std::unexpected(start_fault_text(command, started.error()));
    }
    return {};
}

std::optional<std::string> decode_command_output(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n == 0) return std::nullopt;
    if (n > 1 && bytes.find('\0') != std::string_view::npos) return utf16le_to_utf8(bytes.substr(0, n - n % 2));
    if (is_strict_utf8(bytes)) return std::string(bytes);
    if (n % 2 != 0) return std::nullopt;
    return utf16le_to_utf8(bytes);
}

std::optional<std::string> run_program_text(platform::ProcessCommand command, std::chrono::milliseconds time_limit,
                                            std::string_view label) {
    auto output = run_child_process(std::move(command), time_limit, label);
    if (!output || output->timed_out || output->exit_code != 0) return std::nullopt;
    auto text = decode_command_output(output->stdout_bytes);
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim_unicode_white_space_strict(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> run_program_text(std::string_view program, const std::vector<std::string>& args,
                                            std::chrono::milliseconds time_limit) {
    platform::ProcessCommand command;
    command.program = std::string(program);
    command.args = args;
    return run_program_text(std::move(command), time_limit, program);
}

}  // namespace korvanta::core
