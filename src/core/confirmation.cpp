#include "core/app_handle.hpp"

#include "core/task_runtime.hpp"

namespace korvanta::core {

std::expected<bool, std::string> ask_native_confirmation(AppHandle& app, std::string title, std::string message,
                                                         std::string ok_label, std::string cancel_label) {
    if (!app.has_main_window()) {
        return std::unexpected(std::string("Fenêtre native Korvanta indisponible."));
    }
    ConfirmationRequest request{std::move(title), std::move(message), std::move(ok_label), std::move(cancel_label)};
    DialogService& dialogs = app.dialogs();
    auto outcome = TaskRuntime::instance().block_on([&dialogs, request] { return dialogs.confirm(request); });
    if (!outcome) {
        return std::unexpected("Dialogue système Korvanta interrompu : " + outcome.error());
    }
    if (!*outcome) {
        return std::unexpected("Dialogue système Korvanta interrompu : " + outcome->error());
    }
    return **outcome;
}

}  // namespace korvanta::core
