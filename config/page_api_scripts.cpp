#include "config/app_context.h"

namespace eq::config {

// The command call travels as a POST to the shell's IPC scheme; the shell decides the
// caller from the request's Origin header and the web view it came from.
std::vector<std::string> page_api_scripts() {
  return {
      R"JS((function () {
  if (window.__EMBERQUAINT__) return;
  function invoke(cmd, args) {
    return fetch("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args === undefined ? {} : args),
    }).then(function (r) {
      var kind = r.headers.get("X-Eq-Reply");
      if (kind === "bytes") return r.arrayBuffer();
      return r.text().then(function (t) {
        var v = t.length ? JSON.parse(t) : null;
        if (!r.ok) throw v;
        return v;
      });
    });
  }
  Object.defineProperty(window, "__EMBERQUAINT__", { value: Object.freeze({ invoke: invoke }), writable: false });
})();)JS",
      R"JS((function () {
  var api = window.__EMBERQUAINT__;
  if (!api || api.dialog) return;
  window.__EMBERQUAINT_DIALOG__ = Object.freeze({
    open: function (options) { return api.invoke("dialog:open", options || {}); },
  });
})();)JS",
      R"JS((function () {
  var api = window.__EMBERQUAINT__;
  if (!api) return;
  function call(name, args) { return api.invoke("notification:" + name, args || {}); }
  window.__EMBERQUAINT_NOTIFICATION__ = Object.freeze({
    isPermissionGranted: function () { return call("is_permission_granted"); },
    requestPermission: function () { return call("request_permission"); },
    sendNotification: function (options) {
      if (typeof options === "string") options = { title: options };
      return call("notify", { options: options });
    },
  });
})();)JS",
  };
}

}  // namespace eq::config
