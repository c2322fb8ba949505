#include <cstdio>
#include <cstdlib>

#include "lib/startup.h"
#include "shell_gtk/gtk_shell.h"

int main(int argc, char** argv) {
  int code = eq::entry_point(argc, argv, eq::shell_gtk::gtk_shell_factory());
  // Detached tasks (release monitors, video closes) may still run on the run time's threads;
  // ending without static destructors keeps them from touching torn-down state.
  std::fflush(nullptr);
  std::_Exit(code);
}
