#pragma once

class QLabel;
class QString;
class QWidget;

namespace tarnwick {

// The multiplexer picture box: a label showing the stored image (`resource`)
// at the top-left of its inside. Where the image fits the device pixels one
// to one (a 96-dpi display) the label shows it as it is; on a scaled display
// the same picture, white ground and the word "MPlex" in bold black, is drawn
// from the font's outlines at the device resolution, filling the inside, so
// that its edges stay sharp instead of a small raster blown up.
QLabel* createMplexPicture(QWidget* parent, const QString& resource);

} // namespace tarnwick
