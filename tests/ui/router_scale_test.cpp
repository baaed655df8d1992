// The router window on a high-DPI screen (QT_SCALE_FACTOR): the scale takes
// effect, and the program icon is drawn from its largest image rather than
// enlarged from the 32-pixel one. The geometry tests run again at each scale.
#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui_harness.h"

namespace {

using RouterScaleTest = RouterTest;

double ScaleAskedFor()
{
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    return factor ? std::atof(factor) : 1.0;
}

// Mean difference of two images of one size, over every channel of every pixel.
double Difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    if (x.size() != y.size()) return 255;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i) sum += std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]);
    return sum / (x.width() * x.height() * 4.0);
}

// An icon drawn at the screen's scale: its device pixels, and on a high-DPI
// screen closer to the 256-pixel drawing than to the 32-pixel image enlarged.
void ExpectSharp(const QPixmap& drawn, const QIcon& icon)
{
    const double scale = qApp->devicePixelRatio();
    const int pixels = qRound(32 * scale);
    EXPECT_EQ(drawn.devicePixelRatio(), scale);
    ASSERT_EQ(drawn.size(), QSize(pixels, pixels));
    if (scale <= 1) return;  // at scale 1 the 32-pixel image is the one that fits
    const QImage large = QImage(ROUTER_ICON_DIR "/256x256/apps/midi-router.png")
                             .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_FALSE(large.isNull());
    const QImage enlarged = icon.pixmap(QSize(32, 32), 1.0).toImage().scaled(pixels, pixels, Qt::IgnoreAspectRatio,
                                                                             Qt::SmoothTransformation);
    const double toLarge = Difference(drawn.toImage(), large), toEnlarged = Difference(drawn.toImage(), enlarged);
    EXPECT_LT(toLarge, toEnlarged / 2) << "from the large image " << toLarge << ", from the small " << toEnlarged;
}

TEST_F(RouterScaleTest, WindowIsDrawnAtTheScaleAskedFor)
{
    RunRouter(notices, [](HWND router) {
        QWidget* window = WidgetOf(router);
        EXPECT_DOUBLE_EQ(window->devicePixelRatioF(), ScaleAskedFor());
        EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), ScaleAskedFor());
        // Qt scales the whole window: the layer lays it out in the template's
        // own font size, never scaled a second time.
        EXPECT_EQ(QFontInfo(window->font()).pointSize(), 8);
    });
}

TEST_F(RouterScaleTest, WindowIconIsSharp)
{
    RunRouter(notices, [](HWND router) {
        const QIcon icon = WidgetOf(router)->windowIcon();
        ASSERT_FALSE(icon.isNull());
        ExpectSharp(icon.pixmap(QSize(32, 32), qApp->devicePixelRatio()), icon);
    });
}

TEST_F(RouterScaleTest, AboutBoxIconIsSharp)
{
    RunRouter(notices, [&](HWND router) {
        QPixmap drawn;
        WithAboutBox(router, [&](QWidget* about) {
            if (about)
                for (QLabel* label : about->findChildren<QLabel*>())
                    if (!label->pixmap().isNull()) drawn = label->pixmap();
        });
        ASSERT_FALSE(drawn.isNull());
        ExpectSharp(drawn, WidgetOf(router)->windowIcon());
    });
}

}  // namespace
