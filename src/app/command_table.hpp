#pragma once
// The command table: every command the page can call, with its kind, the
// page argument keys it reads and the values the core injects, and the
// dispatcher that starts a call.
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_handle.hpp"
#include "core/commands.hpp"

namespace korvanta::app {

enum class CommandKind { sync, async };

using core::CommandOutcome;
using core::ReplyFn;

// One page argument, as the catalogue names it.
struct PageArg {
    std::string_view key;
    std::string_view kind;  // "text", "optional text", "optional count", "machine number",
                            // "optional JSON", "record", "optional record", "list of records"
};

// A command as its declaration (bindings.hpp) makes it.
struct CommandBinding {
    std::string_view name;
    CommandKind kind;
    std::vector<PageArg> args;
    std::vector<std::string_view> injected;  // "app", "ActiveInstalls", ...
    // Whether a call may wait (a store, a child process, the network, a
    // dialog): only such calls leave the thread that read them.
    bool may_wait = true;
    // Reads the arguments, runs the body and gives the outcome. Runs on the
    // calling thread (sync) or in the command's task (async).
    std::function<CommandOutcome(const nlohmann::json& args, core::AppHandle& app)> run;
    // Reads the page arguments alone, in order, as run does, without the body
    // or the injected values: nothing when all are accepted, else the refusal.
    std::function<std::optional<std::string>(const nlohmann::json& args)> read_args;
};

class CommandTable {
public:
    using FeatureList = std::vector<CommandBinding> (*)();

    // The bindings in the given order; a name bound twice keeps its first.
    explicit CommandTable(std::vector<CommandBinding> bindings);
    // Each feature's list in turn.
    explicit CommandTable(std::initializer_list<FeatureList> features);
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    std::span<const CommandBinding> commands() const { return bindings_; }
    // Exact, case-sensitive name match.
    const CommandBinding* find(std::string_view name) const;
    // Whether the command is declared as one that may wait; false for an
    // unknown name (its refusal waits for nothing).
    bool may_wait(std::string_view name) const;
    // Starts one call. false for an unknown name (nothing runs and nothing
    // replies). A sync command has replied when this returns; an async one
    // replies from its task on the task runtime, which owns the call.
    bool dispatch(std::string_view name, nlohmann::json args, core::AppHandle& app, ReplyFn reply) const;

private:
    std::vector<CommandBinding> bindings_;
    std::unordered_map<std::string_view, const CommandBinding*> by_name_;
};

// The application's table: every bound command, in catalogue order.
const CommandTable& command_table();

// command_table().dispatch: the caller answers "Command NAME not found" on
// false.
bool dispatch_command(std::string_view name, nlohmann::json args, core::AppHandle& app, ReplyFn reply);

// Registers the states the commands inject, in this order: ActiveInstalls,
// ParlavelState, ImageBenchmarkState, ImageModelLibraryState.
void register_managed_states(core::ManagedStates& states);

// The table's dispatch and states, as the shell's application runs them.
core::CommandSet application_commands();

}  // namespace korvanta::app
