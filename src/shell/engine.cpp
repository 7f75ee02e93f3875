#include "shell/engine.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/app_paths.hpp"
#include "core/build_info.hpp"
#include "core/call_waits.hpp"
#include "core/command_args.hpp"
#include "core/commands.hpp"
#include "core/json_records.hpp"
#include "core/task_runtime.hpp"
#include "shell/permissions.hpp"

namespace korvanta::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The name is the caller's: quoted, not echoed whole.
core::CommandOutcome unknown_command(std::string_view command) {
    return core::CommandOutcome::failure("Command " + core::echoed_text(command) + " not found");
}

std::string answer_text(const core::CommandOutcome& outcome) {
    ordered_json message = ordered_json::object();
    message[outcome.ok ? "ok" : "err"] = outcome.value;
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The built-in commands our shell implements, once the permission table has
// allowed them. nullopt: not implemented here.
std::optional<core::CommandOutcome> run_builtin(std::string_view name, const json& args, Engine& engine) {
    if (name == "plugin:event|listen") {
        static std::atomic<std::uint64_t> next_listener{1};
        return core::CommandOutcome::success(next_listener.fetch_add(1));
    }
    if (name == "plugin:event|unlisten") {
        return core::CommandOutcome::success(nullptr);
    }
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        const json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
        if (event == nullptr || !event->is_string()) {
            std::string command(name.substr(name.find('|') + 1));
            return core::CommandOutcome::failure(
                core::invalid_args_text(command, "event",
                                        event == nullptr ? core::missing_key_reason(command, "event")
                                                         : core::invalid_type_text(*event, "a string")));
        }
        ordered_json payload = args.contains("payload") ? ordered_json(args["payload"]) : ordered_json(nullptr);
        engine.emit(event->get<std::string>(), payload);
        return core::CommandOutcome::success(nullptr);
    }
    if (name == "plugin:app|name") return core::CommandOutcome::success(std::string(core::kProductName));
    if (name == "plugin:app|version") return core::CommandOutcome::success(core::app_build_info().app_version);
    if (name == "plugin:app|identifier") return core::CommandOutcome::success(std::string(core::kAppIdentifier));
    return std::nullopt;
}

// The engine's own commands over the kept answers, for the main window's
// page alone.
constexpr std::string_view kKeptPrefix = "plugin:kept|";
constexpr std::size_t kTrimAfterBytes = 1U << 20;

// The answer's text: a take's kept answers are spliced in as the texts
// they were kept as, never parsed again.
std::string run_kept(std::string_view name, const json& args, const CallOrigin& origin, KeptAnswers& kept) {
    if (!origin.local || origin.window_label != "main") {
        return answer_text(core::CommandOutcome::failure(builtin_refusal_text(name)));
    }
    if (name == "plugin:kept|take") {
        auto taken = kept.take(origin.page, KeptAnswers::Clock::now());
        std::string text = "{\"ok\":{\"answers\":[";
        for (std::size_t i = 0; i < taken.answers.size(); ++i) {
            if (i > 0) text += ',';
            text += taken.answers[i];
        }
        text += "],\"running\":" + taken.running.dump(-1, ' ', false, json::error_handler_t::replace) +
                ",\"pending\":" + std::to_string(taken.pending) + ",\"more\":" + (taken.more ? "true" : "false") +
                "}}";
        return text;
    }
    if (name == "plugin:kept|release") {
        const json* ticket = args.is_object() && args.contains("ticket") ? &args["ticket"] : nullptr;
        if (ticket == nullptr || !ticket->is_number_unsigned()) {
            return answer_text(core::CommandOutcome::failure(core::invalid_args_text(
                "release", "ticket",
                ticket == nullptr ? core::missing_key_reason("release", "ticket")
                                  : core::invalid_type_text(*ticket, "a ticket number"))));
        }
        kept.release(ticket->get<std::uint64_t>(), origin.page);
        // Large answers let go: their memory goes back to the system rather
        // than wait for the next ones.
        if (kept.freed_bytes(kTrimAfterBytes) > 0) malloc_trim(0);
        return answer_text(core::CommandOutcome::success(nullptr));
    }
    return answer_text(unknown_command(name));
}

}  // namespace

// The application calls started and not answered yet, keyed by their order.
struct Engine::UnansweredCalls {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, UnansweredCommand> names;

    std::uint64_t start(std::string_view command, bool kept) {
        std::lock_guard lock(mutex);
        names.emplace(next, UnansweredCommand{std::string(command), kept});
        return next++;
    }
    void answered(std::uint64_t call) {
        std::lock_guard lock(mutex);
        names.erase(call);
    }
};

Engine::Engine(Transport& transport, core::CommandDispatch dispatch,
               std::function<bool(std::string_view command)> may_wait)
    : transport_(transport),
      dispatch_(std::move(dispatch)),
      may_wait_(std::move(may_wait)),
      unanswered_(std::make_shared<UnansweredCalls>()),
      kept_(std::make_shared<KeptAnswers>()) {}

std::vector<UnansweredCommand> Engine::unanswered_commands() const {
    std::lock_guard lock(unanswered_->mutex);
    std::vector<UnansweredCommand> names;
    for (const auto& [call, name] : unanswered_->names) {
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
    return names;
}

void Engine::invoke(std::string_view command, json args, const CallOrigin& origin, core::AppHandle& app,
                    AnswerFn answer) {
    if (command.starts_with(kKeptPrefix)) {
        answer(run_kept(command, args, origin, *kept_));
        return;
    }
    if (command.starts_with("plugin:")) {
        if (!builtin_command_allowed(command, origin.window_label, origin.local)) {
            answer(answer_text(core::CommandOutcome::failure(builtin_refusal_text(command))));
            return;
        }
        auto outcome = run_builtin(command, args, *this);
        if (!outcome) {
            outcome = unknown_command(command);
        }
        answer(answer_text(*outcome));
        return;
    }
    if (!may_wait_) return call(command, std::move(args), origin, app, std::move(answer));
    if (may_wait_(command)) {
        core::TaskRuntime::instance().spawn_blocking([this, command = std::string(command), args = std::move(args),
                                                      origin, &app, answer = std::move(answer)]() mutable {
            call(command, std::move(args), origin, app, std::move(answer));
        });
        return;
    }
    core::NoWaitCall here;
    call(command, std::move(args), origin, app, std::move(answer));
}

void Engine::call(std::string_view command, json args, const CallOrigin& origin, core::AppHandle& app,
                  AnswerFn answer) {
    auto shared_answer = std::make_shared<AnswerFn>(std::move(answer));
    // A call marked to be kept by a page that names itself; none of an
    // unknown command.
    const bool keep = is_call_mark(origin.keep) && is_call_mark(origin.page);
    std::optional<std::uint64_t> ticket;
    if (keep) ticket = kept_->start(origin.page, origin.keep, std::string(command), args);
    const std::uint64_t call = unanswered_->start(command, keep);
    const bool known =
        dispatch_ && dispatch_(command, std::move(args), app,
                               [shared_answer, calls = unanswered_, call, kept = kept_, ticket](core::CommandOutcome outcome) {
                                   std::string text = answer_text(outcome);
                                   if (ticket) {
                                       kept->finish(*ticket, text, KeptAnswers::Clock::now());
                                       // {"ok":...} becomes {"kept":T,"ok":...}
                                       text = "{\"kept\":" + std::to_string(*ticket) + "," + text.substr(1);
                                   }
                                   calls->answered(call);
                                   (*shared_answer)(std::move(text));
                               });
    if (!known) {
        if (ticket) kept_->forget(*ticket);
        unanswered_->answered(call);
        (*shared_answer)(answer_text(unknown_command(command)));
    }
}

void Engine::handle_message(std::string_view text, const CallOrigin& origin, core::AppHandle& app,
                            std::function<void(std::string)> reply) {
    // Strict: a key given twice is refused, at any depth of the arguments.
    auto parsed = core::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return;
    const json& message = *parsed;
    auto id = message.find("id");
    auto cmd = message.find("cmd");
    if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) return;
    std::uint64_t call_id = id->get<std::uint64_t>();
    json args = message.contains("args") && !message["args"].is_null() ? message["args"] : json::object();
    CallOrigin marked = origin;
    auto mark = [&](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_string() && is_call_mark(it->get_ref<const std::string&>())
                   ? it->get<std::string>()
                   : std::string();
    };
    marked.page = mark("page");
    marked.keep = mark("keep");
    // The page's mark goes back, so that a page loaded since drops the answer.
    std::string prefix = "{\"id\":" + std::to_string(call_id) + ",";
    if (!marked.page.empty()) prefix += "\"page\":\"" + marked.page + "\",";
    invoke(cmd->get<std::string>(), std::move(args), marked, app,
           [prefix = std::move(prefix), reply = std::move(reply)](std::string answer) {
               // answer is {"ok":...} or {"err":...}: prefix the id.
               reply(prefix + answer.substr(1));
           });
}

void Engine::emit(std::string_view event, const ordered_json& payload) {
    ordered_json message = ordered_json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    transport_.deliver_event(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

// src/shell/bridge.js, embedded at build time.
extern const std::string_view kBridgeScriptSource;

std::string bridge_script() { return std::string(kBridgeScriptSource); }

}  // namespace korvanta::shell
