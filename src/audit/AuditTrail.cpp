#include "audit/AuditTrail.h"

#include "audit/Journal.h"
#include "audit/StateFile.h"

#include <QDir>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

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

struct AuditTrail::Writer {
    struct Queued {
        AuditRecord record;
        QDateTime at;
    };

    Writer(const AuditSettings& settings, SessionFacts facts)
        : journal(settings.journal), session(std::move(facts)),
          file(settings.filePath.isEmpty() ? nullptr
                                           : std::make_unique<StateFile>(settings.filePath)) {}

    void run();
    void write(const Queued& queued);
    static void reportOnce(bool& reported, const QString& problem);

    const bool journal;
    const SessionFacts session;
    std::unique_ptr<StateFile> file;
    bool journalAbsent = false;
    bool fileReported = false;
    bool journalReported = false;
    bool queueReported = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<Queued> queue;
    std::size_t unwritten = 0; // queued, or taken and not yet written
    bool writing = false;
    int flushes = 0; // callers waiting in flush(): write at once
    bool stop = false;
    bool abandoned = false; // the end stopped waiting: write nothing more
    bool finished = false;  // run() has returned
};

AuditTrail::AuditTrail(AuditSettings settings, SessionFacts session)
    : m_settings(std::move(settings)), m_session(std::move(session)),
      m_writer(std::make_shared<Writer>(m_settings, m_session)),
      m_thread([writer = m_writer] { writer->run(); }) {}

AuditTrail::~AuditTrail() {
    close();
}

void AuditTrail::close() {
    if (m_closed)
        return;
    m_closed = true;
    Writer& w = *m_writer;
    std::unique_lock lock(w.mutex);
    w.stop = true;
    w.wake.notify_all();
    if (w.drained.wait_for(lock, kEndWait, [&w] { return w.finished; })) {
        lock.unlock();
        m_thread.join();
        return;
    }
    // The file or the journal hangs (a hung mount, a lock another process
    // keeps): the panel ends without the rest rather than with it.
    w.abandoned = true;
    const std::size_t lost = w.unwritten;
    lock.unlock();
    m_thread.detach();
    std::fprintf(stderr,
                 "tarnwick: the audit trail did not take its last %zu record(s) within %lld ms; "
                 "they are lost\n",
                 lost, static_cast<long long>(kEndWait.count()));
}

void AuditTrail::record(AuditRecord record) {
    if (!m_writer->file && !m_settings.journal)
        return;
    Writer::Queued queued{std::move(record), QDateTime::currentDateTime()};
    Writer& w = *m_writer;
    bool first = false;
    {
        const std::lock_guard lock(w.mutex);
        if (w.stop)
            return;
        if (w.queue.size() >= kMaxQueued) {
            if (!w.queueReported) {
                w.queueReported = true;
                std::fprintf(stderr, "tarnwick: the audit trail cannot keep up; records are "
                                     "dropped until it can\n");
            }
            return;
        }
        first = w.queue.empty();
        w.queue.push_back(std::move(queued));
        ++w.unwritten;
    }
    // The writer waits for the first record of a burst, then for the burst
    // to end: the records after the first need not wake it.
    if (first)
        w.wake.notify_one();
}

void AuditTrail::flush() {
    Writer& w = *m_writer;
    std::unique_lock lock(w.mutex);
    ++w.flushes;
    w.wake.notify_all();
    w.drained.wait(lock, [&w] { return (w.queue.empty() && !w.writing) || w.finished; });
    --w.flushes;
}

void AuditTrail::Writer::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stop || !queue.empty(); });
        if (queue.empty())
            break; // stopped, nothing left
        // Records come in bursts (a switch and the refresh after it, a
        // load): they are written together a moment later, once the window
        // has gone back to waiting, rather than competing with it for the
        // processor while it works.
        wake.wait_for(lock, kBatchDelay, [this] { return stop || flushes > 0; });
        std::deque<Queued> batch;
        batch.swap(queue);
        writing = true;
        for (const Queued& queued : batch) {
            if (abandoned)
                return; // nobody waits any more, and nothing is told twice
            lock.unlock();
            write(queued);
            lock.lock();
            --unwritten;
        }
        writing = false;
        if (queue.empty())
            drained.notify_all();
    }
    finished = true;
    drained.notify_all();
}

void AuditTrail::Writer::write(const Queued& queued) {
    if (file) {
        const QString problem = file->append(jsonLine(queued.record, session, queued.at));
        if (!problem.isEmpty())
            reportOnce(fileReported, QStringLiteral("cannot write the audit trail: ") + problem);
    }
    if (journal && !journalAbsent) {
        const JournalResult result = sendToJournal(queued.record, session, queued.at);
        if (result.absent)
            journalAbsent = true; // no journal runs here: the file is the trail
        else if (!result.problem.isEmpty())
            reportOnce(journalReported,
                       QStringLiteral("cannot write the audit trail to the system journal: ") +
                           result.problem);
    }
}

void AuditTrail::Writer::reportOnce(bool& reported, const QString& problem) {
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "tarnwick: %s\n", qPrintable(problem));
}

} // namespace tarnwick::audit
