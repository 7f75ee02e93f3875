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

inline constexpr std::string_view kNativeWindowUnavailable = "Fenêtre native Korvanta indisponible.";

// Why a dialog gave no answer: no main window (never there, or closed while
// the dialog was shown), or the dialog failed. `message` is the French text;
// for a failure `reason` is what failed, without the words around it.
struct DialogFault {
    enum class Kind { no_window, failed };
    Kind kind = Kind::failed;
    std::string message;
    std::string reason;

    DialogFault(Kind kind_, std::string message_, std::string reason_ = {})
        : kind(kind_), message(std::move(message_)), reason(std::move(reason_)) {}
    // A failure told by its reason alone.
    DialogFault(std::string failure) : kind(Kind::failed), message(failure), reason(std::move(failure)) {}
    static DialogFault no_window() { return {Kind::no_window, std::string(kNativeWindowUnavailable)}; }
    // The text alone, for callers that pass it on.
    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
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
    virtual std::expected<bool, DialogFault> confirm(const ConfirmationRequest& request) = 0;
    // The chosen folder, or nullopt when the person cancels.
    virtual std::expected<std::optional<std::filesystem::path>, DialogFault> pick_folder(std::string_view title) = 0;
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

// Asks the person in a warning dialog over the main window: from the dialog
// thread directly, from any other through the blocking pool. Errors:
// "Fenêtre native Korvanta indisponible." without a main window (also when
// it closes while the dialog is shown),
// "Dialogue système Korvanta interrompu : {err}" when the dialog task fails.
std::expected<bool, DialogFault> ask_native_confirmation(AppHandle& app, std::string title, std::string message,
                                                         std::string ok_label, std::string cancel_label);

}  // namespace korvanta::core
