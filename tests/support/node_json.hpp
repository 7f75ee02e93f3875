#pragma once
// The page's side of a JSON document, in node: a script run on a text, the
// independent canonical digest, and the page's JSON.parse/JSON.stringify
// round trip (which writes a whole 8.0 back as 8).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "test_paths.hpp"

namespace korvanta::test {

// `node ARGS` with `input` on standard input; its trimmed standard output.
inline std::string run_node(std::vector<std::string> args, const std::string& input) {
    platform::ProcessCommand command;
    command.program = "node";
    command.args = std::move(args);
    command.stdin_mode = platform::ProcessCommand::Stdin::piped;
    command.stdin_data = input;
    auto run = core::run_child_process(command, std::chrono::seconds(30), "node");
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message);
    if (!run) return {};
    EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
    return std::string(core::trim_ascii_white_space(run->stdout_bytes));
}

// The digest of the canonical writer in node, written apart from the core's.
inline std::string node_digest(const nlohmann::json& value) {
    return run_node({std::string(KVH_SOURCE_DIR) + "/tests/fixtures/workstacks/canonical-digest.mjs"}, value.dump());
}

// The text as the page writes it back after reading it.
inline std::string through_page_json(const std::string& text) {
    return run_node({"-e", "process.stdout.write(JSON.stringify(JSON.parse(require('fs').readFileSync(0, 'utf8'))))"},
                    text);
}

}  // namespace korvanta::test
