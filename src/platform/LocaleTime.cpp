#include "platform/LocaleTime.h"

#include <QRegularExpression>

namespace tarnwick::platform {
namespace {

Clock& clock() {
    static Clock c;
    return c;
}

// Qt's long time format carries a time-zone field ("t"); the general form has
// none. Drop it together with the blanks before it and with brackets that
// held nothing else, as in "H:mm:ss (t)" or "APh:mm:ss [t]".
QString longTimeWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            result += c;
            continue;
        }
        if (quoted || c != QLatin1Char('t')) {
            result += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('t'))
            ++i;
        while (!result.isEmpty() && result.back().isSpace())
            result.chop(1);
        const QChar next = i + 1 < format.size() ? format.at(i + 1) : QChar();
        if (!result.isEmpty() &&
            ((result.back() == QLatin1Char('(') && next == QLatin1Char(')')) ||
             (result.back() == QLatin1Char('[') && next == QLatin1Char(']')))) {
            result.chop(1);
            ++i;
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
        }
    }
    return result.trimmed();
}

} // namespace

QDateTime currentLocalDateTime() {
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void setClock(Clock c) {
    clock() = std::move(c);
}

QString generalDateTimeText(const QDateTime& moment, const QLocale& locale) {
    const QTime time = moment.time();
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(time, longTimeWithoutZone(locale));
}

} // namespace tarnwick::platform
