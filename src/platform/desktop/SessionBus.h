#pragma once
// The session bus, asked without waiting on the main thread: a bus that is slow or never answers
// (a stuck desktop service, a dead bus daemon) costs an answer that comes late or not at all, never
// a frozen window. Only a bus that already runs is asked: asking GLib for one would start it
// through dbus-launch. Main thread; every answer comes on the main loop.
#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GVariantType GVariantType;

namespace SessionBus {

// Whether a session bus runs for this user (an address in the environment, or the runtime
// folder's socket).
bool runs();

// `then` gets the connection, only for the duration of the call, or null when no bus runs or none
// answered within limitMs. Without a bus it runs at once; otherwise on the main loop, once.
void connect(int limitMs, std::function<void(GDBusConnection* bus)> then);

// Calls a method (parameters: a floating or owned value; replyType may be null) and gives `then`
// the reply, only for the duration of the call, or null when there is no bus, the call failed or
// nothing answered within limitMs for the connection and again for the call.
void call(const char* name, const char* path, const char* interface, const char* method, GVariant* parameters,
          const GVariantType* replyType, bool autoStart, int limitMs, std::function<void(GVariant* reply)> then);

}  // namespace SessionBus
