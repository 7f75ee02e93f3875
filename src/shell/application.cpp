/*
 * Joins the page's calls to the engine, passing the application itself as the handle through which
 * commands reach states, events and dialogs.
 */
#include "shell/application.hpp"

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"

namespace korvanta::shell {

// Without a may_wait function, each command counts as one that may wait. States are registered in
// the body, once all members exist.
Application::Application(Transport& transport, core::CommandSet commands, std::unique_ptr<core::DialogService> dialogs,
                         std::function<bool()> has_main_window)
    : engine_(transport, std::move(commands.dispatch),
              commands.may_wait ? std::move(commands.may_wait) : [](std::string_view) { return true; }),
      dialogs_(std::move(dialogs)),
      has_main_window_(std::move(has_main_window)) {
    if (commands.register_states) commands.register_states(states_);
}

void Application::handle_message(std::string_view text, std::function<void(std::string)> reply) {
    // The origin is fixed to the main window's label, whatever the message says.
    engine_.handle_message(text, CallOrigin{std::string(kMainWindowLabel), true}, *this, std::move(reply));
}

void Application::invoke(std::string_view command, nlohmann::json args, AnswerFn answer, std::string page,
                         std::string keep) {
    CallOrigin origin{std::string(kMainWindowLabel), true, std::move(page), std::move(keep)};
    engine_.invoke(command, std::move(args), origin, *this, std::move(answer));
}

}  // namespace korvanta::shell
