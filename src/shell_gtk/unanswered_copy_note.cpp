/*
 * Sends one desktop notification from a short-lived start and blocks until it is handed over. A
 * private main loop runs until the notifier's callback quits it or the timeout does, so the wait
 * is bounded. Without a session bus it returns at once.
 */
#include "shell_gtk/unanswered_copy_note.h"

#include <gio/gio.h>

#include "shell_gtk/desktop_notifier.h"

namespace eq::shell_gtk {

namespace {

// How long a start that ends at once waits for the notification server to take its note.
constexpr int kPartingNoteWaitMs = 2000;

}  // namespace

void tell_copy_not_answering(const config::AppContext& ctx) {
  const std::string& product = ctx.config.product_name;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  {
    // GIO delivers asynchronous results to the context that was thread default when the call
    // began, so the push comes before the notifier is built.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    DesktopNotifier notifier(bus, product, ctx.config.identifier, {}, 0);
    const std::string body = "A copy of " + product + " is already running but not answering. " +
                             "End that copy, then start " + product + " again.";
    notifier.notify(DesktopNote{product + " is not responding", body, std::nullopt},
                    [loop](std::uint32_t) { g_main_loop_quit(loop); });
    GSource* timeout = g_timeout_source_new(kPartingNoteWaitMs);
    g_source_set_callback(
        timeout,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    // Attached to the private context, because the default one is not run here.
    g_source_attach(timeout, context);
    g_source_unref(timeout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  g_object_unref(bus);
}

}  // namespace eq::shell_gtk
