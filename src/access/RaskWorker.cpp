#include "access/RaskWorker.h"

#include "access/Rask.h"

#include <QMetaObject>

namespace tarnwick {

RaskWorker::RaskWorker(Rask& rask, QObject* parent) : QObject(parent), m_rask(rask) {
    m_thread.setObjectName(QStringLiteral("rask-worker"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

RaskWorker::~RaskWorker() {
    m_stopping = true;
    // An operation that waits on something other than the network (a test's
    // hook, say) may look at this to give up instead of holding the end.
    m_thread.requestInterruption();
    m_thread.quit();
    m_thread.wait();
    delete m_context; // its thread has stopped
}

void RaskWorker::enqueue(std::function<void(Rask&)> work, std::function<void()> done) {
    if (m_pending++ == 0)
        emit workingChanged(true);
    QMetaObject::invokeMethod(
        m_context,
        [this, work = std::move(work), done = std::move(done)] {
            // The worker is being destroyed: what is still queued is dropped.
            if (m_stopping)
                return;
            work(m_rask);
            // Handed back as a queued call on the worker: one that is
            // destroyed before it runs takes the call with it.
            QMetaObject::invokeMethod(
                this,
                [this, done] {
                    if (--m_pending == 0)
                        emit workingChanged(false);
                    done();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick
