/*
 * Builds the shell scripts that start bubblewrap, runs them as child processes and works out from
 * the exit code and stderr how a run ended. A script is put together from the bounds, the system
 * options, a caller's binds, the runtime options and the body, in that order, because each part
 * uses what the earlier ones set. The resulting ProcessOutput then goes to the classifiers, which
 * tell a reached bound from a sandbox that never started. The rest handles what a run leaves on
 * disk: key=value output, files, and folder trees removed without following links below the given
 * path.
 */
#include "core/sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "core/try.hpp"

// POSIX leaves the declaration of this variable to the program; shell_environment_removals scans
// it.
extern char** environ;

namespace korvanta::core {

namespace {

// Why the file or folder at PATH failed, in French (core's reasons).
std::string errno_text(const std::filesystem::path& path, int err) { return file_fault_text(path, err); }

// The sub-folder NAME of `dir`, opened without following a link and made
// writable (a sandbox may leave folders read-only or closed); -1 when it is
// not a folder.
int open_child_folder(int dir, const char* name) {
    // With O_NOFOLLOW and O_DIRECTORY a link or a plain file fails to open, which clear_folder
    // relies on to tell folders from entries it unlinks.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int child = ::openat(dir, name, kFlags);
    if (child < 0 && errno == EACCES) {
        // A closed folder: opened as a path (no permission needed), its mode
        // changed through that descriptor, then opened again.
        const int handle = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0) return -1;
        // fchmod does not work on an O_PATH descriptor, so the mode is changed through its /proc
        // entry. That reaches the very folder held open, even if the name has since been given to
        // something else.
        const std::string through = "/proc/self/fd/" + std::to_string(handle);
        const bool opened = ::chmod(through.c_str(), 0700) == 0;
        ::close(handle);
        if (!opened) return -1;
        child = ::openat(dir, name, kFlags);
    }
    // Removing entries needs write and search permission on the folder, not just an open
    // descriptor. The result is not checked here: if the mode stays too tight, the later unlinkat
    // reports the error.
    if (child >= 0) ::fchmod(child, 0700);
    return child;
}

// Removes every entry of the open folder `dir`, depth first, then nothing
// else: the caller unlinks the folder itself.
int clear_folder(int dir) {
    // closedir closes the descriptor its listing was made from. The listing therefore gets a
    // duplicate, and `dir` stays open for the unlinkat calls and for the caller to close.
    DIR* listing = ::fdopendir(::dup(dir));
    if (listing == nullptr) return errno;
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) err = errno;
            break;
        }
        // The entry belongs to this listing and lasts until its next readdir. The recursive call
        // reads a listing of its own, so d_name is still valid when the emptied folder is
        // unlinked.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A folder is opened without following a link: a link swapped in
        // is then unlinked as a file below.
        const int child = open_child_folder(dir, entry->d_name);
        if (child >= 0) {
            // The first failure stops the walk at every level and travels up as an errno value;
            // entries not yet reached stay in place.
            const int inner = clear_folder(child);
            ::close(child);
            if (inner != 0) {
                err = inner;
                break;
            }
            // ENOENT counts as success here and below: the entry is gone, which is the result
            // wanted.
            if (::unlinkat(dir, entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
                err = errno;
                break;
            }
            continue;
        }
        // Reached for files and links, and also for a folder that could not be opened. unlinkat
        // without AT_REMOVEDIR refuses a folder, so that case ends as an error and is not skipped.
        if (::unlinkat(dir, entry->d_name, 0) != 0 && errno != ENOENT) {
            err = errno;
            break;
        }
    }
    ::closedir(listing);
    return err;
}

}  // namespace

// ---- The platform's sandbox ----

bool bwrap_backend_accepted(std::string_view backend_id) {
    // The Windows backend is accepted in every build, the Linux one in Linux builds alone.
    if (backend_id == kWindowsSandbox.backend_id) return true;
#if defined(__linux__)
    if (backend_id == kLinuxSandbox.backend_id) return true;
#endif
    return false;
}

// Both names must come from the same sandbox: the environment of one with the backend of the other
// is refused.
bool sandbox_pair_accepted(std::string_view host_environment, std::string_view backend_id) {
    if (host_environment == kWindowsSandbox.host_environment && backend_id == kWindowsSandbox.backend_id) return true;
#if defined(__linux__)
    if (host_environment == kLinuxSandbox.host_environment && backend_id == kLinuxSandbox.backend_id) return true;
#endif
    return false;
}

// ---- The shell call ----

namespace {

// What a sh that is bash would take from the environment, as bash -p leaves
// it: no start-up file for the shell or for the shells the script starts
// (BASH_ENV, ENV), no exported function (BASH_FUNC_NAME%%, read even
// where a name is a command the script calls), no options (SHELLOPTS,
// BASHOPTS) and no CDPATH or GLOBIGNORE.
std::vector<std::pair<std::string, std::optional<std::string>>> shell_environment_removals() {
    std::vector<std::pair<std::string, std::optional<std::string>>> removed;
    for (const char* name : {"BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "CDPATH", "GLOBIGNORE"}) {
        removed.emplace_back(name, std::nullopt);
    }
    // Exported functions have names that cannot be listed in advance, so the current environment
    // is searched for their prefix.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("BASH_FUNC_")) continue;
        // Keeps the name alone: an entry "BASH_FUNC_ls%%=() { :; }" gives "BASH_FUNC_ls%%".
        removed.emplace_back(std::string(text.substr(0, text.find('='))), std::nullopt);
    }
    return removed;
}

}  // namespace

std::expected<platform::ProcessCommand, std::string> shell_script_command(ShellForm form, std::string_view program,
                                                                          const std::filesystem::path& folder,
                                                                          std::string_view script) {
    const std::string& folder_text = folder.native();
    // Checked for both forms, before anything is built, so a folder whose name is not strict UTF-8
    // gives an error and no command.
    if (!is_strict_utf8(folder_text)) return std::unexpected(std::string(kFolderNotUtf8));
    platform::ProcessCommand command;
    command.program = std::string(program);
    command.env = shell_environment_removals();
    if (form == ShellForm::wsl) {
        // The folder travels as the --cd argument and working_dir stays unset; the other form sets
        // working_dir and has no folder argument. The script is one argument in both, so it needs
        // no quoting.
        command.args = {"--cd", folder_text, "-e", "sh", "-lc", std::string(script)};
    } else {
        // Not a login shell: the person's profile is neither read nor run,
        // and the script gets the application's own path.
        command.args = {"-c", std::string(script)};
        command.working_dir = folder;
    }
    return command;
}

std::expected<platform::ProcessCommand, std::string> sandbox_shell_command(const std::filesystem::path& folder,
                                                                           std::string_view script,
                                                                           const SandboxShellEndpoints& endpoints) {
    return shell_script_command(kSandboxShellForm, endpoints.shell_program, folder, script);
}

namespace {
// Shared by the whole process and atomic, so it may be set while other threads read it. The
// starting 0 leaves positive limits as they are.
std::atomic<std::int64_t> step_time_floor_ms{0};
}  // namespace

std::chrono::milliseconds sandbox_step_time_limit(std::chrono::milliseconds limit) {
    // The floor only lengthens a limit: with a floor of 5000 ms, 2000 ms becomes 5000 ms and 9000
    // ms stays.
    return std::max(limit, std::chrono::milliseconds(step_time_floor_ms.load()));
}

// Replaces the earlier floor, so a smaller value lowers it again.
void set_sandbox_step_time_floor(std::chrono::milliseconds floor) { step_time_floor_ms = floor.count(); }

std::expected<ProcessOutput, std::string> run_sandbox_script(const std::filesystem::path& folder,
                                                             std::string_view script,
                                                             std::chrono::milliseconds time_limit,
                                                             std::string_view label,
                                                             const SandboxShellEndpoints& endpoints) {
    auto command = KVH_TRY(sandbox_shell_command(folder, script, endpoints));
    // The script gets no input from the application, so a command that reads stdin sees its end at
    // once and does not wait.
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    return run_child_process(std::move(command), time_limit, label);
}

// ---- The scripts ----

#define KVH_BWRAP_SYSTEM_OPTIONS                                                            \
    "set -- --die-with-parent --new-session --unshare-all --clearenv --ro-bind /usr /usr\n" \
    "if [ -e /lib ]; then set -- \"$@\" --ro-bind /lib /lib; fi\n"                          \
    "if [ -e /lib64 ]; then set -- \"$@\" --ro-bind /lib64 /lib64; fi\n"
// Extends the "$@" list that the system options begin. Those start with "set --", which drops
// earlier positional parameters, so they must come first.
#define KVH_BWRAP_RUNTIME_OPTIONS "set -- \"$@\" --proc /proc --dev /dev --tmpfs /tmp --dir /etc\n"
const std::string_view kBwrapSystemOptions = KVH_BWRAP_SYSTEM_OPTIONS;
const std::string_view kBwrapRuntimeOptions = KVH_BWRAP_RUNTIME_OPTIONS;
// Adjacent literals are joined at compile time, so the view covers one constant text and needs no
// storage built at run time.
const std::string_view kBwrapBaseOptions = KVH_BWRAP_SYSTEM_OPTIONS KVH_BWRAP_RUNTIME_OPTIONS;
#undef KVH_BWRAP_SYSTEM_OPTIONS
#undef KVH_BWRAP_RUNTIME_OPTIONS

// ---- The bounds of a sandboxed run ----

// The watch and run_bounded, embedded from assets/sandbox-watch.bash and
// assets/bounded-run.sh.
extern const std::string_view kSandboxWatchScript;
extern const std::string_view kBoundedRunScript;

namespace {

// TEXT as one word of the shell: single-quoted, each quote inside closed,
// escaped and opened again.
std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// The script receives these two in units of 1024 bytes. Without this check the division would
// round down silently, 1536 bytes becoming 1.
static_assert(kSandboxMemoryBoundBytes % 1024 == 0 && kSandboxDataCeilingBytes % 1024 == 0);

}  // namespace

// The bounds as the variables bounded-run.sh reads, the watch's text, then
// the script itself.
const std::string& sandbox_bounded_run_lines() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. Initialisation of a local static is thread-safe.
    static const std::string lines = [] {
        std::string text = "sandbox_task_bound=" + std::to_string(kSandboxTaskBound) + "\n";
        text += "sandbox_task_ceiling=" + std::to_string(kSandboxTaskCeiling) + "\n";
        text += "sandbox_memory_bound_kb=" + std::to_string(kSandboxMemoryBoundBytes / 1024) + "\n";
        text += "sandbox_data_ceiling_kb=" + std::to_string(kSandboxDataCeilingBytes / 1024) + "\n";
        // Passed in bytes, unlike the two values before it, whose names end in _kb.
        text += "sandbox_memory_ceiling=" + std::to_string(kSandboxMemoryCeilingBytes) + "\n";
        text += "sandbox_bound_status=" + std::to_string(kSandboxBoundExitCode) + "\n";
        text += "sandbox_ran_nothing_status=" + std::to_string(kSandboxRanNothingExitCode) + "\n";
        text += "sandbox_watch=" + single_quoted(kSandboxWatchScript) + "\n";
        // Must follow the assignments: the text reads these variables, and the scripts run under
        // set -u, where an unset one is an error.
        text += kBoundedRunScript;
        return text;
    }();
    return lines;
}

std::optional<SandboxBound> sandbox_bound_of(const ProcessOutput& output) {
    // The exit code alone is not proof, as a command in the sandbox may end with the same number;
    // the last stderr line must name the bound too.
    if (output.timed_out || output.exit_code != kSandboxBoundExitCode) return std::nullopt;
    // `last` is a view into this text, so the decoded string is kept in a variable until the
    // comparisons are done. Output that cannot be decoded counts as empty and gives no bound.
    const std::string text = decode_command_output(output.stderr_bytes).value_or("");
    std::string_view last;
    // Blank lines after the marker do not hide it, but any other later text does:
    // "sandbox_bound=memory" followed by "done" gives none.
    for (std::string_view line : split_lines(text)) {
        line = trim_unicode_white_space(line);
        if (!line.empty()) last = line;
    }
    if (last == "sandbox_bound=processes") return SandboxBound::processes;
    if (last == "sandbox_bound=memory") return SandboxBound::memory;
    return std::nullopt;
}

std::string sandbox_bound_message(std::string_view label, SandboxBound bound) {
    // Every value other than processes gets the memory wording, so a new bound needs its own case
    // here.
    return std::string(label) + (bound == SandboxBound::processes ? " interrompu par la limite de processus."
                                                                  : " interrompu par la limite de memoire.");
}

std::string sandbox_script(std::string_view body) {
    // With set -eu a failed command or an unset variable ends the script early. The body finds the
    // bubblewrap options collected in "$@".
    std::string script = "\nset -eu\n";
    script += sandbox_bounded_run_lines();
    script += kBwrapBaseOptions;
    script += body;
    return script;
}

std::string sandbox_script(std::string_view binds, std::string_view body) {
    std::string script = "\nset -eu\n";
    script += sandbox_bounded_run_lines();
    script += kBwrapSystemOptions;
    // Bubblewrap carries out its mounts in the order given. These binds come before the runtime
    // options, so one placed under /tmp is covered by the tmpfs mounted there afterwards; such a
    // bind belongs in the body.
    script += binds;
    script += kBwrapRuntimeOptions;
    script += body;
    return script;
}

// ---- A sandbox that could not start ----

bool bwrap_refused_namespaces(std::string_view text) {
    static constexpr std::string_view kRefusals[] = {
        "No permissions to create new namespace", "No permissions to creating new namespace",
        "Creating new namespace failed", "setting up uid map: Permission denied",
        "loopback: Failed RTM_NEWADDR: Operation not permitted"};
    for (std::string_view line : split_lines(text)) {
        line = trim_unicode_white_space(line);
        // The prefix is 7 characters long and optional, so lines with and without it match alike.
        if (line.starts_with("bwrap: ")) line.remove_prefix(7);
        for (std::string_view refusal : kRefusals) {
            // Compared by prefix, so details after the known words do not matter: "bwrap: Creating
            // new namespace failed: Resource temporarily unavailable" matches.
            if (line.starts_with(refusal)) return true;
        }
    }
    return false;
}

bool sandbox_namespaces_refused(const ProcessOutput& output) {
    // A run that ended with 0 did start, so refusal wording in its stderr is ignored.
    if (output.timed_out || output.exit_code == 0) return false;
    return bwrap_refused_namespaces(decode_command_output(output.stderr_bytes).value_or(""));
}

namespace {

// The last line of TEXT that holds more than white space, trimmed.
std::string_view last_said_line(std::string_view text) {
    std::string_view last;
    for (std::string_view line : split_lines(text)) {
        line = trim_unicode_white_space(line);
        if (!line.empty()) last = line;
    }
    return last;
}

}  // namespace

bool sandbox_ran_nothing(const ProcessOutput& output) {
    if (output.timed_out || output.exit_code != kSandboxRanNothingExitCode) return false;
    // The decoded text is a temporary that lives until the end of this expression, so the view
    // into it must be compared here and not stored.
    return last_said_line(decode_command_output(output.stderr_bytes).value_or("")) == "sandbox_ran_nothing";
}

std::optional<std::string_view> sandbox_start_fault(const ProcessOutput& output) {
    // A namespace refusal is tested first because it names the more precise cause when both tests
    // would match.
    if (sandbox_namespaces_refused(output)) return kSandboxNamespacesRefused;
    if (sandbox_ran_nothing(output)) return kSandboxRanNothing;
    return std::nullopt;
}

std::optional<std::string_view> sandbox_not_started_reason(const ProcessOutput& output) {
    if (auto fault = sandbox_start_fault(output)) return fault;
    // Decided by the exit code alone, and only after the faults that stderr can confirm.
    if (!output.timed_out && output.exit_code == kSandboxNoBubblewrapExitCode) return kSandboxBubblewrapMissing;
    return std::nullopt;
}

// The reason is given without a full stop, since one is added.
std::string sandbox_not_started_message(std::string_view label, std::string_view reason) {
    return std::string(label) + " n'a pas pu démarrer son bac à sable : " + std::string(reason) + ".";
}

namespace {

std::map<std::string, std::string> read_key_value_lines(std::string_view text, bool trim_key) {
    std::map<std::string, std::string> out;
    if (text.empty()) return out;
    for (std::string_view line : split_lines(text)) {
        line = trim_unicode_white_space(line);
        // The first equals sign splits the line, so "k=a=b" gives "a=b" for k. Lines without one
        // are skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        // The last line wins for a repeated key. As the whole line is already trimmed, trim_key
        // matters only for space before the sign: "a =1" is stored under "a" with it and under "a
        // " without it.
        out.insert_or_assign(std::string(trim_key ? trim_unicode_white_space(key) : key),
                             std::string(trim_unicode_white_space(line.substr(eq + 1))));
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> parse_key_value_output(std::string_view text) {
    return read_key_value_lines(text, /*trim_key=*/true);
}

std::map<std::string, std::string> parse_output_fields(std::string_view text) {
    return read_key_value_lines(text, /*trim_key=*/false);
}

// ---- Files a sandbox wrote ----

std::expected<std::string, FileReadError> read_sandbox_file(const std::filesystem::path& path, std::size_t max_bytes) {
    return read_file_capped(path, max_bytes);
}

bool host_sentinel_unchanged(const std::filesystem::path& path) {
    auto text = read_sandbox_file(path);
    // The text must match exactly, line ends included, and a file that cannot be read counts as
    // changed.
    return text && *text == kHostSentinelText;
}

// ---- Folders ----

std::expected<FolderState, std::string> examine_folder(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is reported as untrusted, not as a
    // plain folder.
    if (::lstat(path.c_str(), &st) != 0) {
        // Only ENOENT means absent; other failures, such as a denied parent, are returned as
        // errors so that they are not taken for a free name.
        if (errno == ENOENT) return FolderState::absent;
        return std::unexpected(errno_text(path, errno));
    }
    return S_ISDIR(st.st_mode) ? FolderState::plain_folder : FolderState::untrusted;
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    // O_NOFOLLOW covers the last part of the path only; links in the parent folders are still
    // followed.
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // Copied at once, because later calls may overwrite errno.
        const int err = errno;
        if (err == ENOENT) return {};
        // Not a folder (or a link to one): the entry alone goes.
        if (err == ENOTDIR || err == ELOOP) {
            // unlink removes a link itself and leaves its target alone.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(path, errno));
            return {};
        }
        return std::unexpected(errno_text(path, err));
    }
    const int err = clear_folder(dir);
    ::close(dir);
    if (err != 0) return std::unexpected(errno_text(path, err));
    // Works only on an empty folder: an entry added after the clearing makes it fail with an
    // error, and nothing more is deleted.
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(path, errno));
    return {};
}

std::expected<void, NewFolderError> make_new_folder(const std::filesystem::path& path) {
    // mkdir checks and creates in one step, so success means the folder is new. There is no
    // earlier test of the name that another process could outdate, and missing parents are not
    // created.
    if (::mkdir(path.c_str(), 0755) != 0) {
        const int err = errno;
        // The flag separates a name already taken, by an entry of any kind, from other failures.
        return std::unexpected(NewFolderError{err == EEXIST, errno_text(path, err)});
    }
    return {};
}

}  // namespace korvanta::core
