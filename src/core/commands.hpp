#pragma once
// What the command table and the shell both read: a call's outcome, and the
// application's commands as the composition above both hands them to the
// shell (the table's dispatch and the states its commands inject).
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace korvanta::core {

// What a call answers: a success value, or a failure value (as a rule the
// French message as a JSON string).
struct CommandOutcome {
    bool ok = false;
    nlohmann::ordered_json value;

    static CommandOutcome success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
    static CommandOutcome failure(std::string message) { return {false, nlohmann::ordered_json(std::move(message))}; }
};

using ReplyFn = std::function<void(CommandOutcome)>;

// Starts one call on the main thread; false for an unknown name (nothing runs
// and nothing replies).
using CommandDispatch = std::function<bool(std::string_view name, nlohmann::json args, AppHandle& app, ReplyFn reply)>;

struct CommandSet {
    CommandDispatch dispatch;
    // Registers the states the commands inject.
    std::function<void(ManagedStates& states)> register_states;
    // Whether a command may wait (a store, a child process, the network, a
    // dialog); unset: every command may.
    std::function<bool(std::string_view name)> may_wait;
};

}  // namespace korvanta::core
