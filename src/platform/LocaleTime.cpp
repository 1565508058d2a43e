#include "platform/LocaleTime.h"

#include <QRegularExpression>

namespace tarnwick::platform {
namespace {

Clock& clock() {
    static Clock c;
    return c;
}

// Qt's long time format carries a time-zone field ("t"); the general form has
// none. Drop it together with the blank that separates it.
QString longTimeWithoutZone(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Remove unquoted runs of 't' (zone) with any blanks around them.
    QString result;
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            result += c;
            continue;
        }
        if (!quoted && c == QLatin1Char('t')) {
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

} // namespace

QDateTime currentLocalDateTime() {
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void setClock(Clock c) { clock() = std::move(c); }

QString generalDateTimeText(const QDateTime& moment, const QLocale& locale) {
    const QTime time = moment.time();
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(time, longTimeWithoutZone(locale));
}

} // namespace tarnwick::platform
