#include "lib/startup.h"
#include "shell_gtk/gtk_shell.h"

// Returns normally: by the time entry_point returns, the viewer has stopped every task and
// destroyed the shell, so static destructors find nothing still running.
int main(int argc, char** argv) { return eq::entry_point(argc, argv, eq::shell_gtk::gtk_shell_factory()); }
