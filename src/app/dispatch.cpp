#include <memory>

#include "app/bindings.hpp"
#include "core/cancel_flags.hpp"
#include "core/json_records.hpp"
#include "core/task_runtime.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Runs the body and turns every way it can end into one outcome: its value
// (checked to be writable as JSON), its failure text, or the text of an
// exception it threw.
CommandOutcome run_body(std::string_view name, const Body& body, const json& args, core::AppHandle& app) {
    try {
        BodyResult result = body(Call{name, args, app});
        if (!result) {
            return CommandOutcome::failure(std::move(result).error());
        }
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

CommandBinding make_binding(std::string_view name, CommandKind kind, std::vector<ArgSpec> args,
                            std::vector<std::string_view> injected, Body body) {
    auto shared = std::make_shared<const Body>(std::move(body));
    return CommandBinding{
        .name = name,
        .kind = kind,
        .args = std::move(args),
        .injected = std::move(injected),
        .run = [name, shared](const json& call_args, core::AppHandle& app) {
            return run_body(name, *shared, call_args, app);
        },
    };
}

}  // namespace

CommandBinding bind_sync(std::string_view name, std::vector<ArgSpec> args, std::vector<std::string_view> injected,
                         Body body) {
    return make_binding(name, CommandKind::sync, std::move(args), std::move(injected), std::move(body));
}

CommandBinding bind_async(std::string_view name, std::vector<ArgSpec> args, std::vector<std::string_view> injected,
                          Body body) {
    return make_binding(name, CommandKind::async, std::move(args), std::move(injected), std::move(body));
}

CommandBinding bind_cancel_flag(std::string_view name, std::atomic<bool>& flag) {
    return bind_sync(name, {}, {}, [&flag](const Call&) -> BodyResult {
        core::raise_cancel_flag(flag);
        return ordered_json(nullptr);
    });
}

void start_binding(const CommandBinding& binding, json args, core::AppHandle& app, ReplyFn reply) {
    if (binding.kind == CommandKind::sync) {
        reply(binding.run(args, app));
        return;
    }
    // The task owns the whole call, the binding's runner included, so it
    // needs nothing from the caller once started.
    core::TaskRuntime::instance().spawn(
        [run = binding.run, args = std::move(args), &app, reply = std::move(reply)] { reply(run(args, app)); });
}

bool dispatch_in(std::span<const CommandBinding> table, std::string_view name, json args, core::AppHandle& app,
                 ReplyFn reply) {
    for (const CommandBinding& binding : table) {
        if (binding.name == name) {
            start_binding(binding, std::move(args), app, std::move(reply));
            return true;
        }
    }
    return false;
}

bool dispatch_command(std::string_view name, json args, core::AppHandle& app, ReplyFn reply) {
    const CommandBinding* binding = find_command(name);
    if (binding == nullptr) {
        return false;
    }
    start_binding(*binding, std::move(args), app, std::move(reply));
    return true;
}

}  // namespace korvanta::app
