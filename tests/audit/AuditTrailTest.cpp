// The audit trail's file and journal: whole records, rotation by several
// panels at once, modes, a failure told once, a file that hangs at the end,
// a writer killed mid-way, the journal's fields.
#include "AuditTestKit.h"

#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "audit/StateFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::audit;
using namespace tarnwick::testing;

namespace {

// The number goes into the camera id, so a test can read it back by dropping the first letter:
// numbered(7) gives C7, and from that 7.
audit::AuditRecord numbered(int n) {
    return audit::switchConfirmed(
        {"ZELB/VIDMUX", "S01", "Wall", QStringLiteral("C%1").arg(n),
         QStringLiteral("(%1) Camera").arg(n)},
        QStringLiteral("Switched server Wall to camera (%1) Camera").arg(n));
}

SessionFacts facts() {
    return SessionFacts::ofThisProcess(QStringLiteral("9.9.9"));
}

// Permission bits including setuid, setgid and sticky, without the file type. It is -1 when the
// path can't be examined, which equals no expected mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(StateFile, RotatesBeforeARecordWouldPassTheLimitAndKeepsTheOldFilesItPromises) {
    QTemporaryDir dir;
    // The folder "trail" does not exist yet. The first append has to make it, and its mode is
    // checked at the end.
    const QString path = dir.filePath(QStringLiteral("trail/audit.jsonl"));
    // At most 600 bytes in a file, and two old files kept beside the current one.
    StateFile file(path, 600, 2);
    const QDateTime at = QDateTime::currentDateTime();
    for (int n = 1; n <= 40; ++n)
        ASSERT_EQ(file.append(jsonLine(numbered(n), facts(), at)), QString());

    QStringList names = QDir(dir.filePath(QStringLiteral("trail"))).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, QStringList({"audit.jsonl", "audit.jsonl.1", "audit.jsonl.2"}));
    // Oldest first: the newest records, none split, none missing in between.
    QList<int> seen;
    // A higher suffix is older, so this order reads the records as they were written.
    for (const char* name : {"audit.jsonl.2", "audit.jsonl.1", "audit.jsonl"}) {
        const QString part = dir.filePath(QStringLiteral("trail/") + QLatin1String(name));
        EXPECT_LE(QFileInfo(part).size(), 600) << name;
        EXPECT_EQ(modeOf(part), 0600) << name;
        for (const QJsonObject& record : trailRecords(part))
            seen.append(record.value("camera_id").toString().mid(1).toInt());
    }
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), 40);
    // Old records may be gone from the front, but what is left has to be an unbroken run up to 40.
    // If the oldest kept were 35, the list would have to be 35, 36, 37, 38, 39, 40.
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen.at(i), seen.at(i - 1) + 1);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("trail"))), 0700);
}

// Several panels (separate processes) share one trail, which a small limit
// makes them rotate again and again, each under the others' feet; the file
// was made by the installer for a group (mode 0660).
TEST(StateFile, SeveralPanelsRotatingOneFileKeepEveryRecordOnceAndWhole) {
    // Four writers of 400 records make 1600 in all. The 1000 old files allowed below are far more
    // than these need, so no record may be dropped for age and each one can be accounted for.
    constexpr int kWriters = 4;
    constexpr int kRecords = 400;
    constexpr std::int64_t kLimit = 16 * 1024;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    {
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    // Set explicitly after creation, because the umask would otherwise take bits away from the
    // mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0660), 0);

    QList<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes its own StateFile after the fork, so the writers have only the path in
        // common. It leaves by _exit and never returns into the test, where the destructor of its
        // copy of `dir` would delete the folder the others are writing in.
        if (child == 0) {
            StateFile file(path, kLimit, 1000);
            for (int n = 1; n <= kRecords; ++n) {
                AuditRecord record = numbered(n);
                // Camera numbers repeat between writers; with the writer added, each record is
                // unique.
                record.add(QStringLiteral("writer"), qint64(w));
                if (!file.append(jsonLine(record, facts(), QDateTime::currentDateTime())).isEmpty())
                    ::_exit(1);
            }
            ::_exit(0);
        }
        writers.append(child);
    }
    // All writers must have ended before the files are read, or a rotation could still rename
    // them. Exit status 1 means that an append reported an error.
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer was refused";
    }

    // Oldest first: the highest number, down to the file itself.
    QStringList parts;
    // Walks up from .1 to the first missing suffix and puts each file in front. With .1, .2 and .3
    // present the list becomes .3, .2, .1 and then the file itself.
    for (int n = 1; QFileInfo::exists(path + QStringLiteral(".%1").arg(n)); ++n)
        parts.prepend(path + QStringLiteral(".%1").arg(n));
    parts.append(path);
    EXPECT_GT(parts.size(), 10) << "the limit did not make them rotate";
    QMap<QPair<int, int>, int> seen;
    QList<int> lastOf(kWriters, 0);
    for (const QString& part : parts) {
        SCOPED_TRACE(part.toStdString());
        EXPECT_LE(QFileInfo(part).size(), kLimit);
        // The rotated files and the new ones take over the installer's mode, where the first test,
        // with no file to begin with, expects 0600.
        EXPECT_EQ(modeOf(part), 0660);
        for (const QJsonObject& record : trailRecords(part)) {
            const int w = record.value("writer").toInt(-1);
            const int n = record.value("camera_id").toString().mid(1).toInt();
            // Guards the index into lastOf; a record without a writer reads as -1.
            ASSERT_TRUE(w >= 0 && w < kWriters);
            ++seen[{w, n}];
            // Each writer's records in the order it wrote them.
            EXPECT_GT(n, lastOf[w]) << "writer " << w;
            lastOf[w] = n;
        }
    }
    // A count of 0 is a lost record and 2 a doubled one.
    for (int w = 0; w < kWriters; ++w)
        for (int n = 1; n <= kRecords; ++n)
            EXPECT_EQ(seen.value({w, n}), 1) << "writer " << w << ", record " << n;
}

// What this process writes to standard error while it lives.
class ErrorCapture {
public:
    // Redirects the descriptor itself and not just the stream, so text written straight to
    // descriptor 2 is caught as well. It holds for the whole process, so captures must not overlap
    // out of order.
    explicit ErrorCapture(QString file) : m_file(std::move(file)) {
        // Text already buffered belongs to the old target and has to leave before the switch.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_capture = std::fopen(QFile::encodeName(m_file).constData(), "w");
        if (m_capture)
            ::dup2(::fileno(m_capture), STDERR_FILENO);
    }
    // Gives standard error back even when a failed ASSERT leaves the test early.
    ~ErrorCapture() { lines(); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    // Ends the capture; the lines written.
    QStringList lines() {
        // Restores only once; a later call just reads the file again. The flush comes first, so
        // that buffered text still lands in the capture.
        if (m_capture) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            std::fclose(m_capture);
            m_capture = nullptr;
        }
        return fileLines(m_file);
    }

private:
    QString m_file;
    int m_saved = -1;
    FILE* m_capture = nullptr;
};

TEST(AuditTrail, AFileThatCannotBeWrittenIsToldOnceAndThePanelGoesOn) {
    QTemporaryDir dir;
    // A plain file where the path needs a folder fails for every user, root included, which a
    // folder without write permission would not.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ErrorCapture capture(dir.filePath(QStringLiteral("stderr")));
    {
        AuditTrail trail({false, blocker.fileName() + QStringLiteral("/audit.jsonl")}, facts());
        for (int n = 1; n <= 3; ++n)
            trail.record(numbered(n));
        trail.flush();
    }
    // Read after the trail is destroyed, so a second complaint made at its end would be counted
    // too.
    const QStringList told = capture.lines();
    EXPECT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told.value(0).startsWith("tarnwick: cannot write the audit trail: "))
        << told.value(0).toStdString();
}

// A file that hangs (here another process holds its lock for good) holds
// the end no longer than the trail's bound; what was lost is told once.
TEST(AuditTrail, TheEndWaitsForAHangingFileOnlyAsLongAsItsBound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    // A flock belongs to the open file description, so this descriptor also blocks another one
    // opened on the same file within this process.
    const int holder = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ErrorCapture capture(dir.filePath(QStringLiteral("stderr")));
    QElapsedTimer ending;
    {
        AuditTrail trail({false, path}, facts());
        for (int n = 1; n <= 3; ++n)
            trail.record(numbered(n));
        // The last statement of the block, so the timer covers the trail's destructor and not the
        // recording.
        ending.start();
    }
    const qint64 endMs = ending.elapsed();
    // The lock is let go only after this, so none of the three records could have been written in
    // the meantime and the message must count them all.
    const QStringList told = capture.lines();
    ::flock(holder, LOCK_UN);
    ::close(holder);
    std::printf("[ figures  ] the end took %lld ms\n", static_cast<long long>(endMs));
    EXPECT_LT(endMs, 10000); // generous: the bound is 1 s
    EXPECT_EQ(told, QStringList({"tarnwick: the audit trail did not take its last 3 record(s) "
                                 "within 1000 ms; they are lost"}));
}

TEST(AuditTrail, AWriterKilledMidWayLeavesOnlyWholeLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AuditTrail trail({false, path}, facts());
        // No way out of this loop: the child ends only by the SIGKILL below, wherever in a write
        // that finds it.
        for (int n = 1;; ++n) {
            trail.record(numbered(n));
            if (n % 50 == 0)
                trail.flush(); // as fast as the disk takes them, no faster
        }
    }
    // A new QFileInfo each time, since one object may keep an old size. The outcome is asserted
    // only after the child is killed and reaped, so a timeout does not leave it writing.
    const bool written = QTest::qWaitFor([&] { return QFileInfo(path).size() > 200000; }, 60000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(written);
    const QStringList lines = fileLines(path);
    const QList<QJsonObject> records = trailRecords(path);
    EXPECT_EQ(records.size(), lines.size());
    std::printf("[ figures  ] %lld records written before SIGKILL\n",
                static_cast<long long>(records.size()));
}

TEST(AuditTrail, SettingsFromTheEnvironment) {
    struct Case {
        const char* journal;
        const char* file;
        bool journalOn;
        QString filePath; // "" none; "default" the default place
    };
    // A null pointer means the variable is unset. "off" counts in either case of letters, and as a
    // file it means no file at all. A relative path is not used; the default place is taken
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
        // Both variables are set or removed for every row, so nothing carries over from the row
        // before.
        c.journal ? qputenv("TARNWICK_AUDIT_JOURNAL", c.journal)
                  : qunsetenv("TARNWICK_AUDIT_JOURNAL");
        c.file ? qputenv("TARNWICK_AUDIT_FILE", c.file) : qunsetenv("TARNWICK_AUDIT_FILE");
        const AuditSettings settings = AuditSettings::fromEnvironment();
        EXPECT_EQ(settings.journal, c.journalOn);
        EXPECT_EQ(settings.filePath,
                  c.filePath == "default" ? AuditSettings::defaultFilePath() : c.filePath);
    }
    qunsetenv("TARNWICK_AUDIT_JOURNAL");
    qunsetenv("TARNWICK_AUDIT_FILE");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(AuditSettings::defaultFilePath(), "/srv/state/tarnwick/audit.jsonl");
    // A relative XDG_STATE_HOME is ignored like an unset one, and the place falls back to
    // .local/state in the home folder.
    qputenv("XDG_STATE_HOME", "not/absolute");
    EXPECT_EQ(AuditSettings::defaultFilePath(),
              QDir::homePath() + "/.local/state/tarnwick/audit.jsonl");
    qunsetenv("XDG_STATE_HOME");
}

TEST(AuditTrail, TheJournalHoldsEachRecordWithItsFields) {
    const QString journal = testJournalDirectory();
    if (journal.isEmpty())
        GTEST_SKIP() << "no journald of the test's own here (scripts/with-journald)";
    {
        // Journal on and an empty file path, so the journal is the only place written to. The
        // block ends the trail before the journal is read.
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
    // Counted from the end: the switch was recorded just before the end record.
    const QJsonObject& sw = entries.at(entries.size() - 2);
    EXPECT_EQ(sw.value("MESSAGE").toString(), "Switched server Wall to camera (7) Camera");
    // Syslog levels: 5 is notice for a confirmed switch, and 3 is error for an end with status 2.
    EXPECT_EQ(sw.value("PRIORITY").toString(), "5");
    EXPECT_EQ(sw.value("TARNWICK_EVENT").toString(), "switch-confirmed");
    // A record's field appears in upper case behind TARNWICK_, so camera_id becomes
    // TARNWICK_CAMERA_ID. Values that are numbers in the file, such as the exit status, are text
    // here.
    EXPECT_EQ(sw.value("TARNWICK_CAMERA_ID").toString(), "C7");
    EXPECT_EQ(sw.value("TARNWICK_SERVER_ID").toString(), "S01");
    EXPECT_EQ(sw.value("TARNWICK_DEVICE_SERVER").toString(), "ZELB/VIDMUX");
    EXPECT_EQ(sw.value("TARNWICK_FORMAT").toString(), "1");
    EXPECT_EQ(sw.value("TARNWICK_VERSION").toString(), "9.9.9");
    // Fields with a leading underscore are added by journald and not by the sender, so this shows
    // which process the entry really came from.
    EXPECT_EQ(sw.value("_PID").toString().toLongLong(), ::getpid());
    const QJsonObject& end = entries.last();
    EXPECT_EQ(end.value("TARNWICK_EVENT").toString(), "end");
    EXPECT_EQ(end.value("TARNWICK_EXIT_STATUS").toString(), "2");
    EXPECT_EQ(end.value("PRIORITY").toString(), "3");
}

} // namespace
