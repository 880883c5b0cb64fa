// The start trace's marks from inside the page (desktop/start_trace.h):
// when the top document starts and when it is parsed. Only while tracing;
// the script runs in the bridge's isolated world, out of the page's reach.
#include "desktop/start_trace.h"
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

constexpr const char* TRACE_HANDLER = "tavoStartTrace";

constexpr const char* TRACE_JS = R"JS((function () {
  if (window !== window.top) return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavoStartTrace;
  if (!h) return;
  h.postMessage("page document " + location.href);
  document.addEventListener("DOMContentLoaded", function () { h.postMessage("page parsed " + location.href); });
})();)JS";

void on_trace_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(message)) return;
  gchar* text = jsc_value_to_string(message);
  desktop::trace_mark(text);
  g_free(text);
}

}  // namespace

void connect_start_trace(WebKitUserContentManager* ucm) {
  if (!desktop::tracing()) return;
  WebKitUserScript* script = webkit_user_script_new_for_world(
      TRACE_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, (std::string("script-message-received::") + TRACE_HANDLER).c_str(),
                   G_CALLBACK(on_trace_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, TRACE_HANDLER, BRIDGE_WORLD);
}

}  // namespace tavo::shell
