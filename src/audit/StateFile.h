#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/types.h>

namespace tarnwick::audit {

// The audit trail's file: one record a line, appended, never rewritten.
// A missing folder is made with mode 0700 and a missing file with mode 0600
// (a file that replaces a rotated one keeps that one's group bits); the mode
// of a folder or file that exists is never changed. Only a regular file is
// written, never through a symbolic link; anything else (a FIFO, a device, a
// folder, a socket, a link) is refused for good. Before a
// record that would take it past `maxBytes`, it is rotated: FILE becomes
// FILE.1, FILE.1 becomes FILE.2 and so on, and the oldest beyond `keep`
// goes; so a record is never split between two files. Several panels of one
// user (two display sessions) may append to the same file: each append and
// each rotation holds an exclusive lock on it. Not thread-safe: one writer
// thread per object.
class StateFile {
public:
    static constexpr std::int64_t kDefaultMaxBytes = 1024 * 1024;
    static constexpr int kDefaultKeep = 5;

    explicit StateFile(QString path, std::int64_t maxBytes = kDefaultMaxBytes,
                       int keep = kDefaultKeep);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Appends `line` and a line feed, whole or not at all: a write that could
    // not be completed (a full disk, a file size limit) is taken back; the
    // process must ignore SIGXFSZ for a size limit to fail the write rather
    // than end the process. A rotation by this or another panel is followed.
    // Empty when done, else why not.
    QString append(const QByteArray& line);

    const QString& path() const { return m_path; }

    // How many times one append follows a file replaced under it (reopened,
    // rotated) before it gives up.
    static constexpr int kMaxTurns = 64;

private:
    struct Step {
        bool done = false; // false: the file was replaced; open it again
        QString problem;
    };
    QString open();
    Step appendOnce(const QByteArray& record);
    QString rotate();
    QString refuse(const QString& kind);
    mode_t newFileMode() const;

    QString m_path;
    std::int64_t m_maxBytes;
    int m_keep;
    int m_fd = -1;
    QString m_refused; // why the path is not written at all
};

} // namespace tarnwick::audit
