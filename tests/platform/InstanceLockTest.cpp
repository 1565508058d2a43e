/*
 * Checks the lock by which a program learns whether another copy of itself is running: a file
 * named after the program, held from construction until destruction or the death of the process.
 * The fixture points XDG_RUNTIME_DIR at a fresh folder before a test makes its first lock, so runs
 * do not meet. The other copy is a forked child that reports over a pipe what it found; the parent
 * waits for that answer, which fixes the order of the two without any sleeping.
 */
#include "platform/InstanceLock.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using tarnwick::platform::InstanceLock;
using tarnwick::testing::ScopedEnv;

namespace {

// Another copy of the program: a child process that takes the lock, tells
// whether it found another copy, and holds the lock until it is killed.
class OtherCopy {
public:
    // When the constructor returns, the child has already tried for the lock. If the pipe, the
    // fork or the answer fails, m_sawAnother stays empty, which equals neither true nor false, so
    // the tests' comparisons fail instead of passing by chance.
    explicit OtherCopy(const QString& programName) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            InstanceLock lock(programName);
            const char answer = lock.anotherCopyRunning() ? 'R' : 'A';
            if (::write(fds[1], &answer, 1) != 1)
                ::_exit(1);
            // The child must not leave this block, or it would run the rest of the tests a second
            // time. pause returns after a handled signal, hence the loop, and the lock's
            // destructor is never reached.
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        // The parent has closed its own writing end, so a child that dies without answering gives
        // end of file here instead of a read that blocks for good.
        char answer = 0;
        if (m_pid > 0 && ::read(fds[0], &answer, 1) == 1)
            m_sawAnother = (answer == 'R');
        ::close(fds[0]);
    }
    ~OtherCopy() { kill(); }

    bool started() const { return m_pid > 0; }
    std::optional<bool> sawAnother() const { return m_sawAnother; }

    // SIGKILL leaves the child no chance to tidy up, and waitpid returns once the child is gone
    // and its files are closed, so a test may try the lock right afterwards. Resetting m_pid turns
    // the destructor's later call into a no-op.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::optional<bool> m_sawAnother;
};

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtimeDir.isValid()); }

    // The order of these three members matters: the path comes from the folder and the variable
    // from the path. All are set before SetUp runs.
    QTemporaryDir runtimeDir;
    QString runtimePath = runtimeDir.path();
    ScopedEnv env{"XDG_RUNTIME_DIR", &runtimePath};
};

TEST_F(InstanceLockTest, FirstCopyIsAloneAndHoldsTheFileInTheRuntimeFolder) {
    InstanceLock lock(QStringLiteral("Tarnwick"));
    EXPECT_FALSE(lock.anotherCopyRunning());
    EXPECT_EQ(lock.path(), runtimePath + QStringLiteral("/Tarnwick.lock"));
    EXPECT_TRUE(QFile::exists(lock.path()));
    // The owner's bits are masked out, so this asks only that group and others have no access.
    EXPECT_EQ(QFile::permissions(lock.path()) &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
}

TEST_F(InstanceLockTest, SecondCopySeesTheFirstUntilItIsKilled) {
    OtherCopy first(QStringLiteral("Tarnwick"));
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.sawAnother(), false);

    {
        InstanceLock second(QStringLiteral("Tarnwick"));
        EXPECT_TRUE(second.anotherCopyRunning());
        InstanceLock otherProgram(QStringLiteral("SomethingElse"));
        EXPECT_FALSE(otherProgram.anotherCopyRunning());
    }

    // A killed copy cannot remove its file, so a file that is merely left behind must not count as
    // a running copy.
    first.kill();
    InstanceLock afterKill(QStringLiteral("Tarnwick"));
    EXPECT_FALSE(afterKill.anotherCopyRunning());
}

TEST_F(InstanceLockTest, LockIsHeldUntilDestruction) {
    auto held = std::make_unique<InstanceLock>(QStringLiteral("Tarnwick"));
    ASSERT_FALSE(held->anotherCopyRunning());
    {
        OtherCopy later(QStringLiteral("Tarnwick"));
        EXPECT_EQ(later.sawAnother(), true);
    }
    // The child was forked without an exec and so carries copies of this process's open files. The
    // inner block ends it before the release, so that no such copy can keep the lock held.
    held.reset();
    OtherCopy afterRelease(QStringLiteral("Tarnwick"));
    EXPECT_EQ(afterRelease.sawAnother(), false);
}

TEST_F(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
    auto lock = std::make_unique<InstanceLock>(QStringLiteral("Tarnwick"));
    ASSERT_FALSE(lock->anotherCopyRunning());
    // The pipe closes on exec: reading its end tells that the program runs.
    int execDone[2];
    ASSERT_EQ(::pipe2(execDone, O_CLOEXEC), 0);
    const pid_t started = ::fork();
    if (started == 0) {
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(started, 0);
    ::close(execDone[1]);
    char ignored;
    EXPECT_EQ(::read(execDone[0], &ignored, 1), 0);
    ::close(execDone[0]);
    // Released only after the exec: until then the child still has a copy of every open file, and
    // the lock could look held for that reason alone.
    lock.reset();
    OtherCopy next(QStringLiteral("Tarnwick"));
    EXPECT_EQ(next.sawAnother(), false) << "the started program inherited the lock";
    ::kill(started, SIGKILL);
    ::waitpid(started, nullptr, 0);
}

TEST_F(InstanceLockTest, TemporaryFolderWhenRuntimeFolderIsUnsetOrRelative) {
    // A temporary folder of this test's own keeps concurrent runs apart.
    const QString tmp = runtimePath + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    ScopedEnv tmpEnv("TMPDIR", &tmp);
    const QString relative = QStringLiteral("relative/dir");
    // The temporary folder is normally shared between users, so the file name carries the user
    // number: user 1000 gets Tarnwick-1000.lock.
    const QString expected = QDir::tempPath() + QStringLiteral("/Tarnwick-") +
                             QString::number(::getuid()) + QStringLiteral(".lock");
    ASSERT_TRUE(expected.startsWith(tmp));
    // The null pointer stands for an unset variable. At the end of each round the other copy goes
    // first and then the lock, so the second round finds the same path free again.
    for (const QString* value : {static_cast<const QString*>(nullptr), &relative}) {
        ScopedEnv env("XDG_RUNTIME_DIR", value);
        InstanceLock lock(QStringLiteral("Tarnwick"));
        EXPECT_FALSE(lock.anotherCopyRunning());
        EXPECT_EQ(lock.path(), expected);
        OtherCopy second(QStringLiteral("Tarnwick"));
        EXPECT_EQ(second.sawAnother(), true);
    }
}

TEST_F(InstanceLockTest, UnusableLockFileCountsAsNoOtherCopy) {
    // Each case leaves the lock impossible; none may crash or claim a copy.
    QDir(runtimePath).mkdir(QStringLiteral("Folder.lock"));
    // The link's target does not exist, so opening the lock through the link with leave to create
    // it would make the file that the last check looks for.
    QFile::link(runtimePath + QStringLiteral("/target"),
                runtimePath + QStringLiteral("/Link.lock"));
    const QString missing = runtimePath + QStringLiteral("/missing/folder");
    struct Case {
        const char* what;
        QString name;
        const QString* runtime;
    };
    const Case cases[] = {
        {"lock path is a folder", QStringLiteral("Folder"), &runtimePath},
        {"lock path is a symbolic link", QStringLiteral("Link"), &runtimePath},
        {"runtime folder does not exist", QStringLiteral("Tarnwick"), &missing},
    };
    for (const Case& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        InstanceLock lock(c.name);
        EXPECT_FALSE(lock.anotherCopyRunning()) << c.what;
    }
    EXPECT_FALSE(QFile::exists(runtimePath + QStringLiteral("/target"))) << "the link was followed";
}

TEST_F(InstanceLockTest, NameCannotLeaveTheRuntimeFolder) {
    InstanceLock lock(QStringLiteral("../escape"));
    EXPECT_FALSE(lock.anotherCopyRunning());
    // Joined as it stands, "../escape" would put the file beside the runtime folder instead of in
    // it.
    EXPECT_EQ(QFileInfo(lock.path()).absolutePath(), QDir(runtimePath).absolutePath());
    EXPECT_TRUE(QFile::exists(lock.path()));
}

} // namespace
