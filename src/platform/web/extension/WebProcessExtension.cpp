// Runs inside the web content process. The page's native functions are reachable only from the
// main frame while it shows the application's page: every other frame (a sub-frame of any
// origin, or a main frame showing something else) gets a window.webkit of its own before any of
// its scripts run, whose handlers ask the native side for the refusal instead of calling it. In the
// page itself the handlers turn the application's answers, which come as JSON text, into values.
#include "platform/web/PageAnswerFile.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::string pageRealPath;  // set once at initialisation

std::string realPathOf(const char* uri) {
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return "";
  std::string text = uri;
  auto end = text.find_first_of("?#");
  if (end != std::string::npos) text.resize(end);
  gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
  if (!path) return "";
  char resolved[PATH_MAX];
  std::string out = realpath(path, resolved) ? resolved : "";
  g_free(path);
  return out;
}

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  std::string text = "FRAME_NOT_ALLOWED";
  if (reply) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      const char* error = nullptr;
      g_variant_get(parameters, "(&s)", &error);
      text = error;
    }
  }
  JSCContext* context = jsc_value_get_context(pending->reject);
  JSCValue* errorClass = jsc_context_get_value(context, "Error");
  JSCValue* error = jsc_value_constructor_call(errorClass, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
  JSCValue* ignored = jsc_value_function_call(pending->reject, JSC_TYPE_VALUE, error, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  g_object_unref(error);
  g_object_unref(errorClass);
  if (reply) g_object_unref(reply);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

struct FrameInfo {
  WebKitWebPage* page;
  bool isMainFrame;
  std::string uri;
};

// refuse(name, resolve, reject): the native side answers with the error the promise rejects with.
void refuse(const char* name, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* frame = static_cast<FrameInfo*>(data);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  WebKitUserMessage* message = webkit_user_message_new(
      "tambrelix-frame-call", g_variant_new("(sbs)", name ? name : "", frame->isMainFrame, frame->uri.c_str()));
  webkit_web_page_send_message_to_view(frame->page, message, nullptr, answered, pending);
}

void forgetFrame(gpointer data) {
  auto* frame = static_cast<FrameInfo*>(data);
  g_object_unref(frame->page);
  delete frame;
}

// window.webkit itself cannot be replaced, so its messageHandlers accessor is: on the namespace's
// prototype (where the real getter lives) and on the object, neither changeable afterwards.
const char* stubScript =
    "(function (refuse) {\n"
    "  var handlers = new Proxy({}, { get: function (target, name) {\n"
    "    if (typeof name !== 'string') return undefined;\n"
    "    return Object.freeze({ postMessage: function () {\n"
    "      return new Promise(function (resolve, reject) { refuse(name, resolve, reject); });\n"
    "    } });\n"
    "  } });\n"
    "  var get = { get: function () { return handlers; }, configurable: false, enumerable: true };\n"
    "  var ns = window.webkit;\n"
    "  if (ns) {\n"
    "    Object.defineProperty(Object.getPrototypeOf(ns), 'messageHandlers', get);\n"
    "    Object.defineProperty(ns, 'messageHandlers', get);\n"
    "  } else {\n"
    "    Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }),\n"
    "                                            configurable: false, writable: false });\n"
    "  }\n"
    "})";

// The application answers the page's calls with JSON text (made off its main thread), a long one
// in a memory file of its own, sent in a "tambrelix-answer" message that the answer names by
// number. The page's promises resolve with the values the texts stand for, parsed here in the
// page's process, each after the one answered before it, so a long text still on its way holds
// back the answers given after it; errors keep their place too. The script gives the function
// that takes a long text in.
// A call's body goes the other way as its JSON text too: the application's process then takes in
// one string, where a value is built there property by property on its main thread (seconds for a
// few megabytes). A body without JSON text (undefined, a cycle) goes as it is.
const char* answerScript =
    "(function () {\n"
    "  var ns = window.webkit;\n"
    "  if (!ns) return null;\n"
    "  var real = ns.messageHandlers, parse = JSON.parse, later = window.setTimeout.bind(window);\n"
    "  var stringify = JSON.stringify;\n"
    "  function sent(body) {\n"
    "    var text;\n"
    "    try { text = stringify(body); } catch (error) { text = undefined; }\n"
    "    return typeof text === 'string' ? { 'tambrelix-json-body': text } : { 'tambrelix-body': body };\n"
    "  }\n"
    "  var made = new Map(), texts = new Map(), waiting = new Map(), last = Promise.resolve();\n"
    "  function nothing() {}\n"
    "  function inTurn(settle) {\n"
    "    var next = last.then(settle);\n"
    "    last = next.then(nothing, nothing);\n"
    "    return next;\n"
    "  }\n"
    "  function fromAnswer(answer) {\n"
    "    return inTurn(function () {\n"
    "      if (typeof answer !== 'number') return parse(answer);\n"
    "      if (texts.has(answer)) { var text = texts.get(answer); texts.delete(answer); return parse(text); }\n"
    "      return new Promise(function (resolve) { waiting.set(answer, resolve); }).then(parse);\n"
    "    });\n"
    "  }\n"
    "  function fromError(error) { return inTurn(function () { throw error; }); }\n"
    "  var handlers = new Proxy({}, {\n"
    "    get: function (target, name) {\n"
    "      var handler = real[name];\n"
    "      if (typeof name !== 'string' || !handler) return handler;\n"
    "      if (!made.has(name)) made.set(name, Object.freeze({ postMessage: function (body) {\n"
    "        return handler.postMessage(sent(body)).then(fromAnswer, fromError);\n"
    "      } }));\n"
    "      return made.get(name);\n"
    "    },\n"
    "    has: function (target, name) { return name in real; }\n"
    "  });\n"
    "  var get = { get: function () { return handlers; }, configurable: false, enumerable: true };\n"
    "  Object.defineProperty(Object.getPrototypeOf(ns), 'messageHandlers', get);\n"
    "  Object.defineProperty(ns, 'messageHandlers', get);\n"
    "  // Called from outside any task: a promise settles in a task of its own.\n"
    "  return function (id, text) {\n"
    "    var resolve = waiting.get(id);\n"
    "    if (!resolve) { texts.set(id, text); return; }\n"
    "    waiting.delete(id);\n"
    "    later(function () { resolve(text); }, 0);\n"
    "  };\n"
    "})()";

const char* const takeLongAnswerKey = "tambrelix-take-long-answer";

void installAnswerParsing(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* take = jsc_context_evaluate(context, answerScript, -1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("TAMBRELIX: page answers not installed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (take && jsc_value_is_function(take))
    g_object_set_data_full(G_OBJECT(page), takeLongAnswerKey, take, g_object_unref);
  else if (take)
    g_object_unref(take);
  g_object_unref(context);
}

// A long answer's text comes in a memory file; one that cannot be read is given as no text, so its
// promise rejects rather than waiting for ever.
gboolean userMessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "tambrelix-answer") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto* take = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), takeLongAnswerKey));
  if (!take || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return TRUE;
  guint64 id = 0;
  g_variant_get(parameters, "(t)", &id);
  std::optional<std::string> text;
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  int file = files && g_unix_fd_list_get_length(files) == 1 ? g_unix_fd_list_get(files, 0, nullptr) : -1;
  if (file >= 0) {
    text = PageAnswerFile::text(file);
    close(file);
  }
  JSCValue* ignored =
      text ? jsc_value_function_call(take, G_TYPE_DOUBLE, double(id), G_TYPE_STRING, text->c_str(), G_TYPE_NONE)
           : jsc_value_function_call(take, G_TYPE_DOUBLE, double(id), G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  return TRUE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(userMessageReceived), nullptr);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  bool isMain = webkit_frame_is_main_frame(frame);
  const char* uri = webkit_frame_get_uri(frame);
  if (isMain && !pageRealPath.empty() && realPathOf(uri) == pageRealPath)
    return installAnswerParsing(world, page, frame);

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* info = new FrameInfo{WEBKIT_WEB_PAGE(g_object_ref(page)), isMain, uri ? uri : ""};
  JSCValue* refuseFunction = jsc_value_new_function(context, nullptr, G_CALLBACK(refuse), info, forgetFrame,
                                                    G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, stubScript, -1);
  JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, refuseFunction, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("TAMBRELIX: frame guard not installed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (result) g_object_unref(result);
  g_object_unref(install);
  g_object_unref(refuseFunction);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  GVariant* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) pageRealPath = g_variant_get_string(data, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
