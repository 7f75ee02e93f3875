#include "shell/engine.hpp"

#include "app/command_table.hpp"
#include "core/app_paths.hpp"
#include "core/build_info.hpp"
#include "core/command_args.hpp"
#include "core/json_records.hpp"
#include "shell/permissions.hpp"

namespace korvanta::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string answer_text(const app::CommandOutcome& outcome) {
    ordered_json message = ordered_json::object();
    message[outcome.ok ? "ok" : "err"] = outcome.value;
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The built-in commands our shell implements, once the permission table has
// allowed them. nullopt: not implemented here.
std::optional<app::CommandOutcome> run_builtin(std::string_view name, const json& args, Engine& engine) {
    if (name == "plugin:event|listen") {
        static std::atomic<std::uint64_t> next_listener{1};
        return app::CommandOutcome::success(next_listener.fetch_add(1));
    }
    if (name == "plugin:event|unlisten") {
        return app::CommandOutcome::success(nullptr);
    }
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        const json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
        if (event == nullptr || !event->is_string()) {
            std::string command(name.substr(name.find('|') + 1));
            return app::CommandOutcome::failure(core::invalid_args_text(command, "event", event == nullptr
                ? core::missing_key_reason(command, "event")
                : core::invalid_type_text(*event, "a string")));
        }
        ordered_json payload = args.contains("payload") ? ordered_json(args["payload"]) : ordered_json(nullptr);
        engine.emit(event->get<std::string>(), payload);
        return app::CommandOutcome::success(nullptr);
    }
    if (name == "plugin:app|name") return app::CommandOutcome::success(std::string(core::kProductName));
    if (name == "plugin:app|version") return app::CommandOutcome::success(core::app_build_info().app_version);
    if (name == "plugin:app|identifier") return app::CommandOutcome::success(std::string(core::kAppIdentifier));
    return std::nullopt;
}

}  // namespace

void Engine::invoke(std::string_view command, json args, const CallOrigin& origin, core::AppHandle& app,
                    AnswerFn answer) {
    if (command.starts_with("plugin:")) {
        if (!builtin_command_allowed(command, origin.window_label, origin.local)) {
            answer(answer_text(app::CommandOutcome::failure(builtin_refusal_text(command))));
            return;
        }
        auto outcome = run_builtin(command, args, *this);
        if (!outcome) {
            outcome = app::CommandOutcome::failure("Command " + std::string(command) + " not found");
        }
        answer(answer_text(*outcome));
        return;
    }
    auto shared_answer = std::make_shared<AnswerFn>(std::move(answer));
    bool known = app::dispatch_command(command, std::move(args), app, [shared_answer](app::CommandOutcome outcome) {
        (*shared_answer)(answer_text(outcome));
    });
    if (!known) {
        (*shared_answer)(answer_text(app::CommandOutcome::failure("Command " + std::string(command) + " not found")));
    }
}

void Engine::handle_message(std::string_view text, const CallOrigin& origin, core::AppHandle& app,
                            std::function<void(std::string)> reply) {
    auto parsed = core::parse_json_value(text);
    if (!parsed || !parsed->is_object()) return;
    const json& message = *parsed;
    auto id = message.find("id");
    auto cmd = message.find("cmd");
    if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) return;
    std::uint64_t call_id = id->get<std::uint64_t>();
    json args = message.contains("args") && !message["args"].is_null() ? message["args"] : json::object();
    invoke(cmd->get<std::string>(), std::move(args), origin, app,
           [call_id, reply = std::move(reply)](std::string answer) {
               // answer is {"ok":...} or {"err":...}: prefix the id.
               reply("{\"id\":" + std::to_string(call_id) + "," + answer.substr(1));
           });
}

void Engine::emit(std::string_view event, const ordered_json& payload) {
    ordered_json message = ordered_json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    transport_.deliver_event(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string bridge_script(std::string_view host_token) {
    std::string token_json = json(std::string(host_token)).dump();
    std::string script = R"JS((function () {
  'use strict';
  if (window.__KORVANTA_SHELL__) return;
  const HOST_TOKEN = __TOKEN__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvanta;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function settle(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (Object.prototype.hasOwnProperty.call(message, 'ok')) call.resolve(message.ok);
    else call.reject(message.err);
  }

  function dispatchEvent(message) {
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const entry of Array.from(handlers.values())) {
      try { entry({ event: message.event, id: 0, payload: message.payload }); } catch (error) { setTimeout(() => { throw error; }); }
    }
  }

  async function hostCall(body) {
    const response = await fetch('/__core/invoke', {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + HOST_TOKEN, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw 'Canal du coeur indisponible (' + response.status + ').';
    return response.json();
  }

  // Resolves once the event stream is open, so that no event sent after
  // listen() has resolved can be missed; the stream is then read on.
  let hostEvents = null;
  function startHostEvents() {
    if (hostEvents) return hostEvents;
    hostEvents = fetch('/__core/events', { headers: { 'Authorization': 'Bearer ' + HOST_TOKEN } }).then((response) => {
      if (!response.ok || !response.body) throw 'Flux d\'événements indisponible (' + response.status + ').';
      readHostEvents(response.body.getReader()).catch(() => { hostEvents = null; });
    });
    hostEvents.catch(() => { hostEvents = null; });
    return hostEvents;
  }

  async function readHostEvents(reader) {
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let cut;
      while ((cut = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 2);
        for (const line of block.split('\n')) {
          if (line.startsWith('data:')) {
            try { dispatchEvent(JSON.parse(line.slice(5))); } catch (error) { /* malformed event */ }
          }
        }
      }
    }
    hostEvents = null;
  }

  function invoke(cmd, args) {
    const payload = args === undefined ? {} : args;
    if (handler) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ id, cmd: String(cmd), args: payload }));
      });
    }
    return hostCall({ cmd: String(cmd), args: payload }).then((message) => {
      if (Object.prototype.hasOwnProperty.call(message, 'ok')) return message.ok;
      throw message.err;
    });
  }

  async function listen(event, callback) {
    const id = await invoke('plugin:event|listen', { event: String(event) });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    if (!handler) await startHostEvents();
    return () => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
      invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => {});
    };
  }

  const shell = { core: Object.freeze({ invoke }), event: Object.freeze({ listen }) };
  Object.defineProperty(shell, '__reply', { value: settle });
  Object.defineProperty(shell, '__event', { value: dispatchEvent });
  Object.defineProperty(window, '__KORVANTA_SHELL__', { value: Object.freeze(shell), enumerable: false });
})();
)JS";
    script.replace(script.find("__TOKEN__"), 9, token_json);
    return script;
}

}  // namespace korvanta::shell
