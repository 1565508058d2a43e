#pragma once

#include "audit/AuditRecord.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::audit {

class StateFile;

// Where the trail goes. By default both: the system journal where one runs,
// and the file $XDG_STATE_HOME/tarnwick/audit.jsonl (~/.local/state/...).
struct AuditSettings {
    bool journal = true;
    QString filePath; // empty: no file

    // TARNWICK_AUDIT_JOURNAL=off leaves the journal out; TARNWICK_AUDIT_FILE=off
    // leaves the file out, an absolute path puts it there instead.
    static AuditSettings fromEnvironment();
    // The file's place when nothing else is said.
    static QString defaultFilePath();
};

// The panel's audit trail: what it did, for whoever asks afterwards who
// routed which camera where. Records are taken on the window's thread and
// written on a thread of the trail's own, so that a slow disk or journal
// never holds the window; they reach the journal and the file within
// kBatchDelay, in bursts. A record that cannot be written is reported once
// on standard error per place; the panel goes on.
class AuditTrail {
public:
    AuditTrail(AuditSettings settings, SessionFacts session);
    ~AuditTrail(); // writes what is still queued, then ends its thread
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    // Queues a record with the time of now; returns at once.
    void record(AuditRecord record);
    // Waits until every record queued so far has been written.
    void flush();

    const SessionFacts& session() const { return m_session; }
    const AuditSettings& settings() const { return m_settings; }

    // At most this many records wait to be written; more are dropped (and
    // reported once): a disk that hangs must not fill the memory.
    static constexpr std::size_t kMaxQueued = 10000;
    // How long after a record comes in the records waiting are written.
    static constexpr std::chrono::milliseconds kBatchDelay{100};

private:
    struct Queued {
        AuditRecord record;
        QDateTime at;
    };
    void run();
    void write(const Queued& queued);
    void reportOnce(bool& reported, const QString& problem);

    const AuditSettings m_settings;
    const SessionFacts m_session;
    std::unique_ptr<StateFile> m_file;
    bool m_journalAbsent = false;
    bool m_fileReported = false;
    bool m_journalReported = false;
    bool m_queueReported = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Queued> m_queue;
    bool m_writing = false;
    int m_flushes = 0; // callers waiting in flush(): write at once
    bool m_stop = false;
    std::thread m_thread; // last: it uses the members above
};

} // namespace tarnwick::audit
