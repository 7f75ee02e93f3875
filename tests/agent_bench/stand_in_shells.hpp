// Sandbox shells (the real sh in a private mount namespace) with a program
// replaced by a stand-in of the test's folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/sandbox.hpp"
#include "support/scripted_shell.hpp"

namespace korvanta::agent_bench::test_support {

// The system Chromium replaced by a stand-in that dies by a signal on its
// first `dies` starts and runs the real browser after that (moved over a
// file of its folder that a GPU-less run never loads): a browser that died
// at start, for both browser evaluations.
inline core::SandboxShellEndpoints dying_browser_shell(const std::filesystem::path& dir, int dies) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path stand_in = dir / "dying-chromium";
    std::ofstream(stand_in) << "#!/usr/bin/sh\n"
                               "n=$(cat /tmp/browser-starts 2>/dev/null || echo 0)\n"
                               "echo $((n + 1)) > /tmp/browser-starts\n"
                               "if [ \"$n\" -lt "
                            << dies
                            << " ]; then echo dying at start >&2; kill -KILL $$; fi\n"
                               "exec /usr/lib/chromium/libVkICD_mock_icd.so \"$@\"\n";
    fs::permissions(stand_in, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return test::scripted_shell(
        dir,
        {{"run_script", true},
         {"bind", json::array({json::array({"/usr/lib/chromium/chromium", "/usr/lib/chromium/libVkICD_mock_icd.so"}),
                               json::array({stand_in.string(), "/usr/lib/chromium/chromium"})})}},
        "browser-shell");
}

// Bubblewrap replaced by a stand-in that starts 600 processes, above the
// sandbox's bound of 512: a run the process bound stops.
inline core::SandboxShellEndpoints bwrap_starting_600_shell(const std::filesystem::path& dir, const std::string& name) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path stand_in = dir / (name + "-bwrap");
    std::ofstream(stand_in) << "#!/bin/sh\ni=0\nwhile [ \"$i\" -lt 600 ]; do sleep 300 & i=$((i + 1)); done\nwait\n";
    fs::permissions(stand_in, fs::perms::owner_all);
    return test::scripted_shell(
        dir, {{"run_script", true}, {"bind", json::array({json::array({stand_in.string(), "/usr/bin/bwrap"})})}}, name);
}

// Bubblewrap replaced by a stand-in that prints `error` on its standard
// error and exits with `status`: a sandbox that never ran its script.
inline core::SandboxShellEndpoints bwrap_failing_shell(const std::filesystem::path& dir, const std::string& name,
                                                       const std::string& error, int status) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path stand_in = dir / (name + "-bwrap");
    std::ofstream(stand_in) << "#!/bin/sh\necho '" << error << "' >&2\nexit " << status << "\n";
    fs::permissions(stand_in, fs::perms::owner_all);
    return test::scripted_shell(
        dir, {{"run_script", true}, {"bind", json::array({json::array({stand_in.string(), "/usr/bin/bwrap"})})}}, name);
}

// Bubblewrap replaced by a stand-in that holds 1,700 MiB of its own memory,
// above the sandbox's bound of 1,536 MiB and below its kernel ceiling: a run
// the memory bound stops.
inline core::SandboxShellEndpoints bwrap_holding_memory_shell(const std::filesystem::path& dir,
                                                              const std::string& name) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path stand_in = dir / (name + "-bwrap");
    std::ofstream(stand_in) << "#!/bin/sh\nhead -c 1700M /dev/zero | tail -c 1700M | sleep 300\n";
    fs::permissions(stand_in, fs::perms::owner_all);
    return test::scripted_shell(
        dir, {{"run_script", true}, {"bind", json::array({json::array({stand_in.string(), "/usr/bin/bwrap"})})}}, name);
}

// Bubblewrap replaced by a stand-in that sleeps for five minutes: a run its
// time limit stops.
inline core::SandboxShellEndpoints bwrap_sleeping_shell(const std::filesystem::path& dir, const std::string& name) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path stand_in = dir / (name + "-bwrap");
    std::ofstream(stand_in) << "#!/bin/sh\nsleep 300\n";
    fs::permissions(stand_in, fs::perms::owner_all);
    return test::scripted_shell(
        dir, {{"run_script", true}, {"bind", json::array({json::array({stand_in.string(), "/usr/bin/bwrap"})})}}, name);
}

// A sandbox that cannot start: bubblewrap hidden, or replaced by a stand-in
// of tests/doubles/bin, and the reason the steps give after their label.
struct UnstartableSandbox {
    const char* name;
    const char* stand_in;  // nullptr: bubblewrap hidden
    std::string_view reason;
};
inline constexpr UnstartableSandbox kUnstartableSandboxes[] = {
    {"missing", nullptr, core::kSandboxBubblewrapMissing},
    {"refusing namespaces", "bwrap-namespaces-refused", core::kSandboxNamespacesRefused},
    {"doing nothing", "bwrap-doing-nothing", core::kSandboxRanNothing},
};

inline core::SandboxShellEndpoints unstartable_sandbox_shell(const std::filesystem::path& dir,
                                                             const UnstartableSandbox& sandbox,
                                                             const std::string& name) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    if (sandbox.stand_in == nullptr) {
        return test::scripted_shell(dir, {{"run_script", true}, {"hide", json::array({"/usr/bin/bwrap"})}}, name);
    }
    const fs::path program = fs::path(KVH_SOURCE_DIR) / "tests/doubles/bin" / sandbox.stand_in;
    return test::scripted_shell(
        dir, {{"run_script", true}, {"bind", json::array({json::array({program.string(), "/usr/bin/bwrap"})})}}, name);
}

// LABEL " n'a pas pu démarrer son bac à sable : " REASON ".", as a person reads it.
inline std::string not_started_text(std::string_view label, std::string_view reason) {
    return std::string(label) + " n'a pas pu démarrer son bac à sable : " + std::string(reason) + ".";
}

}  // namespace korvanta::agent_bench::test_support
