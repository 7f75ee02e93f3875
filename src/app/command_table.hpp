#pragma once
// The command table: every command the page can call, with its kind, the
// page argument keys it reads and the values the core injects, and the
// dispatcher that starts a call.
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"

namespace korvanta::app {

enum class CommandKind { sync, async };

// What a call answers: a success value, or a failure value (as a rule the
// French message as a JSON string).
struct CommandOutcome {
    bool ok = false;
    nlohmann::ordered_json value;

    static CommandOutcome success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
    static CommandOutcome failure(std::string message) { return {false, nlohmann::ordered_json(std::move(message))}; }
};

// One page argument, as the catalogue names it (for the table's own checks).
struct ArgSpec {
    std::string_view key;
    std::string_view kind;  // "text", "optional text", "optional count", "machine number",
                            // "optional JSON", "record", "optional record", "list of records"
};

struct CommandBinding {
    std::string_view name;
    CommandKind kind;
    std::vector<ArgSpec> args;
    std::vector<std::string_view> injected;  // "app", "ActiveInstalls", ...
    // Reads the arguments, runs the body and gives the outcome. Runs on the
    // main thread (sync) or in the command's task (async).
    std::function<CommandOutcome(const nlohmann::json& args, core::AppHandle& app)> run;
};

// Every bound command, in catalogue order.
std::span<const CommandBinding> command_table();
const CommandBinding* find_command(std::string_view name);

using ReplyFn = std::function<void(CommandOutcome)>;

// Starts one call. false for an unknown name (the caller answers
// "Command NAME not found"). A sync command has replied when this returns;
// an async one replies from its task. Must be called on the main thread.
bool dispatch_command(std::string_view name, nlohmann::json args, core::AppHandle& app, ReplyFn reply);

}  // namespace korvanta::app
