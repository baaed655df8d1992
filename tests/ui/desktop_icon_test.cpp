// The icons a Linux desktop shows, as a desktop reads them: every hicolor
// size decodes as a PNG of that size, transparent outside the socket, and
// shows the socket face and its yellow pins; the scalable one holds the same
// shapes.
#include <QFile>
#include <QImage>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

const QString kIcons = QStringLiteral(ROUTER_ICON_DIR);

class DesktopIconTest : public ::testing::TestWithParam<int> {};

TEST_P(DesktopIconTest, DecodesAtItsSizeWithTheSocketDrawn)
{
    const int size = GetParam();
    const QString path = kIcons + QStringLiteral("/%1x%1/apps/midi-router.png").arg(size);
    QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString() << " does not decode";
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_TRUE(image.hasAlphaChannel());
    // Positions in the drawing's 32 units, scaled to this size.
    auto at = [&](double x, double y) { return image.pixelColor(int(x * size / 32), int(y * size / 32)); };
    EXPECT_EQ(at(0, 0).alpha(), 0) << "a corner is transparent";
    EXPECT_EQ(at(16, 13).alpha(), 255);
    // Small sizes blend the pins' edges into the face.
    const QColor face = at(16, 13);
    EXPECT_TRUE(face.blue() >= 0x70 && face.red() <= 0x30 && face.green() <= 0x30) << "the socket face is navy";
    // The centre pin's middle falls on a pixel corner: the yellowest of the four pixels there.
    int yellow = 0;
    for (int dy : {-1, 0})
        for (int dx : {-1, 0}) {
            const QColor pin = image.pixelColor(size / 2 + dx, size * 18 / 32 + dy);
            yellow = std::max(yellow, std::min(pin.red(), pin.green()) - pin.blue());
        }
    EXPECT_GE(yellow, 0x40) << "the centre pin shows yellow";
}

INSTANTIATE_TEST_SUITE_P(Hicolor, DesktopIconTest, ::testing::Values(16, 24, 32, 48, 64, 128, 256));

TEST(DesktopIconScalable, HoldsTheSocketShapes)
{
    QFile file(kIcons + QStringLiteral("/scalable/apps/midi-router.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(svg.startsWith(QStringLiteral("<svg ")));
    EXPECT_TRUE(svg.contains(QStringLiteral("viewBox=\"0 0 32 32\"")));
    EXPECT_EQ(svg.count(QStringLiteral("<circle ")), 10) << "outline, shell, ring, face, six pins";
    EXPECT_EQ(svg.count(QStringLiteral("<rect ")), 1) << "the key notch";
    EXPECT_TRUE(svg.trimmed().endsWith(QStringLiteral("</svg>")));
}

}  // namespace
