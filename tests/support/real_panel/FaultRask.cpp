#include "FaultRask.h"

#include "access/RaskFactory.h"
#include "access/tango/TangoRask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick::testing {

FaultRask::FaultRask(std::unique_ptr<Rask> inner, FaultPlan& plan)
    : m_inner(std::move(inner)), m_plan(plan) {
    connect(m_inner.get(), &Rask::LinkEvent, this, &Rask::LinkEvent);
}

void FaultRask::DeviceName(const QString& value) {
    m_device = value;
    m_inner->DeviceName(value);
}

void FaultRask::DeviceProperty(const QString& value) {
    m_property = value;
    m_inner->DeviceProperty(value);
}

namespace {

// One run of the plan's hook, handed from the panel's worker thread to the
// test's thread. The worker waits for it, but gives up when its thread is
// asked to stop (the window is being destroyed on the test's thread, which
// then cannot run the hook): the hook is then not run at all.
struct HookCall {
    Transfer transfer;
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

void runOnTheTestThread(FaultPlan& plan, const Transfer& transfer) {
    auto call = std::make_shared<HookCall>();
    call->transfer = transfer;
    QMetaObject::invokeMethod(qApp, [call, &plan] {
        {
            const std::lock_guard lock(call->mutex);
            if (call->abandoned)
                return; // the worker no longer waits: the plan may be gone
            call->started = true;
        }
        if (plan.beforeTransfer)
            plan.beforeTransfer(call->transfer);
        const std::lock_guard lock(call->mutex);
        call->done = true;
        call->ended.notify_all();
    });
    std::unique_lock lock(call->mutex);
    while (!call->done) {
        if (!call->started && QThread::currentThread()->isInterruptionRequested()) {
            call->abandoned = true;
            return;
        }
        call->ended.wait_for(lock, std::chrono::milliseconds(20));
    }
}

} // namespace

template <typename Call> std::int32_t FaultRask::transfer(bool write, Call call) {
    if (m_plan.beforeTransfer) {
        // The panel makes its transfers on its worker thread; a test's
        // fault (stopping the simulator, another client's switch) is made
        // on the test's own thread, with the transfer held until it is.
        const Transfer transfer{m_device, m_property, write};
        if (QThread::currentThread() == qApp->thread())
            m_plan.beforeTransfer(transfer);
        else
            runOnTheTestThread(m_plan, transfer);
    }
    QElapsedTimer clock;
    clock.start();
    const std::int32_t code = call();
    const std::int64_t took = clock.elapsed();
    ++m_plan.transfers;
    if (code != 0)
        ++m_plan.failedTransfers;
    if (took > m_plan.longestTransferMs) {
        m_plan.longestTransferMs = took;
        m_plan.longestTransfer = (write ? QStringLiteral("write ") : QStringLiteral("read ")) +
                                 m_device + QLatin1Char('.') + m_property;
    }
    return code;
}

std::int32_t FaultRask::Execute(std::int32_t& receiver) {
    return transfer(false, [&] { return m_inner->Execute(receiver); });
}

std::int32_t FaultRask::Execute(QString& receiver) {
    return transfer(false, [&] { return m_inner->Execute(receiver); });
}

std::int32_t FaultRask::Execute(QString& reply, const QString& value) {
    return transfer(true, [&] { return m_inner->Execute(reply, value); });
}

std::int32_t FaultRask::Execute(std::int32_t& reply, std::int32_t value) {
    return transfer(true, [&] { return m_inner->Execute(reply, value); });
}

std::function<int()> installFaultRask(FaultPlan& plan, int instances) {
    registerTangoRask();
    auto pool = std::make_shared<std::deque<std::unique_ptr<Rask>>>();
    for (int i = 0; i < instances; ++i)
        pool->push_back(createRask(kRaskProgId));
    registerRaskClass(kRaskProgId, [pool, &plan]() -> std::unique_ptr<Rask> {
        if (pool->empty())
            return nullptr;
        std::unique_ptr<Rask> inner = std::move(pool->front());
        pool->pop_front();
        return std::make_unique<FaultRask>(std::move(inner), plan);
    });
    return [pool] { return int(pool->size()); };
}

} // namespace tarnwick::testing
