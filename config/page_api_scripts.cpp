/*
 * Supplies the scripts that give a page its command call. The first defines a frozen invoke that
 * posts the arguments as JSON and settles with an ArrayBuffer for a binary reply, null for an
 * empty body, or the parsed value, which is thrown instead when the status is not a success. The
 * other two wrap that invoke in small dialog and notification objects.
 */
#include "config/app_context.h"

namespace eq::config {

// The command call travels as a POST to the shell's IPC scheme; the shell decides the
// caller from the request's Origin header and the web view it came from.
std::vector<std::string> page_api_scripts() {
  // The order matters: the second and third scripts read window.__EMBERQUAINT__ as they start and
  // return without defining anything when it is absent. The first returns early on a repeated run,
  // because the property is not writable and cannot be defined anew.
  return {
      R"JS((function () {
  if (window.__EMBERQUAINT__) return;
  // Taken at document start, so that page code replacing fetch later cannot reroute calls.
  var send = window.fetch.bind(window);
  function invoke(cmd, args) {
    // A plain-text body keeps the call a simple request: no preflight round trip.
    return send("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      body: JSON.stringify(args === undefined ? {} : args),
    }).then(function (r) {
      var type = r.headers.get("Content-Type") || "";
      if (r.ok && type.indexOf("application/octet-stream") === 0) return r.arrayBuffer();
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
