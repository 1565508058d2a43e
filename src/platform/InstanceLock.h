#pragma once

#include <QString>

namespace tarnwick::platform {

// Knows whether another copy of the program was running when this one
// started: an exclusive flock on a file under $XDG_RUNTIME_DIR (or the
// temporary folder when that is unset), held for the whole life of the
// process and freed by the kernel when the holder ends, even by SIGKILL.
// Construct once, at program start, before any window.
class InstanceLock {
public:
    explicit InstanceLock(const QString& programName);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when the lock was held by another live process at construction.
    bool anotherCopyRunning() const { return m_anotherCopy; }
    // The file that carries the lock.
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_anotherCopy = false;
};

} // namespace tarnwick::platform
