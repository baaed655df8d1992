#include "realtime_kit.h"

#include <dbus/dbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace winmm::alsa {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr int kTimeoutMs = 1000;

// A private connection to the system bus, closed at the end of the request:
// the reader asks once, and nothing else in the program speaks D-Bus.
class SystemBus {
public:
    SystemBus()
    {
        // libdbus would otherwise set the whole program to ignore SIGPIPE.
        dbus_connection_set_change_sigpipe(FALSE);
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        dbus_error_free(&error);
        if (bus_ != nullptr) dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;
    ~SystemBus()
    {
        if (bus_ == nullptr) return;
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
    }
    DBusConnection* get() const { return bus_; }

    // Sends `request` (taken over) and returns the reply, or null with the
    // error's name in `failure`.
    DBusMessage* Call(DBusMessage* request, const char*& failure, char (&name)[128]) const
    {
        failure = nullptr;
        if (request == nullptr) return nullptr;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, request, kTimeoutMs, &error);
        dbus_message_unref(request);
        if (dbus_error_is_set(&error)) {
            std::strncpy(name, error.name, sizeof name - 1);
            name[sizeof name - 1] = '\0';
            failure = name;
        }
        dbus_error_free(&error);
        return reply;
    }

private:
    DBusConnection* bus_ = nullptr;
};

// One property of RealtimeKit, an integer of type `type`.
bool ReadProperty(const SystemBus& bus, const char* property, int type, void* value)
{
    DBusMessage* request =
        dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
    const char* interface = kService;
    if (request == nullptr || !dbus_message_append_args(request, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                                        &property, DBUS_TYPE_INVALID)) {
        if (request != nullptr) dbus_message_unref(request);
        return false;
    }
    const char* failure = nullptr;
    char name[128] = {};
    DBusMessage* reply = bus.Call(request, failure, name);
    if (reply == nullptr) return false;
    DBusMessageIter iter, variant;
    bool read = false;
    if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == type) {
            dbus_message_iter_get_basic(&variant, value);
            read = true;
        }
    }
    dbus_message_unref(reply);
    return read;
}

bool MakeThreadRealtime(const SystemBus& bus, int priority)
{
    dbus_uint64_t process = static_cast<dbus_uint64_t>(getpid());
    dbus_uint64_t thread = static_cast<dbus_uint64_t>(gettid());
    dbus_uint32_t level = static_cast<dbus_uint32_t>(priority);
    // With the process id, so that it finds the thread from inside a
    // container too; older releases know only the thread id.
    DBusMessage* request = dbus_message_new_method_call(kService, kObject, kService, "MakeThreadRealtimeWithPID");
    if (request != nullptr && !dbus_message_append_args(request, DBUS_TYPE_UINT64, &process, DBUS_TYPE_UINT64,
                                                        &thread, DBUS_TYPE_UINT32, &level, DBUS_TYPE_INVALID)) {
        dbus_message_unref(request);
        request = nullptr;
    }
    const char* failure = nullptr;
    char name[128] = {};
    DBusMessage* reply = bus.Call(request, failure, name);
    if (reply == nullptr && failure != nullptr && std::strcmp(failure, DBUS_ERROR_UNKNOWN_METHOD) == 0) {
        request = dbus_message_new_method_call(kService, kObject, kService, "MakeThreadRealtime");
        if (request != nullptr &&
            !dbus_message_append_args(request, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &level, DBUS_TYPE_INVALID)) {
            dbus_message_unref(request);
            request = nullptr;
        }
        reply = bus.Call(request, failure, name);
    }
    if (reply == nullptr) return false;
    dbus_message_unref(reply);
    return true;
}

}  // namespace

bool AskRealtimeKit(int priority) noexcept
{
    const SystemBus bus;
    if (bus.get() == nullptr) return false;
    dbus_int32_t most = 0;
    dbus_int64_t rttimeMax = 0;
    if (!ReadProperty(bus, "MaxRealtimePriority", DBUS_TYPE_INT32, &most) || most < 1 ||
        !ReadProperty(bus, "RTTimeUSecMax", DBUS_TYPE_INT64, &rttimeMax) || rttimeMax < 1)
        return false;
    // RealtimeKit grants only to a process that a thread running away in
    // real time cannot take over for longer than its maximum.
    rlimit saved{};
    if (getrlimit(RLIMIT_RTTIME, &saved) != 0) return false;
    const auto ceiling = static_cast<rlim_t>(rttimeMax);
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max > ceiling) {
        const rlimit lowered{ceiling, ceiling};
        if (setrlimit(RLIMIT_RTTIME, &lowered) != 0) return false;
    }
    if (MakeThreadRealtime(bus, priority < most ? priority : most)) return true;
    // Back up only where the process may raise a hard limit; else the lower
    // one stays, which binds real-time threads alone, and no thread of ours
    // runs in real time then.
    setrlimit(RLIMIT_RTTIME, &saved);
    return false;
}

}  // namespace winmm::alsa
