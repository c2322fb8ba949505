#include "lib/startup.h"
#include "shell_gtk/gtk_shell.h"

int main(int argc, char** argv) { return eq::entry_point(argc, argv, eq::shell_gtk::gtk_shell_factory()); }
