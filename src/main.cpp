// The entry point: -h, --help and --version answer before GTK starts (a
// text that standard output does not take ends with 1), any other argument
// is refused; without one the window runs the command table's commands.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "core/build_info.hpp"
#include "shell/command_line.hpp"
#include "shell/gtk/gtk_host.hpp"
#include "shell/loopback_transport.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto answer = korvanta::shell::answer_command_line(args, korvanta::core::app_build_info())) {
        return korvanta::shell::deliver_answer(*answer, stdout, stderr);
    }
    korvanta::shell::raise_descriptor_limit();
    korvanta::shell::run(korvanta::app::application_commands());
}
