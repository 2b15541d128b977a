#include "platform/web/WebViewHost.h"

#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/queues/SerialQueue.h"
#include "platform/web/AppResources.h"
#include "platform/web/DropRouting.h"
#include "platform/web/PageAnswerFile.h"
#include "platform/web/WebViewDuties.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// A body's JSON text, taken by the caller; null when it is none.
nlohmann::json parsedBody(gchar* text) {
  if (!text) return nullptr;
  auto out = WebViewDuties::callBody(text);
  g_free(text);
  return out;
}

// The value's JSON text (to be freed), or none.
gchar* jsonOf(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return nullptr;
  return jsc_value_to_json(value, 0);
}

nlohmann::json toJson(JSCValue* value) { return parsedBody(jsonOf(value)); }

// The JSON text of a call's body as the page's side of the extension sends it: the text itself,
// or the body when it has none.
gchar* bodyText(JSCValue* value) {
  if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value)) return jsonOf(value);
  for (const bool asText : {true, false}) {
    const char* key = asText ? "tambrelix-json-body" : "tambrelix-body";
    if (!jsc_value_object_has_property(value, key)) continue;
    JSCValue* part = jsc_value_object_get_property(value, key);
    gchar* text = !asText ? jsonOf(part) : jsc_value_is_string(part) ? jsc_value_to_string(part) : nullptr;
    g_object_unref(part);
    return text;
  }
  return jsonOf(value);
}

std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// Answer texts longer than this go to the page's process in a memory file: a JavaScript string's
// text is converted character by character on the main thread (0.1 s for 15 MB), and even a
// message's body is copied there; a file descriptor is handed on as it is.
constexpr size_t inlineAnswerBytes = 256 * 1024;
// Call bodies longer than this are parsed off the main thread: the parse grows with the text.
constexpr size_t inlineBodyBytes = 256 * 1024;

// Answers always reach WebKit on the main thread.
void onMainThread(std::function<void()> work) {
  if (MainQueue::isMainThread())
    work();
  else
    MainQueue::async(std::move(work));
}

}  // namespace

struct WebViewHost::Impl {
  struct NameEntry {
    Impl* impl;
    std::string name;
  };

  Options options;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* manager = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* titleLabel = nullptr;  // the header bar's own title, once the owner styles it
  std::vector<std::unique_ptr<NameEntry>> names;
  WebViewHost* owner = nullptr;
  bool nativeDropPending = false;
  bool loaded = false;
  bool processAlive = true;
  std::vector<double> recentTerminations;  // content-process crashes of the last minute
  unsigned pendingDragExit = 0;            // idle source of a drag's exit not yet told
  bool commandHint = false;
  std::function<void()> onPageLoaded;
  // The first frame drawn after a page is committed, told on standard error for the start-up
  // benchmark (TAMBRELIX_REPORT_FIRST_PAINT set); once per view.
  bool reportFirstPaint = false;
  bool committed = false;

  // Answers go to the page as JSON text, which the page's side of the extension parses: the text
  // of a big answer takes seconds to make and a JavaScript value of it seconds more. One queue per
  // view prepares each answer, makes its text and writes a long one into a memory file, in the
  // order answered, so no answer overtakes another; the main thread only hands on a short text or
  // the file. A long text goes as a message of its own, and the answer names it.
  struct AnswerTexts {
    SerialQueue queue{"page answers"};
    uint64_t lastId = 0;  // on the queue
  };
  std::shared_ptr<AnswerTexts> answerTexts = std::make_shared<AnswerTexts>();

  PageReply scriptReply(WebKitScriptMessageReply* reply, JSCContext* jsContext) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(jsContext);
    g_object_ref(view);
    return PageReply::preparing([texts = answerTexts, view = view, reply, jsContext](
                                    std::optional<nlohmann::json> result, std::optional<std::string> error,
                                    PageReply::Preparation prepare) {
      texts->queue.async([texts, view, reply, jsContext, result = std::move(result), error = std::move(error),
                          prepare = std::move(prepare)]() mutable {
        if (prepare) prepare(result);
        std::string text = error ? "" : result ? jsonText(*result) : "null";
        result.reset();  // a big answer is freed here too
        GUnixFDList* longText = nullptr;
        uint64_t id = 0;
        if (text.size() > inlineAnswerBytes) {
          MainThreadGuard::check("big answer text");
          if (auto file = PageAnswerFile::holding(text)) {
            id = ++texts->lastId;
            longText = g_unix_fd_list_new_from_array(&*file, 1);
            std::string().swap(text);
          }
        }
        MainQueue::async([view, reply, jsContext, text = std::move(text), error = std::move(error), longText, id] {
          if (error) {
            webkit_script_message_reply_return_error_message(reply, error->c_str());
          } else {
            JSCValue* value = nullptr;
            if (longText) {
              webkit_web_view_send_message_to_page(
                  view,
                  webkit_user_message_new_with_fd_list("tambrelix-answer", g_variant_new("(t)", guint64(id)), longText),
                  nullptr, nullptr, nullptr);
              value = jsc_value_new_number(jsContext, double(id));
            } else {
              value = jsc_value_new_string(jsContext, text.c_str());
            }
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
          }
          if (longText) g_object_unref(longText);
          webkit_script_message_reply_unref(reply);
          g_object_unref(jsContext);
          g_object_unref(view);
        });
      });
    });
  }

  void deliver(const PageMessage& message, const PageReply& reply) {
    if (options.onMessage)
      options.onMessage(message, reply);
    else
      reply.error("not available");
  }

  // A long call's body, and that of a call whose handler takes it prepared, is parsed (and
  // prepared) on a queue of its own and the call delivered on the main thread in the order the
  // calls came: while one is on its way, every later call follows it there. A long body is also
  // let go there, after its call.
  struct Calls {
    SerialQueue queue{"page calls"};
    // Options::preparedNames and prepare; set before any call.
    std::vector<std::string> preparedNames;
    std::function<std::shared_ptr<const PreparedCall>(const PageMessage&)> prepare;
    Impl* impl = nullptr;   // none once the view is gone; read on the main thread
    size_t onTheirWay = 0;  // on the main thread
  };
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();

  void receive(PageMessage message, gchar* text, PageReply reply) {
    const bool longBody = text && std::strlen(text) > inlineBodyBytes;
    const bool prepared = calls->prepare && std::find(calls->preparedNames.begin(), calls->preparedNames.end(),
                                                      message.name) != calls->preparedNames.end();
    if (!longBody && !prepared && calls->onTheirWay == 0) {
      message.body = parsedBody(text);
      deliver(message, reply);
      return;
    }
    ++calls->onTheirWay;
    calls->queue.async([calls = calls, prepared, text, message = std::move(message),
                        reply = std::move(reply)]() mutable {
      message.body = parsedBody(text);
      // A body its handler's preparation refuses goes to the handler as it is, which answers why.
      try {
        if (prepared) message.prepared = calls->prepare(message);
      } catch (const std::exception&) {
        message.prepared = nullptr;
      }
      // The queue keeps no hold on itself: the last one is let go on the main thread.
      MainQueue::async([calls = std::move(calls), message = std::move(message), reply = std::move(reply)]() mutable {
        --calls->onTheirWay;
        if (calls->impl)
          calls->impl->deliver(message, reply);
        else
          reply.error("not available");
        calls->queue.async([message = std::move(message)] {});
      });
    });
  }

  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* entry = static_cast<NameEntry*>(data);
    Impl* impl = entry->impl;
    PageMessage message;
    message.name = entry->name;
    // Only the main frame showing the page reaches these handlers; the address is checked again
    // by the receiver.
    message.isMainFrame = true;
    if (const char* uri = webkit_web_view_get_uri(impl->view)) message.frameURL = std::string(uri);
    impl->receive(std::move(message), bodyText(value), impl->scriptReply(reply, jsc_value_get_context(value)));
    return TRUE;
  }

  // Calls from frames that may not reach a handler, reported by the web-process extension.
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* userMessage, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (g_strcmp0(webkit_user_message_get_name(userMessage), "tambrelix-frame-call") != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(userMessage);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbs)"))) return FALSE;
    const char* name = nullptr;
    gboolean isMain = FALSE;
    const char* uri = nullptr;
    g_variant_get(parameters, "(&sb&s)", &name, &isMain, &uri);
    PageMessage message;
    message.name = name;
    message.isMainFrame = isMain;
    if (uri && *uri) message.frameURL = std::string(uri);
    g_object_ref(userMessage);
    PageReply reply([userMessage](const std::optional<nlohmann::json>&, const std::optional<std::string>& error) {
      onMainThread([userMessage, error] {
        // Such a call can only be refused; a receiver that answered otherwise is overruled.
        std::string text = error.value_or("FRAME_NOT_ALLOWED");
        webkit_user_message_send_reply(
            userMessage, webkit_user_message_new("tambrelix-frame-call", g_variant_new("(s)", text.c_str())));
        g_object_unref(userMessage);
      });
    });
    impl->receive(std::move(message), nullptr, reply);
    return TRUE;
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::optional<std::string> url;
    if (uri) url = std::string(uri);
    bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->options.allowNavigation &&
                   impl->options.allowNavigation(url);
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      Log::write(WebViewDuties::blockedNavigationLine(url));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) impl->loaded = false;
    if (event == WEBKIT_LOAD_COMMITTED) impl->committed = true;
    if (event == WEBKIT_LOAD_FINISHED) {
      impl->loaded = true;
      impl->processAlive = true;
      if (impl->onPageLoaded) impl->onPageLoaded();
    }
  }

  static gboolean onDraw(GtkWidget*, cairo_t*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->reportFirstPaint && impl->committed) {
      impl->reportFirstPaint = false;
      std::fputs("TAMBRELIX: first paint\n", stderr);
      std::fflush(stderr);
    }
    return FALSE;
  }

  static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->processAlive = false;
    impl->loaded = false;
    bool reload = WebViewDuties::reloadAfterCrash(impl->recentTerminations, double(g_get_monotonic_time()) / 1e6);
    Log::write("TAMBRELIX: web content process terminated (" + std::to_string(impl->recentTerminations.size()) +
               " in 60 s)");
    // A page that keeps crashing stays dead rather than loading again and again.
    if (!reload) return;
    Impl* raw = impl;
    // The page is loaded anew; until it has finished the view counts as not alive.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          self->loadPage();
          return G_SOURCE_REMOVE;
        },
        raw);
  }

  // Real drags: the route decides before the web view's own handlers run.
  static WebViewHost::DragInfo dragInfo(GtkWidget* widget, GdkDragContext* context, int x, int y) {
    WebViewHost::DragInfo info;
    info.x = x;
    info.y = y;
    info.fromThisView = gtk_drag_get_source_widget(context) == widget;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
      if (g_strcmp0(name, "text/uri-list") == 0) info.hasFiles = true;
      g_free(name);
    }
    return info;
  }

  DropRouting::Route routeOf(const WebViewHost::DragInfo& drag) const {
    return DropRouting::route(drag.fromThisView && owner->ownDragKind == OwnDragKind::exportCard, drag.fromThisView,
                              drag.hasFiles);
  }

  static gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->owner->dragOver(dragInfo(widget, context, x, y))) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // GTK reports a leave before every drop too: the exit is told on the next turn unless a drop
  // came in between.
  static void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->routeOf(dragInfo(widget, context, 0, 0)).kind != DropRouting::Route::Kind::native) return;
    if (impl->pendingDragExit) g_source_remove(impl->pendingDragExit);
    impl->pendingDragExit = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          self->pendingDragExit = 0;
          self->owner->dragExited();
          return G_SOURCE_REMOVE;
        },
        impl);
  }

  void cancelDragExit() {
    if (pendingDragExit) g_source_remove(pendingDragExit);
    pendingDragExit = 0;
  }

  static uint32_t modifierBits(guint state) {
    uint32_t bits = 0;
    if (state & GDK_SHIFT_MASK) bits |= WebViewDuties::shift;
    if (state & GDK_LOCK_MASK) bits |= WebViewDuties::capsLock;
    if (state & GDK_CONTROL_MASK) bits |= WebViewDuties::control;
    if (state & GDK_MOD1_MASK) bits |= WebViewDuties::alt;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) bits |= WebViewDuties::super;
    if (state & (GDK_HYPER_MASK | GDK_META_MASK | GDK_MOD2_MASK | GDK_MOD3_MASK | GDK_MOD5_MASK))
      bits |= WebViewDuties::other;
    return bits;
  }

  static uint32_t keyModifier(guint keyval) {
    switch (keyval) {
      case GDK_KEY_Shift_L:
      case GDK_KEY_Shift_R:
        return WebViewDuties::shift;
      case GDK_KEY_Control_L:
      case GDK_KEY_Control_R:
        return WebViewDuties::control;
      case GDK_KEY_Alt_L:
      case GDK_KEY_Alt_R:
      case GDK_KEY_Meta_L:
      case GDK_KEY_Meta_R:
        return WebViewDuties::alt;
      case GDK_KEY_Super_L:
      case GDK_KEY_Super_R:
        return WebViewDuties::super;
      case GDK_KEY_Caps_Lock:
        return WebViewDuties::capsLock;
      default:
        return 0;
    }
  }

  // The page's shortcut hints: whether Ctrl alone is held, told on each modifier change.
  static gboolean onKeyEvent(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    uint32_t key = keyModifier(event->keyval);
    bool pressed = event->type == GDK_KEY_PRESS;
    if (!key && !impl->commandHint) return FALSE;  // an ordinary key changes no modifier
    bool hint = WebViewDuties::commandAlone(WebViewDuties::modifiersAfter(modifierBits(event->state), key, pressed));
    if (!key) hint = false;  // Ctrl plus another key is a shortcut, not Ctrl alone
    impl->commandHint = hint;
    impl->owner->evaluateScript(std::string("window.cmdHintFlags && window.cmdHintFlags(") + (hint ? "true" : "false") +
                                ")");
    return FALSE;  // the key goes on unchanged
  }

  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto& d = *static_cast<Impl*>(data);
    if (d.options.closeRequest && !d.options.closeRequest()) return TRUE;
    if (d.options.onClosing) d.options.onClosing();
    return FALSE;  // the window closes as usual
  }

  static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto info = dragInfo(widget, context, x, y);
    if (impl->routeOf(info).kind != DropRouting::Route::Kind::native) return FALSE;
    impl->cancelDragExit();
    impl->nativeDropPending = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* selection,
                                 guint, guint time, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->nativeDropPending) return;
    impl->nativeDropPending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto info = dragInfo(widget, context, x, y);
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** uri = uris; *uri; ++uri)
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
          info.filePaths.push_back(path);
          g_free(path);
        }
      g_strfreev(uris);
    }
    bool done = impl->owner->drop(info);
    gtk_drag_finish(context, done, FALSE, time);
  }

  void emit(const std::string& name, const nlohmann::json& payload) {
    if (options.emitEvent) options.emitEvent(name, payload);
  }

  void loadPage() {
    gchar* uri = g_filename_to_uri(options.pageFile.c_str(), nullptr, nullptr);
    if (!uri) return;
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
  }
};

bool WebViewHost::initializeToolkit(std::string* error) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  if (error) *error = "cannot open a display";
  return false;
}

WebViewHost::WebViewHost(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  d.calls->impl = &d;
  d.calls->preparedNames = d.options.preparedNames;
  d.calls->prepare = d.options.prepare;
  d.owner = this;
  d.context = webkit_web_context_new_ephemeral();
  auto extensionFolder = d.options.webExtensionFolder;
  if (extensionFolder && !AppResources::holdsWebExtension(*extensionFolder)) extensionFolder.reset();
  if (!d.options.webExtensionFolder) extensionFolder = AppResources::webExtensionFolder();
  if (extensionFolder) {
    webkit_web_context_set_web_extensions_directory(d.context, extensionFolder->c_str());
  } else {
    // Every frame would reach the handlers, sub-frames too.
    Log::write("TAMBRELIX: web-process extension not found; no page message handler is installed");
    d.options.messageNames.clear();
  }
  // The extension needs the page's real path; without one nothing counts as the page.
  webkit_web_context_set_web_extensions_initialization_user_data(
      d.context, g_variant_new_string(realPathOf(d.options.pageFile).c_str()));

  d.manager = webkit_user_content_manager_new();
  for (const auto& name : d.options.messageNames) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(d.manager, name.c_str(), nullptr)) {
      Log::write("TAMBRELIX: page message '" + name + "' could not be registered");
      continue;
    }
    d.names.push_back(std::make_unique<Impl::NameEntry>(Impl::NameEntry{&d, name}));
    std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(d.manager, signal.c_str(), G_CALLBACK(Impl::onScriptMessage), d.names.back().get());
  }

  d.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager", d.manager, nullptr));
  g_object_ref_sink(d.view);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), &d);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(Impl::onLoadChanged), &d);
  d.reportFirstPaint = std::getenv("TAMBRELIX_REPORT_FIRST_PAINT") != nullptr;
  if (d.reportFirstPaint) g_signal_connect_after(d.view, "draw", G_CALLBACK(Impl::onDraw), &d);
  g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(Impl::onProcessTerminated), &d);
  g_signal_connect(d.view, "user-message-received", G_CALLBACK(Impl::onUserMessage), &d);
  g_signal_connect(d.view, "drag-motion", G_CALLBACK(Impl::onDragMotion), &d);
  g_signal_connect(d.view, "drag-drop", G_CALLBACK(Impl::onDragDrop), &d);
  g_signal_connect(d.view, "drag-data-received", G_CALLBACK(Impl::onDragDataReceived), &d);
  g_signal_connect(d.view, "drag-leave", G_CALLBACK(Impl::onDragLeave), &d);

  d.window = d.options.visible ? gtk_window_new(GTK_WINDOW_TOPLEVEL) : gtk_offscreen_window_new();
  g_object_ref(d.window);  // outlives a close by the user
  gtk_window_set_title(GTK_WINDOW(d.window), d.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), d.options.width, d.options.height);
  if (!d.options.visible) gtk_widget_set_size_request(GTK_WIDGET(d.view), d.options.width, d.options.height);
  if (d.options.minimumWidth > 0 || d.options.minimumHeight > 0) {
    GdkGeometry hints{};
    hints.min_width = std::max(d.options.minimumWidth, 1);
    hints.min_height = std::max(d.options.minimumHeight, 1);
    gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  g_signal_connect(d.window, "key-press-event", G_CALLBACK(Impl::onKeyEvent), &d);
  g_signal_connect(d.window, "key-release-event", G_CALLBACK(Impl::onKeyEvent), &d);
  if (d.options.onClosing || d.options.closeRequest)
    g_signal_connect(d.window, "delete-event", G_CALLBACK(Impl::onDeleteEvent), &d);
  if (d.options.quitWhenClosed) g_signal_connect(d.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (d.options.visible && d.options.styledTitle) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    d.titleLabel = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(d.titleLabel), PANGO_ELLIPSIZE_END);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), d.titleLabel);
    gtk_window_set_titlebar(GTK_WINDOW(d.window), bar);
  }
  if (d.options.showAtOnce)
    gtk_widget_show_all(d.window);
  else
    // Its screen is known before it shows, for a frame kept from the last run.
    gtk_widget_realize(d.window);
}

WebViewHost::~WebViewHost() {
  Impl& d = *impl_;
  d.calls->impl = nullptr;
  g_idle_remove_by_data(&d);
  g_signal_handlers_disconnect_by_data(d.view, &d);
  for (const auto& entry : d.names) g_signal_handlers_disconnect_by_data(d.manager, entry.get());
  g_signal_handlers_disconnect_by_func(d.window, reinterpret_cast<gpointer>(gtk_main_quit), nullptr);
  g_signal_handlers_disconnect_by_data(d.window, &d);
  gtk_widget_destroy(d.window);
  g_object_unref(d.window);
  g_object_unref(d.view);
  g_object_unref(d.manager);
  g_object_unref(d.context);
}

void WebViewHost::loadPage() { impl_->loadPage(); }

void WebViewHost::setOnPageLoaded(std::function<void()> callback) { impl_->onPageLoaded = std::move(callback); }

void WebViewHost::loadURL(const std::string& url) { webkit_web_view_load_uri(impl_->view, url.c_str()); }

void WebViewHost::reload() { webkit_web_view_reload(impl_->view); }

void WebViewHost::evaluateScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebViewHost::evaluate(const std::string& script, std::function<void(std::optional<nlohmann::json>)> done) {
  auto* callback = new std::function<void(std::optional<nlohmann::json>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* finish = static_cast<std::function<void(std::optional<nlohmann::json>)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<nlohmann::json> out;
        if (value) {
          out = toJson(value);
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*finish)(out);
        delete finish;
      },
      callback);
}

bool WebViewHost::isLoading() const { return webkit_web_view_is_loading(impl_->view); }

std::optional<std::string> WebViewHost::currentURL() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

bool WebViewHost::isUIAlive() const { return impl_->loaded && impl_->processAlive; }

void WebViewHost::terminateContentProcess() { webkit_web_view_terminate_web_process(impl_->view); }

std::optional<WebViewHost::WindowState> WebViewHost::windowState() const {
  if (!impl_->options.visible) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(impl_->window);
  WindowState state;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  state.frame = {double(x), double(y), double(width), double(height)};
  state.minimumWidth = impl_->options.minimumWidth;
  state.minimumHeight = impl_->options.minimumHeight;
  GdkWindow* gdkWindow = gtk_widget_get_window(impl_->window);
  if (gdkWindow) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      state.screenVisibleFrame = Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
    }
  }
  return state;
}

void WebViewHost::setWindowFrame(const Rect& frame) {
  if (!impl_->options.visible) return;
  GtkWindow* window = GTK_WINDOW(impl_->window);
  gtk_window_move(window, int(frame.x), int(frame.y));
  gtk_window_resize(window, std::max(1, int(frame.width)), std::max(1, int(frame.height)));
}

bool WebViewHost::confirm(const std::string& message, const std::string& informative,
                          const std::vector<std::string>& buttons) {
  return ask(message, informative, buttons) == 0;
}

int WebViewHost::ask(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons, const AroundQuestion& around) {
  return DesktopApplication::ask(message, informative, buttons, around, impl_->window);
}

void WebViewHost::setTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str()); }

void WebViewHost::setTitle(const std::string& title, const std::vector<TitleRun>& runs) {
  Impl& d = *impl_;
  if (!d.titleLabel) return setTitle(title);
  // Secondary text is the label colour at reduced strength; the product word is spaced 0.6 pt.
  std::string markup = "<span weight='semibold' size='13pt'>";
  for (const auto& run : runs) {
    gchar* text = g_markup_escape_text(run.text.c_str(), -1);
    const char* style = run.tone == TitleTone::secondary ? "<span alpha='60%'>"
                        : run.tone == TitleTone::label   ? "<span letter_spacing='614'>"
                                                         : "<span letter_spacing='614' foreground='#A8B5E8'>";
    markup += std::string(style) + text + "</span>";
    g_free(text);
  }
  markup += "</span>";
  gtk_label_set_markup(GTK_LABEL(d.titleLabel), markup.c_str());
  setTitle(title);  // the window's own title, which the desktop lists
}

std::string WebViewHost::titleLabelText() const {
  return impl_->titleLabel ? gtk_label_get_text(GTK_LABEL(impl_->titleLabel)) : "";
}

std::string WebViewHost::title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(impl_->window));
  return title ? title : "";
}

void WebViewHost::reveal() {
  if (impl_->options.visible) gtk_window_present(GTK_WINDOW(impl_->window));
}

void WebViewHost::show() { gtk_widget_show_all(impl_->window); }

void* WebViewHost::nativeWidget() const { return impl_->view; }

bool WebViewHost::isWindowShown() const { return impl_->options.visible && gtk_widget_get_mapped(impl_->window); }

void WebViewHost::present(const std::string& activationToken) {
  if (!impl_->options.visible) return;
  GtkWindow* window = GTK_WINDOW(impl_->window);
  // The token lets the desktop's focus-stealing prevention accept the raise (X11 startup
  // notification and xdg-activation alike).
  if (!activationToken.empty()) gtk_window_set_startup_id(window, activationToken.c_str());
  gtk_window_deiconify(window);
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

bool WebViewHost::isWindowActive() const {
  return impl_->options.visible && gtk_window_is_active(GTK_WINDOW(impl_->window));
}

void WebViewHost::setUrgent(bool urgent) {
  if (impl_->options.visible) gtk_window_set_urgency_hint(GTK_WINDOW(impl_->window), urgent);
}

void WebViewHost::requestClose() { gtk_window_close(GTK_WINDOW(impl_->window)); }

bool WebViewHost::dragOver(const DragInfo& drag) {
  auto route = impl_->routeOf(drag);
  if (route.kind != DropRouting::Route::Kind::native) return false;
  impl_->emit("finderDragOver", {{"x", drag.x}, {"y", drag.y}, {"source", route.source}});
  return true;
}

void WebViewHost::dragExited() { impl_->emit("finderDragExited", nlohmann::json::object()); }

bool WebViewHost::drop(const DragInfo& drag) {
  auto route = impl_->routeOf(drag);
  if (route.kind != DropRouting::Route::Kind::native) return false;
  std::vector<std::string> paths = route.source == "card" ? ownDragPaths : drag.filePaths;
  if (route.source != "card" && onExternalFilesDropped) onExternalFilesDropped(paths);
  impl_->emit("finderDrop", {{"x", drag.x}, {"y", drag.y}, {"paths", paths}, {"source", route.source}});
  return true;
}
