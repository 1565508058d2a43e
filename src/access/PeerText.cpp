#include "access/PeerText.h"

namespace tarnwick {

QString cutPeerText(QString text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    text.truncate(limit);
    text.append(kCutMark);
    return text;
}

QString readablePeerText(QString text, QStringView kept) {
    // Most texts hold no control character: they are returned without a copy.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isControlCharacter(c.unicode()) && !kept.contains(c))
            text[i] = kControlMark;
    }
    return text;
}

QString shownPeerText(QString text) {
    return readablePeerText(cutPeerText(std::move(text)));
}

} // namespace tarnwick
