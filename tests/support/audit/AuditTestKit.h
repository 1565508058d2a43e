#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::testing {

// The lines of a file, the last one included when it lacks its line feed.
QStringList fileLines(const QString& path);

// Each line of a trail file parsed as a JSON object; a line that is not one
// fails the test that asked (and is left out).
QList<QJsonObject> trailRecords(const QString& path);

// The journal of the test's own journald (with-journald), or empty when the
// test runs without one: the entries of SYSLOG_IDENTIFIER=tarnwick, each as
// journalctl -o json gives it.
QString testJournalDirectory();
QList<QJsonObject> journalRecords(const QString& directory);

} // namespace tarnwick::testing
