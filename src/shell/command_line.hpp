#pragma once
// The program's command line, read before GTK starts, and the French lines
// of a start that cannot open its window.
#include <cstdio>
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
    std::string out_subject;  // what `out` holds, as a failed write names it
};

// The exit status of an answer whose text standard output did not take.
inline constexpr int kUnwrittenAnswerStatus = 1;

// The arguments after the program's name: nullopt when there are none (the
// window opens); -h or --help and --version answer on standard output with
// 0; any other argument is refused on standard error with 2.
std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> args,
                                                     const core::AppBuildInfo& build);

// Writes the answer on `out` and `err`, then closes `out`, and returns the
// exit status: the answer's, or kUnwrittenAnswerStatus with a French line on
// `err` when `out` did not take its whole text (a full disk, a closed pipe).
int deliver_answer(const CommandLineAnswer& answer, std::FILE* out, std::FILE* err);

// The line for a start without any display variable set (DISPLAY,
// WAYLAND_DISPLAY), or nullopt when one of them is set.
std::optional<std::string> missing_display_text(const char* display, const char* wayland_display);

// The line for a display that is set but cannot be opened.
std::string unopened_display_text(const char* display, const char* wayland_display);

// What a second start whose first instance holds the identifier on the
// session bus without answering says, in its dialog; pid is the first's
// when the bus knows it.
std::string unresponsive_instance_sentence(std::optional<unsigned> pid);
// The same as a line of standard error, after the program's name.
std::string unresponsive_instance_text(std::optional<unsigned> pid);
// The title of that dialog.
inline constexpr std::string_view kUnresponsiveInstanceTitle = "Korvanta Vovaz Helmora ne répond pas";

}  // namespace korvanta::shell
