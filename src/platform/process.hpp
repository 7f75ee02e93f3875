#pragma once
// Child processes, and the mapping of the Windows programs the core names
// (wsl.exe, rundll32, explorer, taskkill) to their Linux equivalents.
//
// A command's life, from its spawn to its end:
//
//   caller -fork-> reaper -fork-> keeper -fork-> holder -spawn-> command
//
// The spawn (linux/process_spawn.cpp). The caller forks the reaper, a new
// process group whose id is its pid; the caller waits for that pid as for
// the command. The reaper places the command's streams and folder and
// starts the rest.
// The keeper and the holder (linux/process_keeper.cpp), child subreapers in
// groups of their own. The holder starts the command in the reaper's group,
// and what the command abandons (a double fork, a job that left its session)
// is re-parented to it. At the command's end the holder sends the reaper the
// exit code and whether it still holds something; the reaper ends with that
// code, and the holder stays while it holds anything. Should a process of
// the tree kill the holder, what it held is re-parented to the keeper, which
// stops it at once and ends (a process that kills both is out of reach).
// With stop_leftovers the holder stops what it holds itself before it sends
// the code: nothing outlives the command's end, and there is no keeper (the
// reaper stops what a holder killed before the end held).
// The end of a tree (linux/process_tree_end.cpp). kill_process_tree, after
// the command's end, kills the subtree of the tree's root (the keeper, else
// the holder) until the root ends; while the command runs, it kills what a
// scan of every process finds of the tree.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::platform {

// A prepared process command: program, arguments and what the caller chose
// to set. Anything left unset is inherited from the application.
struct ProcessCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    // Applied on top of the inherited environment: a value sets the
    // variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    enum class Stdin { inherit, null, piped } stdin_mode = Stdin::inherit;
    // Written to the child's standard input when stdin_mode is piped, then
    // the pipe is closed.
    std::string stdin_data;
    // The Windows "no console window" creation flag; nothing to do on Linux.
    bool no_window = false;
    // When the command ends, its holder stops what it adopted (what the
    // command left running, whatever its session, group or streams) and
    // waits for it before the reaper ends with the command's exit code.
    bool stop_leftovers = false;
};

enum class Capture { inherit, pipe, null };

// Why a child could not be started or followed: the system's error number
// and the step it failed at. The platform makes no text of it; core says it
// in French (core::start_fault_text, core::process_fault_text).
struct ProcessFault {
    enum class Step {
        start,        // finding, preparing or executing the program
        working_dir,  // entering the command's working folder
        shell_open,   // starting the shell-open facility (system.hpp)
        wait,         // asking for or waiting for the exit
    };
    Step step = Step::start;
    int error = 0;  // errno
};

// Names the process trees of our children: each child gets a fresh random
// mark appended (':'-separated) to the value it would inherit, so every
// process started under it carries the mark whatever its group or parent.
inline constexpr const char* kProcessTreeVariable = "KVH_PROCESS_TREE";

struct SpawnedChild {
    int pid = -1;        // also the process group id
    int stdin_fd = -1;   // write end when stdin_mode is piped
    int stdout_fd = -1;  // read end when captured with Capture::pipe
    int stderr_fd = -1;
    std::string tree_mark;                        // this child's mark in kProcessTreeVariable
    unsigned long long start_ticks = 0;           // start time, clock ticks since boot (0: unknown)
    std::vector<unsigned long long> pipe_inodes;  // the captured output pipes
    int root_pid = 0;                             // the keeper, else the holder (0: unknown)
    unsigned long long root_start_ticks = 0;      // its start, as start_ticks
};

// Starts the command under its reaper, keeper and holder (see above): the
// child is the reaper, in a new process group whose id is its pid, and it
// ends with the command's exit code; what the command leaves stays under the
// tree's root, so the tree kill finds all of it there after the reaper's end.
// Pipe ends are close-on-exec in the parent. A program that is missing fails
// with ENOENT, one that is not executable with EACCES.
std::expected<SpawnedChild, ProcessFault> spawn_process(const ProcessCommand& command, Capture out, Capture err);

// Non-blocking exit query: nullopt while the child runs, else its exit code
// (128 + signal number for a child ended by a signal).
std::expected<std::optional<int>, ProcessFault> try_wait_process(int pid);
// Blocking wait for the exit code.
std::expected<int, ProcessFault> wait_process(int pid);
// Waits at most `limit` for the child to end, waking as soon as it does:
// nullopt when it still runs afterwards, else its exit code.
std::expected<std::optional<int>, ProcessFault> wait_process_for(int pid, std::chrono::milliseconds limit);
// SIGKILL to the whole process group; errors (already gone) are ignored.
void kill_process_group(int pgid);
// SIGKILL to the child (while not reaped), its process group and everything
// started under it, also what left the group (setsid) or outlived its parent.
// Once the child has ended, that is the subtree of the tree's root, walked
// through /proc's children lists until the root ends (it does once its tree
// is empty, or at once when a killed holder left it something), or about one
// second; its cost is the tree's, not the machine's.
// While the child runs (a stop before its end), or where the root cannot
// be followed, every process is scanned: those carrying the child's mark,
// those of its group, those holding one of its output pipes (while the
// caller keeps the read ends open), and their descendants and the root's
// by parent links, each started no earlier than the child; the scan repeats
// until nothing of the tree is left alive, or about one second.
void kill_process_tree(const SpawnedChild& child);

// Starts a program and releases it at once, without waiting for it. The
// Windows forms are mapped: "rundll32 url.dll,FileProtocolHandler URL" and
// "explorer PATH" open through the shell-open facility (its failure is the
// shell_open step), "taskkill /PID n /T /F" kills the process group n. The
// child is reaped in the background; it has no keeper, and what it leaves
// outlives it.
std::expected<void, ProcessFault> start_detached(const ProcessCommand& command);

// Resolves the program a command will run: "wsl.exe" and "wsl" become the
// stand-in beside the running executable (a build tree) or in its installed
// libexec folder when it is there and allowed (see below); a name without a
// slash is looked up in PATH. nullopt when nothing executable is found.
std::optional<std::filesystem::path> resolve_program(const std::string& program);

// Whether the WSL stand-in beside the running executable counts as WSL. Test
// programs and the page host keep it (the default); the desktop application
// turns it off at start, so that a plain Linux machine reports WSL absent
// unless a stand-in is on PATH.
void set_wsl_standin_beside_executable(bool allowed);

}  // namespace korvanta::platform
