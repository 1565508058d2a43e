/*
 * Hands audit records from the calling thread to a writer thread through a bounded queue, with the
 * destinations read from environment variables. record() queues under m_mutex; run() swaps the
 * whole queue out and calls write() for each entry with the mutex released, so record() does not
 * wait for a disk or journal. m_wake rouses the writer, m_drained the callers of flush(). The
 * state write() changes belongs to the writer thread alone and needs no lock.
 */
#include "audit/AuditTrail.h"

#include "audit/Journal.h"
#include "audit/StateFile.h"

#include <QDir>

#include <cstdio>

namespace tarnwick::audit {

QString AuditSettings::defaultFilePath() {
    // The XDG base directories count only when absolute.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tarnwick/audit.jsonl");
}

AuditSettings AuditSettings::fromEnvironment() {
    AuditSettings settings;
    const auto off = [](const QString& value) {
        return value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
    };
    settings.journal = !off(qEnvironmentVariable("TARNWICK_AUDIT_JOURNAL"));
    const QString file = qEnvironmentVariable("TARNWICK_AUDIT_FILE");
    // Tested first, because "off" is not an absolute path and would otherwise end up as the
    // default. The cleared path makes the constructor create no StateFile.
    if (off(file))
        settings.filePath.clear();
    else if (!file.isEmpty() && QDir::isAbsolutePath(file))
        settings.filePath = file;
    else
        settings.filePath = defaultFilePath();
    if (!file.isEmpty() && !off(file) && !QDir::isAbsolutePath(file))
        std::fprintf(stderr,
                     "tarnwick: TARNWICK_AUDIT_FILE must be an absolute path or off; the audit "
                     "trail goes to %s\n",
                     qPrintable(settings.filePath));
    return settings;
}

AuditTrail::AuditTrail(AuditSettings settings, SessionFacts session)
    : m_settings(std::move(settings)), m_session(std::move(session)),
      m_file(m_settings.filePath.isEmpty() ? nullptr
                                           : std::make_unique<StateFile>(m_settings.filePath)),
      m_thread([this] { run(); }) {}

// A stop cuts the batch delay short, but run() returns only once the queue is empty, so the join
// waits for the last records to be handed to write().
AuditTrail::~AuditTrail() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void AuditTrail::record(AuditRecord record) {
    if (!m_file && !m_settings.journal)
        return;
    Queued queued{std::move(record), QDateTime::currentDateTime()};
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        // A batch that run() has swapped out no longer counts here. At the limit the new record is
        // dropped and the older ones stay.
        if (m_queue.size() >= kMaxQueued) {
            if (!m_queueReported) {
                m_queueReported = true;
                std::fprintf(stderr, "tarnwick: the audit trail cannot keep up; records are "
                                     "dropped until it can\n");
            }
            return;
        }
        first = m_queue.empty();
        m_queue.push_back(std::move(queued));
    }
    // The writer waits for the first record of a burst, then for the burst
    // to end: the records after the first need not wake it.
    if (first)
        m_wake.notify_one();
}

void AuditTrail::flush() {
    std::unique_lock lock(m_mutex);
    ++m_flushes;
    m_wake.notify_all();
    // An empty queue is not enough: run() empties it before writing, so m_writing covers the batch
    // in hand.
    m_drained.wait(lock, [this] { return m_queue.empty() && !m_writing; });
    --m_flushes;
}

void AuditTrail::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            if (m_stop)
                return;
            continue;
        }
        // Records come in bursts (a switch and the refresh after it, a
        // load): they are written together a moment later, once the window
        // has gone back to waiting, rather than competing with it for the
        // processor while it works.
        m_wake.wait_for(lock, kBatchDelay, [this] { return m_stop || m_flushes > 0; });
        std::deque<Queued> batch;
        batch.swap(m_queue);
        m_writing = true;
        lock.unlock();
        for (const Queued& queued : batch)
            write(queued);
        lock.lock();
        m_writing = false;
        // Records queued during the writing keep flush() waiting for another round, which skips
        // the delay because m_flushes is still above zero.
        if (m_queue.empty())
            m_drained.notify_all();
    }
}

void AuditTrail::write(const Queued& queued) {
    if (m_file) {
        const QString problem = m_file->append(jsonLine(queued.record, m_session, queued.at));
        if (!problem.isEmpty())
            reportOnce(m_fileReported, QStringLiteral("cannot write the audit trail: ") + problem);
    }
    if (m_settings.journal && !m_journalAbsent) {
        const JournalResult result = sendToJournal(queued.record, m_session, queued.at);
        if (result.absent)
            m_journalAbsent = true; // no journal runs here: the file is the trail
        else if (!result.problem.isEmpty())
            reportOnce(m_journalReported,
                       QStringLiteral("cannot write the audit trail to the system journal: ") +
                           result.problem);
    }
}

// Only the message is held back: write() goes on trying the file for later records.
void AuditTrail::reportOnce(bool& reported, const QString& problem) {
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "tarnwick: %s\n", qPrintable(problem));
}

} // namespace tarnwick::audit
