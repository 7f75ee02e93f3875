#pragma once
// The arena's disposable run folders and its one run of the Codex CLI: the
// runs root and its trust check, a fresh folder per run and its removal, the
// tool's command line per environment with an allow-listed environment, and
// the runner that feeds the instruction on standard input, drains both output
// pipes on threads of their own (counted and hashed, only tails kept) and
// stops the whole process tree at the output budget or the deadline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process_runner.hpp"
#include "platform/process.hpp"

namespace korvanta::workstacks {

inline constexpr std::string_view kArenaRunsFolderName = "workstack-arena-codex-runs-v1";

// Both pipes together; one byte more stops the run.
inline constexpr std::uint64_t kCodexOutputBudgetBytes = 524'288;
inline constexpr std::size_t kCodexReadChunkBytes = 4096;
inline constexpr std::size_t kCodexTailBytes = 4096;
inline constexpr std::chrono::milliseconds kCodexPollPeriod{120};
// Added to the time budget for the host's own deadline.
inline constexpr std::chrono::seconds kCodexDeadlineGrace{12};

// The tool's environments: the Windows pair everywhere, "linux_native" (the
// tool started by name through the login shell's path) on Linux only.
inline constexpr std::string_view kCodexWindowsNative = "windows_native";
inline constexpr std::string_view kCodexWslDefault = "wsl_default";
inline constexpr std::string_view kCodexLinuxNative = "linux_native";

// The eleven arguments of the tool, in order.
extern const std::vector<std::string> kCodexArguments;

// ---- The tool's own output ----

// A login shell runs its profile files before the tool, and what they print
// comes first on the streams. A script that starts a tool through one
// prints a marker line made new for the call (new_tool_marker) on both
// streams just before the tool, a line end first: the tool's output is
// what follows the first such line (marker_line_end), and the marker on
// either stream says the tool was reached.

// What follows the first marker line in captured bytes; nullopt when there
// is none (the shell never reached the tool).
std::optional<std::string_view> tool_output_of(std::string_view bytes, std::string_view marker);

// ---- A run's record ----

struct CodexStreamSummary {
    std::string sha256;        // of every byte of the tool's, lower-case hexadecimal
    std::string tail;          // last kCodexTailBytes bytes, invalid UTF-8 as U+FFFD
    std::uint64_t bytes = 0;   // every byte of the tool's (saturating)
    bool tool_reached = true;  // false when a marked stream ended before its marker line
    // The launch script's own exit code (kToolFolderUnreachable,
    // kToolNotOnPath) when the stream ended with its refusal line; 0 else.
    int launch_refused = 0;
};

// The members are not named stdout/stderr: those are macros.
struct CodexRunOutcome {
    unsigned __int128 duration_ms = 0;  // start to both readers joined
    CodexStreamSummary stdout_stream;
    CodexStreamSummary stderr_stream;
    bool succeeded = false;  // the tool reached, exit code 0, neither budget exceeded
    bool timed_out = false;
    bool output_budget_exceeded = false;
    // False when no marker line came on standard output: a login shell
    // that ended before it started the tool (exit_code then says how it
    // ended), or one whose standard output the profile silenced.
    bool tool_reached = true;
    // The marker line came on standard error alone: the profile closed or
    // redirected standard output, and whatever the tool wrote there is lost.
    bool output_silenced = false;
    // Set only when the launch script itself refused before the tool
    // (its code, which exit_code then also is): a profile that exits 125
    // or 127 leaves it 0.
    int launch_refused = 0;
    int exit_code = 0;
};

// ---- What a tool that did not do its work said ----

// Most lines and bytes of what the tool said that a refusal quotes.
inline constexpr std::size_t kToolSaidLines = 3;
inline constexpr std::size_t kToolSaidBytes = 320;

// The last non-blank lines of the tool's standard error (of its standard
// output when that is silent), at most kToolSaidLines of them joined by
// " / ", control characters dropped, cut to kToolSaidBytes at a character
// boundary (the first bytes go); "" when it said nothing.
std::string tool_last_lines(const CodexRunOutcome& outcome);

// Whether what the tool said is a missing or refused sign-in (its words
// for "not logged in", "log in", "unauthorized", "401"...), ASCII case
// ignored.
bool says_sign_in_missing(std::string_view said);

// What one run's readers share with its polling loop.
struct CodexOutputShare {
    std::atomic<std::uint64_t> bytes{0};  // both pipes (saturating)
    std::atomic<bool> over_budget{false};
    // A marked stream passed its marker line: the login shell reached the tool.
    std::atomic<bool> marker_passed{false};
    // Wakes the loop when the flag is raised or a reader ends.
    std::mutex mutex;
    std::condition_variable changed;
    int readers_done = 0;
};

// ---- Run folders ----

// The application data folder joined with kArenaRunsFolderName; nothing is
// created. "Dossier Vodavarur Arena indisponible: ..." when there is none.
std::expected<std::filesystem::path, std::string> arena_runs_root();

// Creates the root (with its parents) when it is missing, then requires a
// plain folder (not a link) at the path itself.
std::expected<void, std::string> ensure_arena_root(const std::filesystem::path& root);

// Creates the folder, which must not exist (the last step is one mkdir that
// refuses anything already there); missing parents are created first.
std::expected<void, std::string> create_arena_workspace(const std::filesystem::path& folder);

// Removes the folder and everything under it without following a link (a
// link is removed as a link; what it points at stays), then requires that
// nothing is left at the path.
std::expected<void, std::string> remove_arena_workspace(const std::filesystem::path& folder);

// ---- Command line ----

// The child's environment as ProcessCommand overrides: every variable of
// `entries` ("NAME=VALUE", the application's own, in order) removed, those
// whose name is on the kind's allow-list (ASCII case ignored for the Windows
// kinds on Windows; exact for "linux_native", and for "wsl_default" on a
// Linux build, whose stand-in hands them to a shell of this host) set again
// unchanged, and NO_COLOR set to "1" last. The process layer's tree mark
// is left to it. Empty for an unknown kind.
std::vector<std::pair<std::string, std::optional<std::string>>> agent_tool_environment(
    std::string_view environment, std::span<const std::string> entries);

// The same over the application's own environment: what a coding-agent
// tool started in `environment` gets, its run and its version probe alike.
std::vector<std::pair<std::string, std::optional<std::string>>> agent_tool_environment(std::string_view environment);

// The names of the kind's allow-list; empty for an unknown kind.
std::span<const std::string_view> agent_tool_names(std::string_view environment);

// A prepared run of the tool.
struct CodexCommand {
    platform::ProcessCommand process;
    // The tool's output follows this marker line on each stream (it is
    // started from a login shell); empty: both streams are all its.
    std::string marker;
    // Where the instruction is written for the tool to read (the WSL form,
    // whose login shell has no input); none: on its standard input.
    std::optional<std::filesystem::path> instruction_file;
};

// The name of the instruction's file, beside the workspace.
inline constexpr std::string_view kCodexInstructionFile = "codex-instruction.txt";
// How long the login shell may take to give its path.
inline constexpr std::chrono::seconds kLoginShellLimit{20};

// The prepared command of the tool in `environment` for a run in the
// absolute `workspace`, with agent_tool_environment. On Linux the tool is
// looked up on the login shell's path (login_shell_path) and started
// outside it, by its absolute path, in the workspace; its instruction goes
// on its standard input. The WSL form starts it from the login shell
// through agent-tool.sh, under timeout, with the instruction from
// kCodexInstructionFile beside the workspace and its output marked.
std::expected<CodexCommand, std::string> build_codex_command(const std::filesystem::path& workspace,
                                                             std::string_view environment,
                                                             std::uint64_t budget_seconds);

// ---- Runner ----

// Reads the pipe to its end (or until stop_fd becomes readable), chunk by
// chunk: hashed, counted in the share (the flag raised past the budget),
// the tail kept. With a `marker`, only what follows its first line is the
// tool's; what comes before is read and dropped. Closes fd. A read error
// ends the reading quietly.
CodexStreamSummary read_codex_output(CodexOutputShare& share, int fd, int stop_fd = -1, std::string_view marker = {});

struct CodexRunTimings {
    std::chrono::milliseconds deadline_grace = kCodexDeadlineGrace;
    // How long the pipes may stay open once the child has ended (something
    // it started holds them); then that tree is stopped.
    std::chrono::milliseconds drain_limit = core::kStreamDrainLimit;
    // How long a marked run's login shell may take to reach the tool, as the
    // native form's login shell has to give its path.
    std::chrono::milliseconds login_shell_limit = kLoginShellLimit;
};

// Starts the command with its three streams piped, writes the instruction
// and closes standard input (or first writes it to the command's
// instruction file, as a new file, removed at the end), and polls the
// child every kCodexPollPeriod (waking at once when the output budget is
// passed) until it ends, the budget is passed or budget + grace has gone
// by; the last two stop the whole process tree, and what is left of it
// after a normal end goes too. Only the tool's own output counts (after
// the marker); a run whose tool was never reached has not succeeded, and
// an instruction not taken whole refuses the run. A marked run whose marker
// line has come on neither stream after the login shell's limit is stopped
// like one at its deadline and refused with login_shell_timeout_text.
// Failures are French texts; exceeding a budget is reported in the outcome.
std::expected<CodexRunOutcome, std::string> run_codex_process(CodexCommand command, std::string_view instruction,
                                                              std::chrono::seconds budget,
                                                              const CodexRunTimings& timings = {});

}  // namespace korvanta::workstacks
