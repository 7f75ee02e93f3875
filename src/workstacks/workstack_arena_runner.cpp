#include "workstacks/workstack_arena_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "core/app_paths.hpp"
#include "core/file_write.hpp"
#include "core/process_runner.hpp"
#include "core/scope_exit.hpp"
#include "core/sandbox.hpp"
#include "core/sha256_stream.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "workstacks/agent_cli_probes.hpp"
#include "workstacks/login_shell.hpp"
#include "workstacks/workstack_arena_run.hpp"

extern char** environ;

namespace korvanta::workstacks {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kCodexArguments = {"exec",
                                                  "--sandbox",
                                                  "workspace-write",
                                                  "--ephemeral",
                                                  "--ignore-user-config",
                                                  "--ignore-rules",
                                                  "--skip-git-repo-check",
                                                  "--json",
                                                  "--cd",
                                                  ".",
                                                  "-"};

namespace {

// The tool as the reasons of a fault name it: the program that the
// command line starts may be the shell that becomes it.
constexpr std::string_view kCodexProgram = "codex";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::string_view kWindowsAllowList[] = {
    "PATH",      "PATHEXT",  "SYSTEMROOT",   "WINDIR",  "COMSPEC",     "TEMP",       "TMP",  "USERPROFILE",
    "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "APPDATA", "PROGRAMDATA", "CODEX_HOME", "LANG", "LC_ALL"};
#if defined(_WIN32)
constexpr std::string_view kWslAllowList[] = {"PATH",         "PATHEXT", "SYSTEMROOT",  "WINDIR",    "COMSPEC",
                                              "TEMP",         "TMP",     "USERPROFILE", "HOMEDRIVE", "HOMEPATH",
                                              "LOCALAPPDATA", "APPDATA", "LANG",        "LC_ALL",    "WSLENV"};
constexpr bool kWslNamesExact = false;
#else
// On Linux the WSL stand-in runs the tool on this host and takes from its
// own environment the home that WSL sets inside: HOME passes too. The
// names reach a shell of this host, where case counts: they match exactly.
// The tools' location settings go to its login shell as this host's
// shells hold them, as they do natively.
constexpr std::string_view kWslAllowList[] = {
    "PATH",        "PATHEXT",         "SYSTEMROOT",    "WINDIR",         "COMSPEC",       "TEMP",
    "TMP",         "USERPROFILE",     "HOMEDRIVE",     "HOMEPATH",       "LOCALAPPDATA",  "APPDATA",
    "LANG",        "LC_ALL",          "WSLENV",        "HOME",           "CODEX_HOME",    "CLAUDE_CONFIG_DIR",
    "HERMES_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
constexpr bool kWslNamesExact = true;
// The names of the WSL list that mean something on Linux, the temporary
// folder, then the home and the tools' location settings (their sign-in):
// the login shell starts with them, and the tool gets its values.
constexpr std::string_view kLinuxAllowList[] = {"PATH",
                                                "TEMP",
                                                "TMP",
                                                "TMPDIR",
                                                "LANG",
                                                "LC_ALL",
                                                "HOME",
                                                "CODEX_HOME",
                                                "CLAUDE_CONFIG_DIR",
                                                "HERMES_HOME",
                                                "XDG_CONFIG_HOME",
                                                "XDG_DATA_HOME",
                                                "XDG_STATE_HOME",
                                                "XDG_CACHE_HOME"};
#endif

// Windows environment names are case-insensitive, Linux ones are not.
struct AllowList {
    std::span<const std::string_view> names;
    bool exact_case;
};

std::optional<AllowList> allow_list_of(std::string_view environment) {
    if (environment == kCodexWindowsNative) return AllowList{kWindowsAllowList, false};
    if (environment == kCodexWslDefault) return AllowList{kWslAllowList, kWslNamesExact};
#if !defined(_WIN32)
    if (environment == kCodexLinuxNative) return AllowList{kLinuxAllowList, true};
#endif
    return std::nullopt;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string joined_arguments() {
    std::string line = "codex";
    for (const std::string& arg : kCodexArguments) line += " " + arg;
    return line;
}

// What a marked stream carries before the tool's output is dropped: the
// bytes read are searched for the first marker line (marker_line_end),
// across chunks.
class MarkerSkip {
public:
    explicit MarkerSkip(std::string_view marker) : skipping_(!marker.empty()), marker_(marker) {}
    bool skipping() const { return skipping_; }

    // The launch script's own refusal code, when the stream ended with its
    // line "MARKER-CODE" before the marker line; 0 when not.
    int refused() const {
        if (!skipping_) return 0;
        for (int code : {kToolFolderUnreachable, kToolNotOnPath}) {
            const std::string line = marker_ + "-" + std::to_string(code);
            const auto end = marker_line_end(held_, line, before_);
            if (end && *end == held_.size()) return code;
        }
        return 0;
    }

    // The part of the chunk that is the tool's (valid until the next call).
    std::string_view tool_part(std::string_view chunk) {
        if (!skipping_) return chunk;
        held_.append(chunk);
        const auto end = marker_line_end(held_, marker_, before_);
        if (!end) {
            // Only a marker line's start ("\n" and the marker) can still be
            // there, or a refusal line whole; the byte before what is kept
            // goes with it.
            const std::size_t keep = marker_.size() + kRefusalLineExtra;
            if (held_.size() > keep) {
                before_ = held_[held_.size() - keep - 1];
                held_.erase(0, held_.size() - keep);
            }
            return {};
        }
        skipping_ = false;
        held_.erase(0, *end);
        return held_;
    }

private:
    // "-125" and its line ends.
    static constexpr std::size_t kRefusalLineExtra = 6;
    bool skipping_;
    std::string marker_;
    std::string held_;
    char before_ = '\n';  // the stream's start starts a line
};

// One reader thread and what it gives back.
struct Reader {
    CodexStreamSummary summary;
    bool faulted = false;
    std::thread thread;
};

// Everything one run owns once the child is started; every way out goes
// through finish(), so no reader outlives the call.
class CodexRun {
public:
    CodexRun(platform::SpawnedChild child, std::shared_ptr<CodexOutputShare> share)
        : child_(std::move(child)), share_(std::move(share)) {}
    CodexRun(const CodexRun&) = delete;
    CodexRun& operator=(const CodexRun&) = delete;
    ~CodexRun() { finish(); }

    int pid() const { return child_.pid; }
    const platform::SpawnedChild& child() const { return child_; }
    Reader& out() { return out_; }
    Reader& err() { return err_; }

    // Starts the reader of `fd`; false when the thread cannot be started
    // (fd is then closed).
    bool start_reader(Reader& reader, int fd, std::string_view marker) {
        try {
            reader.thread = std::thread([share = share_, &reader, fd, marker = std::string(marker), stop = stop_.fd()] {
                try {
                    reader.summary = read_codex_output(*share, fd, stop, marker);
                } catch (...) {
                    reader.faulted = true;
                }
                std::lock_guard lock(share->mutex);
                ++share->readers_done;
                share->changed.notify_all();
            });
        } catch (const std::system_error&) {
            ::close(fd);
            return false;
        }
        ++readers_started_;
        return true;
    }

    // Stops the tree, reaps the child (a failure of the wait ignored), and
    // ends the readers: the way out of a failed run.
    std::string abandon(std::string message) {
        platform::kill_process_tree(child_);
        if (!reaped_) (void)platform::wait_process(child_.pid);
        reaped_ = true;
        finish();
        return message;
    }

    void mark_reaped() { reaped_ = true; }

    // Waits until both readers are done, stopping the tree when the output
    // budget is passed (unless it was already stopped) or at `limit`; then,
    // after a last short wait, the readers are told to stop. What is left of
    // the tree then goes, holding the pipes or not (a job that the login
    // shell's profile detached).
    void drain(Clock::time_point limit, bool stopped) {
        std::unique_lock lock(share_->mutex);
        const auto done = [this] { return share_->readers_done == readers_started_; };
        while (!done()) {
            if ((!stopped && share_->over_budget.load()) || Clock::now() >= limit) {
                lock.unlock();
                platform::kill_process_tree(child_);
                lock.lock();
                // What escaped the kill cannot keep the readers waiting.
                if (!share_->changed.wait_for(lock, std::chrono::milliseconds(200), done)) stop_.raise();
                break;
            }
            share_->changed.wait_until(lock, std::min(limit, Clock::now() + kCodexPollPeriod));
        }
        lock.unlock();
        platform::kill_process_tree(child_);
    }

    // Joins one reader; false when it ended by a fault.
    bool join(Reader& reader) {
        if (reader.thread.joinable()) reader.thread.join();
        return !reader.faulted;
    }

    void finish() {
        stop_.raise();
        if (out_.thread.joinable()) out_.thread.join();
        if (err_.thread.joinable()) err_.thread.join();
    }

    bool stop_ready() const { return stop_.error() == 0; }

private:
    platform::SpawnedChild child_;
    std::shared_ptr<CodexOutputShare> share_;
    core::StopSignal stop_;
    Reader out_;
    Reader err_;
    int readers_started_ = 0;
    bool reaped_ = false;
};

// A failed wait as the tool's reason.
std::string platform_fault(const platform::ProcessFault& fault) {
    return core::process_fault_text(kCodexProgram, fault.error);
}

// Asks whether the child ended, else sleeps one poll period (waking when
// the output budget is passed) but never past `deadline`.
void pause_for(CodexOutputShare& share, Clock::time_point deadline) {
    std::unique_lock lock(share.mutex);
    share.changed.wait_until(lock, std::min(deadline, Clock::now() + kCodexPollPeriod),
                             [&share] { return share.over_budget.load(); });
}

}  // namespace

// ---- What a tool that did not do its work said ----

namespace {

std::string last_lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : core::split_lines(text)) {
        std::string kept;
        for (char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte != 0x7F) kept += c;
        }
        const auto first = kept.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        lines.push_back(kept.substr(first, kept.find_last_not_of(' ') + 1 - first));
    }
    std::string said;
    const std::size_t from = lines.size() > kToolSaidLines ? lines.size() - kToolSaidLines : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (!said.empty()) said += " / ";
        said += lines[i];
    }
    if (said.size() > kToolSaidBytes) {
        std::size_t cut = said.size() - kToolSaidBytes;
        // Not inside a character: continuation bytes go with it.
        while (cut < said.size() && (static_cast<unsigned char>(said[cut]) & 0xC0) == 0x80) ++cut;
        said.erase(0, cut);
    }
    return said;
}

}  // namespace

std::string tool_last_lines(const CodexRunOutcome& outcome) {
    std::string said = last_lines_of(outcome.stderr_stream.tail);
    return said.empty() ? last_lines_of(outcome.stdout_stream.tail) : said;
}

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether SIGN stands in TEXT as words of its own: no letter, digit or "_"
// just before or after it.
bool holds_words(std::string_view text, std::string_view sign) {
    for (std::size_t at = text.find(sign); at != std::string_view::npos; at = text.find(sign, at + 1)) {
        const std::size_t end = at + sign.size();
        if ((at == 0 || !is_word_byte(text[at - 1])) && (end == text.size() || !is_word_byte(text[end]))) return true;
    }
    return false;
}

}  // namespace

bool says_sign_in_missing(std::string_view said) {
    static constexpr std::string_view kSigns[] = {
        "not logged in",  "not signed in",  "log in",        "login",         "sign in",
        "signin",         "sign-in",        "unauthorized",  "401",           "not authenticated",
        "authentication", "authorization",  "no credentials"};
    const std::string lower = core::ascii_lower(said);
    return std::ranges::any_of(kSigns, [&](std::string_view sign) { return holds_words(lower, sign); });
}

// ---- Run folders ----

std::expected<fs::path, std::string> arena_runs_root() {
    const fs::path data = core::app_data_dir();
    if (data.empty()) {
        return std::unexpected("Dossier Vodavarur Arena indisponible: " +
                               core::fault_text("le dossier de données", ENOENT));
    }
    return data / kArenaRunsFolderName;
}

std::expected<void, std::string> ensure_arena_root(const fs::path& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) {
            return std::unexpected("Creation de la racine Vodavarur Arena impossible: " +
                                   core::file_fault_text(root, ec));
        }
    }
    if (::lstat(root.c_str(), &st) != 0) {
        return std::unexpected("Racine Vodavarur Arena illisible: " + core::file_fault_text(root, errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("La racine Vodavarur Arena n'est pas fiable."));
    return {};
}

std::expected<void, std::string> create_arena_workspace(const fs::path& folder) {
    static const std::string kNotNew = "Le workspace Vodavarur Arena doit etre neuf.";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) return std::unexpected(kNotNew);
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && ::lstat(parent.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return std::unexpected("Creation du workspace Vodavarur Arena impossible: " +
                                   core::file_fault_text(parent, ec));
        }
    }
    if (auto made = core::make_new_folder(folder); !made) {
        if (made.error().exists) return std::unexpected(kNotNew);
        return std::unexpected("Creation du workspace Vodavarur Arena impossible: " + made.error().text);
    }
    return {};
}

std::expected<void, std::string> remove_arena_workspace(const fs::path& folder) {
    const bool removed = core::remove_tree(folder).has_value();
    struct stat st {};
    if (!removed || ::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) {
        return std::unexpected(std::string("Le workspace Vodavarur Arena n'a pas pu etre supprime."));
    }
    return {};
}

// ---- Command line ----

std::vector<std::pair<std::string, std::optional<std::string>>> agent_tool_environment(
    std::string_view environment, std::span<const std::string> entries) {
    std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
    const auto allowed = allow_list_of(environment);
    if (!allowed) return overrides;
    std::vector<std::pair<std::string, std::string>> kept;
    for (const std::string& entry : entries) {
        const auto eq = entry.find('=');
        // "=C:" style entries have no name before their first '='.
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = entry.substr(0, eq);
        if (name == platform::kProcessTreeVariable) continue;
        const bool pass = std::any_of(allowed->names.begin(), allowed->names.end(), [&](std::string_view wanted) {
            return allowed->exact_case ? name == wanted : ascii_iequals(name, wanted);
        });
        if (pass) kept.emplace_back(name, entry.substr(eq + 1));
        overrides.emplace_back(std::move(name), std::nullopt);
    }
    for (auto& [name, value] : kept) overrides.emplace_back(std::move(name), std::move(value));
    overrides.emplace_back("NO_COLOR", "1");
    return overrides;
}

std::span<const std::string_view> agent_tool_names(std::string_view environment) {
    const auto allowed = allow_list_of(environment);
    return allowed ? allowed->names : std::span<const std::string_view>();
}

std::vector<std::pair<std::string, std::optional<std::string>>> agent_tool_environment(std::string_view environment) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    return agent_tool_environment(environment, entries);
}

std::optional<std::string_view> tool_output_of(std::string_view bytes, std::string_view marker) {
    const auto end = marker_line_end(bytes, marker);
    if (!end) return std::nullopt;
    return bytes.substr(*end);
}

std::expected<CodexCommand, std::string> build_codex_command(const fs::path& workspace, std::string_view environment,
                                                             std::uint64_t budget_seconds) {
    CodexCommand codex;
    platform::ProcessCommand& command = codex.process;
    if (environment == kCodexWindowsNative) {
        command.program = "cmd.exe";
        command.args = {"/D", "/S", "/C", joined_arguments()};
        command.working_dir = workspace;
        command.env = agent_tool_environment(environment);
        return codex;
    }
#if defined(_WIN32)
    const bool linux_native = false;
#else
    const bool linux_native = environment == kCodexLinuxNative;
#endif
    if (environment != kCodexWslDefault && !linux_native) {
        return std::unexpected(std::string("Environnement Codex Windows non pris en charge."));
    }
    // The tool works in this folder and nowhere else: whatever the login
    // shell's profile changes to.
    if (!workspace.is_absolute()) return std::unexpected(std::string("Chemin Vodavarur Arena non absolu."));
    if (environment == kCodexWslDefault) {
        const fs::path input = workspace.parent_path() / kCodexInstructionFile;
        codex.marker = new_tool_marker();
        command = KVH_TRY(wsl_tool_command({.folder = workspace.string(),
                                            .folder_is_workspace = true,
                                            .input_file = input.string(),
                                            .limit_seconds = budget_seconds,
                                            .tool = std::string(kCodexProgram),
                                            .args = kCodexArguments},
                                           codex.marker));
        codex.instruction_file = input;
        return codex;
    }
    // Natively the login shell only gives its path; the tool starts by its
    // absolute path outside it.
    constexpr std::string_view kNames[] = {kCodexProgram};
    auto login = login_shell_tools(kNames, kLoginShellLimit);
    if (!login) return std::unexpected(std::move(login).error().text);
    if (login->tools.empty()) return std::unexpected(std::string(arena_msg::kNotOnLoginPath));
    command.program = login->tools.front().program.string();
    command.args = kCodexArguments;
    command.working_dir = workspace;
    command.env = native_tool_environment(login->view, workspace);
    command.stop_leftovers = true;
    return codex;
}

// ---- Runner ----

CodexStreamSummary read_codex_output(CodexOutputShare& share, int fd, int stop_fd, std::string_view marker) {
    struct CloseAtEnd {
        int fd;
        ~CloseAtEnd() { ::close(fd); }
    } pipe_end{fd};
    core::Sha256Stream digest;
    std::string tail;
    tail.reserve(2 * kCodexTailBytes);
    std::uint64_t total = 0;
    MarkerSkip skip(marker);
    char buffer[kCodexReadChunkBytes];
    while (true) {
        if (stop_fd >= 0) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds[0].revents != 0) break;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const bool skipping = skip.skipping();
        const std::string_view part = skip.tool_part(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (skipping && !skip.skipping()) share.marker_passed.store(true);
        if (part.empty()) continue;
        const std::size_t n = part.size();
        digest.update(part.data(), n);
        const std::uint64_t before = share.bytes.fetch_add(n);
        if (saturating_add(before, n) > kCodexOutputBudgetBytes && !share.over_budget.exchange(true)) {
            std::lock_guard lock(share.mutex);
            share.changed.notify_all();
        }
        tail.append(part);
        if (tail.size() > kCodexTailBytes) tail.erase(0, tail.size() - kCodexTailBytes);
        total = saturating_add(total, n);
    }
    CodexStreamSummary summary;
    summary.sha256 = digest.finish_hex();
    summary.tail = core::utf8_lossy(tail);
    summary.bytes = total;
    summary.tool_reached = !skip.skipping();
    summary.launch_refused = skip.refused();
    return summary;
}

std::expected<CodexRunOutcome, std::string> run_codex_process(CodexCommand codex, std::string_view instruction,
                                                              std::chrono::seconds budget,
                                                              const CodexRunTimings& timings) {
    platform::ProcessCommand& command = codex.process;
    const auto start = Clock::now();
    // budget + grace, saturating at a far future.
    const auto grace = std::chrono::duration_cast<Clock::duration>(timings.deadline_grace);
    const auto far = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start - grace);
    const Clock::time_point deadline = start + grace + std::min(std::max(budget, std::chrono::seconds(0)), far);

    command.stdin_data.clear();
    // The WSL form's login shell has no input: the tool reads its
    // instruction from a new file of the run, there only while it runs.
    std::optional<core::ScopeExit<std::function<void()>>> drop_instruction;
    if (codex.instruction_file) {
        const fs::path file = *codex.instruction_file;
        if (auto written = core::write_new_file(file, instruction, 0600); !written) {
            return std::unexpected("Instruction Codex indisponible: " + core::new_file_fault_text(written.error()));
        }
        drop_instruction.emplace([file] { ::unlink(file.c_str()); });
        command.stdin_mode = platform::ProcessCommand::Stdin::null;
    } else {
        command.stdin_mode = platform::ProcessCommand::Stdin::piped;
    }
    auto share = std::make_shared<CodexOutputShare>();
    auto started = platform::spawn_process(command, platform::Capture::pipe, platform::Capture::pipe);
    if (!started) {
        return std::unexpected("Codex CLI ne peut pas demarrer: " + core::start_fault_text(command, started.error()));
    }
    platform::SpawnedChild& spawned = *started;
    const int stdin_fd = spawned.stdin_fd;
    const int stdout_fd = spawned.stdout_fd;
    const int stderr_fd = spawned.stderr_fd;
    CodexRun run(std::move(spawned), share);
    const auto close_unread = [&](std::initializer_list<int> fds) {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    };
    if (!run.stop_ready()) {
        close_unread({stdin_fd, stdout_fd, stderr_fd});
        return std::unexpected(
            run.abandon("Codex CLI ne peut pas demarrer: " + core::process_fault_text(command.program, EMFILE)));
    }
    if (stdout_fd < 0) {
        close_unread({stdin_fd, stderr_fd});
        return std::unexpected(run.abandon("Sortie Codex indisponible."));
    }
    if (stderr_fd < 0) {
        close_unread({stdin_fd, stdout_fd});
        return std::unexpected(run.abandon("Erreur Codex indisponible."));
    }
    // The readers run before the instruction is written: a tool that prints
    // before it reads its input never blocks on a full pipe.
    if (!run.start_reader(run.out(), stdout_fd, codex.marker)) {
        close_unread({stdin_fd, stderr_fd});
        return std::unexpected(run.abandon("Lecture stdout Codex interrompue."));
    }
    if (!run.start_reader(run.err(), stderr_fd, codex.marker)) {
        close_unread({stdin_fd});
        return std::unexpected(run.abandon("Lecture stderr Codex interrompue."));
    }
    if (codex.instruction_file) {
        close_unread({stdin_fd});
    } else if (stdin_fd < 0) {
        return std::unexpected(
            run.abandon("Instruction Codex indisponible: " + core::process_fault_text(kCodexProgram, EBADF)));
    } else if (const int failure = core::write_all_input(stdin_fd, instruction, deadline); failure != 0) {
        // A tool that has not taken its instruction by the deadline has run
        // out of time: it is stopped below like any other.
        if (Clock::now() < deadline) {
            return std::unexpected(
                run.abandon("Instruction Codex indisponible: " + core::process_fault_text(kCodexProgram, failure)));
        }
    }

    // A login shell has until then to reach the tool; a deadline before it
    // is the run's own.
    std::optional<Clock::time_point> login_deadline;
    if (!codex.marker.empty() && timings.login_shell_limit < deadline - start) {
        login_deadline = start + std::max(timings.login_shell_limit, std::chrono::milliseconds(0));
    }
    int exit_code = 0;
    bool stopped_for_output = false;
    bool stopped_at_deadline = false;
    while (true) {
        auto status = platform::try_wait_process(run.pid());
        if (!status) return std::unexpected(run.abandon("Etat Codex illisible: " + platform_fault(status.error())));
        if (*status) {
            exit_code = **status;
            break;
        }
        const bool over = share->over_budget.load();
        const bool login_late = login_deadline && !share->marker_passed.load() && Clock::now() >= *login_deadline;
        if (over || login_late || Clock::now() >= deadline) {
            platform::kill_process_tree(run.child());
            auto code = platform::wait_process(run.pid());
            if (!code) return std::unexpected(run.abandon("Arret Codex impossible: " + platform_fault(code.error())));
            run.mark_reaped();
            if (login_late) return std::unexpected(run.abandon(login_shell_timeout_text(timings.login_shell_limit)));
            exit_code = *code;
            (over ? stopped_for_output : stopped_at_deadline) = true;
            break;
        }
        pause_for(*share, login_deadline && !share->marker_passed.load() ? *login_deadline : deadline);
    }
    run.mark_reaped();
    // Something the tool started may hold its pipes: it goes a drain limit
    // after the tool ended, and never later than the deadline allows.
    const auto drain = std::chrono::duration_cast<Clock::duration>(timings.drain_limit);
    run.drain(std::min(Clock::now(), deadline) + drain, stopped_for_output || stopped_at_deadline);

    if (!run.join(run.out())) return std::unexpected(run.abandon("Lecture stdout Codex interrompue."));
    if (!run.join(run.err())) return std::unexpected(run.abandon("Lecture stderr Codex interrompue."));

    CodexRunOutcome outcome;
    outcome.stdout_stream = std::move(run.out().summary);
    outcome.stderr_stream = std::move(run.err().summary);
    // timeout's KILL after its grace (the tool ignored TERM) ends the
    // wrapper with 128 + 9: past the budget that is the wrapper's stop too.
    const bool wrapper_killed = exit_code == 128 + SIGKILL && !stopped_for_output && Clock::now() - start >= budget;
    outcome.timed_out = stopped_at_deadline || exit_code == 124 || wrapper_killed;
    const std::uint64_t total = saturating_add(outcome.stdout_stream.bytes, outcome.stderr_stream.bytes);
    outcome.output_budget_exceeded = stopped_for_output || share->over_budget.load() || total > kCodexOutputBudgetBytes;
    // The marker on standard output says the tool was reached (a profile
    // may silence standard error); on standard error alone, the profile
    // closed or redirected standard output, and the tool's is lost.
    outcome.tool_reached = outcome.stdout_stream.tool_reached;
    outcome.output_silenced = !outcome.tool_reached && outcome.stderr_stream.tool_reached;
    outcome.launch_refused = outcome.tool_reached ? 0 : outcome.stdout_stream.launch_refused;
    outcome.exit_code = exit_code;
    outcome.succeeded = exit_code == 0 && !outcome.timed_out && !outcome.output_budget_exceeded && outcome.tool_reached;
    outcome.duration_ms = static_cast<unsigned __int128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return outcome;
}

}  // namespace korvanta::workstacks
