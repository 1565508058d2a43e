// The layout on a 144 dpi display with Qt's own scaling turned off: places
// and sizes grow by 144/96 from the twips figures, edges rounded, the
// multiplexer picture fills its larger box, and the captions, in the
// scalable dialog font, fit their labels.

#include "panel/layout/ClassicLook.h"
#include "panel/layout/Form1Controls.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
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

// Where the dpi does the scaling, the text is drawn in the scalable dialog
// font at whole pixels: every caption keeps its number of lines and fits
// its label, as at 96 dpi (8.25 pt would be drawn at 17 px here and wrap
// the widest caption onto a line its label has no room for).
TEST(ScaledLayout, CaptionsFitTheirLabelsInTheScalableFont) {
    const QFontInfo font(QApplication::font());
    EXPECT_NE(font.family(), "MS Sans Serif") << "the 1x bitmap strike on a 144 dpi display";
    EXPECT_GT(QFontMetrics(QApplication::font()).height(), 13) << "not grown with the dpi";

    QWidget form;
    Form1Controls c;
    buildForm1Layout(&form, c);
    const struct {
        QLabel* label;
        int lines;
    } cases[] = {{c.O, 2}, {c.Label6, 2}, {c.Label5, 1}, {c.Label1, 1}, {c.Label2, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label->objectName().toStdString());
        const QFontMetrics fm(k.label->font());
        const QRect needed =
            fm.boundingRect(QRect(0, 0, k.label->width(), 1000),
                            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, k.label->text());
        const int lastLine = std::max(fm.height(), fm.lineSpacing());
        EXPECT_GT(needed.height(), (k.lines - 1) * fm.lineSpacing());
        EXPECT_LE(needed.height(), (k.lines - 1) * fm.lineSpacing() + lastLine);
        EXPECT_LE(needed.height(), k.label->height()) << "caption cut off at the bottom";
        EXPECT_LE(needed.width(), k.label->width());
    }
    for (const QPushButton* b : {c.RefreshButton, c.CloseButton})
        EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()), b->width() - 8);
    for (const QLineEdit* box : c.SrvNamePort)
        EXPECT_LE(QFontMetrics(box->font()).height(), box->height() - 4);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X server (DISPLAY unset): skipped\n");
        return 77;
    }
    QApplication app(argc, argv);
    applyClassicLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
