#pragma once
// The running application as the commands see it: the managed states, the
// engine that answers the page, and the native dialogs. Each host (the GTK
// window, the page host) builds one over its own transport and dialogs.
#include <functional>
#include <memory>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "shell/engine.hpp"

namespace korvanta::shell {

class Application final : public core::AppHandle {
public:
    // has_main_window answers whether the window labelled "main" exists.
    Application(Transport& transport, core::CommandSet commands, std::unique_ptr<core::DialogService> dialogs,
                std::function<bool()> has_main_window);

    Engine& engine() { return engine_; }

    // One bridge message from the page of the main window; see
    // Engine::handle_message. A command that may wait (for a store another
    // process holds, for a dialog) runs on the blocking pool, so it never
    // holds the thread that reads calls (the window's main loop, a
    // connection worker) and a call that comes meanwhile is answered; every
    // other call is answered before either form returns.
    void handle_message(std::string_view text, std::function<void(std::string)> reply);
    // One call from the page of the main window; see Engine::invoke. page
    // and keep are the call's marks (CallOrigin), which the engine reads.
    void invoke(std::string_view command, nlohmann::json args, AnswerFn answer, std::string page = {},
                std::string keep = {});

    core::EventEmitter& events() override { return engine_; }
    bool has_main_window() override { return has_main_window_(); }
    core::DialogService& dialogs() override { return *dialogs_; }
    core::ManagedStates& states() override { return states_; }

private:
    core::ManagedStates states_;
    Engine engine_;
    std::unique_ptr<core::DialogService> dialogs_;
    std::function<bool()> has_main_window_;
};

}  // namespace korvanta::shell
