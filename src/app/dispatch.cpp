/*
 * Turns a declared body into a runnable binding, indexes the bindings by name and starts calls. A
 * call goes from dispatch through the binding's run to run_body, which makes an outcome of a
 * result, a refusal or an exception alike. Sync calls do this on the caller's thread, async ones
 * in a spawned task.
 */
#include <memory>

#include "app/bindings.hpp"
#include "core/command_args.hpp"
#include "core/json_records.hpp"
#include "core/store_lock.hpp"
#include "core/task_runtime.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

CommandOutcome run_body(std::string_view name, const detail::Body& body, const json& args, core::AppHandle& app) {
    // Every store wait of the command shares one bound, from here.
    core::CommandWaitBound bound;
    // The outer handler turns whatever the body throws into a failure outcome, so the caller still
    // has something to reply with.
    try {
        BodyResult result = body(Call{name, args, app});
        if (!result) {
            // The body's own error goes out as it stands, without passing through
            // CommandOutcome::failure.
            return CommandOutcome{false, std::move(result).error()};
        }
        // The text is thrown away; the dump only proves that the result can be serialised. In
        // strict mode a string with invalid UTF-8, such as a lone 0xFF byte, throws here and
        // becomes a failure instead of surfacing when the reply is written.
        try {
            (void)result->dump(-1, ' ', false, json::error_handler_t::strict);
        } catch (const json::exception& error) {
            return CommandOutcome::failure(core::json_parse_error_text(error));
        }
        return CommandOutcome::success(std::move(*result));
    } catch (...) {
        return CommandOutcome::failure(core::TaskRuntime::panic_text(std::current_exception()));
    }
}

}  // namespace

// The command comes first in the parameters but last in the text: command "c" and state "S" give
// "État `S` non enregistré pour la commande `c`."
std::string state_missing_text(std::string_view command, std::string_view state) {
    std::string out = "État `";
    out += state;
    out += "` non enregistré pour la commande `";
    out += command;
    out += "`.";
    return out;
}

// Leaves may_wait at its default of true and read_args empty; a declaration that needs other
// values has to set them on the returned binding.
CommandBinding detail::make_binding(std::string_view name, CommandKind kind, std::vector<PageArg> args,
                                    std::vector<std::string_view> injected, Body body) {
    // Dispatch copies run into each async task, and the shared pointer lets those copies use one
    // Body. The name is captured as a view, so its characters must outlive the binding.
    auto shared = std::make_shared<const Body>(std::move(body));
    return CommandBinding{
        .name = name,
        .kind = kind,
        .args = std::move(args),
        .injected = std::move(injected),
        .run = [name, shared](const json& call_args,
                              core::AppHandle& app) { return run_body(name, *shared, call_args, app); },
        .read_args = {},
    };
}

CommandBinding cancel_command(std::string_view name, core::CancelFlag& flag) {
    // The flag is captured by reference and must outlive the binding and each copy of its runner.
    return instant_command(name, [&flag] { flag.raise(); });
}

CommandTable::CommandTable(std::vector<CommandBinding> bindings) : bindings_(std::move(bindings)) {
    for (const CommandBinding& binding : bindings_) {
        // The index holds pointers into bindings_ and views of the names, so the vector must not
        // grow or be reassigned afterwards. emplace ignores a repeated key: a second binding of a
        // name still shows in commands(), but find gives the first.
        by_name_.emplace(binding.name, &binding);
    }
}

CommandTable::CommandTable(std::initializer_list<FeatureList> features)
    : CommandTable([features] {
          std::vector<CommandBinding> out;
          for (FeatureList list : features) {
              // Each call of list() gives a fresh vector that lives for the loop, so its bindings
              // can be moved out.
              for (CommandBinding& binding : list()) out.push_back(std::move(binding));
          }
          return out;
      }()) {}

const CommandBinding* CommandTable::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

bool CommandTable::may_wait(std::string_view name) const {
    const CommandBinding* binding = find(name);
    return binding != nullptr && binding->may_wait;
}

// For an async call args and reply move into the task, but app is captured by reference, so the
// handle must live until the task ends.
bool CommandTable::dispatch(std::string_view name, json args, core::AppHandle& app, ReplyFn reply) const {
    const CommandBinding* binding = find(name);
    if (binding == nullptr) {
        return false;
    }
    // Every binding reads its keys from one object; null stands for none.
    if (args.is_null()) {
        // Null arguments become {}, so a command without page arguments can be called with none.
        args = json::object();
    } else if (!args.is_object()) {
        // An array such as [1] is refused here. The result is still true, because the name was
        // found and reply has been used; false would make the caller answer a second time.
        reply(CommandOutcome::failure(core::invalid_args_object_text(name, args)));
        return true;
    }
    if (binding->kind == CommandKind::sync) {
        reply(binding->run(args, app));
        return true;
    }
    // The task owns the whole call, the binding's runner included, so it
    // needs nothing from the caller or the table once started.
    core::TaskRuntime::instance().spawn(
        [run = binding->run, args = std::move(args), &app, reply = std::move(reply)] { reply(run(args, app)); });
    return true;
}

}  // namespace korvanta::app
