#include "audit/StateFile.h"

#include <QDir>
#include <QFileInfo>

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
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder ") + folder;
    // The trail names who switched what: for the user alone.
    (void)::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray name = QFile::encodeName(m_path);
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return systemError(QStringLiteral("cannot open ") + m_path, errno);
    (void)::fchmod(m_fd, 0600);
    return {};
}

QString StateFile::append(const QByteArray& line) {
    QByteArray record = line;
    record.append('\n');
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0)
            if (QString problem = open(); !problem.isEmpty())
                return problem;
        const FileLock lock(m_fd);
        // Another panel may have rotated the file since it was opened: this
        // descriptor then names an old file, which must not grow.
        struct stat opened {};
        struct stat named {};
        if (::fstat(m_fd, &opened) != 0 ||
            ::stat(QFile::encodeName(m_path).constData(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(m_fd);
            m_fd = -1;
            continue;
        }
        if (opened.st_size > 0 && opened.st_size + record.size() > m_maxBytes) {
            if (QString problem = rotate(); !problem.isEmpty())
                return problem;
            ::close(m_fd);
            m_fd = -1;
            continue;
        }
        qsizetype done = 0;
        while (done < record.size()) {
            const ssize_t written =
                ::write(m_fd, record.constData() + done, std::size_t(record.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                const int error = written < 0 ? errno : EIO;
                // Part of a record is not a record: the file goes back to
                // where it ended, so that every line of it stays whole.
                QString problem = systemError(QStringLiteral("cannot write to ") + m_path, error);
                if (done > 0 && ::ftruncate(m_fd, opened.st_size) != 0)
                    problem += QStringLiteral("; the part written could not be taken back");
                return problem;
            }
            done += written;
        }
        return {};
    }
    return QStringLiteral("cannot keep ") + m_path +
           QStringLiteral(" open: it keeps being replaced");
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
