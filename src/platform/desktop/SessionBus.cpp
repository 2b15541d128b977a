/*
 * Connects to the session bus and calls methods on it asynchronously. call() goes through
 * connect(), which races GLib's connection against a timer over one shared Connecting record: the
 * first to finish answers, and the later one finds nothing left to do. The reply to a call comes
 * back through onReply, which hands it on and then releases it.
 */
#include "platform/desktop/SessionBus.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace SessionBus {

namespace {

// One wait for the connection, ended by the connection or by the limit, whichever comes first.
// GLib connects on a thread of its own; a bus that never answers keeps that thread and this
// record, never the main thread.
struct Connecting {
  std::function<void(GDBusConnection*)> then;
  // Source id of the pending timer; 0 once it has fired or been removed.
  guint limit = 0;

  void answer(GDBusConnection* bus) {
    if (!then) return;
    auto give = std::move(then);
    // A moved-from function has no defined content, so the explicit null is what turns a second
    // answer into a no-op.
    then = nullptr;
    if (limit) g_source_remove(std::exchange(limit, 0));
    give(bus);
  }
};
using Held = std::shared_ptr<Connecting>;

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Held> held(static_cast<Held*>(data));
  // The finish call returns a reference of its own. After the limit has passed, answer() ignores
  // the connection and the reference is simply dropped below.
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  (*held)->answer(bus);
  if (bus) g_object_unref(bus);
}

gboolean onLimit(gpointer data) {
  Held& held = *static_cast<Held*>(data);
  // Cleared first so that answer() does not remove the source being dispatched; the return value
  // ends it instead.
  held->limit = 0;
  held->answer(nullptr);
  return G_SOURCE_REMOVE;
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(GVariant*)>> then(static_cast<std::function<void(GVariant*)>*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  (*then)(reply);
  if (reply) g_variant_unref(reply);
}

}  // namespace

bool runs() {
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  return g_getenv("DBUS_SESSION_BUS_ADDRESS") || g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

void connect(int limitMs, std::function<void(GDBusConnection* bus)> then) {
  if (!runs()) return then(nullptr);
  auto connecting = std::make_shared<Connecting>();
  connecting->then = std::move(then);
  // Timer and connection each own a separate Held, so the record lives until both are done. The
  // destroy notify frees the timer's, whether it fires or is removed.
  connecting->limit = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(limitMs), onLimit, new Held(connecting),
                                         [](gpointer data) { delete static_cast<Held*>(data); });
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onConnected, new Held(connecting));
}

void call(const char* name, const char* path, const char* interface, const char* method, GVariant* parameters,
          const GVariantType* replyType, bool autoStart, int limitMs, std::function<void(GVariant* reply)> then) {
  // The connection's answer runs exactly once, so what is held here is let go exactly once.
  GVariant* owned = parameters ? g_variant_ref_sink(parameters) : nullptr;
  // The type is copied, like the names below, because the connection may arrive after the caller's
  // own have gone.
  GVariantType* type = replyType ? g_variant_type_copy(replyType) : nullptr;
  connect(limitMs, [owned, type, limitMs, autoStart, name = std::string(name), path = std::string(path),
                    interface = std::string(interface), method = std::string(method),
                    then = std::move(then)](GDBusConnection* bus) mutable {
    if (bus)
      g_dbus_connection_call(bus, name.c_str(), path.c_str(), interface.c_str(), method.c_str(), owned, type,
                             autoStart ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, limitMs, nullptr,
                             onReply, new std::function<void(GVariant*)>(std::move(then)));
    else
      then(nullptr);
    if (owned) g_variant_unref(owned);
    if (type) g_variant_type_free(type);
  });
}

}  // namespace SessionBus
