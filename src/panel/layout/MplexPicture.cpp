#include "panel/layout/MplexPicture.h"

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QString>

namespace tarnwick {

namespace {

const QString kWord = QStringLiteral("MPlex");

// The box of the image's dark pixels (darker than mid grey): where the word
// stands in the stored image. Empty when the image shows no word.
QRectF inkBox(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 128)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return {};
    return QRectF(left, top, right - left + 1, bottom - top + 1);
}

// The word's outlines in the bold sans serif the stored image was made with.
QPainterPath wordOutline() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(36);
    QPainterPath path;
    path.addText(0, 0, font, kWord);
    return path;
}

class PictureBox : public QLabel {
public:
    PictureBox(QWidget* parent, const QString& resource) : QLabel(parent) {
        const QPixmap stored(resource);
        setPixmap(stored);
        m_imageSize = stored.size();
        m_word = wordOutline();
        m_wordBox = inkBox(stored.toImage());
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect inside = contentsRect();
        // Device pixels per image pixel across the inside.
        const qreal scale = m_imageSize.isEmpty()
                                ? 1.0
                                : devicePixelRatioF() * inside.width() / m_imageSize.width();
        if (qFuzzyCompare(scale, qreal(1)) || m_wordBox.isEmpty()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        drawFrame(&painter);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(inside, Qt::white);
        // The outline is laid over the stored word's place, scaled with the
        // inside, so the picture keeps its composition at every scale.
        const qreal sx = qreal(inside.width()) / m_imageSize.width();
        const qreal sy = qreal(inside.height()) / m_imageSize.height();
        const QRectF target(inside.left() + m_wordBox.left() * sx,
                            inside.top() + m_wordBox.top() * sy, m_wordBox.width() * sx,
                            m_wordBox.height() * sy);
        const QRectF source = m_word.boundingRect();
        QTransform place;
        place.translate(target.left(), target.top());
        place.scale(target.width() / source.width(), target.height() / source.height());
        place.translate(-source.left(), -source.top());
        painter.fillPath(place.map(m_word), Qt::black);
    }

private:
    QSize m_imageSize;
    QPainterPath m_word;
    QRectF m_wordBox;
};

} // namespace

QLabel* createMplexPicture(QWidget* parent, const QString& resource) {
    return new PictureBox(parent, resource);
}

} // namespace tarnwick
