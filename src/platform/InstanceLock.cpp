#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

// The name becomes one file name: no folder separators, no "." or "..".
QString safeFileName(QString name) {
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(u'\0'), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString lockPath(const QString& programName) {
    const QString name = safeFileName(programName);
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only an absolute runtime folder counts; anything else is treated as unset.
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir))
        return runtimeDir + QLatin1Char('/') + name + QLatin1String(".lock");
    // The temporary folder is shared by all users: the user id keeps copies of
    // different users apart.
    return QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-') +
           QString::number(::getuid()) + QLatin1String(".lock");
}

// Opens the lock file without following a symbolic link and only when it is
// a regular file of our own: in a shared folder another user could otherwise
// plant a link or hold a lock on a file of theirs to make us believe that
// another copy runs.
int openLockFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                    S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

InstanceLock::InstanceLock(const QString& programName) : m_path(lockPath(programName)) {
    m_fd = openLockFile(m_path);
    if (m_fd < 0)
        return; // no lock possible: behave as the only copy
    int rc = -1;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return;
    m_anotherCopy = (errno == EWOULDBLOCK);
    ::close(m_fd);
    m_fd = -1;
}

InstanceLock::~InstanceLock() {
    // Closing frees the lock. The file stays: removing it would let a copy
    // starting now lock a fresh file while a third one still holds the old.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace tarnwick::platform
