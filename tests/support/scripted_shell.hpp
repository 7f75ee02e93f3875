#pragma once
// The scripted shell double (tests/doubles/scripted_shell_main.cpp) set up to
// play one scenario: what a test puts in SandboxShellEndpoints.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/sandbox.hpp"

namespace korvanta::test {

// Writes NAME.json into DIR and the program NAME beside it, which runs the
// double on that scenario with the shell's arguments.
inline core::SandboxShellEndpoints scripted_shell(const std::filesystem::path& dir, const nlohmann::json& scenario,
                                                  const std::string& name = "scripted-shell") {
    const std::filesystem::path file = dir / (name + ".json");
    const std::filesystem::path program = dir / name;
    std::ofstream(file) << scenario.dump();
    std::ofstream(program) << "#!/bin/sh\nexec '" << std::string(KVH_BIN_DIR) << "/scripted_shell' '" << file.string()
                           << "' \"$@\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return core::SandboxShellEndpoints{program.string()};
}

}  // namespace korvanta::test
