// What a screen reader learns of the router window and the About box: the
// role and the name of every control, read through Qt's accessibility
// interface as an assistive technology reads them.
#include <QAccessible>
#include <QApplication>

#include <gtest/gtest.h>

#include "ui_harness.h"

namespace {

using RouterAccessibilityTest = RouterTest;

// What a screen reader says of one element: its role, its name, and the
// text of the label it is "labelled by" (on Linux a list's name is its value
// and its label comes from this relation).
struct Readout {
    QAccessible::Role role;
    QString name;
    QString labelledBy;
    bool operator==(const Readout&) const = default;
};

void PrintTo(const Readout& readout, std::ostream* out)
{
    *out << "{role 0x" << std::hex << readout.role << std::dec << ", \"" << readout.name.toStdString()
         << "\", labelled by \"" << readout.labelledBy.toStdString() << "\"}";
}

Readout ReadOf(QAccessibleInterface* node)
{
    QStringList labels;
    for (const auto& [label, relation] : node->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    return {node->role(), node->text(QAccessible::Name), labels.join(u'|')};
}

// The window itself, then its controls in the order a screen reader walks them.
std::vector<Readout> ReadWindow(QWidget* window)
{
    std::vector<Readout> read;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (!root) return read;
    read.push_back(ReadOf(root));
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* child = root->child(i)) read.push_back(ReadOf(child));
    return read;
}

const std::vector<Readout> kRouterWindow = {
    {QAccessible::Dialog, "mr.test   Midi Router 1.0", ""},
    {QAccessible::Button, "Connect", ""},
    {QAccessible::Button, "Disconnect", ""},
    {QAccessible::StaticText, "Midi Input:", ""},
    {QAccessible::StaticText, "Midi Output:", ""},
    {QAccessible::ComboBox, "In A", "Midi Input:"},
    {QAccessible::ComboBox, "Midi Mapper (Out A)", "Midi Output:"},
    {QAccessible::StaticText,
     "To use, simply select the MIDI input and output you want to connect from the drop down lists and press the "
     "\"Connect\" button.",
     ""},
    {QAccessible::StaticText, "For great midi files and software visit:     http://mr.test", ""},
};

const std::vector<Readout> kAboutBox = {
    {QAccessible::Dialog, "About Tovik Midi Router", ""},
    {QAccessible::Graphic, "", ""},
    {QAccessible::StaticText, "Tovik Midi Router Version 1.0", ""},
    {QAccessible::StaticText, "Written by the Midi Router developers", ""},
    {QAccessible::Button, "OK", ""},
};

TEST_F(RouterAccessibilityTest, EveryControlOfTheRouterWindowHasItsRoleAndName)
{
    RunRouter(notices, [](HWND router) { EXPECT_EQ(ReadWindow(WidgetOf(router)), kRouterWindow); });
}

TEST_F(RouterAccessibilityTest, EveryTextOfTheAboutBoxIsReadable)
{
    RunRouter(notices, [&](HWND router) {
        std::vector<Readout> read;
        WithAboutBox(router, [&](QWidget* about) {
            if (about) read = ReadWindow(about);
        });
        EXPECT_EQ(read, kAboutBox);
    });
}

}  // namespace
