// The entry point: no option is read, everything is compiled in.
#include "shell/gtk/gtk_host.hpp"
#include "shell/loopback_transport.hpp"

int main() {
    korvanta::shell::raise_descriptor_limit();
    korvanta::shell::run();
}
