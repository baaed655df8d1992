// Shared set-up for the tests of the MIDI link: a fresh fake with two
// outputs and two inputs, the link's variables back at zero, and the two
// lists of the router window as fake combo boxes.
#pragma once

#include <afxwin.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "midi_link.h"

// Names parameterised cases after the result code they script.
struct ByResultCode {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        if constexpr (requires { info.param.result; })
            return "code" + std::to_string(info.param.result);
        else
            return "code" + std::to_string(info.param);
    }
};

// A fresh fake, and the link's variables back at zero as at start.
inline void ResetLink()
{
    fake::Platform::Get().Reset();
    g_hMidiOut = nullptr;
    g_hMidiIn = nullptr;
    g_inHeader = {};
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLink();
        fake.SetDevices({"Out A", "Out B"}, {"In A", "In B"});
        outputList.m_hWnd = fake.NewComboBox();
        inputList.m_hWnd = fake.NewComboBox();
        for (const char* name : {"Midi Mapper (Out A)", "Out B"}) outputList.InsertString(-1, name);
        for (const char* name : {"In A", "In B"}) inputList.InsertString(-1, name);
        Choose(0, 0);
        fake.ClearCalls();
    }

    void Choose(int outputPosition, int inputPosition)
    {
        outputList.SetCurSel(outputPosition);
        inputList.SetCurSel(inputPosition);
    }

    void Connect() { RunConnectSequence(outputList, inputList); }

    std::vector<std::string> NoticeTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& notice : fake.Notices()) titles.push_back(notice.title);
        return titles;
    }

    fake::Platform& fake = fake::Platform::Get();
    CComboBox outputList;
    CComboBox inputList;
};
