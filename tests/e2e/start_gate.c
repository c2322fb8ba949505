/* Preloaded into the program by single_copy_e2e.py: holds back the shell's "ready" step (the
 * last high-priority idle callback queued before the event loop runs, which creates the windows) while
 * the loop itself runs and answers later starts. The folder in EQ_TEST_START_GATE holds two
 * FIFOs: "reached" is opened for writing once the loop runs (the test's open for reading
 * returns then); the ready step runs once the test opens "open" for writing and closes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char gate_dir[4096];
static GSourceFunc held_func;
static gpointer held_data;
static guint held_id;
static int loop_started;

__attribute__((constructor)) static void take_gate(void) {
  const char* dir = getenv("EQ_TEST_START_GATE");
  if (dir) snprintf(gate_dir, sizeof gate_dir, "%s", dir);
  /* The web view's helper processes start unhindered. */
  unsetenv("LD_PRELOAD");
  unsetenv("EQ_TEST_START_GATE");
}

static int on_main_thread(void) { return getpid() == (pid_t)syscall(SYS_gettid); }

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

guint g_idle_add_full(gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify) {
  guint (*real_add)(gint, GSourceFunc, gpointer, GDestroyNotify);
  void* symbol = real("g_idle_add_full");
  memcpy(&real_add, &symbol, sizeof real_add);
  guint id = real_add(priority, function, data, notify);
  /* Until the loop runs, the last high-priority idle callback queued on the main thread is the ready step. */
  if (gate_dir[0] && !loop_started && priority == G_PRIORITY_HIGH && on_main_thread()) {
    held_func = function;
    held_data = data;
    held_id = id;
  }
  return id;
}

static gboolean gate_opened(gint fd, GIOCondition condition, gpointer unused) {
  (void)condition;
  (void)unused;
  close(fd);
  held_func(held_data);
  return G_SOURCE_REMOVE;
}

static gboolean loop_runs(gpointer unused) {
  (void)unused;
  char path[4200];
  snprintf(path, sizeof path, "%s/reached", gate_dir);
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  snprintf(path, sizeof path, "%s/open", gate_dir);
  fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    held_func(held_data);
    return G_SOURCE_REMOVE;
  }
  g_unix_fd_add(fd, G_IO_IN | G_IO_HUP, gate_opened, NULL);
  return G_SOURCE_REMOVE;
}

void g_main_loop_run(GMainLoop* loop) {
  void (*real_run)(GMainLoop*);
  void* symbol = real("g_main_loop_run");
  memcpy(&real_run, &symbol, sizeof real_run);
  /* Only the first loop of the main thread (GLib's own worker threads run loops too). */
  if (on_main_thread() && gate_dir[0] && !loop_started && held_func) {
    loop_started = 1;
    g_source_remove(held_id);
    g_idle_add_full(G_PRIORITY_DEFAULT, loop_runs, NULL, NULL);
  }
  real_run(loop);
}
