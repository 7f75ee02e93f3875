// The entry point: no option is read, everything is compiled in.
#include "shell/gtk/gtk_host.hpp"

int main() { korvanta::shell::run(); }
