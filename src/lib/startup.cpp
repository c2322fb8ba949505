#include "lib/startup.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>

#include "config/app_context.h"
#include "config/build_settings.h"
#include "config/embedded_assets.h"
#include "lib/command_table.h"
#include "lib/desktop_entry.h"
#include "lib/notifications.h"
#include "lib/review_links.h"
#include "lib/url_scheme_registration.h"
#include "lib/viewer.h"
#include "native_video/video_runtime.h"
#include "native_video/video_session.h"
#include "platform/os.h"
#include "platform/start_trace.h"

namespace eq {

using namespace eq::platform;

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;
constexpr const char* kMainWindow = "main";

// Registers the URL scheme; a failure is written once and start-up goes on. `stop` ends a
// desktop tool that is still running.
bool register_url_scheme(const std::stop_token& stop) {
  auto program = program_file_path();
  Status st = program ? ok_status() : Status(program.error());
  if (program) {
#ifdef _WIN32
    for (const auto& w : url_scheme_registry_writes(*program)) {
      st = run_reg_add(w.key, w.value_name, w.data);
      if (!st) break;
    }
#else
    st = register_desktop_entry(*program, stop);
#endif
  }
  if (!st) log_to_stderr("deep-link registration failed: " + st.error().message);
  return st.ok();
}

// The registration waits on the desktop's tools (xdg-mime, reg.exe), which may be slow or
// hang until their time limit: it runs on the blocking pool, so that the window, the tray and
// later starts are served meanwhile. Quitting ends the tool (the viewer's stop of its tool
// runs), so the stop does not wait for it.
Task<void> run_url_scheme_registration(Runtime* runtime, std::stop_token stop) {
  auto step = [stop] { return register_url_scheme(stop); };
  (void)co_await task_run_blocking(*runtime, std::move(step));
}

}  // namespace

void install_viewer_hooks(Viewer& viewer, ShellBuilder& builder) {
  builder.command_handler = [&viewer](CommandCall call) { return dispatch_command(viewer, std::move(call)); };
  builder.second_instance_hook = [&viewer](Shell& app, std::vector<std::string> args, std::string cwd) {
    on_second_instance(viewer, app, std::move(args), std::move(cwd));
  };
  builder.page_load_hook = [&viewer](Shell& app, const PageLoadEvent& event) {
    on_page_load(viewer, app, event);
    if (event.window_label == kMainWindow && event.phase == PageLoadPhase::Finished)
      viewer.launch().after_first_load.first_load_finished();
  };
}

int run(Viewer& viewer, ShellFactory factory,
        std::function<config::AppContext(config::EmbeddedAssets)> context_builder) {
  ShellBuilder builder;
  install_viewer_hooks(viewer, builder);
  builder.single_instance = true;
  builder.notification_facility = true;
  builder.dialog_facility = true;
  builder.setup_hook = [&viewer](Shell& app) { return setup_app(viewer, app); };

  std::optional<config::AppContext> context;
  ThreadJoin join;
  {
    StartTraceScope trace("app context");
    config::EmbeddedAssets assets = config::embedded_asset_set();
    join = thread_start_named("eq-app-context", kContextThreadStack, [&] {
      StartTraceScope body("build_app_context");
      context = context_builder(std::move(assets));
    });
  }
  if (join.start_failed) {
    log_to_stderr("unable to create thread with 8MiB stack: " + join.error);
    return kFatalExitCode;
  }
  if (join.body_failed || !context) {
    log_to_stderr("failed to create the application context: " + join.error);
    return kFatalExitCode;
  }

  auto shell = [&] {
    StartTraceScope trace("shell build");
    return factory(std::move(builder), std::move(*context));
  }();
  if (!shell) {
    log_to_stderr("error while building Emberquaint Secure Viewer: " + shell.error().message);
    return kFatalExitCode;
  }
  // No shell: the single-copy guard handed the arguments to the running copy.
  if (!*shell) return 0;
  viewer.adopt_shell(std::move(*shell));
  const int code =
      viewer.shell()->shell_run_app([&viewer](Shell& app, RunEvent& event) { on_run_event(viewer, app, event); });
  viewer.shutdown();
  return code;
}

int run(ShellFactory factory, std::function<config::AppContext(config::EmbeddedAssets)> context_builder) {
  // The video runtime's environment is written as the viewer is built, before the process
  // has a second thread.
  ViewerOptions options;
  if (auto program = program_file_path()) {
    auto slash = program->rfind('/');
    options.video_runtime_folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0                  ? std::string("/")
                                                                 : program->substr(0, slash);
  }
  if constexpr (config::kTestBuild) {
    // End-to-end tests hold a video request for good and need the program's own time limits
    // out of the way, so that only the program's cut can end the request: the request limit,
    // and the liveness, which nothing renews while they wait.
    auto test_millis = [](const char* name) -> std::optional<std::chrono::milliseconds> {
      auto given = process_get_env(name);
      if (!given) return std::nullopt;
      long long ms = 0;
      const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), ms);
      if (error != std::errc() || end != given->data() + given->size() || ms <= 0) return std::nullopt;
      return std::chrono::milliseconds(ms);
    };
    if (auto ms = test_millis("EQ_TEST_VIDEO_STREAM_TIMEOUT_MS")) options.video.stream_timeout = *ms;
    if (auto ms = test_millis("EQ_TEST_VIDEO_LIVENESS_MS")) options.video.liveness = *ms;
  }
  start_trace("viewer", StartMark::Begin);
  Viewer viewer(std::move(options));
  start_trace("viewer", StartMark::End);
  return run(viewer, std::move(factory), std::move(context_builder));
}

int run(ShellFactory factory) { return run(std::move(factory), config::build_app_context); }

int entry_point(int argc, char** argv, ShellFactory factory) {
  start_trace("entry point");
  process_set_arguments(argc, argv);
  try {
    return run(std::move(factory));
  } catch (const std::exception& e) {
    log_to_stderr(std::string("fatal error: ") + e.what());
  } catch (...) {
    log_to_stderr("fatal error");
  }
  return kFatalExitCode;
}

Status setup_app(Viewer& viewer, Shell& app) {
  StartTraceScope trace("setup_app");
  // The registration's tool, a shell script with a dozen helpers, would take the processor
  // from the web view's first load: it starts once that load has finished.
  viewer.launch().after_first_load.run_after_first_load([&viewer] {
    task_detach(viewer.runtime(), [runtime = &viewer.runtime(), stop = viewer.tool_runs_stop()] {
      return run_url_scheme_registration(runtime, stop);
    });
  });

  auto open = app.menu_item_create("open", "Open Emberquaint", true);
  if (!open) return open.error();
  auto quit = app.menu_item_create("quit", "Quit completely", true);
  if (!quit) return quit.error();
  auto menu = app.menu_create();
  if (!menu) return menu.error();
  menu->items.push_back(*open);
  menu->items.push_back(*quit);

  TraySpec tray;
  tray.id = "emberquaint-tray";
  tray.tooltip = "Emberquaint Secure Viewer";
  tray.menu = std::move(*menu);
  const auto& icon = app.app_context().default_window_icon;
  if (!icon.rgba.empty()) tray.image = TrayImage{icon.width, icon.height, icon.rgba};
  tray.menu_on_left_click = false;
  tray.menu_hook = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  tray.click_hook = [&app](const TrayEvent& event) { on_tray_icon_event(app, event); };
  if (auto st = app.tray_create(std::move(tray)); !st) return st;

  if (app.window_lookup(kMainWindow)) (void)app.webview_wipe_browsing_data(kMainWindow);
  return ok_status();
}

Status run_reg_add(const std::string& key, const std::optional<std::string>& value_name, const std::string& data) {
  auto status = process_run_hidden("reg.exe", reg_add_arguments(RegistryWrite{key, value_name, data}), kCreateNoWindow,
                                   kRegistrationToolTimeLimit);
  if (!status) return status.error();
  if (*status != 0) return make_error("Windows rejected deep-link registration");
  return ok_status();
}

void on_tray_menu_event(Shell& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.shell_exit_app(0);
  }
}

void on_tray_icon_event(Shell& app, const TrayEvent& event) {
  if (event.kind == TrayEventKind::Click && event.button == TrayMouseButton::Left &&
      event.state == TrayButtonState::Up) {
    show_main_window(app);
  }
}

void on_run_event(Viewer& viewer, Shell& app, RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::ExitRequested:
      if (app.window_lookup(kMainWindow)) (void)app.webview_wipe_browsing_data(kMainWindow);
      break;
    case RunEventKind::WindowCloseRequested:
      if (event.window_label != kMainWindow) break;
      video::close_video(viewer.video());
      window_veto_close(event);
      if (app.window_lookup(kMainWindow)) (void)app.window_hide(kMainWindow);
      show_background_notice(viewer, app);
      break;
    default:
      break;
  }
}

}  // namespace eq
