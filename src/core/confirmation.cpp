/*
 * Puts a yes/no question to the dialog service and waits for the answer. The window check comes
 * first, then the question is asked directly or through the task runtime, depending on the calling
 * thread, and failures on both routes get the same French prefix.
 */
#include "core/app_handle.hpp"

#include "core/task_runtime.hpp"

namespace korvanta::core {

std::expected<bool, DialogFault> ask_native_confirmation(AppHandle& app, std::string title, std::string message,
                                                         std::string ok_label, std::string cancel_label) {
    constexpr std::string_view kInterrupted = "Dialogue système Korvanta interrompu : ";
    const auto interrupted = [&](std::string reason) {
        return std::unexpected(DialogFault(DialogFault::Kind::failed, std::string(kInterrupted) + reason, reason));
    };
    if (!app.has_main_window()) return std::unexpected(DialogFault::no_window());
    ConfirmationRequest request{std::move(title), std::move(message), std::move(ok_label), std::move(cancel_label)};
    DialogService& dialogs = app.dialogs();
    auto answer_of = [&](std::expected<bool, DialogFault> answer) -> std::expected<bool, DialogFault> {
        // This tests whether there is an answer, not what it says, so a false from the person
        // passes through unchanged.
        if (answer || answer.error().kind == DialogFault::Kind::no_window) return answer;
        return interrupted(std::move(answer.error().message));
    };
    // On the dialog thread: waiting on the pool would block the loop the
    // dialog needs.
    if (dialogs.owns_calling_thread()) return answer_of(dialogs.confirm(request));
    // The outer result tells whether the task ran, the inner one what the dialog answered, so each
    // is checked in turn.
    auto outcome = TaskRuntime::instance().block_on([&dialogs, request] { return dialogs.confirm(request); });
    if (!outcome) return interrupted(std::move(outcome.error()));
    return answer_of(std::move(*outcome));
}

}  // namespace korvanta::core
