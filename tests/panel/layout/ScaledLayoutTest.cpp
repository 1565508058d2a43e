// The layout on a 144 dpi display with Qt's own scaling turned off: places
// and sizes grow by 144/96 from the twips figures, edges rounded, and the
// multiplexer picture fills its larger box.

#include "panel/layout/Form1Controls.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tarnwick;

namespace {

// Twips to pixels at 144 dpi, edges rounded.
QRect at144(int left, int top, int width, int height) {
    auto px = [](int twips) { return qRound(twips * 144 / 1440.0); };
    return {px(left), px(top), px(left + width) - px(left), px(top + height) - px(top)};
}

TEST(ScaledLayout, PlacesAndSizesFollowTheDisplayDensity) {
    QWidget form;
    Form1Controls c;
    buildForm1Layout(&form, c);
    ASSERT_EQ(form.logicalDpiX(), 144) << "the test needs QT_FONT_DPI=144 without Qt scaling";

    EXPECT_EQ(form.size(), QSize(1269, 989)); // 12690 x 9885 twips
    EXPECT_EQ(c.Frame3->geometry(), at144(240, 120, 12375, 4335));
    // Frame children: the frame's place plus their own.
    EXPECT_EQ(QRect(c.Picture1->mapTo(&form, QPoint(0, 0)), c.Picture1->size()).topLeft(),
              at144(240 + 3840, 120 + 840, 0, 0).topLeft());
    EXPECT_EQ(c.Picture1->size(), at144(3840, 840, 2280, 2760).size());
    EXPECT_EQ(c.SrvNamePort[5]->geometry(), at144(7320, 840 + 5 * 480, 2175, 375));

    // The picture is drawn over the whole inside of its box.
    const QImage shown = c.Picture1->grab().toImage();
    const QRect inside = c.Picture1->contentsRect();
    EXPECT_EQ(shown.pixelColor(inside.right() - 1, inside.bottom() - 1).name(), "#ffffff");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X server (DISPLAY unset): skipped\n");
        return 77;
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
