// The real panel with its audit trail in the places an installation meets:
// a FIFO, a link, a shared folder, someone's file, a folder, a device, a
// file size limit. Whatever the place, the panel shows its window and ends
// at Close, touches nothing it did not make, and leaves only whole lines.
// And a panel whose X server goes away still ends its trail.
#include "AuditTestKit.h"
#include "PanelWindow.h"
#include "ScopedEnv.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::testing;

namespace {

// What a path is, without following a link: type and mode, owner, and the
// content of a regular file or the target of a link.
QString describe(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("absent");
    QString d =
        QStringLiteral("mode %1 owner %2:%3").arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid);
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            d += QStringLiteral(" content ") +
                 QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    } else if (S_ISLNK(st.st_mode)) {
        d += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    }
    return d;
}

// Everything under `root` (itself included) and the other paths named.
QMap<QString, QString> snapshot(const QString& root, const QStringList& others) {
    QMap<QString, QString> seen;
    seen.insert(root, describe(root));
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        seen.insert(path, describe(path));
    }
    for (const QString& path : others)
        seen.insert(path, describe(path));
    return seen;
}

void writeFile(const QString& path, const QByteArray& content, int mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Whole records of an earlier run: ten lines of 96 bytes.
QByteArray earlierRecords() {
    QByteArray lines;
    for (int i = 0; i < 10; ++i)
        lines += R"({"event":"earlier","pad":")" + QByteArray(67, 'x') + "\"}\n";
    return lines;
}

struct Place {
    const char* what;
    // Makes the place in the sandbox; gives TARNWICK_AUDIT_FILE.
    std::function<QString(const QString& sandbox)> make;
    // Part of the one line on standard error about the trail; empty: none.
    const char* told;
    // The trail file, when the panel appends to it: the mode it has after
    // the run. 0: the panel writes nowhere, and nothing changes.
    int trailMode = 0;
    // Other paths to watch (outside the sandbox).
    QStringList outside = {};
    // A file size limit for the panel, in bytes; 0 none.
    rlim_t sizeLimit = 0;
};

class AuditPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.connected()) << "no X server";
        ASSERT_TRUE(runtime.isValid());
    }
    void TearDown() override { EXPECT_EQ(x.keysDown(), QList<int>()) << "keys left held down"; }
    QProcessEnvironment panelEnvironment(const SimulatorProcess& sim, const QString& trail) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", sim.directoryEntry());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("TARNWICK_AUDIT_FILE", trail);
        env.insert("TARNWICK_AUDIT_JOURNAL", "off");
        env.remove("QT_QPA_PLATFORM");
        return env;
    }

    X11Operator x;
    QTemporaryDir runtime;
};

TEST_F(AuditPlaces, ThePanelRunsAndEndsWhereverTheTrailIsPut) {
    const Place places[] = {
        {"a FIFO with no reader",
         [](const QString& s) {
             const QString fifo = s + "/audit.jsonl";
             EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             return fifo;
         },
         "is a FIFO, not a regular file"},
        {"a symbolic link to another file of the user",
         [](const QString& s) {
             writeFile(s + "/notes.txt", "the operator's own notes\n", 0644);
             EXPECT_TRUE(QFile::link("notes.txt", s + "/audit.jsonl"));
             return s + "/audit.jsonl";
         },
         "is a symbolic link, not a regular file"},
        {"a shared folder that is not the panel's (mode 2775)",
         [](const QString& s) {
             EXPECT_TRUE(QDir(s).mkdir("shared"));
             EXPECT_EQ(::chmod(QFile::encodeName(s + "/shared").constData(), 02775), 0);
             return s + "/shared/audit.jsonl";
         },
         "", 0600},
        {"an existing file of mode 0644",
         [](const QString& s) {
             writeFile(s + "/audit.jsonl", earlierRecords(), 0644);
             return s + "/audit.jsonl";
         },
         "", 0644},
        {"a folder as the file",
         [](const QString& s) {
             EXPECT_TRUE(QDir(s).mkdir("audit.jsonl"));
             return s + "/audit.jsonl";
         },
         "is a folder, not a regular file"},
        {"/dev/full",
         [](const QString&) { return QStringLiteral("/dev/full"); },
         "is a device, not a regular file",
         0,
         {"/dev", "/dev/full"}},
        {"a file size limit of one block, the file nearly there",
         [](const QString& s) {
             writeFile(s + "/audit.jsonl", earlierRecords(), 0600);
             return s + "/audit.jsonl";
         },
         "File too large",
         0,
         {},
         1024},
    };

    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        QTemporaryDir sandbox;
        ASSERT_TRUE(sandbox.isValid());
        const QString trail = place.make(sandbox.path());
        const QMap<QString, QString> before = snapshot(sandbox.path(), place.outside);

        QProcess panel;
        panel.setProcessEnvironment(panelEnvironment(sim, trail));
        const rlim_t sizeLimit = place.sizeLimit;
        // As a shell starts it: SIGXFSZ at its default, which ends the process.
        panel.setChildProcessModifier([sizeLimit] {
            std::signal(SIGXFSZ, SIG_DFL);
            if (sizeLimit > 0) {
                const rlimit limit{sizeLimit, sizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        panel.start(QStringLiteral(TARNWICK_EXE), {});
        ASSERT_TRUE(panel.waitForStarted(10000)) << panel.errorString().toStdString();
        const NativeWindow window = x.waitForWindow(kClass, kCaption);
        ASSERT_NE(window, 0u) << panel.readAllStandardError().toStdString();
        ASSERT_TRUE(x.activate(window));
        QElapsedTimer closing;
        closing.start();
        ASSERT_TRUE(x.clickAt(window, kCloseButton));
        const bool ended = panel.waitForFinished(20000);
        const qint64 closeMs = closing.elapsed();
        if (!ended) {
            panel.kill();
            panel.waitForFinished(10000);
        }
        ASSERT_TRUE(ended) << "the panel did not end after Close";
        std::printf("[ figures  ] %s: ended %lld ms after the click on Close\n", place.what,
                    static_cast<long long>(closeMs));
        // Generous: the trail's own bound at the end is 1 s.
        EXPECT_LT(closeMs, 5000);
        EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(panel.exitCode(), 0);

        QStringList told;
        for (const QString& line :
             QString::fromLocal8Bit(panel.readAllStandardError()).split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("audit trail")))
                told << line;
        if (*place.told) {
            ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
            EXPECT_TRUE(told.at(0).startsWith("tarnwick: ")) << told.at(0).toStdString();
            EXPECT_TRUE(told.at(0).contains(QLatin1String(place.told))) << told.at(0).toStdString();
        } else {
            EXPECT_EQ(told, QStringList());
        }

        QMap<QString, QString> after = snapshot(sandbox.path(), place.outside);
        QMap<QString, QString> unchanged = before;
        if (place.trailMode) {
            // The trail is the panel's to append to; its mode stays or is the
            // panel's own for a file it made, and every line is whole.
            after.remove(trail);
            unchanged.remove(trail);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(trail).constData(), &st), 0);
            EXPECT_EQ(int(st.st_mode & 07777), place.trailMode);
            const QList<QJsonObject> records = trailRecords(trail);
            QStringList events;
            for (const QJsonObject& r : records)
                if (r.value("event").toString() != "earlier")
                    events << r.value("event").toString();
            EXPECT_EQ(events, QStringList({"start", "load", "end"}));
            EXPECT_EQ(records.last().value("exit_status").toInt(-1), 0);
        }
        EXPECT_EQ(after, unchanged);
        if (QFileInfo(trail).isFile() && !QFileInfo(trail).isSymLink()) {
            EXPECT_EQ(fileLines(trail).size(), trailRecords(trail).size());
        }
    }
}

// An X server of the test's own, to be killed under the panel.
class DoomedDisplay {
public:
    bool start() {
        m_server.start(QStringLiteral("Xvfb"),
                       {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(10000) ||
            !QTest::qWaitFor([&] { return m_server.canReadLine(); }, 30000))
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(m_server.readLine()).trimmed();
        return m_display.size() > 1;
    }
    void kill() {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
    ~DoomedDisplay() { kill(); }
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

TEST_F(AuditPlaces, APanelWhoseDisplayGoesEndsItsTrailWithTheStatusOfALostDisplay) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    DoomedDisplay doomed;
    ASSERT_TRUE(doomed.start()) << "no X server of the test's own";
    QTemporaryDir sandbox;
    const QString trail = sandbox.filePath("audit.jsonl");

    QProcess panel;
    QProcessEnvironment env = panelEnvironment(sim, trail);
    env.insert("DISPLAY", doomed.display());
    env.remove("XAUTHORITY");
    panel.setProcessEnvironment(env);
    panel.start(QStringLiteral(TARNWICK_EXE), {});
    ASSERT_TRUE(panel.waitForStarted(10000)) << panel.errorString().toStdString();
    {
        const ScopedEnv display("DISPLAY", doomed.display().toLatin1().constData());
        const ScopedEnv cookie("XAUTHORITY", static_cast<const char*>(nullptr));
        X11Operator there;
        ASSERT_TRUE(there.connected());
        ASSERT_NE(there.waitForWindow(kClass, kCaption), 0u)
            << panel.readAllStandardError().toStdString();
        doomed.kill();
    }
    ASSERT_TRUE(panel.waitForFinished(20000)) << "the panel did not end with its display";
    const QString errors = QString::fromLocal8Bit(panel.readAllStandardError());
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(panel.exitCode(), 4) << errors.toStdString();
    EXPECT_TRUE(errors.contains("tarnwick: the display went away")) << errors.toStdString();
    const QList<QJsonObject> records = trailRecords(trail);
    QStringList events;
    for (const QJsonObject& r : records)
        events << r.value("event").toString();
    EXPECT_EQ(events, QStringList({"start", "load", "end"}));
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().value("exit_status").toInt(-1), 4);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
