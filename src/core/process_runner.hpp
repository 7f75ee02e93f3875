#pragma once
// Runs an external program to completion with both output streams captured,
// under a time limit, and turns captured bytes into text.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/text.hpp"  // is_strict_utf8
#include "platform/process.hpp"

namespace korvanta::core {

inline constexpr std::size_t kPipeReadBytes = 8192;
inline constexpr std::size_t kStreamCapBytes = 1'048'576;
inline constexpr std::chrono::milliseconds kChildPollInterval{120};
inline constexpr std::chrono::milliseconds kProgramTextTimeLimit{12'000};
// How long the streams may stay open once the child has ended. A process it
// started may hold them for good (a daemon, a tool that forks and forgets);
// waiting on would hang the caller, so its whole tree is killed afterwards.
inline constexpr std::chrono::milliseconds kStreamDrainLimit{2'000};

// One run. The members are not named stdout/stderr: those are macros.
struct ProcessOutput {
    std::string stdout_bytes;  // the bytes kept of standard output (StreamCaps)
    std::string stderr_bytes;  // same for standard error
    int exit_code = 0;         // 1 after the kill at the time limit
    bool timed_out = false;
};

// Bytes kept of each output stream. Past its cap a stream is drained and the
// rest dropped; with close_when_full it is closed once one byte past the cap
// has been read (that byte is kept), so a child writing on meets a closed
// pipe. With keep_last the stream is read to its end and its last bytes are
// kept instead of its first: what a program prints last is what counts, such
// as a marker after a login shell's output. The two do not combine:
// close_when_full is ignored with keep_last.
struct StreamCaps {
    std::size_t stdout_bytes = kStreamCapBytes;
    std::size_t stderr_bytes = kStreamCapBytes;
    bool close_when_full = false;
    bool keep_last = false;
};

// A pipe whose write end is closed to stop: every thread that polls fd()
// wakes once raise() is called (or the signal is destroyed).
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool ready() const { return read_fd_ >= 0; }
    // The errno of the pipe's creation, 0 when ready.
    int error() const { return error_; }
    int fd() const { return read_fd_; }
    void raise();

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    int error_ = 0;
};

// Why a run failed: its kind, for a caller that decides on it, and its
// French sentence, for one that passes it on.
struct ProcessRunFault {
    enum class Kind {
        not_started,  // "Impossible de lancer {label}: {reason}"
        no_stdout,    // "Sortie standard {label} indisponible."
        no_stderr,    // "Sortie erreur {label} indisponible."
        no_stdin,     // "Entrée {label} indisponible: {reason}"
        read,         // a stream's reader failed: "Lecture stdout {label} ..."
        wait,         // the child's end could not be read: "{label} illisible: ...", "Fin {label} indisponible: ..."
    };
    Kind kind = Kind::not_started;
    std::string message;
    // The text alone, for callers that pass it on.
    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
};

// Starts the command with both streams piped, drains them on two threads,
// and waits for the child until `time_limit` (counted from before the
// start). At the limit, and on any error after the start, everything started
// under the child is killed (platform::kill_process_tree), also processes
// that left its group. When the child ends but something it started keeps a
// stream open, that tree is killed kStreamDrainLimit later, on purpose: what
// a finished child leaves holding its streams would otherwise keep the
// caller waiting for good, so the run comes back in bounded time with what
// was written until then. Whatever the child leaves running is stopped
// with its tree once it has ended, holding a stream or not (a job that a
// login shell's profile detached). Piped standard input gets
// command.stdin_data.
// Between polls the wait wakes at the child's exit; `poll_interval` bounds
// one wait (tests lengthen it).
std::expected<ProcessOutput, ProcessRunFault> run_child_process(
    platform::ProcessCommand command, std::chrono::milliseconds time_limit, std::string_view label,
    std::chrono::milliseconds poll_interval = kChildPollInterval, const StreamCaps& caps = {});

// Writes all of `data` to `fd` before `deadline`, then closes it: 0 when
// written, else the error number (EPIPE: the reader closed its end,
// ETIMEDOUT: the deadline passed). SIGPIPE is held back on the calling
// thread while writing.
int write_all_input(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

// Reply of a child fed on standard input (an API call through curl).
struct PipedProcessReply {
    std::string stdout_text;  // valid UTF-8
    std::string stderr_text;  // invalid sequences replaced
    bool success = false;     // exit code 0
    int exit_code = 0;        // as ProcessOutput's (curl's tells why it failed)
    bool timed_out = false;
};

// Most bytes kept per stream of run_child_process_with_input; one more read
// byte means the answer is refused.
inline constexpr std::size_t kPipedReplyCapBytes = 262'144;
// The refusal of an answer past that cap.
inline constexpr std::string_view kPipedReplyLimitText = "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.";

// Starts the command with all three streams piped, writes `input` to its
// standard input and closes it, then waits like run_child_process under the
// same time limit and poll interval. The readers keep at most one byte past
// kPipedReplyCapBytes and drain the rest, so an oversized reply ends as soon
// as the child does. Errors (REASON: process_fault_text): "Impossible de
// lancer {label}: {reason}", "Entrée {label} indisponible: {reason}" (the
// child is killed and reaped), "{label} illisible: {reason}", "Fin {label}
// indisponible: {reason}",
// "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse." and
// "OLLAMA_RESPONSE_UTF8" (standard output not UTF-8).
std::expected<PipedProcessReply, std::string> run_child_process_with_input(platform::ProcessCommand command,
                                                                           std::string_view input,
                                                                           std::chrono::milliseconds time_limit,
                                                                           std::string_view label);

// Why a program could not be started, fed or followed, in French: "le
// programme « NAME »" (the program's last name) and what the error number
// means for a process: not found (ENOENT), not executable (EACCES, EPERM,
// ENOEXEC), its input closed (EPIPE), its input not read in time
// (ETIMEDOUT)..., else core's reason for that number (fault_text).
std::string process_fault_text(std::string_view program, int error_number);

// Why platform::spawn_process or start_detached could not start `command`,
// in French: a working folder that cannot be entered is named as such, the
// shell-open facility by its own program ("xdg-open est introuvable (paquet
// xdg-utils)" when it is missing), anything else by the command's program
// (process_fault_text).
std::string start_fault_text(const platform::ProcessCommand& command, const platform::ProcessFault& fault);

// platform::start_detached with its failure in French (start_fault_text).
std::expected<void, std::string> start_detached_program(const platform::ProcessCommand& command);

// Captured bytes to text: UTF-16LE when they hold a zero byte, else UTF-8
// when valid, else UTF-16LE for an even count; nullopt for no bytes or an odd
// count of invalid UTF-8.
std::optional<std::string> decode_command_output(std::string_view bytes);

// Runs the command for at most `time_limit` and answers its standard output,
// decoded and trimmed of Unicode white space (well-formed sequences); nullopt
// on any failure, a time-out, a non-zero exit code or blank output.
std::optional<std::string> run_program_text(platform::ProcessCommand command, std::chrono::milliseconds time_limit,
                                            std::string_view label);
// The same for a program and its arguments, labelled with the program.
std::optional<std::string> run_program_text(std::string_view program, const std::vector<std::string>& args,
                                            std::chrono::milliseconds time_limit = kProgramTextTimeLimit);

}  // namespace korvanta::core
