#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace tarnwick {

class Rask;

// Runs the calls of one access-component instance on a thread of its own,
// one operation at a time in the order they were asked for, so that the
// thread that asks (the window's event thread) never waits on the network.
// Each operation's `done` runs afterwards on the thread that owns the
// worker, with what the operation returned.
//
// Destroying the worker drops the operations not yet started and the
// results not yet handed back, requests the interruption of its thread
// (QThread::isInterruptionRequested) and waits for the operation running,
// if any.
class RaskWorker : public QObject {
    Q_OBJECT
public:
    explicit RaskWorker(Rask& rask, QObject* parent = nullptr);
    ~RaskWorker() override;

    template <typename Result>
    void run(std::function<Result(Rask&)> work, std::function<void(Result)> done) {
        auto result = std::make_shared<Result>();
        enqueue([work = std::move(work), result](Rask& rask) { *result = work(rask); },
                [done = std::move(done), result] {
                    if (done)
                        done(std::move(*result));
                });
    }

    // True from the moment an operation is asked for until the `done` of the
    // last one asked for is about to run.
    bool working() const { return m_pending > 0; }

signals:
    void workingChanged(bool working);

private:
    void enqueue(std::function<void(Rask&)> work, std::function<void()> done);

    Rask& m_rask;
    QThread m_thread;
    // Lives on m_thread: the operations are queued calls on it.
    QObject* m_context = nullptr;
    int m_pending = 0;
    std::atomic<bool> m_stopping{false};
};

} // namespace tarnwick
