// The GUI tests run without a display, on Qt's offscreen platform.
#include <afxwin.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    // As the entry point does before it runs the application.
    AfxGetApp()->SetModule(GetModuleHandle(nullptr));
    return RUN_ALL_TESTS();
}
