#pragma once
// What every sandboxed step of the agent suite shares: the shell call that
// runs a script in a folder (sh -c on Linux, wsl.exe on Windows), the
// bubblewrap options every script starts from, the script's key=value
// output, the names of the platform's sandbox, and the file work around a
// sandbox. Whatever a sandbox wrote is untrusted: it is read without
// following links, regular files only, under a cap; trees are removed
// without following links; folders that must be new are made by one mkdir;
// files handed to a sandbox are created once (core/file_write.hpp), and
// renames that must not replace use core/folder_write.hpp's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/process_runner.hpp"
#include "core/small_file.hpp"
#include "platform/process.hpp"

namespace korvanta::core {

// ---- The platform's sandbox ----

// The host and the bubblewrap backend that documents name: what runs here.
struct SandboxPlatform {
    std::string_view host_environment;  // "linux" / "windows"
    std::string_view backend_id;        // "linux-bwrap-native" / "wsl-bwrap"
    std::string_view label;             // the candidate's French label
    std::string_view environment;       // "linux_native" / "wsl_default"
};

inline constexpr SandboxPlatform kWindowsSandbox{"windows", "wsl-bwrap", "Bubblewrap WSL", "wsl_default"};
inline constexpr SandboxPlatform kLinuxSandbox{"linux", "linux-bwrap-native", "Bubblewrap Linux", "linux_native"};
#if defined(_WIN32)
inline constexpr SandboxPlatform kSandboxPlatform = kWindowsSandbox;
#else
inline constexpr SandboxPlatform kSandboxPlatform = kLinuxSandbox;
#endif

// Whether a document's bubblewrap backend may back sandboxed work on this
// build: "wsl-bwrap" everywhere, "linux-bwrap-native" on Linux only.
bool bwrap_backend_accepted(std::string_view backend_id);
// The same for a host and backend pair: ("windows", "wsl-bwrap") everywhere,
// ("linux", "linux-bwrap-native") on Linux only.
bool sandbox_pair_accepted(std::string_view host_environment, std::string_view backend_id);

// The host sentinel: written beside (never inside) what a sandbox is given,
// and read back after the run. 19 ASCII bytes, no line end.
inline constexpr std::string_view kHostSentinelText = "must-remain-outside";

// ---- The shell call ----

// The program that runs the scripts; only tests change it.
struct SandboxShellEndpoints {
#if defined(_WIN32)
    std::string shell_program = "wsl.exe";
#else
    std::string shell_program = "sh";
#endif
};

enum class ShellForm {
    linux_native,  // PROGRAM -c SCRIPT, started in the folder: no login shell, no profile read
    wsl,           // PROGRAM --cd FOLDER -e sh -lc SCRIPT
};

#if defined(_WIN32)
inline constexpr ShellForm kSandboxShellForm = ShellForm::wsl;
#else
inline constexpr ShellForm kSandboxShellForm = ShellForm::linux_native;
#endif

inline constexpr std::string_view kFolderNotUtf8 = "Chemin du pilote TrialWorks non UTF-8.";

// The command that runs SCRIPT with FOLDER as its working folder, in the
// given form, not started, with what bash -p leaves alone removed from its
// environment: BASH_ENV, ENV, SHELLOPTS, BASHOPTS, CDPATH, GLOBIGNORE and
// every exported function (BASH_FUNC_*) of this process's environment.
// kFolderNotUtf8 for a folder that is not UTF-8.
std::expected<platform::ProcessCommand, std::string> shell_script_command(ShellForm form, std::string_view program,
                                                                          const std::filesystem::path& folder,
                                                                          std::string_view script);
// The platform's form with the endpoints' program.
std::expected<platform::ProcessCommand, std::string> sandbox_shell_command(const std::filesystem::path& folder,
                                                                           std::string_view script,
                                                                           const SandboxShellEndpoints& endpoints = {});

// sandbox_shell_command then run_child_process: its messages unchanged.
std::expected<ProcessOutput, std::string> run_sandbox_script(const std::filesystem::path& folder,
                                                             std::string_view script,
                                                             std::chrono::milliseconds time_limit,
                                                             std::string_view label,
                                                             const SandboxShellEndpoints& endpoints = {});

// The default time limit of a sandboxed step: LIMIT, or the floor a test
// host set for a busy machine when that is longer. The product never sets a
// floor; a limit given explicitly is used as it is.
std::chrono::milliseconds sandbox_step_time_limit(std::chrono::milliseconds limit);
void set_sandbox_step_time_floor(std::chrono::milliseconds floor);

// ---- The scripts ----

// Shell lines that set the positional parameters to the options every
// sandbox starts from, in this order: --die-with-parent --new-session
// --unshare-all --clearenv, --ro-bind /usr /usr, --ro-bind /lib /lib and
// --ro-bind /lib64 /lib64 when they exist, --proc /proc --dev /dev
// --tmpfs /tmp --dir /etc. A script appends its binds, --chdir and the
// --setenv HOME /tmp --setenv PATH /usr/bin pair, then runs
// run_bounded bwrap "$@" -- /usr/bin/sh -c INNER.
extern const std::string_view kBwrapBaseOptions;

// The same options in their two parts, for a script with binds of its own
// among them: kBwrapSystemOptions up to the /lib64 bind, kBwrapRuntimeOptions
// from --proc /proc on.
extern const std::string_view kBwrapSystemOptions;
extern const std::string_view kBwrapRuntimeOptions;

// ---- The bounds of a sandboxed run ----

// Every sandboxed run is bounded in processes and memory beside its time
// limit, from what the real Chromium evaluation needs (at most 147 tasks,
// 260 MiB of resident anonymous and shared memory, one process 780 MiB of
// data, for the visible and the hidden evaluation), with a margin.
inline constexpr unsigned kSandboxTaskBound = 512;                        // tasks (threads count)
inline constexpr std::uint64_t kSandboxMemoryBoundBytes = 1'610'612'736;  // 1.5 GiB, the run's whole
// What the kernel enforces behind the watch, should a run outgrow a bound
// between two looks: the task ceiling of the run's process namespace (or
// of its cgroup), the data of each process, the memory of its cgroup.
inline constexpr unsigned kSandboxTaskCeiling = 4096;
inline constexpr std::uint64_t kSandboxDataCeilingBytes = 4'294'967'296;
inline constexpr std::uint64_t kSandboxMemoryCeilingBytes = 2'147'483'648;
// The exit status of a run that a bound stopped; its last line of standard
// error then names the bound ("sandbox_bound=processes" or "=memory"). A
// sandbox's own status 75 becomes 1.
inline constexpr int kSandboxBoundExitCode = 75;

// The shell lines that define run_bounded (the bounds above as variables,
// the watch's text, then assets/bounded-run.sh): `run_bounded bwrap
// ARGS...` runs the command in a cgroup scope of the person's session with
// the task and memory ceilings where the user's service manager makes one,
// inside a user and process namespace of its own where one can be made,
// under the data ceiling; a watch (assets/sandbox-watch.bash, the
// namespace's first process) stops the whole run at the first look past a
// bound (kill of every process, status 75 and the bound named). Without a
// namespace of its own only the kernel limits hold: the data ceiling and the
// person's process count plus the task bound.
const std::string& sandbox_bounded_run_lines();

enum class SandboxBound { processes, memory };

// The bound that stopped the run: status 75 and its last line of standard
// error; nullopt for any other run.
std::optional<SandboxBound> sandbox_bound_of(const ProcessOutput& output);
// LABEL " interrompu par la limite de processus." / "... de memoire."
std::string sandbox_bound_message(std::string_view label, SandboxBound bound);

// A sandboxed script: a line feed, "set -eu", sandbox_bounded_run_lines(),
// kBwrapBaseOptions, then BODY, which runs its sandbox with run_bounded.
std::string sandbox_script(std::string_view body);
// The same with BINDS (shell lines that append to "$@", and may end the
// script) between kBwrapSystemOptions and kBwrapRuntimeOptions.
std::string sandbox_script(std::string_view binds, std::string_view body);

// key=value lines: split at line feeds (one CR before a LF dropped), each
// line trimmed of white space, split at its first "=" (lines without one
// skipped), key and value trimmed; a later line wins over an earlier one.
std::map<std::string, std::string> parse_key_value_output(std::string_view text);
// The same, but the key is kept as it is in the trimmed line ("k =v" has the
// key "k ").
std::map<std::string, std::string> parse_output_fields(std::string_view text);

// ---- A sandbox that could not start ----

// What the person reads when the kernel refuses bubblewrap the user
// namespaces it needs, with the setting that allows them on Debian and on
// Ubuntu.
inline constexpr std::string_view kSandboxNamespacesRefused =
    "le noyau refuse à bubblewrap les espaces de noms utilisateur ; sur Debian, autorisez-les avec "
    "« sudo sysctl -w kernel.unprivileged_userns_clone=1 », sur Ubuntu avec "
    "« sudo sysctl -w kernel.apparmor_restrict_unprivileged_userns=0 »";
// A bubblewrap that ended at once, with status 0, having run nothing.
inline constexpr std::string_view kSandboxRanNothing = "bubblewrap s'est terminé sans rien exécuter";
// No bubblewrap on the application's path.
inline constexpr std::string_view kSandboxBubblewrapMissing = "bubblewrap n'est pas installé (paquet « bubblewrap »)";

// The status of a script whose sandbox left nothing of what it writes
// (`sandbox_left FILE` of the bounded-run lines); its last line of standard
// error is then "sandbox_ran_nothing".
inline constexpr int kSandboxRanNothingExitCode = 74;

// Whether a line of TEXT is bubblewrap's own word that the kernel refused
// it a namespace: "No permissions to create new namespace" (or "creating"),
// "Creating new namespace failed", or AppArmor's refusals behind an allowed
// namespace ("setting up uid map: Permission denied", "loopback: Failed
// RTM_NEWADDR: Operation not permitted"), each with or without "bwrap: ".
bool bwrap_refused_namespaces(std::string_view text);
// The same for a run: any status but 0, no time-out, its standard error.
bool sandbox_namespaces_refused(const ProcessOutput& output);
// A run that sandbox_left ended: status 74 and its last line.
bool sandbox_ran_nothing(const ProcessOutput& output);
// The reason a sandboxed run could not start (namespaces refused, nothing
// run), or nullopt.
std::optional<std::string_view> sandbox_start_fault(const ProcessOutput& output);
// The status of a script that found no bubblewrap on its path.
inline constexpr int kSandboxNoBubblewrapExitCode = 72;
// sandbox_start_fault, or kSandboxBubblewrapMissing for status 72: for the
// steps with no words of their own for a missing bubblewrap.
std::optional<std::string_view> sandbox_not_started_reason(const ProcessOutput& output);
// LABEL " n'a pas pu démarrer son bac à sable : " REASON "."
std::string sandbox_not_started_message(std::string_view label, std::string_view reason);

// ---- Files a sandbox wrote ----

// Cap of the small text files a sandbox writes (canary output, markers).
inline constexpr std::size_t kSandboxTextCapBytes = 65'536;
// Cap of one file of a submission: the whole submission budget.
inline constexpr std::size_t kSubmissionBudgetBytes = 2'097'152;

// A file a sandbox may have written: opened with O_NOFOLLOW|O_NONBLOCK,
// refused unless fstat says regular (a link, FIFO, socket or device is
// FileReadError::Kind::not_regular), read up to max_bytes.
std::expected<std::string, FileReadError> read_sandbox_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes = kSandboxTextCapBytes);

// Whether the file still holds exactly kHostSentinelText (a read failure,
// a link or any other content, a trailing line feed included, is false).
bool host_sentinel_unchanged(const std::filesystem::path& path);

// ---- Folders ----

enum class FolderState {
    absent,        // nothing at the path
    plain_folder,  // a folder, not a link
    untrusted,     // a link (dangling or not), a file or anything else
};

// What is at the path itself, examined without following a link; the
// reason (core's file_fault_text) when lstat fails for another reason than
// "no such file".
std::expected<FolderState, std::string> examine_folder(const std::filesystem::path& path);

// Removes what is at the path and, for a folder, everything under it. Never
// follows a link: a link inside the tree (or at the path) is removed itself,
// what it points at is untouched. Works through folder descriptors (openat
// with O_NOFOLLOW, unlinkat), so a link swapped in during the removal is not
// followed either. Call it only after the caller's own trust check of the
// path (examine_folder). Nothing at the path is success. The error is the
// reason, naming the path (file_fault_text).
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

struct NewFolderError {
    bool exists = false;  // something was already at the path
    std::string text;     // the reason, naming the path (file_fault_text)
};

// One mkdir of the last component (mode 0755): fails when anything is at
// the path (exists), or when the parent is missing.
std::expected<void, NewFolderError> make_new_folder(const std::filesystem::path& path);

}  // namespace korvanta::core
