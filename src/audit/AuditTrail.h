#pragma once

#include "audit/AuditRecord.h"

#include <QString>

#include <chrono>
#include <memory>
#include <thread>

namespace tarnwick::audit {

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
// on standard error per place; the panel goes on. At the end the trail
// waits at most kEndWait for what is still queued: a disk or mount that
// hangs never holds the panel's end.
class AuditTrail {
public:
    AuditTrail(AuditSettings settings, SessionFacts session);
    ~AuditTrail(); // close()
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    // Queues a record with the time of now; returns at once. After close()
    // records are not taken.
    void record(AuditRecord record);
    // Waits until every record queued so far has been written.
    void flush();
    // Writes what is still queued, waiting at most kEndWait, and ends the
    // writer. What is not written by then is told on standard error (once)
    // and left: the writer thread is abandoned where it hangs. Safe to call
    // more than once.
    void close();

    const SessionFacts& session() const { return m_session; }
    const AuditSettings& settings() const { return m_settings; }

    // At most this many records wait to be written; more are dropped (and
    // reported once): a disk that hangs must not fill the memory.
    static constexpr std::size_t kMaxQueued = 10000;
    // How long after a record comes in the records waiting are written.
    static constexpr std::chrono::milliseconds kBatchDelay{100};
    // How long the end waits for the records still queued.
    static constexpr std::chrono::milliseconds kEndWait{1000};

private:
    // Everything the writer thread uses: shared with it, so that a writer
    // abandoned at the end still has what it works on.
    struct Writer;

    const AuditSettings m_settings;
    const SessionFacts m_session;
    std::shared_ptr<Writer> m_writer;
    std::thread m_thread;
    bool m_closed = false;
};

} // namespace tarnwick::audit
