/*
 * Turns audit output into JSON objects that a test can inspect, from a trail file read line by
 * line or from a journal directory read through journalctl. The trail reader reports a malformed
 * line as a test failure, while the journal reader drops it without a word.
 */
#include "AuditTestKit.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace tarnwick::testing {

QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped. An empty file splits
    // into one empty piece and so gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<QJsonObject> trailRecords(const QString& path) {
    QList<QJsonObject> records;
    const QStringList lines = fileLines(path);
    for (int i = 0; i < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i).toUtf8(), &error);
        // Non-fatal, so the loop goes on to report later bad lines too.
        EXPECT_TRUE(document.isObject())
            << path.toStdString() << ":" << i + 1 << ": " << error.errorString().toStdString()
            << ": " << lines.at(i).toStdString();
        if (document.isObject())
            records.append(document.object());
    }
    return records;
}

QString testJournalDirectory() {
    return qEnvironmentVariable("TARNWICK_TEST_JOURNAL_DIR");
}

QList<QJsonObject> journalRecords(const QString& directory) {
    QProcess journalctl;
    journalctl.start(QStringLiteral("journalctl"),
                     {QStringLiteral("-D"), directory, QStringLiteral("-o"), QStringLiteral("json"),
                      QStringLiteral("--no-pager"), QStringLiteral("SYSLOG_IDENTIFIER=tarnwick")});
    if (!journalctl.waitForFinished(30000))
        return {};
    QList<QJsonObject> records;
    // The piece after the final line feed is empty, does not parse as an object and is skipped.
    for (const QByteArray& line : journalctl.readAllStandardOutput().split('\n'))
        if (const QJsonDocument document = QJsonDocument::fromJson(line); document.isObject())
            records.append(document.object());
    return records;
}

} // namespace tarnwick::testing
