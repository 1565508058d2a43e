#include "audit/StateFile.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::audit {

namespace {

QString systemError(const QString& what, int error) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// What a path names that is not a regular file, in words.
QString kindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a file");
}

// Makes the folders missing on the way to `folder`, each for the user alone;
// a folder that exists is left as it is.
bool makeFolders(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !makeFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

// Creates the file `name` with exactly `mode`, whatever the umask, and never
// shows it under that name with another mode: it is made under a name of
// its own beside it, given its mode, and only then linked in (which fails
// with EEXIST when another panel made the file first). Otherwise a panel
// sharing the trail could append to it, or rotate it and take its mode for
// the next file, before the mode was set. Where the file system has no hard
// links, the file is made in place and its mode set just after.
int createWithMode(const QByteArray& name, int flags, mode_t mode) {
    static std::atomic<unsigned> made{0};
    const QByteArray own = name + ".new-" + QByteArray::number(::getpid()) + '-' +
                           QByteArray::number(made.fetch_add(1));
    const int fd = ::open(own.constData(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return -1;
    (void)::fchmod(fd, mode);
    const int linked = ::link(own.constData(), name.constData());
    const int error = errno;
    (void)::unlink(own.constData());
    if (linked == 0)
        return fd;
    ::close(fd);
    if (error == EEXIST) {
        errno = EEXIST;
        return -1;
    }
    const int inPlace = ::open(name.constData(), flags | O_CREAT | O_EXCL, mode);
    if (inPlace >= 0)
        (void)::fchmod(inPlace, mode);
    return inPlace;
}

// Holds the exclusive lock of an open file for one append or rotation.
class FileLock {
public:
    explicit FileLock(int fd) : m_fd(fd) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(m_fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

} // namespace

StateFile::StateFile(QString path, std::int64_t maxBytes, int keep)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_keep(keep) {}

StateFile::~StateFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString StateFile::open() {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!makeFolders(folder))
        return systemError(QStringLiteral("cannot create the folder ") + folder, errno);
    const QByteArray name = QFile::encodeName(m_path);
    // Never through a symbolic link, never waiting: a FIFO nobody reads
    // fails at once (ENXIO) rather than holding the writer.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int tries = 0; m_fd < 0 && tries < 8; ++tries) {
        m_fd = ::open(name.constData(), flags);
        if (m_fd >= 0 || errno != ENOENT)
            break;
        // Only a file made here has its mode chosen here (the umask may
        // narrow it at creation): see newFileMode().
        m_fd = createWithMode(name, flags, newFileMode());
        if (m_fd < 0 && errno != EEXIST) // EEXIST: another panel made it first
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(name.constData(), &named) == 0 && !S_ISREG(named.st_mode))
            return refuse(kindOf(named.st_mode));
        return systemError(QStringLiteral("cannot open ") + m_path, error);
    }
    struct stat opened {};
    if (::fstat(m_fd, &opened) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        return systemError(QStringLiteral("cannot look at ") + m_path, error);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return refuse(kindOf(opened.st_mode));
    }
    // Writes to a regular file wait for the disk as they always do.
    (void)::fcntl(m_fd, F_SETFL, O_APPEND);
    return {};
}

mode_t StateFile::newFileMode() const {
    // For the user alone; a file that replaces a rotated one keeps that
    // file's group read and write bits, so that a trail a group shares
    // stays writable by the group after a rotation, whichever panel made
    // the new file. Never more than that: no bit for others.
    struct stat rotated {};
    const QByteArray previous = QFile::encodeName(m_path + QStringLiteral(".1"));
    if (::lstat(previous.constData(), &rotated) == 0 && S_ISREG(rotated.st_mode))
        return 0600 | (rotated.st_mode & 0060);
    return 0600;
}

QString StateFile::refuse(const QString& kind) {
    m_refused = m_path + QStringLiteral(" is ") + kind +
                QStringLiteral(", not a regular file; no records are written there");
    return m_refused;
}

QString StateFile::append(const QByteArray& line) {
    if (!m_refused.isEmpty())
        return m_refused;
    QByteArray record = line;
    record.append('\n');
    // Another panel sharing the file may rotate it between any two steps;
    // following it (reopening the new file, rotating a full one) is part of
    // appending, not a failure. Only a file that keeps being replaced under
    // every look ends the record.
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        if (m_fd < 0)
            if (QString problem = open(); !problem.isEmpty())
                return problem;
        const Step step = appendOnce(record);
        if (step.done)
            return step.problem;
        ::close(m_fd);
        m_fd = -1;
    }
    return QStringLiteral("cannot keep ") + m_path +
           QStringLiteral(" open: it keeps being replaced");
}

StateFile::Step StateFile::appendOnce(const QByteArray& record) {
    const FileLock lock(m_fd);
    // Another panel may have rotated the file since it was opened: this
    // descriptor then names an old file, which must not grow.
    struct stat opened {};
    struct stat named {};
    if (::fstat(m_fd, &opened) != 0 ||
        ::lstat(QFile::encodeName(m_path).constData(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
        return {false, {}};
    if (opened.st_size > 0 && opened.st_size + record.size() > m_maxBytes) {
        if (QString problem = rotate(); !problem.isEmpty())
            return {true, problem};
        return {false, {}};
    }
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t written =
            ::write(m_fd, record.constData() + done, std::size_t(record.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            // Part of a record is not a record: the file goes back to where
            // it ended, so that every line of it stays whole.
            QString problem = systemError(QStringLiteral("cannot write to ") + m_path, error);
            if (done > 0 && ::ftruncate(m_fd, opened.st_size) != 0)
                problem += QStringLiteral("; the part written could not be taken back");
            return {true, problem};
        }
        done += written;
    }
    return {true, {}};
}

QString StateFile::rotate() {
    // Called with the lock held; the oldest file beyond `keep` goes first.
    const auto numbered = [this](int n) {
        return QFile::encodeName(m_path + QLatin1Char('.') + QString::number(n));
    };
    if (m_keep <= 0) {
        if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT)
            return systemError(QStringLiteral("cannot remove ") + m_path, errno);
        return {};
    }
    (void)::unlink(numbered(m_keep).constData());
    for (int n = m_keep - 1; n >= 1; --n)
        if (::rename(numbered(n).constData(), numbered(n + 1).constData()) != 0 && errno != ENOENT)
            return systemError(QStringLiteral("cannot rotate ") + m_path, errno);
    if (::rename(QFile::encodeName(m_path).constData(), numbered(1).constData()) != 0)
        return systemError(QStringLiteral("cannot rotate ") + m_path, errno);
    return {};
}

} // namespace tarnwick::audit
