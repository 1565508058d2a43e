#pragma once

// The panel's look measured on pictures of its window taken at the device
// resolution, so that a scaled panel can be held against the same window at
// 96 dpi: the size of a caption's ink, the ink of the MPlex picture and how
// sharp its edges are, the first line of text of a message box.

#include "platform/X11Windows.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

namespace tarnwick::testing {

// Places in the window as created, in pixels of the 96-dpi layout.
inline const QRect kCaptionLabel5(32, 32, 185, 17); // "Cameras connected to the Multiplexer"
inline const QRect kPictureInside(274, 66, 148, 180);

// A rectangle of the 96-dpi layout in device pixels at `scale`, its edges
// rounded outwards.
QRect atScale(const QRect& layout, qreal scale);

// The dark pixels (grey below 128) of `image` inside `region`: their
// bounding box and their number.
struct Ink {
    QRect box;
    int dark = 0;
};
Ink inkIn(const QImage& image, const QRect& region);

// How soft the edges of the ink are: grey pixels (neither dark nor light)
// per crossing between dark and light along the rows of `region`. A shape
// drawn at the device resolution has under one; a small raster blown up by
// 1.5 about 1.4, by 2 about 2.1.
double greyPerEdgeCrossing(const QImage& image, const QRect& region);

// The height of the first line of ink from the top of `region` (rows with
// ink that follow each other).
int firstInkLineHeight(const QImage& image, const QRect& region);

// What is measured of a picture of the main window's client area.
struct Look {
    QSize client;
    Ink caption;
    Ink picture;
    double pictureEdges = 0;
};
Look measureLook(const QImage& client, qreal scale);

// The look of the window as created, on this process's offscreen platform at
// 96 dpi (measured once).
const Look& lookAsCreated();

// The look at `scale` against the look at 1x: the window `scale` times the
// size, the caption's ink box `scale` times as wide and high (glyphs drawn at
// the scaled size, not the 1x strike spread out) and its ink growing with the
// area, the picture's ink growing with the area and its edges sharp.
::testing::AssertionResult looksScaled(const Look& at, const Look& oneX, qreal scale);

// A picture of an X window's own area (ImageMagick's import), or a null
// image with the reason in `error`.
QImage grabX11Window(platform::NativeWindow window, QString* error = nullptr);

} // namespace tarnwick::testing
