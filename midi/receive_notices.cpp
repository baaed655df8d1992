#include "receive_notices.h"

#include <windows.h>

#include <mutex>
#include <thread>
#include <type_traits>

#include "notice_queue.h"

namespace {

// Trivially destructible, so the detached notice thread can never outlive it.
// (Not constinit: GCC 12's std::counting_semaphore constructor is not constexpr.)
NoticeQueue<ReceiveError, kReceiveNoticeCapacity> g_receiveNotices;
static_assert(std::is_trivially_destructible_v<decltype(g_receiveNotices)>);

const char* NoticeText(ReceiveError error)
{
    switch (error) {
    case ReceiveError::ShortMessage:
        return "There was an error recieving a short MIDI message/note.";
    case ReceiveError::LongMessage:
        return "There was an error recieving a long MIDI message/sysex.";
    case ReceiveError::MoreData:
        return "There was more data than what could be processed by callback.";
    }
    return "";
}

[[noreturn]] void ShowReceiveNotices()
{
    for (;;) {
        const ReceiveError error = g_receiveNotices.Take();
        ::MessageBox(nullptr, NoticeText(error), "Error receiving MIDI.", MB_ICONWARNING | MB_OK);
    }
}

}  // namespace

void PostReceiveNotice(ReceiveError error) noexcept
{
    g_receiveNotices.Post(error);
}

void StartReceiveNoticeThread()
{
    static std::once_flag started;
    // Detached: it lives as long as the process, like the notices it shows.
    std::call_once(started, [] { std::thread(ShowReceiveNotices).detach(); });
}

std::uint32_t ReceiveNoticesDropped() noexcept
{
    return g_receiveNotices.Dropped();
}
