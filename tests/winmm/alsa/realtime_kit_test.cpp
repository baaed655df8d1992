// The reader's way to real time on a desktop: RealtimeKit over D-Bus, here a
// stand-in on a bus of the test's own (the system bus address points there),
// asked by a thread that the real-time limit and the capability both
// refuse. And the pacing that keeps a reader under RLIMIT_RTTIME alive.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"
#include "realtime.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr dbus_int64_t kRttimeMax = 200'000;

// What the stand-in does when asked.
enum class Answer {
    Grant,
    GrantOnlyByThreadId,  // an older release: no MakeThreadRealtimeWithPID
    Refuse,
};

// RealtimeKit as far as the reader uses it, on its own thread: the two
// properties, and both methods, which check the asker's RLIMIT_RTTIME as
// RealtimeKit does and note which thread was to be raised, how high. (It
// sets no scheduling: what the kernel does then is not the reader's part.)
class StandInRealtimeKit {
public:
    StandInRealtimeKit(const std::string& address, Answer answer, dbus_int32_t most)
        : answer_(answer), most_(most)
    {
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_connection_open_private(address.c_str(), &error);
        if (bus_ != nullptr && dbus_bus_register(bus_, &error) &&
            dbus_bus_request_name(bus_, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            ready_ = dbus_connection_add_filter(bus_, &StandInRealtimeKit::Handle, this, nullptr);
        dbus_error_free(&error);
        if (ready_) serving_ = std::thread([this] {
            while (!stop_.load() && dbus_connection_read_write_dispatch(bus_, 50)) {
            }
        });
    }
    ~StandInRealtimeKit()
    {
        stop_.store(true);
        if (serving_.joinable()) serving_.join();
        if (bus_ == nullptr) return;
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
    }
    bool Ready() const { return ready_; }
    // The last request: its method, the process and thread it named (the
    // process as RealtimeKit finds it for the older method) and the priority.
    struct Request {
        std::string method;
        pid_t process = 0;
        pid_t thread = 0;
        int priority = 0;
    };
    Request Asked() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    static DBusHandlerResult Handle(DBusConnection* bus, DBusMessage* message, void* self)
    {
        return static_cast<StandInRealtimeKit*>(self)->Reply(bus, message) ? DBUS_HANDLER_RESULT_HANDLED
                                                                             : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    bool Reply(DBusConnection* bus, DBusMessage* message)
    {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
            reply = Property(message);
        } else if (dbus_message_is_method_call(message, kService, "MakeThreadRealtimeWithPID")) {
            Note({"MakeThreadRealtimeWithPID"});
            dbus_uint64_t process = 0, thread = 0;
            dbus_uint32_t priority = 0;
            if (answer_ == Answer::GrantOnlyByThreadId)
                reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
            else if (dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &process, DBUS_TYPE_UINT64, &thread,
                                           DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID))
                reply = MakeRealtime(message, static_cast<pid_t>(process), static_cast<pid_t>(thread), priority);
        } else if (dbus_message_is_method_call(message, kService, "MakeThreadRealtime")) {
            Note({"MakeThreadRealtime"});
            dbus_uint64_t thread = 0;
            dbus_uint32_t priority = 0;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                                      DBUS_TYPE_INVALID))
                reply = MakeRealtime(message, getpid(), static_cast<pid_t>(thread), priority);
        } else {
            return false;
        }
        if (reply == nullptr) reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "bad arguments");
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
        return true;
    }

    DBusMessage* Property(DBusMessage* message) const
    {
        const char* interface = nullptr;
        const char* name = nullptr;
        if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                   DBUS_TYPE_INVALID))
            return nullptr;
        DBusMessage* reply = dbus_message_new_method_return(message);
        DBusMessageIter iter, variant;
        dbus_message_iter_init_append(reply, &iter);
        if (std::string(name) == "MaxRealtimePriority") {
            dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "i", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &most_);
        } else if (std::string(name) == "RTTimeUSecMax") {
            dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "x", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &kRttimeMax);
        } else {
            dbus_message_unref(reply);
            return dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_PROPERTY, name);
        }
        dbus_message_iter_close_container(&iter, &variant);
        return reply;
    }

    DBusMessage* MakeRealtime(DBusMessage* message, pid_t process, pid_t thread, dbus_uint32_t priority)
    {
        Note({Asked().method, process, thread, static_cast<int>(priority)});
        rlimit rttime{};
        if (prlimit(process, RLIMIT_RTTIME, nullptr, &rttime) != 0 || rttime.rlim_max == RLIM_INFINITY ||
            rttime.rlim_max > static_cast<rlim_t>(kRttimeMax))
            return dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED, "RLIMIT_RTTIME not set");
        if (answer_ == Answer::Refuse || static_cast<dbus_int32_t>(priority) > most_)
            return dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED, "refused");
        return dbus_message_new_method_return(message);
    }

    void Note(const Request& request)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_ = request;
    }

    const Answer answer_;
    const dbus_int32_t most_;
    DBusConnection* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Request asked_;
    std::thread serving_;
};

// A bus of the test's own, named as the system bus for this process.
class RealtimeKitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dbus_threads_init_default(); }

    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"}))
            << "dbus-daemon did not start";
        ASSERT_TRUE(testwait::WaitUntil([&] { return bus_.Output().find('\n') != std::string::npos; }))
            << "the bus gave no address: " << bus_.Errors();
        address_ = bus_.Output().substr(0, bus_.Output().find('\n'));
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &savedRttime_), 0);
        ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &savedRtprio_), 0);
    }
    // RLIMIT_RTTIME, once lowered, goes back up only with CAP_SYS_RESOURCE,
    // which the test may lack: each test runs in a process of its own.
    void TearDown() override
    {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        setrlimit(RLIMIT_RTTIME, &savedRttime_);
        setrlimit(RLIMIT_RTPRIO, &savedRtprio_);
        bus_.Stop();
    }

    // What a thread that neither the limit nor the capability lets rise
    // gets, and its thread id.
    struct Outcome {
        bool dropped = false, granted = false;
        pid_t thread = 0;
    };
    static Outcome AskFromAThreadWithoutRights()
    {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        Outcome outcome;
        std::thread thread([&] {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            outcome.dropped = syscall(SYS_capget, &header, data) == 0;
            data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
            outcome.dropped = outcome.dropped && syscall(SYS_capset, &header, data) == 0;
            outcome.thread = gettid();
            outcome.granted = winmm::alsa::RaiseToRealtime(winmm::alsa::kReaderPriority);
        });
        thread.join();
        return outcome;
    }

    testjack::ChildProcess bus_;
    std::string address_;
    rlimit savedRttime_{}, savedRtprio_{};
};

TEST_F(RealtimeKitTest, TheReaderAsksForItselfAndTakesTheAnswer)
{
    const struct {
        const char* what;
        Answer answer;
        dbus_int32_t most;
        bool granted;
        const char* method;  // the last asked
        int priority;
    } cases[] = {
        {"refused", Answer::Refuse, 20, false, "MakeThreadRealtimeWithPID", winmm::alsa::kReaderPriority},
        {"granted", Answer::Grant, 20, true, "MakeThreadRealtimeWithPID", winmm::alsa::kReaderPriority},
        {"granted by an older release", Answer::GrantOnlyByThreadId, 20, true, "MakeThreadRealtime",
         winmm::alsa::kReaderPriority},
        {"granted up to a lower maximum", Answer::Grant, 3, true, "MakeThreadRealtimeWithPID", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRealtimeKit kit(address_, c.answer, c.most);
        ASSERT_TRUE(kit.Ready()) << "the stand-in could not take its name";
        const Outcome outcome = AskFromAThreadWithoutRights();
        ASSERT_TRUE(outcome.dropped) << "the capability could not be dropped: the test proves nothing";
        EXPECT_EQ(outcome.granted, c.granted);
        const StandInRealtimeKit::Request asked = kit.Asked();
        EXPECT_EQ(asked.method, c.method);
        EXPECT_EQ(asked.process, getpid());
        EXPECT_EQ(asked.thread, outcome.thread) << "another thread than the one asking";
        EXPECT_EQ(asked.priority, c.priority);
        rlimit rttime{};
        ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &rttime), 0);
        if (c.granted) {
            EXPECT_LE(rttime.rlim_max, static_cast<rlim_t>(kRttimeMax)) << "RealtimeKit's condition unmet";
        }
    }
}

TEST_F(RealtimeKitTest, NoRealtimeKitOrNoBusLeavesTheThreadAsItWasAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = AskFromAThreadWithoutRights();  // the bus runs; nobody owns the name
    ASSERT_TRUE(outcome.dropped);
    EXPECT_FALSE(outcome.granted);

    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/router-test-bus", 1);
    outcome = AskFromAThreadWithoutRights();
    EXPECT_FALSE(outcome.granted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the reader would wait long at its start";
}

// A child that runs in real time under a 20 ms RLIMIT_RTTIME, busy in 1 ms
// batches for half a second, as a flooded reader: paced it lives, unpaced
// the kernel kills it (which shows the limit bites here).
TEST(RealtimePacer, AReaderBusyInRealTimeUnderTheLimitIsNotKilled)
{
    const struct {
        const char* what;
        bool paced;
        bool survives;
    } cases[] = {{"paced", true, true}, {"not paced", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{20'000, 20'000};
            const sched_param param{1};
            if (setrlimit(RLIMIT_RTTIME, &limit) != 0 || sched_setscheduler(0, SCHED_FIFO, &param) != 0) _exit(2);
            winmm::alsa::RealtimePacer pacer;
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < 500ms) {
                const auto batch = std::chrono::steady_clock::now();
                while (std::chrono::steady_clock::now() - batch < 1ms) {
                }
                if (c.paced) pacer.Pace();
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
            << "the child could not run in real time here (SCHED_FIFO or the limit refused): nothing was shown";
        if (c.survives) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        }
    }
}

}  // namespace
