#pragma once
// The program's command line, read before GTK starts, and the French lines
// of a start that cannot open its window.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/build_info.hpp"

namespace korvanta::shell {

inline constexpr std::string_view kProgramName = "korvanta-vovaz-helmora";

// What the program answers without opening its window: the text for
// standard output or standard error and the exit status.
struct CommandLineAnswer {
    int status = 0;
    std::string out;
    std::string err;
};

// The arguments after the program's name: nullopt when there are none (the
// window opens); --help and --version answer on standard output with 0; any
// other argument is refused on standard error with 2.
std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> args,
                                                     const core::AppBuildInfo& build);

// The line for a start without any display variable set (DISPLAY,
// WAYLAND_DISPLAY), or nullopt when one of them is set.
std::optional<std::string> missing_display_text(const char* display, const char* wayland_display);

// The line for a display that is set but cannot be opened.
std::string unopened_display_text(const char* display, const char* wayland_display);

// The line for a second start whose first instance holds the identifier on
// the session bus without answering; pid is the first's when the bus knows it.
std::string unresponsive_instance_text(std::optional<unsigned> pid);

}  // namespace korvanta::shell
