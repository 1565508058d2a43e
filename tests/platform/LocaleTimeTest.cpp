/*
 * Checks the text made from a date and time in a locale's short date and long time form, which
 * leaves out the time zone and, at midnight, the time as well. Each row is tried as local time and
 * as UTC, and both must give the same text.
 */
#include "platform/LocaleTime.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

using tarnwick::platform::generalDateTimeText;

namespace {

struct Case {
    const char* locale;
    QTime time;
    const char* expected;
};

TEST(LocaleTime, ShortDateAndLongTimeWithoutZone) {
    const QDate date(2006, 9, 7);
    // Fractions of a second are cut off, not rounded: 23:59:59.999 stays 11:59:59 PM on the same
    // day, and 0:00:00.999 still counts as midnight, while 0:00:01 shows its time.
    const Case cases[] = {
        {"en_US", QTime(14, 5, 9), "9/7/06 2:05:09 PM"},
        {"de_DE", QTime(14, 5, 9), "07.09.06 14:05:09"},
        {"en_US", QTime(9, 3, 4), "9/7/06 9:03:04 AM"},
        {"de_DE", QTime(9, 3, 4), "07.09.06 09:03:04"},
        {"en_US", QTime(23, 59, 59, 999), "9/7/06 11:59:59 PM"},
        {"en_US", QTime(12, 0, 0), "9/7/06 12:00:00 PM"},
        // Midnight, judged on whole seconds, gives the date alone.
        {"en_US", QTime(0, 0, 0), "9/7/06"},
        {"de_DE", QTime(0, 0, 0), "07.09.06"},
        {"en_US", QTime(0, 0, 0, 500), "9/7/06"},
        {"de_DE", QTime(0, 0, 0, 999), "07.09.06"},
        {"en_US", QTime(0, 0, 1), "9/7/06 12:00:01 AM"},
        {"de_DE", QTime(0, 0, 1), "07.09.06 00:00:01"},
        // Locales whose zone field sits in brackets or in front of the time.
        {"ca_ES", QTime(14, 5, 9), "7/9/06 14:05:09"},
        {"zh_CN", QTime(14, 5, 9), "2006/9/7 14:05:09"},
    };
    for (const Case& c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        for (const QDateTime& moment :
             {QDateTime(date, c.time), QDateTime(date, c.time, QTimeZone::utc())}) {
            EXPECT_EQ(generalDateTimeText(moment, locale), QString::fromUtf8(c.expected))
                << c.locale << " " << qPrintable(moment.toString(Qt::ISODateWithMs));
        }
    }
}

} // namespace
