#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tarnwick::audit {

// The audit trail's file: one record a line, appended, never rewritten.
// The file is created with mode 0600 in a folder of mode 0700. Before a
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
    // not be completed (a full disk, a file size limit) is taken back.
    // Empty when done, else why not.
    QString append(const QByteArray& line);

    const QString& path() const { return m_path; }

private:
    QString open();
    QString rotate();

    QString m_path;
    std::int64_t m_maxBytes;
    int m_keep;
    int m_fd = -1;
};

} // namespace tarnwick::audit
