// A sandbox shell whose system Chromium is replaced by a stand-in that dies
// by a signal on its first `dies` starts and runs the real browser after
// that (moved over a file of its folder that a GPU-less run never loads):
// a browser that died at start, for both browser evaluations.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/sandbox.hpp"
#include "support/scripted_shell.hpp"

namespace korvanta::agent_bench::test_support {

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

}  // namespace korvanta::agent_bench::test_support
