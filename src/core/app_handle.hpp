#pragma once
// The application handle given to command bodies: events to the page, the
// main window's native dialogs and the managed states.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "core/managed_states.hpp"

namespace korvanta::core {

struct ConfirmationRequest {
    std::string title;
    std::string message;
    std::string ok_label;
    std::string cancel_label;
};

// Native dialogs parented to the main window. Each call blocks the calling
// thread until the person answers; callers run it on the blocking pool,
// except on the thread that runs the dialogs itself (the main loop's),
// where it shows the dialog directly.
class DialogService {
public:
    virtual ~DialogService() = default;
    // Whether the calling thread is the one that runs the dialogs: there a
    // call must not wait on another thread, which would need this thread's
    // loop to show the dialog.
    virtual bool owns_calling_thread() const { return false; }
    // true for the first (confirming) button; false for the second, Escape
    // or the close box.
    virtual std::expected<bool, std::string> confirm(const ConfirmationRequest& request) = 0;
    // The chosen folder, or nullopt when the person cancels.
    virtual std::expected<std::optional<std::filesystem::path>, std::string> pick_folder(std::string_view title) = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual EventEmitter& events() = 0;
    // Whether the window labelled "main" exists.
    virtual bool has_main_window() = 0;
    virtual DialogService& dialogs() = 0;
    virtual ManagedStates& states() = 0;
};

inline constexpr std::string_view kNativeWindowUnavailable = "Fenêtre native Korvanta indisponible.";

// Asks the person in a warning dialog over the main window: from the dialog
// thread directly, from any other through the blocking pool. Errors:
// "Fenêtre native Korvanta indisponible." without a main window (also when
// it closes while the dialog is shown),
// "Dialogue système Korvanta interrompu : {err}" when the dialog task fails.
std::expected<bool, std::string> ask_native_confirmation(AppHandle& app, std::string title, std::string message,
                                                         std::string ok_label, std::string cancel_label);

}  // namespace korvanta::core
