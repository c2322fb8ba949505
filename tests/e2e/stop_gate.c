/* Preloaded into the program by quit_signal_e2e.py: holds the process once its event loop has
 * returned, as a stop that waits on something would, and marks the steps as empty files in
 * the folder named by EQ_TEST_STOP_GATE: "running" once the loop runs, "held" once it has
 * returned and the process is held. Only a signal's default action ends a held process. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char gate_dir[4096];
static int depth;

__attribute__((constructor)) static void take_gate(void) {
  const char* dir = getenv("EQ_TEST_STOP_GATE");
  if (dir) snprintf(gate_dir, sizeof gate_dir, "%s", dir);
  /* The web view's helper processes start unhindered. */
  unsetenv("LD_PRELOAD");
  unsetenv("EQ_TEST_STOP_GATE");
}

static int on_main_thread(void) { return getpid() == (pid_t)syscall(SYS_gettid); }

static void mark(const char* name) {
  char path[4200];
  snprintf(path, sizeof path, "%s/%s", gate_dir, name);
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

static gboolean loop_runs(gpointer unused) {
  (void)unused;
  mark("running");
  return G_SOURCE_REMOVE;
}

void g_main_loop_run(GMainLoop* loop) {
  void (*real_run)(GMainLoop*);
  void* symbol = dlsym(RTLD_NEXT, "g_main_loop_run");
  memcpy(&real_run, &symbol, sizeof real_run);
  /* Only the shell's loop: the outermost loop on the main thread's default context (start-up
   * steps, GLib's own threads and dialogs run loops too). */
  int outermost = gate_dir[0] && on_main_thread() && depth == 0 &&
                  g_main_loop_get_context(loop) == g_main_context_default();
  if (outermost) g_idle_add(loop_runs, NULL);
  if (on_main_thread()) ++depth;
  real_run(loop);
  if (on_main_thread()) --depth;
  if (!outermost) return;
  mark("held");
  for (;;) pause();
}
