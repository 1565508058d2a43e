/*
 * Measures pictures of the panel's window in device pixels and judges whether a scaled window is a
 * sharp enlargement of the 1x one. Layout rectangles pass through atScale, inkIn and
 * greyPerEdgeCrossing measure inside them, and measureLook gathers the results into a Look.
 * looksScaled then compares such a Look with one taken at 1x, for which lookAsCreated builds the
 * layout in this process. Pictures of a window on the X server come from grabX11Window.
 */
#include "ScaleMeasure.h"

#include "X11Operator.h"

#include "window_parts/layout/Form1Controls.h"

#include <QWidget>

#include <QTemporaryDir>

#include <cmath>

namespace tarnwick::testing {

namespace {

// Grey values from 64 to 191 count as soft edge. Ink is counted with a single threshold of 128
// instead, so a soft pixel can be ink as well.
constexpr int kDark = 64;   // below: dark, for the edge measure
constexpr int kLight = 192; // at or above: light

// The tolerance is a share of the expected value, so an expected 0 accepts only 0.
bool within(double value, double expected, double tolerance) {
    return std::abs(value - expected) <= tolerance * expected;
}

} // namespace

QRect atScale(const QRect& layout, qreal scale) {
    const int left = int(std::floor(layout.left() * scale));
    const int top = int(std::floor(layout.top() * scale));
    // The far edge is left + width, since QRect::right() is one less. The caption (32, 32, 185,
    // 17) at 1.5 ends at 325.5 and 73.5, rounded up to 326 and 74, which gives (48, 48, 278, 26).
    const int right = int(std::ceil((layout.left() + layout.width()) * scale));
    const int bottom = int(std::ceil((layout.top() + layout.height()) * scale));
    return {left, top, right - left, bottom - top};
}

Ink inkIn(const QImage& image, const QRect& region) {
    Ink ink;
    // Clipping keeps pixel() inside the image; a region wholly outside it gives no ink and a null
    // box.
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                ++ink.dark;
                ink.box |= QRect(x, y, 1, 1);
            }
    return ink;
}

double greyPerEdgeCrossing(const QImage& image, const QRect& region) {
    const QRect r = region.intersected(image.rect());
    int grey = 0, crossings = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // Starts afresh in each row, so the end of one row and the start of the next never make a
        // crossing.
        int last = -1; // 0 dark, 1 light
        for (int x = r.left(); x <= r.right(); ++x) {
            const int g = qGray(image.pixel(x, y));
            if (g >= kDark && g < kLight) {
                ++grey;
                // Grey leaves `last` alone, so a soft transition is still one crossing: the row 0,
                // 100, 150, 255, 0 has 2 grey pixels and 2 crossings, a ratio of 1.
                continue;
            }
            const int now = g < kDark ? 0 : 1;
            if (last >= 0 && now != last)
                ++crossings;
            last = now;
        }
    }
    // Without a crossing there is no edge to judge; the huge value makes looksScaled reject a
    // blank picture instead of calling it sharp.
    return crossings == 0 ? 1e9 : double(grey) / crossings;
}

int firstInkLineHeight(const QImage& image, const QRect& region) {
    const QRect r = region.intersected(image.rect());
    int height = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const bool ink = inkIn(image, QRect(r.left(), y, r.width(), 1)).dark > 0;
        // Blank rows above the text are skipped, and the first blank row after ink ends the line:
        // blank, ink, ink, blank, ink gives 2.
        if (ink)
            ++height;
        else if (height > 0)
            break;
    }
    return height;
}

Look measureLook(const QImage& client, qreal scale) {
    Look look;
    look.client = client.size();
    look.caption = inkIn(client, atScale(kCaptionLabel5, scale));
    const QRect inside = atScale(kPictureInside, scale);
    look.picture = inkIn(client, inside);
    look.pictureEdges = greyPerEdgeCrossing(client, inside);
    return look;
}

const Look& lookAsCreated() {
    // Built at the first call, which needs a running QApplication because it creates widgets.
    static const Look look = [] {
        QWidget form;
        Form1Controls c;
        buildForm1Layout(&form, c);
        return measureLook(form.grab().toImage().convertToFormat(QImage::Format_RGB32), 1.0);
    }();
    return look;
}

::testing::AssertionResult looksScaled(const Look& at, const Look& oneX, qreal scale) {
    // Returns a failure that already holds all measurements, so each check below only appends its
    // reason.
    auto failure = [&]() {
        return ::testing::AssertionFailure()
               << "at " << scale << ": window " << at.client.width() << "x" << at.client.height()
               << " (1x " << oneX.client.width() << "x" << oneX.client.height() << "), caption ink "
               << at.caption.box.width() << "x" << at.caption.box.height() << " " << at.caption.dark
               << " px (1x " << oneX.caption.box.width() << "x" << oneX.caption.box.height() << " "
               << oneX.caption.dark << " px), picture ink " << at.picture.dark << " px (1x "
               << oneX.picture.dark << "), " << at.pictureEdges << " grey px per edge: ";
    };
    const QSize expected(qRound(oneX.client.width() * scale), qRound(oneX.client.height() * scale));
    // One pixel either way allows for rounding: 846 at 1.25 is 1057.5, expected as 1058.
    if (std::abs(at.client.width() - expected.width()) > 1 ||
        std::abs(at.client.height() - expected.height()) > 1)
        return failure() << "the window is not " << expected.width() << "x" << expected.height();
    if (!within(at.caption.box.width(), oneX.caption.box.width() * scale, 0.1) ||
        !within(at.caption.box.height(), oneX.caption.box.height() * scale, 0.1))
        return failure() << "the caption is not drawn at the scaled size";
    // Ink covers an area, hence the square: 100 dark pixels at 1x should become 225 at 1.5, and
    // 168.75 to 281.25 pass.
    if (!within(at.caption.dark, oneX.caption.dark * scale * scale, 0.25))
        return failure() << "the caption's ink does not grow with the area";
    if (!within(at.picture.dark, oneX.picture.dark * scale * scale, 0.15))
        return failure() << "the picture's ink does not grow with the area";
    if (at.pictureEdges > 1.0)
        return failure() << "the picture's edges are soft";
    return ::testing::AssertionSuccess();
}

QImage grabX11Window(platform::NativeWindow window, QString* error) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("window.png"));
    const ::testing::AssertionResult grabbed = runTool(
        QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window), file});
    if (!grabbed) {
        if (error)
            *error = QString::fromStdString(grabbed.message());
        return {};
    }
    // The picture must be loaded before `dir` goes out of scope, which deletes the file.
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

} // namespace tarnwick::testing
