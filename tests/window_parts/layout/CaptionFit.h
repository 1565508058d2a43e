#pragma once

// The window's wrapped captions and the room their text needs, for the
// layout tests at 96 dpi and at a scaled dpi.

#include "window_parts/layout/Form1Controls.h"

#include <QFontMetrics>
#include <QLabel>

#include <array>

namespace tarnwick::testing {

// Each caption with the number of lines it wraps onto at its label's width.
struct CaptionLines {
    QLabel* label;
    int lines;
};

inline std::array<CaptionLines, 5> captionLines(const Form1Controls& c) {
    return {{{c.O, 2}, {c.Label6, 2}, {c.Label5, 1}, {c.Label1, 1}, {c.Label2, 1}}};
}

// The box the caption's text takes when wrapped at its label's width in the
// label's font.
inline QRect neededForCaption(const QLabel* label) {
    return QFontMetrics(label->font())
        .boundingRect(QRect(0, 0, label->width(), 1000),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
}

} // namespace tarnwick::testing
