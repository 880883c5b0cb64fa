// The IPC bridge's native end: unpacks the trusted half's message, asks
// judge_bridge_call and carries the verdict out; answers go back to the
// page on the main thread.
#include <mutex>

#include "desktop/start_trace.h"

#include "shell/bridge.h"
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

// The answer to one command.
class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
  // While a start is traced: the mark written when the answer goes out.
  std::string m_trace;
  ~GtkReply() override {
    // Never leave the page's promise hanging.
    if (m_reply) finish(false, "Der Befehl hat keine Antwort gegeben.");
    post_to_main([c = m_context] { g_object_unref(c); });
  }
  void resolve(Json value) override { finish(true, value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  void reject(std::string text) override { finish(false, std::move(text)); }

 private:
  void finish(bool ok, std::string text) {
    WebKitScriptMessageReply* reply;
    {
      std::lock_guard lock(m_mutex);
      reply = std::exchange(m_reply, nullptr);
    }
    if (!reply) return;  // answered already
    JSCContext* context = JSC_CONTEXT(g_object_ref(m_context));
    post_to_main([reply, context, ok, text = std::move(text), trace = m_trace] {
      if (!trace.empty()) desktop::trace_mark(trace + (ok ? " answered" : " refused"));
      if (ok) {
        // A JSON text: the trusted half of the bridge parses it.
        GPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      } else {
        // The engine takes the message as a C string: sent as a JSON
        // string literal, it arrives whole (the trusted half parses it).
        webkit_script_message_reply_return_error_message(reply, bridge_wire_text(text).c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::mutex m_mutex;
  WebKitScriptMessageReply* m_reply;
  JSCContext* m_context;
};

}  // namespace

void on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  view.m_app.script_message(view, message, reply);
}

void GtkApp::script_message(GtkWebView& view, JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<GtkReply>(raw_reply, jsc_value_get_context(message));
  std::optional<std::string> text;
  if (jsc_value_is_string(message)) {
    gchar* chars = jsc_value_to_string(message);
    text = chars;
    g_free(chars);
  }
  auto verdict = judge_bridge_call(m_config.grant, m_config.commands, view.label(), text ? &*text : nullptr);
  switch (verdict.kind) {
    case BridgeVerdict::Kind::refused:
      return reply->reject(std::move(verdict.text));
    case BridgeVerdict::Kind::opener:
      if (auto err = open_uri(verdict.text)) return reply->reject(*err);
      return reply->resolve(nullptr);
    case BridgeVerdict::Kind::run:
      if (desktop::tracing()) {
        desktop::trace_mark("command " + verdict.command->name + " asked");
        reply->m_trace = "command " + verdict.command->name;
      }
      return verdict.command->run(*this, verdict.args, std::move(reply));
  }
}

}  // namespace tavo::shell
