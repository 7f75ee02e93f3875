#include "shell/application.hpp"

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "shell/app_context.hpp"

namespace korvanta::shell {

Application::Application(Transport& transport, std::unique_ptr<core::DialogService> dialogs,
                         std::function<bool()> has_main_window)
    : engine_(transport), dialogs_(std::move(dialogs)), has_main_window_(std::move(has_main_window)) {
    app::register_managed_states(states_);
}

void Application::handle_message(std::string_view text, std::function<void(std::string)> reply) {
    engine_.handle_message(text, CallOrigin{std::string(kMainWindowLabel), true}, *this, std::move(reply));
}

void Application::invoke(std::string_view command, nlohmann::json args, AnswerFn answer) {
    engine_.invoke(command, std::move(args), CallOrigin{std::string(kMainWindowLabel), true}, *this, std::move(answer));
}

}  // namespace korvanta::shell
