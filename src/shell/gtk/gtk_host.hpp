#pragma once
// The desktop backend: one GTK window with a WebKitGTK view that shows the
// embedded page from korvanta://app, the bridge's transport, the native
// dialogs, the window's own line above the page when its web process stops
// answering, and the process start-up that assembles them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/commands.hpp"

typedef struct _GtkWindow GtkWindow;

namespace korvanta::shell {

inline constexpr std::string_view kAppScheme = "korvanta";
inline constexpr std::string_view kAppOrigin = "korvanta://app";
inline constexpr std::string_view kAppPageUri = "korvanta://app/index.html";
inline constexpr std::string_view kMessageHandlerName = "korvanta";
inline constexpr std::string_view kContextThreadName = "kvh-context-gen";

class GtkHost;

// Whether uri is on the application's own origin korvanta://app (any path,
// no user info, no port).
bool is_app_origin_uri(std::string_view uri);

// Native dialogs on the GTK main loop, parented to the main window while it
// exists. Callable from any thread; the caller waits for the person.
class GtkDialogService : public core::DialogService {
public:
    explicit GtkDialogService(GtkHost& host) : host_(host) {}
    bool owns_calling_thread() const override;
    std::expected<bool, core::DialogFault> confirm(const core::ConfirmationRequest& request) override;
    std::expected<std::optional<std::filesystem::path>, core::DialogFault> pick_folder(std::string_view title) override;

private:
    GtkHost& host_;
};

// The window labelled "main", or nullptr once it is closed (or before it is
// created). Main thread only.
GtkWindow* find_main_window(GtkHost& app);

// Colours the main window's header bar: caption background, border, then
// caption text. A window without a header bar is left as it is.
void apply_main_window_title_colors(GtkWindow* window);

// The setup hook, run once after the window is created: colours the main
// window's title bar when there is one. Always succeeds.
std::expected<void, std::string> setup_main_window(GtkHost& app);

// Assembles the window over the application's commands and runs its event
// loop on the calling thread. Does not return: the process ends with 0 when
// the main window is closed, with 1 and a French line without a display or
// when a first instance holds the identifier without answering (that line
// also in a dialog, closed by the person first), with 101 when start-up
// fails otherwise.
[[noreturn]] void run(core::CommandSet commands);

}  // namespace korvanta::shell
