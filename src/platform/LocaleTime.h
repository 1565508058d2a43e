#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>

namespace tarnwick::platform {

// The present local date and time. Tests replace the clock.
QDateTime currentLocalDateTime();

using Clock = std::function<QDateTime()>;
// Replaces the clock; an empty one restores the system clock.
void setClock(Clock clock);

// A date and time in the locale's general form: the short date, a blank and
// the long time (hours, minutes, seconds, no time zone). At exactly midnight,
// judged on whole seconds, the date alone.
QString generalDateTimeText(const QDateTime& moment, const QLocale& locale);

} // namespace tarnwick::platform
