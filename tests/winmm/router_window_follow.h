// The router window's part in devices that come and go, over fake lists and
// the real MIDI services: the MIDI services' reports are counted, and the
// test thread, playing the window thread, handles each as WM_DEVICECHANGE
// would. Shared by the tests on every MIDI service.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <afxwin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_change_seam.h"
#include "device_lists.h"
#include "device_numbers.h"
#include "device_watch.h"
#include "fake_platform.h"
#include "midi_link.h"

namespace testdevices {

// The reports so far; one counter for the process, as the seam has one slot.
inline std::atomic<int>& Reports()
{
    static std::atomic<int> reports{0};
    return reports;
}

inline void CountReport() noexcept
{
    Reports().fetch_add(1);
}

// Whether a list offers the device of this name (output 0 wraps it).
inline bool Offered(const std::vector<std::string>& entries, const std::string& name)
{
    return std::find(entries.begin(), entries.end(), name) != entries.end() ||
           std::find(entries.begin(), entries.end(), "Midi Mapper (" + name + ")") != entries.end();
}

// The process's open files, to show that rounds of unplug and replug leave
// none behind.
inline int OpenFiles()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Under AddressSanitizer freed memory stays in quarantine, and under
// ThreadSanitizer each new thread and heap range leaves state behind (the
// ALSA rounds: 400 KiB to 1 MiB a round there, 4 KiB in 98 rounds
// without): resident memory grows by design, and the build without a
// sanitizer bounds it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryGrowsByDesign = true;
#else
inline constexpr bool kResidentMemoryGrowsByDesign = false;
#endif

// The process's resident memory in KiB, to show that the rounds leave no
// memory behind either.
inline long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class RouterWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.Reset();
        g_hMidiOut = nullptr;
        g_hMidiIn = nullptr;
        window.m_hWnd = fake.NewWindow();
        outputList.m_hWnd = fake.NewComboBox();
        inputList.m_hWnd = fake.NewComboBox();
        device_change::SetListener(&CountReport);
    }

    void TearDown() override
    {
        watch.Disconnect();
        device_change::SetListener(nullptr);
        for (const fake::Notice& notice : fake.Notices())
            ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
    }

    // Handles each report as the window thread would, until `done` holds,
    // and the window's timer for one more look when it runs out.
    bool FollowUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const int reports = Reports().load();
            const auto now = std::chrono::steady_clock::now();
            if (reports != handled_) {
                handled_ = reports;
                lookAgainAt_ = now + std::chrono::milliseconds(CDeviceWatch::kLookAgainMs);
                watch.DevicesChanged();
            } else if (now >= lookAgainAt_ && fake.Timers().count({window.m_hWnd, CDeviceWatch::kLookAgainTimer})) {
                watch.LookAgain();
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Chooses the devices by the names the lists show, then presses Connect.
    void Connect(const std::string& output, const std::string& input)
    {
        ASSERT_GE(WaitForOutput(output), 0);
        ASSERT_GE(WaitForInput(input), 0);
        handled_ = Reports().load();
        FillDeviceLists(window, outputList, inputList);
        const auto at = [](const std::vector<std::string>& entries, const std::string& name) {
            for (std::size_t n = 0; n < entries.size(); ++n)
                if (Offered({entries[n]}, name)) return static_cast<int>(n);
            return -1;
        };
        const int outputPosition = at(fake.Entries(outputList.m_hWnd), output);
        const int inputPosition = at(fake.Entries(inputList.m_hWnd), input);
        ASSERT_GE(outputPosition, 0);
        ASSERT_GE(inputPosition, 0);
        outputList.SetCurSel(outputPosition);
        inputList.SetCurSel(inputPosition);
        watch.Connect();
        ASSERT_NE(g_hMidiOut.load(), nullptr);
        ASSERT_NE(g_hMidiIn.load(), nullptr);
    }

    fake::Platform& fake = fake::Platform::Get();
    CWnd window;
    CComboBox outputList;
    CComboBox inputList;
    CDeviceWatch watch{window, outputList, inputList};
    int handled_ = 0;
    std::chrono::steady_clock::time_point lookAgainAt_{};
};

}  // namespace testdevices
