/*
 * Checks single name parts against a narrow ASCII alphabet and words the refusal, quoting the
 * offending value so that the message stays on one line.
 */
#include "access/tango/address/NameCheck.h"

#include <algorithm>

namespace tarnwick::tango {
namespace {

// Compares code points with ASCII ranges because QChar::isLetter() would also accept letters such
// as 'é'. DeviceAddress::resolve() narrows each accepted character to one char and depends on
// this.
bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '.' || u == '-';
}

} // namespace

QString quotedForMessage(const QString& value) {
    constexpr int kShown = 80;
    QString out;
    out.reserve(qMin(value.size(), kShown) + 8);
    out += QLatin1Char('"');
    // The limit counts characters of the input, not of the output: a line feed counts as one but
    // is written as the four characters \x0a.
    for (int i = 0; i < value.size() && i < kShown; ++i) {
        const QChar c = value.at(i);
        // The category test adds the control characters from 0x80 to 0x9f to those named by
        // number.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    if (value.size() > kShown)
        out += QStringLiteral("...");
    out += QLatin1Char('"');
    return out;
}

QString checkNamePart(const QString& what, const QString& value) {
    QString reason;
    if (value.isEmpty())
        reason = QStringLiteral("is empty");
    else if (value.size() > kMaxNamePartLength)
        reason = QStringLiteral("is longer than %1 characters").arg(kMaxNamePartLength);
    else if (!std::all_of(value.cbegin(), value.cend(), isNameCharacter))
        reason = QStringLiteral("may hold only letters A-Z a-z, digits, '_', '.' and '-'");
    else
        return {};
    return QStringLiteral("invalid %1 %2: %3").arg(what, quotedForMessage(value), reason);
}

} // namespace tarnwick::tango
