#pragma once
// The engine shared by the desktop window and the page host: it decides each
// call from the page (built-in "plugin:" commands through the permission
// table, application commands through the dispatcher), answers it, and sends
// events to the page. Each host supplies only the transport.
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "shell/kept_answers.hpp"

namespace korvanta::shell {

class Transport {
public:
    virtual ~Transport() = default;
    // Runs fn on the main thread, where synchronous commands run. Callable
    // from any thread.
    virtual void post_to_main(std::function<void()> fn) = 0;
    // Delivers one event message, {"event":NAME,"payload":VALUE} as JSON
    // text, to the page. Callable from any thread.
    virtual void deliver_event(std::string message) = 0;
};

struct CallOrigin {
    std::string window_label = "main";
    bool local = true;  // a page of the application's own assets
    // The bridge's mark of the document that called, new at each load; empty
    // when the caller sent none.
    std::string page;
    // Set by a page that records the answer when it comes: the answer is
    // kept until a page takes it (see KeptAnswers).
    std::string keep;
};

// A call started and not answered yet, as the restart note names it.
struct UnansweredCommand {
    std::string name;
    bool kept = false;  // its answer is kept for a page to take

    bool operator==(const UnansweredCommand&) const = default;
};

// {"ok":VALUE} or {"err":VALUE} as JSON text.
using AnswerFn = std::function<void(std::string answer)>;

class Engine : public core::EventEmitter {
public:
    // dispatch starts the application's commands; the engine answers the
    // built-in ones itself. With may_wait, a command that may wait runs on
    // the blocking pool, so it never holds the thread that read it (the
    // window's main loop, a connection worker); every other call is answered
    // on that thread. Without it, every call runs on the calling thread.
    Engine(Transport& transport, core::CommandDispatch dispatch,
           std::function<bool(std::string_view command)> may_wait = {});

    // One call, from any thread. `answer` is called exactly once: on the
    // calling thread for built-in commands and those that cannot wait, from
    // the blocking pool or the command's task otherwise.
    void invoke(std::string_view command, nlohmann::json args, const CallOrigin& origin, core::AppHandle& app,
                AnswerFn answer);

    // A bridge message {"id":N,"cmd":NAME,"args":{...}}: the answer is
    // {"id":N,"ok":VALUE} or {"id":N,"err":VALUE}. The message's "page" and
    // "keep" marks (see CallOrigin) go back in the answer, with the ticket
    // of a kept answer as "kept", which the page releases once it has it
    // ("plugin:kept|release"); "plugin:kept|take" gives the calling page
    // the kept answers of the pages before it. A message that cannot be
    // read is dropped.
    void handle_message(std::string_view text, const CallOrigin& origin, core::AppHandle& app,
                        std::function<void(std::string)> reply);

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

    // The application commands started through this engine that have not
    // answered yet, in call order, each name and kind once. Callable from
    // any thread.
    std::vector<UnansweredCommand> unanswered_commands() const;

private:
    struct UnansweredCalls;

    // The application command, on this thread.
    void call(std::string_view command, nlohmann::json args, const CallOrigin& origin, core::AppHandle& app,
              AnswerFn answer);

    Transport& transport_;
    core::CommandDispatch dispatch_;
    std::function<bool(std::string_view command)> may_wait_;
    std::shared_ptr<UnansweredCalls> unanswered_;  // shared with the calls' answers
    std::shared_ptr<KeptAnswers> kept_;            // likewise
};

// The script run in every document before the page's own: it publishes
// window.__KORVANTA_SHELL__ = { core: { invoke }, event: { listen } }.
// In the desktop window it talks through the "korvanta" script-message
// handler; in the page host through HTTP with the bearer token the session
// page left in the origin's session storage (the script holds no secret).
std::string bridge_script();

}  // namespace korvanta::shell
