// The entry point: --help and --version answer before GTK starts, any other
// argument is refused; without one the window runs the command table's
// commands.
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
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->status;
    }
    korvanta::shell::raise_descriptor_limit();
    korvanta::shell::run(korvanta::app::application_commands());
}
