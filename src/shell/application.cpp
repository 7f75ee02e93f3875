#include "shell/application.hpp"

#include <nlohmann/json.hpp>

#include "core/task_runtime.hpp"
#include "shell/app_context.hpp"

namespace korvanta::shell {

Application::Application(Transport& transport, core::CommandSet commands, std::unique_ptr<core::DialogService> dialogs,
                         std::function<bool()> has_main_window)
    : engine_(transport, std::move(commands.dispatch)),
      dialogs_(std::move(dialogs)),
      has_main_window_(std::move(has_main_window)) {
    if (commands.register_states) commands.register_states(states_);
}

void Application::handle_message(std::string_view text, std::function<void(std::string)> reply) {
    core::TaskRuntime::instance().spawn_blocking([this, text = std::string(text), reply = std::move(reply)]() mutable {
        engine_.handle_message(text, CallOrigin{std::string(kMainWindowLabel), true}, *this, std::move(reply));
    });
}

void Application::invoke(std::string_view command, nlohmann::json args, AnswerFn answer, std::string page,
                         std::string keep) {
    CallOrigin origin{std::string(kMainWindowLabel), true, std::move(page), std::move(keep)};
    core::TaskRuntime::instance().spawn_blocking([this, command = std::string(command), args = std::move(args),
                                                  answer = std::move(answer), origin = std::move(origin)]() mutable {
        engine_.invoke(command, std::move(args), origin, *this, std::move(answer));
    });
}

}  // namespace korvanta::shell
