// The entry point: no option is read, everything is compiled in. The window
// runs the command table's commands.
#include "app/command_table.hpp"
#include "shell/gtk/gtk_host.hpp"
#include "shell/loopback_transport.hpp"

int main() {
    korvanta::shell::raise_descriptor_limit();
    korvanta::shell::run(korvanta::app::application_commands());
}
