#include "core/app_handle.hpp"

#include "core/task_runtime.hpp"
#include "core/try.hpp"

namespace korvanta::core {

std::expected<bool, std::string> ask_native_confirmation(AppHandle& app, std::string title, std::string message,
                                                         std::string ok_label, std::string cancel_label) {
    if (!app.has_main_window()) return std::unexpected(std::string(kNativeWindowUnavailable));
    ConfirmationRequest request{std::move(title), std::move(message), std::move(ok_label), std::move(cancel_label)};
    DialogService& dialogs = app.dialogs();
    auto answer_of = [](const std::expected<bool, std::string>& answer) -> std::expected<bool, std::string> {
        if (answer) return *answer;
        if (answer.error() == kNativeWindowUnavailable) return answer;
        return std::unexpected("Dialogue système Korvanta interrompu : " + answer.error());
    };
    // On the dialog thread (a synchronous command): waiting on the pool
    // would block the loop the dialog needs.
    if (dialogs.owns_calling_thread()) return answer_of(dialogs.confirm(request));
    auto outcome =
        KVH_TRY_PREFIXED("Dialogue système Korvanta interrompu : ",
                         TaskRuntime::instance().block_on([&dialogs, request] { return dialogs.confirm(request); }));
    return answer_of(std::move(outcome));
}

}  // namespace korvanta::core
