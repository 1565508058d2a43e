// The audit trail's file and journal: whole records, rotation, modes, a
// failure told once, a writer killed mid-way, the journal's fields.
#include "AuditTestKit.h"

#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "audit/StateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::audit;
using namespace tarnwick::testing;

namespace {

// The number goes into the camera id ("C7" for 7), from which the tests read it back to find gaps
// and the newest record.
audit::AuditRecord numbered(int n) {
    return audit::switchConfirmed(
        {"ZELB/VIDMUX", "S01", "Wall", QStringLiteral("C%1").arg(n),
         QStringLiteral("(%1) Camera").arg(n)},
        QStringLiteral("Switched server Wall to camera (%1) Camera").arg(n));
}

// A made-up version, which the journal test looks for again in TARNWICK_VERSION.
SessionFacts facts() {
    return SessionFacts::ofThisProcess(QStringLiteral("9.9.9"));
}

// Keeps the permission bits with setuid, setgid and sticky, so an unexpected one of these shows
// too. A failed stat gives -1, which equals no mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(StateFile, RotatesBeforeARecordWouldPassTheLimitAndKeepsTheOldFilesItPromises) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trail/audit.jsonl"));
    // At most 600 bytes a file and two old files beside the current one. The folder "trail" does
    // not exist yet: the first append has to create it, and its mode is checked at the end.
    StateFile file(path, 600, 2);
    const QDateTime at = QDateTime::currentDateTime();
    // Forty records do not fit into three files of 600 bytes, so the oldest are gone by the end
    // and `seen` need not begin at 1.
    for (int n = 1; n <= 40; ++n)
        ASSERT_EQ(file.append(jsonLine(numbered(n), facts(), at)), QString());

    QStringList names = QDir(dir.filePath(QStringLiteral("trail"))).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, QStringList({"audit.jsonl", "audit.jsonl.1", "audit.jsonl.2"}));
    // Oldest first: the newest records, none split, none missing in between.
    QList<int> seen;
    for (const char* name : {"audit.jsonl.2", "audit.jsonl.1", "audit.jsonl"}) {
        // The higher the number, the older the file, so reading .2, then .1, then the current file
        // gives the order of writing.
        const QString part = dir.filePath(QStringLiteral("trail/") + QLatin1String(name));
        EXPECT_LE(QFileInfo(part).size(), 600) << name;
        EXPECT_EQ(modeOf(part), 0600) << name;
        for (const QJsonObject& record : trailRecords(part))
            seen.append(record.value("camera_id").toString().mid(1).toInt());
    }
    // last() on an empty list is not allowed, so the test stops here if nothing was read.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), 40);
    // Steps of exactly one up to 40 show that rotation neither lost, repeated nor reordered a
    // record among those kept.
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen.at(i), seen.at(i - 1) + 1);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("trail"))), 0700);
}

TEST(StateFile, ARecordThatCannotBeWrittenWholeIsNotWrittenAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    StateFile file(path);
    const QByteArray line = jsonLine(numbered(1), facts(), QDateTime::currentDateTime());
    ASSERT_EQ(file.append(line), QString());
    const qint64 before = QFileInfo(path).size();

    // A file size limit half-way through the next record (a full disk ends
    // a write the same way): the part that went in is taken back.
    struct sigaction ignore {};
    struct sigaction previous {};
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
    // append() can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // With 300 bytes in the file and a line of 300, the limit is 450, so only half of the second
    // record fits. Only the soft limit is lowered, because an unprivileged process could not raise
    // the hard one again.
    limited.rlim_cur = rlim_t(before + line.size() / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit holds for the whole process, so the result is only stored here and checked after
    // the old limit is back. A failing check would otherwise print under the limit, which matters
    // when the output goes to a file.
    const QString problem = file.append(line);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_TRUE(problem.contains("cannot write to")) << problem.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), before);
    // The failure must not stick: the same object takes the record once there is room again.
    EXPECT_EQ(file.append(line), QString());
    // The first record and the one after the failure. A leftover fragment would also make
    // trailRecords() fail the test.
    EXPECT_EQ(trailRecords(path).size(), 2);
}

TEST(AuditTrail, AFileThatCannotBeWrittenIsToldOnceAndThePanelGoesOn) {
    QTemporaryDir dir;
    // A plain file in the place of the folder makes the path unusable for every user, root
    // included, which removing permissions would not do.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString errorFile = dir.filePath(QStringLiteral("stderr"));
    std::fflush(stderr);
    // Keeps the real stderr on a second descriptor, so that it can be put back after the capture.
    const int saved = ::dup(STDERR_FILENO);
    FILE* capture = std::fopen(QFile::encodeName(errorFile).constData(), "w");
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), STDERR_FILENO);
    {
        // The trail is destroyed inside the capture, so a message written at its end is counted as
        // well.
        AuditTrail trail({false, blocker.fileName() + QStringLiteral("/audit.jsonl")}, facts());
        for (int n = 1; n <= 3; ++n)
            trail.record(numbered(n));
        trail.flush();
    }
    // Flushed while descriptor 2 still leads to the capture file, and only then switched back.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(capture);
    const QStringList told = fileLines(errorFile);
    // Three records fail to be written, but only one line may appear.
    EXPECT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told.value(0).startsWith("tarnwick: cannot write the audit trail: "))
        << told.value(0).toStdString();
}

TEST(AuditTrail, AWriterKilledMidWayLeavesOnlyWholeLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    // The trail is built after the fork, in the child alone. The child's loop has no exit, so it
    // never returns into the test framework and runs until the parent kills it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AuditTrail trail({false, path}, facts());
        for (int n = 1;; ++n) {
            trail.record(numbered(n));
            if (n % 50 == 0)
                trail.flush(); // as fast as the disk takes them, no faster
        }
    }
    // Only stored at first: an assertion here would leave the test with the child still writing.
    const bool written = QTest::qWaitFor([&] { return QFileInfo(path).size() > 200000; }, 60000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only now that the child has been waited for, so the file no longer changes while it
    // is read.
    ASSERT_TRUE(written);
    const QStringList lines = fileLines(path);
    const QList<QJsonObject> records = trailRecords(path);
    // fileLines() also returns a last line without its line feed. A record cut off by the kill
    // would therefore count as a line but not as a JSON object.
    EXPECT_EQ(records.size(), lines.size());
    std::printf("[ figures  ] %lld records written before SIGKILL\n",
                static_cast<long long>(records.size()));
}

TEST(AuditTrail, SettingsFromTheEnvironment) {
    // A null pointer means that the variable is not set, which differs from any text in it.
    struct Case {
        const char* journal;
        const char* file;
        bool journalOn;
        QString filePath; // "" none; "default" the default place
    };
    // "off" counts in capitals too, and a relative path is not taken: the default place is used
    // instead.
    const Case cases[] = {
        {nullptr, nullptr, true, "default"},
        {"off", nullptr, false, "default"},
        {"OFF", "off", false, ""},
        {nullptr, "/var/tmp/trail.jsonl", true, "/var/tmp/trail.jsonl"},
        {nullptr, "relative/trail.jsonl", true, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal ? c.journal : "-") + " " + (c.file ? c.file : "-"));
        c.journal ? qputenv("TARNWICK_AUDIT_JOURNAL", c.journal)
                  : qunsetenv("TARNWICK_AUDIT_JOURNAL");
        c.file ? qputenv("TARNWICK_AUDIT_FILE", c.file) : qunsetenv("TARNWICK_AUDIT_FILE");
        const AuditSettings settings = AuditSettings::fromEnvironment();
        EXPECT_EQ(settings.journal, c.journalOn);
        // "default" is a mark of this table, not a path, and is replaced by the computed place.
        EXPECT_EQ(settings.filePath,
                  c.filePath == "default" ? AuditSettings::defaultFilePath() : c.filePath);
    }
    // Environment variables belong to the whole process and would reach the tests that run after
    // this one.
    qunsetenv("TARNWICK_AUDIT_JOURNAL");
    qunsetenv("TARNWICK_AUDIT_FILE");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(AuditSettings::defaultFilePath(), "/srv/state/tarnwick/audit.jsonl");
    // A relative XDG_STATE_HOME is passed over in favour of the folder under the home directory.
    qputenv("XDG_STATE_HOME", "not/absolute");
    EXPECT_EQ(AuditSettings::defaultFilePath(),
              QDir::homePath() + "/.local/state/tarnwick/audit.jsonl");
    qunsetenv("XDG_STATE_HOME");
}

TEST(AuditTrail, TheJournalHoldsEachRecordWithItsFields) {
    const QString journal = testJournalDirectory();
    if (journal.isEmpty())
        GTEST_SKIP() << "no journald of the test's own here (tests/audit/with-journald)";
    {
        // The journal is on and the file path is left empty. The block ends the trail before the
        // journal is read.
        AuditTrail trail({true, {}}, facts());
        trail.record(numbered(7));
        trail.record(audit::ended(2));
    }
    QList<QJsonObject> entries;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            entries = journalRecords(journal);
            return entries.size() >= 2;
        },
        30000));
    // Counted from the end, because entries of earlier sessions may stand before these two.
    const QJsonObject& sw = entries.at(entries.size() - 2);
    EXPECT_EQ(sw.value("MESSAGE").toString(), "Switched server Wall to camera (7) Camera");
    // Journal fields arrive as text, numbers included. 5 is the syslog level "notice".
    EXPECT_EQ(sw.value("PRIORITY").toString(), "5");
    EXPECT_EQ(sw.value("TARNWICK_EVENT").toString(), "switch-confirmed");
    EXPECT_EQ(sw.value("TARNWICK_CAMERA_ID").toString(), "C7");
    EXPECT_EQ(sw.value("TARNWICK_SERVER_ID").toString(), "S01");
    EXPECT_EQ(sw.value("TARNWICK_DEVICE_SERVER").toString(), "ZELB/VIDMUX");
    EXPECT_EQ(sw.value("TARNWICK_FORMAT").toString(), "1");
    EXPECT_EQ(sw.value("TARNWICK_VERSION").toString(), "9.9.9");
    // journald adds _PID itself from the sender of the entry; the record does not supply it.
    EXPECT_EQ(sw.value("_PID").toString().toLongLong(), ::getpid());
    const QJsonObject& end = entries.last();
    EXPECT_EQ(end.value("TARNWICK_EVENT").toString(), "end");
    EXPECT_EQ(end.value("TARNWICK_EXIT_STATUS").toString(), "2");
    // 3 is the syslog level "error", expected here for an end with status 2.
    EXPECT_EQ(end.value("PRIORITY").toString(), "3");
}

} // namespace
